// The golden memories of tests/data, written byte by byte by hand from the
// two layouts and their worked examples: the reader of the old dump gives
// the fields the bytes hold, the converter gives the golden image byte for
// byte, the reader of the new layout gives the values back, and the
// comparison after a write stops at the first differing position. No
// expected byte here is made by the product's code.
#include "GoldenBytes.h"
#include "images/ImageBuilder.h"
#include "images/InfoRows.h"
#include "images/NewImage.h"
#include "images/OldDump.h"
#include "images/VerifyWrite.h"

#include <core/Failure.h>

#include <QLocale>

#include <gtest/gtest.h>

#include <cstdio>

using namespace kelvor;
using namespace kelvor::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Hex(const Bytes& bytes, std::size_t from, std::size_t count)
{
    std::string text;
    for (std::size_t i = from; i < from + count && i < bytes.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X ", bytes[i]);
        text += byte;
    }
    return text;
}

// Equal, or the first offset where they differ with the bytes around it.
::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected)
{
    const std::size_t common = std::min(actual.size(), expected.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (actual[i] != expected[i]) {
            const std::size_t from = i < 8 ? 0 : i - 8;
            return ::testing::AssertionFailure()
                << "first difference at offset " << i << "\n  made:   " << Hex(actual, from, 20)
                << "\n  golden: " << Hex(expected, from, 20);
        }
    }
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size();
    return ::testing::AssertionSuccess();
}

Bytes Converted(const Bytes& dump)
{
    const ReadResult<OldMemory> memory = ParseDump(ByteBuffer(dump));
    if (!memory)
        throw Failure("not read: " + memory.Refused().why);
    ByteBuffer image;
    ConvertDump(*memory, image);
    return image.Bytes();
}

} // namespace

TEST(GoldenText, TheBytesAreAsWrittenAndAMistakeInTheTextIsRefused)
{
    EXPECT_EQ(GoldenBytesFromText("size 6\nfill FF\n# a comment\n1: 0a 00*2 # here too\n5: 55\n"),
        (Bytes { 0xFF, 0x0A, 0x00, 0x00, 0xFF, 0x55 }));
    for (const char* bad : { "size 4\n4: 00\n", "size 4\n1: 00\n1: 01\n", "size 4\n0: 1G\n",
             "size 4\n0: 100\n", "0: 00\n", "size 4\n0 00\n", "size 4\n" }) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(GoldenBytesFromText(bad), std::invalid_argument);
    }
    EXPECT_EQ(GoldenOldDump().size(), 65536u);
    EXPECT_EQ(GoldenNewImage().size(), 65536u);
}

// The old dump's fields as its bytes hold them: the format byte and factory
// number, slots 1, 2 and 4 used and 3 and 5 empty, the signed numbers, the
// taxpayer number between its 7 leading characters and its trailing blanks
// or zero bytes, the totals and their places, each checksum's verdict.
TEST(GoldenOldDump, ReadsAsItsBytesSay)
{
    const ReadResult<OldMemory> read = ParseDump(ByteBuffer(GoldenOldDump()));
    ASSERT_TRUE(read) << read.Refused().why;
    const OldMemory& memory = *read;
    EXPECT_EQ(memory.serialNumber, "123456789012");

    const struct {
        int slot, year, month, day, hour, minute;
        std::uint16_t shift;
        std::int32_t registration;
        const char* taxpayer;
        std::int32_t password;
        bool checksumGood;
        std::uint8_t firstFlag, lastFlag;
    } fiscal[] = {
        { 1, 2005, 3, 15, 10, 30, 1234, 1234567890, "123456789012", 12345678, true, 0x00, 0x00 },
        { 2, 2099, 12, 1, 23, 59, 12345, -1, "770123456789", 123456789, true, 0xA5, 0xA5 },
        { 4, 2004, 2, 29, 0, 0, 256, 12345, "100200300400", -1, false, 0x00, 0x2F },
    };
    ASSERT_EQ(memory.fiscalizations.size(), std::size(fiscal));
    for (std::size_t i = 0; i < std::size(fiscal); ++i) {
        SCOPED_TRACE("slot " + std::to_string(fiscal[i].slot));
        const OldFiscalization& f = memory.fiscalizations[i];
        EXPECT_EQ(f.slot, fiscal[i].slot);
        EXPECT_EQ(f.year, fiscal[i].year);
        EXPECT_EQ(f.month, fiscal[i].month);
        EXPECT_EQ(f.day, fiscal[i].day);
        EXPECT_EQ(f.hour, fiscal[i].hour);
        EXPECT_EQ(f.minute, fiscal[i].minute);
        EXPECT_EQ(f.shift, fiscal[i].shift);
        EXPECT_EQ(f.registration, fiscal[i].registration);
        EXPECT_EQ(f.taxpayer, fiscal[i].taxpayer);
        EXPECT_EQ(f.password, fiscal[i].password);
        EXPECT_EQ(f.checksumGood, fiscal[i].checksumGood);
        EXPECT_EQ(f.flags.front(), fiscal[i].firstFlag);
        EXPECT_EQ(f.flags.back(), fiscal[i].lastFlag);
    }

    const struct {
        int year, month, day, places;
        std::uint64_t total;
        bool checksumGood;
        const char* exact;
    } shifts[] = {
        { 2005, 3, 15, 2, 123456, true, "1234.56" },
        { 2006, 1, 1, 2, 53, true, "0.53" },
        { 2006, 1, 2, 3, 0, true, "0" },
        { 2099, 12, 31, 0, 12345, true, "12345" },
        { 2010, 6, 10, 1, 21, true, "2.1" },
        { 2011, 7, 11, 3, 1239, true, "1.239" },
        { 2012, 8, 12, 0, 281474976710655, true, "281474976710655" },
        { 2013, 9, 13, 6, 1, true, "0.000001" },
        { 2014, 10, 14, 2, 100, false, "1" },
    };
    ASSERT_EQ(memory.shifts.size(), std::size(shifts)) << "the list ends at the day byte FF";
    for (std::size_t i = 0; i < std::size(shifts); ++i) {
        SCOPED_TRACE("shift " + std::to_string(i + 1));
        const OldShiftTotal& s = memory.shifts[i];
        EXPECT_EQ(s.year, shifts[i].year);
        EXPECT_EQ(s.month, shifts[i].month);
        EXPECT_EQ(s.day, shifts[i].day);
        EXPECT_EQ(s.places, shifts[i].places);
        EXPECT_EQ(s.total, shifts[i].total);
        EXPECT_EQ(s.checksumGood, shifts[i].checksumGood);
        EXPECT_EQ(TotalExact(s.total, s.places), shifts[i].exact);
    }
}

