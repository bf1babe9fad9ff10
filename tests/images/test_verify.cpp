// The comparison after a write and its read-back.
#include "images/VerifyWrite.h"

#include <core/Failure.h>

#include <gtest/gtest.h>

using namespace kelvor;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Outcome(const Bytes& image, const Bytes& readBack, MemoryObject object)
{
    try {
        VerifyWrite(ByteBuffer(image), ByteBuffer(readBack), object);
        return "passed";
    } catch (const Failure& f) {
        return f.Kind() == FailureKind::Verification ? f.Message() : "not a verification: " + f.Message();
    }
}

// Positions count from 1, as in the messages, and must lie within the vector. XOR with a nonzero
// value changes the byte whatever it was. The vector is taken by value, so the caller's copy stays
// intact.
Bytes Differ(Bytes b, std::initializer_list<std::size_t> positions)
{
    for (const auto p : positions)
        b[p - 1] ^= 0x5A;
    return b;
}

} // namespace

TEST(VerifyWrite, ReportsTheFirstDifferingPosition)
{
    const Bytes image = [] {
        Bytes b(2048);
        // Neighbouring bytes differ, so data shifted by one place would not compare equal.
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = std::uint8_t(i * 7);
        return b;
    }();
    struct Case {
        const char* name;
        Bytes image;
        Bytes readBack;
        MemoryObject object;
        const char* outcome;
    };
    // The image sets the length compared: extra bytes read back are ignored, and a read-back that
    // ends early fails at the first position it lacks, 1001 for 1000 bytes. For the clock a
    // differing first byte is tolerated, yet it must exist: an empty read-back still fails at 1.
    const Case cases[] = {
        { "equal", image, image, FiscalMemory, "passed" },
        { "first byte, fiscal memory", image, Differ(image, { 1 }), FiscalMemory,
            "Верификация не пройдена! (1)" },
        { "first byte, settings", image, Differ(image, { 1 }), SettingsMemory,
            "Верификация не пройдена! (1)" },
        { "first byte, clock", image, Differ(image, { 1 }), Clock, "passed" },
        { "second byte, clock", image, Differ(image, { 1, 2 }), Clock, "Верификация не пройдена! (2)" },
        { "1025th and later", image, Differ(image, { 1025, 1026, 2000 }), FiscalMemory,
            "Верификация не пройдена! (1025)" },
        { "empty image", {}, image, FiscalMemory, "passed" },
        { "longer read-back", Bytes(image.begin(), image.begin() + 33), Differ(image, { 34, 100 }),
            FiscalMemory, "passed" },
        { "shorter read-back", image, Bytes(image.begin(), image.begin() + 1000), FiscalMemory,
            "Верификация не пройдена! (1001)" },
        { "empty read-back", image, {}, SettingsMemory, "Верификация не пройдена! (1)" },
        { "empty clock read-back", Bytes { 1 }, {}, Clock, "Верификация не пройдена! (1)" },
        { "clock read-back of one byte", Bytes { 1, 2 }, Bytes { 9 }, Clock, "Верификация не пройдена! (2)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Outcome(c.image, c.readBack, c.object), c.outcome) << c.name;
}

// A failed verification told in full: how many bytes differ, the first three
// ranges with the bytes expected and read, and the record and field of a
// fiscal memory they fall in.
TEST(VerifyExplained, CountsRangesAndFields)
{
    Bytes image(65536, 0xFF); // a new-layout image: the end mark 55h
    image[65535] = 0x55;
    for (std::size_t i = 0; i < 20; ++i)
        image[20 + i] = static_cast<std::uint8_t>(0x10 + i); // fiscalization 2
    Bytes read = image;
    read[20 + 8] = 0x00; // fiscalization 2, ИНН
    read[129] = 0x12; // the factory number
    for (std::size_t i = 0x8000; i < 0x8080; ++i)
        read[i] = 0x00; // shift slots 2956 to 2968
    read[0xF000] = 0x00; // a fourth range, counted but not shown
    const WriteDifference d = CompareWrite(ByteBuffer(image), ByteBuffer(read), FiscalMemory);
    EXPECT_EQ(d.first, 29u);
    EXPECT_EQ(d.differing, 1u + 1u + 128u + 1u);
    ASSERT_EQ(d.ranges.size(), 3u);
    EXPECT_EQ(d.ranges[0].field, "фискализация 2, ИНН");
    EXPECT_EQ(d.ranges[1].field, "заводской номер");
    EXPECT_EQ(d.ranges[2].offset, 0x8000u);
    EXPECT_EQ(d.ranges[2].length, 128u);
    EXPECT_EQ(d.ranges[2].field, "смена 2956, итог … смена 2968, дата");
    const std::vector<std::string> lines = ExplainDifference(d);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Различаются 131 байт из 65536, первые расхождения:");
    EXPECT_EQ(lines[1], "1) 0x001C (1 байт): ожидалось 18, прочитано 00 — фискализация 2, ИНН");
    EXPECT_EQ(lines[2], "2) 0x0081 (1 байт): ожидалось FF, прочитано 12 — заводской номер");
    EXPECT_EQ(lines[3],
        "3) 0x8000–0x807F (128 байт): ожидалось FF FF FF FF FF FF FF FF …, прочитано 00 00 00 00 00 00 00 00 "
        "… — смена 2956, итог … смена 2968, дата");
}

TEST(VerifyExplained, AShortReadBackAndOtherMemories)
{
    const Bytes image(64, 0x3C);
    // The read-back ended after 40 bytes: the rest is missing, nothing read.
    const WriteDifference shortRead
        = CompareWrite(ByteBuffer(image), ByteBuffer(Bytes(40, 0x3C)), SettingsMemory);
    EXPECT_EQ(shortRead.first, 41u);
    EXPECT_EQ(shortRead.differing, 24u);
    ASSERT_EQ(shortRead.ranges.size(), 1u);
    EXPECT_TRUE(shortRead.ranges[0].field.empty()) << "no fields outside the fiscal memory";
    EXPECT_EQ(ExplainDifference(shortRead)[1],
        "1) 0x0028–0x003F (24 байта): ожидалось 3C 3C 3C 3C 3C 3C 3C 3C …, прочитано ничего (чтение "
        "кончилось "
        "раньше)");
    // The clock's first byte is no difference; equal bytes explain nothing.
    EXPECT_EQ(CompareWrite(ByteBuffer(image), ByteBuffer(Differ(image, { 1 })), Clock).first, 0u);
    EXPECT_TRUE(ExplainDifference(CompareWrite(ByteBuffer(image), ByteBuffer(image), FiscalMemory)).empty());
    // An old-layout dump written back: its own fields.
    Bytes old(32075, 0xFF);
    old[0] = 7;
    EXPECT_EQ(FiscalFieldAt(ByteBuffer(old), 0), "байт формата");
    EXPECT_EQ(FiscalFieldAt(ByteBuffer(old), 33 + 88 + 87), "фискализация 2, КС");
    EXPECT_EQ(FiscalFieldAt(ByteBuffer(old), 2075 + 10 * 92 + 9), "смена 93, КС");
}
