// The file layer on Windows (built with MinGW, run under wine): the cases
// that exist there — regular files, missing names, folders, oversized
// inputs, the longest names, replacing, and telling two names of one file.
#include "Failure.h"
#include "FileIo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kelvor {
namespace {

    namespace fs = std::filesystem;
    using Bytes = std::vector<std::uint8_t>;

    // Byte i is the low byte of i * 7 + i / 251. The second term keeps the sequence from repeating
    // every 256 bytes, so shifted or swapped pieces of a file show up in a comparison. Byte 251,
    // for example, is 1757 + 1 = 1758, which is stored as 222.
    Bytes Pattern(std::size_t size)
    {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        return bytes;
    }

    std::string Utf8(const fs::path& path)
    {
        // u8string() gives char8_t elements, which std::string does not take directly, so they are
        // copied one by one.
        const auto u8 = path.u8string();
        return std::string(u8.begin(), u8.end());
    }

    // After a success only bytes is filled; after a failure only message and reason are, and bytes
    // stays empty.
    struct Outcome {
        bool failed = false;
        std::string message;
        std::string reason;
        Bytes bytes;
    };

    // Only Failure becomes an Outcome; another kind of exception passes through and fails the
    // test. The action has to return Bytes, which is why the saving lambdas end with an empty one.
    template <typename Action> Outcome Attempt(Action action)
    {
        Outcome outcome;
        try {
            outcome.bytes = action();
        } catch (const Failure& failure) {
            outcome.failed = true;
            outcome.message = failure.Message();
            outcome.reason = failure.Reason();
        }
        return outcome;
    }

    class FileIoWindows : public ::testing::Test {
    protected:
        void SetUp() override
        {
            dir = fs::temp_directory_path()
                / ("kelvor-fileio-"
                    + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
            // Clears what an interrupted earlier run of the same test may have left, since the
            // test counts the entries of this folder.
            fs::remove_all(dir);
            fs::create_directories(dir);
        }
        void TearDown() override
        {
            // With an error code remove_all does not throw, so trouble in the cleanup does not
            // fail a test that passed.
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
        std::string In(const std::string& name) const
        {
            // Going through u8string makes the path read the name as UTF-8, which the Cyrillic
            // file name depends on.
            return Utf8(dir / fs::path(std::u8string(name.begin(), name.end())));
        }
        fs::path dir;
    };

    TEST_F(FileIoWindows, LoadSaveAndSameFile)
    {
        const Bytes data = Pattern(4096 + 3);
        const std::string longName(254, 'd'); // the whole path is longer than MAX_PATH
        for (const std::string& name : { In("dump.fp"), In("дамп.fp"), In(longName) }) {
            SCOPED_TRACE(name);
            for (int round = 0; round < 2; ++round) { // new, then replaced
                const Outcome saved = Attempt([&] {
                    // The second round saves one byte less, 4098 instead of 4099. If the old
                    // content were overwritten without being cut, its last byte would remain and
                    // the comparison below would fail.
                    SaveFileBytes(name, data.data(), data.size() - static_cast<std::size_t>(round));
                    return Bytes {};
                });
                EXPECT_FALSE(saved.failed) << saved.message << ": " << saved.reason;
                const Outcome loaded = Attempt([&] { return LoadFileBytes(name); });
                EXPECT_EQ(loaded.bytes, Bytes(data.begin(), data.end() - round));
            }
        }
        // Three names were each saved twice, so exactly three entries may exist. The count has to
        // come before the folder and big.fp are created.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir))
            ++entries;
        EXPECT_EQ(entries, 3u) << "no temporary file left behind";

        fs::create_directory(dir / "folder");
        const Outcome folderLoad = Attempt([&] { return LoadFileBytes(In("folder")); });
        EXPECT_EQ(folderLoad.message, "Cannot open file " + In("folder"));
        EXPECT_EQ(folderLoad.reason, "Is a directory");
        const Outcome folderSave = Attempt([&] {
            SaveFileBytes(In("folder"), data.data(), data.size());
            return Bytes {};
        });
        EXPECT_EQ(folderSave.message, "Cannot create file " + In("folder"));
        EXPECT_EQ(folderSave.reason, "Is a directory");

        const Outcome missing = Attempt([&] { return LoadFileBytes(In("missing.fp")); });
        EXPECT_EQ(missing.message, "Cannot open file " + In("missing.fp"));
        EXPECT_FALSE(missing.reason.empty());
        const Outcome noFolder = Attempt([&] {
            // The backslash separates folders here: the file is such.fp in a folder "no" that does
            // not exist.
            SaveFileBytes(In("no\\such.fp"), data.data(), data.size());
            return Bytes {};
        });
        EXPECT_EQ(noFolder.message, "Cannot create file " + In("no\\such.fp"));

        {
            std::ofstream(dir / "big.fp").close();
        }
        // One byte over the limit is the smallest size that has to be refused. Resizing reaches it
        // without writing the content.
        fs::resize_file(dir / "big.fp", kMaxFileSize + 1);
        const Outcome big = Attempt([&] { return LoadFileBytes(In("big.fp")); });
        EXPECT_EQ(big.reason, "File too large (over 16 MiB)");

        EXPECT_TRUE(SameFile(In("dump.fp"), In("dump.fp")));
        // The same file by a detour, so comparing the two strings would not be enough. It needs
        // the folder created above.
        EXPECT_TRUE(SameFile(In("dump.fp"), In("folder\\..\\dump.fp")));
        // Both files hold the same 4098 bytes by now, so equal content must not count as the same
        // file.
        EXPECT_FALSE(SameFile(In("dump.fp"), In("дамп.fp")));
        EXPECT_FALSE(SameFile(In("dump.fp"), In("missing.fp")));
    }

} // namespace
} // namespace kelvor