// What the viewer shows of the golden dump, in Russian: dates day first,
// the signed numbers, the taxpayer number, the verdicts.
TEST(GoldenOldDump, TheViewerShowsItsFields)
{
    const ReadResult<OldMemory> read = ParseDump(ByteBuffer(GoldenOldDump()));
    ASSERT_TRUE(read);
    const InfoView view = OldDumpInfo(*read, LocaleFormats::For(QLocale("ru_RU")));
    EXPECT_EQ(view.factoryNumber, "123456789012");
    ASSERT_EQ(view.fiscalization.rows.size(), 3);
    const QStringList& headers = view.fiscalization.headers;
    const auto cell = [&headers](const QStringList& row, const char* header) {
        const int column = headers.indexOf(QString::fromUtf8(header));
        return column < 0 ? QStringLiteral("<no %1>").arg(QString::fromUtf8(header)) : row.value(column);
    };
    EXPECT_EQ(cell(view.fiscalization.rows[0], "Дата"), "15.03.2005");
    EXPECT_EQ(cell(view.fiscalization.rows[0], "РНМ"), "1234567890");
    EXPECT_EQ(cell(view.fiscalization.rows[0], "ИНН"), "123456789012");
    EXPECT_EQ(cell(view.fiscalization.rows[1], "Смена"), "12345");
    EXPECT_EQ(cell(view.fiscalization.rows[1], "РНМ"), "-1");
    EXPECT_EQ(cell(view.fiscalization.rows[1], "Дата"), "01.12.2099");
    EXPECT_EQ(cell(view.fiscalization.rows[2], "Смена"), "256");
    EXPECT_EQ(cell(view.fiscalization.rows[2], "РНМ"), "12345");
    EXPECT_EQ(cell(view.fiscalization.rows[2], "Пароль"), "-1");
    EXPECT_EQ(cell(view.fiscalization.rows[2], "КС").trimmed(), "неверна");
    EXPECT_EQ(cell(view.fiscalization.rows[0], "КС").trimmed(), "_верна_");
    ASSERT_EQ(view.shifts.rows.size(), 9);
}

// The converter makes the golden image byte for byte.
TEST(GoldenImage, TheGoldenDumpConvertsIntoIt)
{
    EXPECT_TRUE(SameBytes(Converted(GoldenOldDump()), GoldenNewImage()));
}

