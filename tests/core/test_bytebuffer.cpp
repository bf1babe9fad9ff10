#include "ByteBuffer.h"
#include "Failure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using kelvor::ByteBuffer;

namespace {

std::filesystem::path TempDir()
{
    auto dir = std::filesystem::temp_directory_path()
        / ("kelvor-core-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// File names reach the buffer as UTF-8 bytes (on Windows too, where
// path::string() would give the ANSI code page).
std::string Utf8(const std::filesystem::path& path)
{
    const auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

std::string FailureOf(auto&& action)
{
    try {
        action();
    } catch (const kelvor::Failure& failure) {
        return failure.what();
    }
    return "(no failure)";
}

} // namespace

TEST(ByteBuffer, WriteOverwritesAtPositionAndGrows)
{
    ByteBuffer buffer;
    const std::uint8_t abc[] = { 1, 2, 3 };
    buffer.Write(abc, 3);
    buffer.SetPosition(1);
    const std::uint8_t xy[] = { 9, 8, 7 };
    buffer.Write(xy, 3);
    EXPECT_EQ(buffer.Bytes(), (std::vector<std::uint8_t> { 1, 9, 8, 7 }));
    EXPECT_EQ(buffer.Position(), 4u);

    std::uint8_t out[8] = {};
    buffer.SetPosition(2);
    EXPECT_EQ(buffer.Read(out, 8), 2u);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], 7);
    std::uint8_t byte = 0;
    EXPECT_FALSE(buffer.ReadByte(byte));

    buffer.Clear();
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_EQ(buffer.Position(), 0u);
}

TEST(ByteBuffer, FileRoundTripReplacesWholeFile)
{
    const auto dir = TempDir();
    const std::filesystem::path path = dir / std::filesystem::path(u8"дамп.fp");
    const std::string name = Utf8(path);
    {
        std::ofstream old(path, std::ios::binary);
        old << std::string(100, 'x');
    }
    ByteBuffer buffer(std::vector<std::uint8_t> { 0, 1, 2, 0xFF });
    buffer.SaveToFile(name);
    EXPECT_EQ(std::filesystem::file_size(path), 4u);

    ByteBuffer loaded;
    loaded.SetPosition(3);
    loaded.LoadFromFile(name);
    EXPECT_EQ(loaded.Bytes(), buffer.Bytes());
    EXPECT_EQ(loaded.Position(), 0u);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

TEST(ByteBuffer, FileFailuresNameTheFile)
{
    const auto dir = TempDir();
    const std::string missing = Utf8(dir / std::filesystem::path(u8"нет.fp"));
    ByteBuffer buffer(std::vector<std::uint8_t> { 5 });
    EXPECT_EQ(FailureOf([&] { buffer.LoadFromFile(missing); }), "Cannot open file " + missing);
    EXPECT_EQ(buffer.Size(), 1u) << "a failed load keeps the buffer";

    const std::string inMissingFolder = Utf8(dir / "no" / "x.fp");
    EXPECT_EQ(
        FailureOf([&] { buffer.SaveToFile(inMissingFolder); }), "Cannot create file " + inMissingFolder);
    EXPECT_EQ(FailureOf([&] { buffer.SaveToFile(Utf8(dir)); }), "Cannot create file " + Utf8(dir));
}

TEST(Failure, KeepsAMessageWithZeroBytesWhole)
{
    const std::string message("'1\0' is not a valid integer value", 34);
    const kelvor::Failure failure(message);
    EXPECT_EQ(failure.Message(), message);
}
