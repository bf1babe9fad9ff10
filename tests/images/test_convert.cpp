// The image builder.
#include "BytesToRecords.h"
#include "OldDumpFixture.h"
#include "ReferenceConverter.h"
#include "images/ImageBuilder.h"

#include <core/Failure.h>

#include <gtest/gtest.h>

#include <random>

using namespace kelvor;
using namespace kelvor::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The formats are built once, on the first call, and live until the program ends, so the reference
// stays good. A name other than en_US or de_DE gives the Russian ones.
const LocaleFormats& Formats(const char* name = "ru_RU")
{
    static const LocaleFormats ru = LocaleFormats::For(QLocale("ru_RU"));
    static const LocaleFormats us = LocaleFormats::For(QLocale("en_US"));
    static const LocaleFormats de = LocaleFormats::For(QLocale("de_DE"));
    // Comparing the const char* itself would compare addresses, not letters.
    const std::string n = name;
    return n == "en_US" ? us : n == "de_DE" ? de : ru;
}

Bytes Convert(const OldDump& dump)
{
    ByteBuffer image;
    ConvertDump(dump.Buffer(), image);
    return image.Bytes();
}

// The image of the text-based converter, whose texts follow the locale.
Bytes ReferenceConvert(const OldDump& dump, const char* locale)
{
    ByteBuffer image;
    reference::ReferenceConvertDump(dump.Buffer(), image, Formats(locale));
    return image.Bytes();
}

// The range must lie within b, as iterators are not checked here; AllBlank uses at(), which throws
// instead.
Bytes Slice(const Bytes& b, std::size_t offset, std::size_t count)
{
    return Bytes(b.begin() + long(offset), b.begin() + long(offset + count));
}

bool AllBlank(const Bytes& b, std::size_t offset, std::size_t count)
{
    for (std::size_t i = offset; i < offset + count; ++i) {
        if (b.at(i) != 0xFF)
            return false;
    }
    return true;
}

// The image belongs to the caller, so a test can look at what was written before the failure.
std::string FailureOf(const OldDump& dump, ByteBuffer& image)
{
    try {
        ConvertDump(dump.Buffer(), image);
    } catch (const Failure& f) {
        return f.Message();
    }
    // Returned as text so that a conversion that wrongly succeeds shows up as a mismatch with the
    // expected message.
    return "no failure";
}

} // namespace

TEST(ConvertDump, OneRecordEachGivesTheWholeLayout)
{
    OldDump dump;
    // Only the third slot is used, yet its record is expected at offset 0.
    dump.records[2] = FiscalRecord {};
    dump.shifts = { ShiftRecord {} }; // 15.03.2005, 1234.56
    const Bytes image = Convert(dump);
    ASSERT_EQ(image.size(), 65536u);
    // In order: date, registration 1234567890, taxpayer 123456789012, shift 1 and password
    // 12345678, each number with its lowest pair first.
    EXPECT_EQ(Slice(image, 0, 20),
        (Bytes { 0x15, 0x03, 0x05, 0x90, 0x78, 0x56, 0x34, 0x12, 0x12, 0x90, 0x78, 0x56, 0x34, 0x12, 0x01,
            0x00, 0x78, 0x56, 0x34, 0x12 }));
    EXPECT_TRUE(AllBlank(image, 20, 80 + 28));
    EXPECT_EQ(Slice(image, 128, 6), (Bytes { 0x34, 0x12, 0x12, 0x90, 0x78, 0x56 }));
    EXPECT_TRUE(AllBlank(image, 134, 122));
    // 1234.56 is 123456 hundredths, hence 56 34 12. The checksum is 0x15 + 0x03 + 0x05 + 0x56 +
    // 0x34 + 0x12 = 0xB9, plus 0xAA = 0x163, cut to 0x63.
    EXPECT_EQ(Slice(image, 256, 11), (Bytes { 0x15, 0x03, 0x05, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0x63 }));
    EXPECT_TRUE(AllBlank(image, 267, 2999 * 11 + 32279));
    EXPECT_EQ(image.back(), 0x55);
}

TEST(ConvertDump, EmptyMemoryStillGivesSerialAndEndMark)
{
    const Bytes image = Convert(OldDump {});
    ASSERT_EQ(image.size(), 65536u);
    // Five empty slots of 20 bytes and the 28 blank bytes after them.
    EXPECT_TRUE(AllBlank(image, 0, 128));
    EXPECT_EQ(Slice(image, 128, 6), (Bytes { 0x34, 0x12, 0x12, 0x90, 0x78, 0x56 }));
    // Unused shift records are blank throughout, with no checksum in them.
    EXPECT_TRUE(AllBlank(image, 134, 65535 - 134));
    EXPECT_EQ(image.back(), 0x55);
}