// The reader of the new layout gives the golden image's values back.
TEST(GoldenImage, TheNewLayoutsReaderGivesItsValues)
{
    const ReadResult<NewImage> read = ReadNewImage(ByteBuffer(GoldenNewImage()));
    ASSERT_TRUE(read) << read.Refused().why;
    EXPECT_EQ(read->factoryNumber, "123456789012");
    ASSERT_EQ(read->fiscalizations.size(), 3u);
    const NewFiscalization& first = read->fiscalizations[0];
    EXPECT_EQ(first.day, 15);
    EXPECT_EQ(first.month, 3);
    EXPECT_EQ(first.year.value, std::optional<std::int64_t>(2005));
    EXPECT_EQ(first.registration.value, std::optional<std::int64_t>(1234567890));
    EXPECT_EQ(first.taxpayer.value, std::optional<std::int64_t>(123456789012));
    EXPECT_EQ(first.shift.value, std::optional<std::int64_t>(1234));
    EXPECT_EQ(first.password.value, std::optional<std::int64_t>(12345678));
    EXPECT_EQ(read->fiscalizations[2].taxpayer.value, std::optional<std::int64_t>(100200300400));
    EXPECT_EQ(read->fiscalizations[1].shift.value, std::nullopt) << "45 C3: no packed decimal number";
    const std::int64_t totals[] = { 123456, 53, 0, 1234500, 210, 123, -1, 0, 100 };
    ASSERT_EQ(read->shifts.size(), std::size(totals));
    for (std::size_t i = 0; i < std::size(totals); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_TRUE(read->shifts[i].checksumGood);
        if (totals[i] >= 0)
            EXPECT_EQ(read->shifts[i].total.value, std::optional<std::int64_t>(totals[i]));
        else
            EXPECT_EQ(read->shifts[i].total.value, std::nullopt) << "E7 in its last byte";
    }
}

// The packed decimal byte of the layout: ordinary BCD from 0 to 99, the same
// arithmetic above (100, 123, 255, 12345) and below zero.
TEST(GoldenImage, PackedDecimalBytes)
{
    const std::pair<std::int32_t, std::uint8_t> cases[]
        = { { 0, 0x00 }, { 5, 0x05 }, { 45, 0x45 }, { 99, 0x99 }, { 100, 0xA0 }, { 123, 0xC3 }, { 255, 0x95 },
              { 12345, 0x25 }, { 28147, 0xE7 }, { -1, 0xFF }, { -45, 0xBB } };
    for (const auto& [value, byte] : cases)
        EXPECT_EQ(BcdByte(value), byte) << value;
}

// A taxpayer number of ten characters: its first pair (11-12) is empty, and
// the conversion stops there with the bytes of that slot written so far.
TEST(GoldenImage, ATenCharacterTaxpayerNumberStopsAtItsFirstPair)
{
    Bytes dump = GoldenOldDump();
    // Slot 1's text: "ABCDEFG" + "1234567890" + seven spaces.
    const char text[] = "ABCDEFG1234567890       ";
    std::copy(text, text + 24, dump.begin() + 92);
    const ReadResult<OldMemory> memory = ParseDump(ByteBuffer(dump));
    ASSERT_TRUE(memory);
    ByteBuffer image;
    try {
        ConvertDump(*memory, image);
        ADD_FAILURE() << "converted";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.Message(), "'' is not a valid integer value");
    }
    EXPECT_EQ(image.Bytes(), (Bytes { 0x15, 0x03, 0x05, 0x90, 0x78, 0x56, 0x34, 0x12 }))
        << "day, month, year and the registration number";
}

// The comparison after writing the golden image: the first differing
// position, counted from 1; the clock's first byte passes.
TEST(GoldenImage, TheComparisonNamesTheFirstDifferingPosition)
{
    const Bytes& image = GoldenNewImage();
    const auto changed = [&image](std::initializer_list<std::size_t> positions) {
        Bytes b = image;
        for (const std::size_t p : positions)
            b[p - 1] ^= 0x01;
        return b;
    };
    const struct {
        Bytes image, readBack;
        MemoryObject object;
        const char* outcome;
    } cases[] = {
        { image, image, FiscalMemory, "" },
        { image, changed({ 1 }), FiscalMemory, "Верификация не пройдена! (1)" },
        { image, changed({ 1025, 1026, 65536 }), FiscalMemory, "Верификация не пройдена! (1025)" },
        { image, changed({ 65536 }), FiscalMemory, "Верификация не пройдена! (65536)" },
        { Bytes(image.begin(), image.begin() + 64), changed({ 1 }), Clock, "" },
        { Bytes(image.begin(), image.begin() + 64), changed({ 1, 2 }), Clock,
            "Верификация не пройдена! (2)" },
        { Bytes(image.begin(), image.begin() + 100), changed({ 101 }), SettingsMemory, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        std::string outcome;
        try {
            VerifyWrite(ByteBuffer(c.image), ByteBuffer(c.readBack), c.object);
        } catch (const Failure& failure) {
            outcome = failure.Message();
        }
        EXPECT_EQ(outcome, c.outcome);
    }
}