TEST(ConvertDump, UsedSlotsMoveUpInOrder)
{
    OldDump dump;
    dump.records[0] = FiscalRecord { .registration = 11 };
    dump.records[1] = FiscalRecord { .registration = 22 };
    dump.records[3] = FiscalRecord { .registration = 44 };
    const Bytes image = Convert(dump);
    // Offset 3 is the lowest registration pair, after the three date bytes; the next records are
    // 20 bytes further on each.
    EXPECT_EQ(image.at(3), 0x11);
    EXPECT_EQ(image.at(23), 0x22);
    EXPECT_EQ(image.at(43), 0x44);
    EXPECT_TRUE(AllBlank(image, 60, 40));
}

TEST(ConvertDump, FullMemoryLeavesNoEmptySlot)
{
    OldDump dump;
    for (auto& slot : dump.records)
        slot = FiscalRecord {};
    dump.shifts.assign(3000, ShiftRecord { .places = 0, .total = 7 });
    // A day of its own for the last record proves that the final eleven bytes are that record and
    // not a neighbour.
    dump.shifts.back().day = 31;
    const Bytes image = Convert(dump);
    ASSERT_EQ(image.size(), 65536u);
    for (int s = 0; s < 5; ++s)
        EXPECT_EQ(image.at(std::size_t(s) * 20), 0x15);
    // Record 2999, counting from zero, ends at 256 + 3000 * 11 = 33256, where the blank tail
    // begins.
    const std::size_t last = 256 + 2999 * 11;
    EXPECT_EQ(Slice(image, last, 11),
        (Bytes { 0x31, 0x03, 0x05, 0x00, 0x07, 0, 0, 0, 0, 0, 0xEA })); // 0x31 + 3 + 5 + 7 + 0xAA
    EXPECT_TRUE(AllBlank(image, 33256, 32279));
}

TEST(ConvertDump, NumbersBecomePackedDecimal)
{
    struct Case {
        const char* name;
        FiscalRecord record;
        // Counted from the start of the image, which is also the start of the record, since the
        // only used slot moves to the front.
        std::size_t offset;
        Bytes bytes;
    };
    // Values that do not fit a decimal pair are here on purpose. Shift 12345 leaves 123, stored as
    // 12 * 16 + 3 = 0xC3; year 2255 leaves 255, and 25 * 16 + 5 = 0x195 is cut to 0x95. In the
    // taxpayer texts the first seven characters are dropped, and pairs such as " 6" and "-1" still
    // count as numbers.
    const Case cases[] = {
        { "registration -1", { .registration = 0xFFFFFFFF }, 3, { 0xFF, 0x00, 0x00, 0x00, 0x00 } },
        { "registration 12345", { .registration = 12345 }, 3, { 0x45, 0x23, 0x01, 0x00, 0x00 } },
        { "shift 1234", { .shift = 1234 }, 14, { 0x34, 0x12 } },
        { "shift 12345", { .shift = 12345 }, 14, { 0x45, 0xC3 } },
        { "shift 65535", { .shift = 65535 }, 14, { 0x35, 0x15 } }, // 655: (65 * 16 + 5) & 0xFF
        { "password 8 digits", { .password = 87654321 }, 16, { 0x21, 0x43, 0x65, 0x87 } },
        { "password -2", { .password = 0xFFFFFFFE }, 16, { 0xFE, 0x00, 0x00, 0x00 } },
        { "taxpayer of eleven",
            { .text = "1234567"
                      "12345678901" },
            8, { 0x01, 0x90, 0x78, 0x56, 0x34, 0x12 } },
        { "negative taxpayer pairs",
            { .text = "1234567"
                      "-1-2-3 4 5 6" },
            8, { 0x06, 0x05, 0x04, 0xFD, 0xFE, 0xFF } },
        { "year 2099", { .day = 31, .month = 12, .year = 99 }, 0, { 0x31, 0x12, 0x99 } },
        { "year 2255", { .day = 1, .month = 1, .year = 255 }, 0, { 0x01, 0x01, 0x95 } },
    };
    for (const auto& c : cases) {
        OldDump dump;
        dump.records[4] = c.record;
        const Bytes image = Convert(dump);
        EXPECT_EQ(Slice(image, c.offset, c.bytes.size()), c.bytes) << c.name;
    }
}

TEST(ConvertDump, TotalsAreStoredInHundredths)
{
    struct Case {
        const char* name;
        ShiftRecord record;
        Bytes bytes; // the seven total bytes and the checksum
    };
    // Digits past the hundredths are dropped, not rounded: 1.239 gives 123. The largest total is
    // 28147497671065500 hundredths; six pairs take its last twelve digits, and the 28147 left over
    // is cut to 0xE7.
    const Case cases[] = {
        { "0.53", { .places = 2, .total = 53 }, { 0x53, 0, 0, 0, 0, 0, 0 } },
        { "1.239", { .places = 3, .total = 1239 }, { 0x23, 0x01, 0, 0, 0, 0, 0 } },
        { "12345 without places", { .places = 0, .total = 12345 }, { 0x00, 0x45, 0x23, 0x01, 0, 0, 0 } },
        { "0", { .places = 4, .total = 0 }, { 0, 0, 0, 0, 0, 0, 0 } },
        { "1E-6", { .places = 6, .total = 1 }, { 0, 0, 0, 0, 0, 0, 0 } },
        { "largest", { .places = 0, .total = 0xFFFFFFFFFFFF }, { 0x00, 0x55, 0x06, 0x71, 0x76, 0x49, 0xE7 } },
    };
    for (const auto& c : cases) {
        for (const char* locale : { "ru_RU", "en_US" }) {
            OldDump dump;
            dump.shifts = { c.record };
            // The Russian case runs the converter under test, the American one the reference with
            // a point instead of a comma; both must give the same bytes.
            const Bytes image
                = locale == std::string("ru_RU") ? Convert(dump) : ReferenceConvert(dump, locale);
            EXPECT_EQ(Slice(image, 256 + 3, 7), c.bytes) << c.name << " " << locale;
            // The packed bytes of the default date, 15.03.2005, which the checksum covers as well.
            unsigned sum = 0x15 + 0x03 + 0x05;
            for (const auto b : c.bytes)
                sum += b;
            EXPECT_EQ(image.at(256 + 10), std::uint8_t(sum + 0xAA)) << c.name;
        }
    }
}

TEST(ConvertDump, SerialNumberField)
{
    // The second pair of characters is stored first and the first pair, hexadecimal in either
    // case, second. The remaining pairs follow from the end, so "-1" in the last case lands in the
    // last byte as 0xFF.
    const std::pair<const char*, Bytes> cases[] = {
        { "123456789012", { 0x34, 0x12, 0x12, 0x90, 0x78, 0x56 } },
        { "ab00 0000000", { 0x00, 0xAB, 0x00, 0x00, 0x00, 0x00 } }, // " 0" is a whole number
        { "FF99-1000000", { 0x99, 0xFF, 0x00, 0x00, 0x00, 0xFF } },
    };
    for (const auto& [serial, bytes] : cases) {
        OldDump dump;
        dump.serial = serial;
        EXPECT_EQ(Slice(Convert(dump), 128, 6), bytes) << serial;
    }
}

// A text that is no number stops the conversion where it stands.
TEST(ConvertDump, BadNumberTextsFailAndKeepWhatWasWritten)
{
    struct Case {
        const char* name;
        OldDump dump;
        const char* message;
        std::size_t written;
    };
    std::vector<Case> cases;
    OldDump ten;
    // Ten characters leave nothing for the pair at 10, which is converted first. By then three
    // bytes of date and five of registration are written, hence 8.
    ten.records[1] = FiscalRecord { .text = "1234567"
                                            "1234567890" };
    cases.push_back({ "ten-character taxpayer", ten, "'' is not a valid integer value", 8 });
    OldDump letters;
    letters.records[0] = FiscalRecord {};
    // The first record is complete with 20 bytes, and the second stops after 8, hence 28.
    letters.records[1] = FiscalRecord { .text = "1234567"
                                                "1234567890x2" };
    cases.push_back({ "letter in a pair", letters, "'x2' is not a valid integer value", 28 });
    OldDump hex;
    // The pair "34" is written before the hexadecimal one is looked at, so one byte follows the
    // first 128.
    hex.serial = "G13456789012";
    cases.push_back({ "no hexadecimal pair", hex, "'$G1' is not a valid integer value", 129 });
    OldDump blankHex;
    // A leading blank passes in a decimal pair but not in the hexadecimal one.
    blankHex.serial = " 1"
                      "3456789012";
    cases.push_back({ "blank in the hexadecimal pair", blankHex, "'$ 1' is not a valid integer value", 129 });
    OldDump cyrillic;
    // The literal is split because a \x escape takes in every hexadecimal digit that follows it.
    // 0xC6 is the letter Ж in code page 1251, and the message shows it in UTF-8.
    cyrillic.serial = "12\xC6"
                      "456789012";
    cases.push_back({ "Cyrillic in a decimal pair", cyrillic, "'Ж4' is not a valid integer value", 128 });
    OldDump trailing;
    // A blank before the digit is accepted, one after it is not. Four bytes are out before "8 " is
    // reached: 34, 12, 12 and 90.
    trailing.serial = "1234568 9012";
    cases.push_back({ "trailing blank", trailing, "'8 ' is not a valid integer value", 132 });
    for (auto& c : cases) {
        ByteBuffer image;
        EXPECT_EQ(FailureOf(c.dump, image), c.message) << c.name;
        EXPECT_EQ(image.Size(), c.written) << c.name;
    }
}

TEST(ConvertDump, WrongOrCutShortDumpWritesNothing)
{
    OldDump dump;
    dump.shifts.assign(2, ShiftRecord {});
    const Bytes whole = dump.Bytes();
    for (const std::size_t length : { 0u, 1u, 100u, 2075u, 2090u, 2095u }) {
        ByteBuffer image(Bytes { 1, 2, 3 });
        // With the position at the end, a stray write would make the buffer longer, and the
        // comparison below would show it.
        image.SetPosition(3);
        try {
            ConvertDump(ByteBuffer(Bytes(whole.begin(), whole.begin() + long(length))), image);
            // Records the missing exception without ending the test, so the other lengths are
            // still tried.
            ADD_FAILURE() << length;
        } catch (const Failure& f) {
            EXPECT_EQ(f.Message(), "Считанная прошивка имеет несоответствующий формат!");
        }
        EXPECT_EQ(image.Bytes(), (Bytes { 1, 2, 3 })) << length;
    }
    // Month 13 still fits the four bits it has in the dump, so the dump has the right format and
    // only the date is refused, with a message of its own.
    OldDump month13;
    month13.shifts = { ShiftRecord { .month = 13 } };
    ByteBuffer image;
    EXPECT_EQ(FailureOf(month13, image), "Invalid argument to date encode");
    EXPECT_TRUE(image.Empty());
}

TEST(ConvertDump, WritesAtTheImagePosition)
{
    ByteBuffer image(Bytes { 9, 9, 9, 9 });
    image.SetPosition(2);
    ConvertDump(OldDump {}.Buffer(), image);
    // The last two of the four old bytes are overwritten and the buffer grows: two bytes stay in
    // front of the full image.
    ASSERT_EQ(image.Size(), 2u + 65536u);
    EXPECT_EQ(image.Position(), image.Size());
    EXPECT_EQ(image.Bytes()[1], 9);
    EXPECT_EQ(image.Bytes()[2], 0xFF);
}

// The image must not depend on the engineer's locale, and no date of the old
// memory may lose its century on the way.
TEST(ConvertDump, ImageIsTheSameInEveryLocale)
{
    // A fixed seed makes a failing round repeat on the next run.
    std::mt19937 random(20260101);
    auto pick
        = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int round = 0; round < 4; ++round) {
        OldDump dump;
        for (auto& slot : dump.records) {
            if (pick(0, 3) == 0)
                continue;
            FiscalRecord r;
            // Days stop at 28 so that each month and year gives a valid date.
            r.day = std::uint8_t(pick(1, 28));
            r.month = std::uint8_t(pick(1, 12));
            r.year = std::uint8_t(pick(0, 255));
            r.hour = std::uint8_t(pick(0, 23));
            // A negative value wraps in the cast and is read back as signed, so negative
            // registrations are covered too.
            r.registration = std::uint32_t(pick(-99999999, 99999999));
            r.password = std::uint32_t(pick(0, 99999999));
            r.shift = std::uint16_t(pick(0, 65535));
            // Seven letters for the part that is dropped, then twelve digits in two halves, as an
            // int cannot hold twelve. Starting at 100000 keeps each half six digits long.
            r.text = "abcdefg" + std::to_string(pick(100000, 999999)) + std::to_string(pick(100000, 999999));
            slot = r;
        }
        // Every value of the year byte appears once, from 2000 to 2255, in each round.
        for (int year = 0; year < 256; ++year) {
            dump.shifts.push_back(ShiftRecord { .day = std::uint8_t(pick(1, 28)),
                .month = std::uint8_t(pick(1, 12)),
                .year = std::uint8_t(year),
                .places = std::uint8_t(pick(0, 15)),
                .total = std::uint64_t(pick(0, 1 << 30)) << pick(0, 18) });
        }
        // The converter under test takes no locale. The reference goes through texts with another
        // date order or decimal point and must still arrive at these bytes.
        const Bytes ru = Convert(dump);
        EXPECT_EQ(ReferenceConvert(dump, "en_US"), ru) << round;
        EXPECT_EQ(ReferenceConvert(dump, "de_DE"), ru) << round;
        for (std::size_t i = 0; i < dump.shifts.size(); ++i) {
            const ShiftRecord& s = dump.shifts[i];
            // The expected date comes straight from the record's numbers, without any text, so an
            // error shared by both converters would show here.
            const Bytes date { BcdByte(s.day), BcdByte(s.month), BcdByte(s.year) };
            ASSERT_EQ(Slice(ru, 256 + i * 11, 3), date) << "year " << int(s.year);
        }
    }
}
