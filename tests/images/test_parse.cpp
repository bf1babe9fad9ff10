// The reader of the old fiscal memory layout.
#include "OldDumpFixture.h"
#include "OldDumpTexts.h"
#include "images/Cp1251.h"
#include "images/OldDump.h"

#include <core/Failure.h>

#include <gtest/gtest.h>

using namespace kelvor;
using namespace kelvor::test;
using namespace std::string_literals;

namespace {

// Checks ParseDump in its two forms on dumps built field by field. One form fills a serial number
// and two flat lists of code page texts, nine per fiscal record and five per shift; it answers
// false for a wrong or cut file but throws Failure for an impossible date or time. The other
// returns a ReadResult with either the memory or the fault and its place. Parse wraps the first
// form and collects its output in Parsed, whose starting values show whether a refused dump left
// the outputs alone.
struct Parsed {
    bool ok = false;
    std::string serial = "untouched";
    // The starting entry in each list serves two checks: the reader appends after what is already
    // there, and on a refusal it adds nothing.
    std::vector<std::string> fiscal { "keep" };
    std::vector<std::string> shifts { "keep" };
    // Counts from the first text the reader appended, so index 0 skips the starting entry; at()
    // throws if there are too few texts.
    QString Fiscal(std::size_t i) const { return FromCp1251(fiscal.at(i + 1)); }
    QString Shift(std::size_t i) const { return FromCp1251(shifts.at(i + 1)); }
};

// Returns the outputs whether or not the dump was accepted. A Failure passes through and the
// outputs are lost with it, so the test of impossible dates calls ParseDump itself.
Parsed Parse(const ByteBuffer& dump, const char* locale = "ru_RU")
{
    Parsed p;
    p.ok = ParseDump(
        dump, LocaleFormats::For(QLocale(QString::fromLatin1(locale))), p.serial, p.fiscal, p.shifts);
    return p;
}

// A refusal is all or nothing: no output may change, however far the reader got before it stopped.
void ExpectUntouched(const Parsed& p)
{
    EXPECT_EQ(p.serial, "untouched");
    EXPECT_EQ(p.fiscal, std::vector<std::string> { "keep" });
    EXPECT_EQ(p.shifts, std::vector<std::string> { "keep" });
}

} // namespace

TEST(ParseDump, EmptyMemoryGivesSerialAndNoRecords)
{
    OldDump dump;
    // The length 12 is given because a plain literal would end at the zero byte. The literal is
    // split there because the 4 that follows would otherwise join the octal escape.
    dump.serial = std::string("12\0"
                              "456789A\xC6"
                              "Z",
        12);
    const Parsed p = Parse(dump.Buffer());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.serial, dump.serial); // zero byte and all, nothing trimmed
    EXPECT_EQ(p.fiscal.size(), 1u); // only what was there before
    EXPECT_EQ(p.shifts.size(), 1u);
}

TEST(ParseDump, WrongFormatByteOrEmptyDumpIsRejected)
{
    // The old layout begins with 7: 6 and 8 are its neighbours, 0 and 0xFF the ends of the byte
    // range.
    for (const std::uint8_t format : { 0, 6, 8, 0xFF }) {
        OldDump dump;
        dump.format = format;
        const Parsed p = Parse(dump.Buffer());
        EXPECT_FALSE(p.ok) << int(format);
        ExpectUntouched(p);
    }
    const Parsed empty = Parse(ByteBuffer());
    EXPECT_FALSE(empty.ok);
    ExpectUntouched(empty);
}

// A dump that ends before the reader is done yields nothing at all.
TEST(ParseDump, CutShortDumpIsRejectedWhole)
{
    OldDump dump;
    dump.records[0] = FiscalRecord {};
    dump.shifts.assign(4, ShiftRecord {});
    const std::vector<std::uint8_t> whole = dump.Bytes(); // 2075 + 40 + terminator
    ASSERT_EQ(whole.size(), 2116u);
    // The lengths sit around boundaries: 12 cuts the last character of the factory number and 13
    // ends right after it, 2074 and 2075 lie at the start of the shift records, 2085 holds one
    // whole record but not the next day byte, and 2115 lacks only the end mark.
    for (const std::size_t length :
        { 1u, 12u, 13u, 33u, 80u, 121u, 473u, 2074u, 2075u, 2080u, 2085u, 2115u }) {
        const ByteBuffer cut(std::vector<std::uint8_t>(whole.begin(), whole.begin() + long(length)));
        const Parsed p = Parse(cut);
        EXPECT_FALSE(p.ok) << length;
        ExpectUntouched(p);
    }
    // The same bytes uncut are accepted, so the refusals above come from the length alone.
    EXPECT_TRUE(Parse(ByteBuffer(whole)).ok);
}

TEST(ParseDump, OnlyTheFourthSlotGivesOneRecordTitledFour)
{
    OldDump dump;
    FiscalRecord r;
    // Reads as 256 only if the two bytes are taken in the right order; swapped they would give 1.
    r.shift = 0x0100;
    r.registration = 0xFFFFFFFF;
    r.password = 12345;
    // The seven leading bytes are dropped and the zero bytes, blank and tab after the number are
    // trimmed. The explicit length counts the prefix, and the s suffix keeps the zero bytes of the
    // tail.
    r.text = std::string("\xC0\xC1\xC2xyz!", 7) + "123456789012" + "\0\0 \t\0"s;
    r.flags[0] = 0xAB;
    r.flags[47] = 0x0F;
    dump.records[3] = r;
    const Parsed p = Parse(dump.Buffer());
    ASSERT_TRUE(p.ok);
    // One starting entry plus nine texts: the empty slots before the fourth add nothing, yet the
    // title keeps the slot number.
    ASSERT_EQ(p.fiscal.size(), 1u + 9u);
    EXPECT_EQ(p.Fiscal(0), QString(10, u' ') + "Фискализация №4");
    EXPECT_EQ(p.Fiscal(1), "15.03.2005");
    EXPECT_EQ(p.Fiscal(2), "10:30:00");
    EXPECT_EQ(p.Fiscal(3), "256");
    EXPECT_EQ(p.Fiscal(4), "-1");
    QString flags = "Флаги: ABh ";
    for (int i = 1; i < 47; ++i)
        flags += "00h ";
    flags += "0Fh ";
    EXPECT_EQ(p.Fiscal(5), flags);
    // 7 characters of heading and 48 flags of 4 each make 199, the blank after the last flag
    // included.
    EXPECT_EQ(p.Fiscal(5).size(), 199);
    EXPECT_EQ(p.Fiscal(6), "123456789012");
    EXPECT_EQ(p.Fiscal(7), "12345");
    EXPECT_EQ(p.Fiscal(8), " _верна_");
}

TEST(ParseDump, ChecksumMismatchOnlyChangesTheVerdict)
{
    OldDump dump;
    dump.records[1] = FiscalRecord { .checksumError = 1 };
    dump.records[2] = FiscalRecord {};
    // Off by one downwards here and upwards in the fiscal record above; either way the record is
    // still read in full.
    dump.shifts = { ShiftRecord { .checksumError = -1 }, ShiftRecord {} };
    const Parsed p = Parse(dump.Buffer());
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.fiscal.size(), 1u + 18u);
    EXPECT_EQ(p.Fiscal(8), " неверна");
    // Nine texts per record put the second title at 9 and its verdict at 17; with five per shift
    // the verdicts fall at 4 and 9.
    EXPECT_EQ(p.Fiscal(9), QString(10, u' ') + "Фискализация №3");
    EXPECT_EQ(p.Fiscal(17), " _верна_");
    ASSERT_EQ(p.shifts.size(), 1u + 10u);
    EXPECT_EQ(p.Shift(4), " неверна");
    EXPECT_EQ(p.Shift(9), " _верна_");
}

TEST(ParseDump, ShiftRecordTextsFollowTheLocale)
{
    OldDump dump;
    // 0x1E240 is 123456, shown with two places as 1234,56, and year 255 is 2255. The next total,
    // 0xFFFFFFFFFFFF, is the largest that six bytes hold.
    dump.shifts = { ShiftRecord { .day = 1, .month = 12, .year = 255, .places = 2, .total = 0x1E240 },
        ShiftRecord { .places = 0, .total = 0xFFFFFFFFFFFF }, ShiftRecord { .places = 9, .total = 0 } };
    const Parsed ru = Parse(dump.Buffer(), "ru_RU");
    ASSERT_TRUE(ru.ok);
    ASSERT_EQ(ru.shifts.size(), 1u + 15u);
    EXPECT_EQ(ru.Shift(0), QString(10, u' ') + "Смена 1");
    EXPECT_EQ(ru.Shift(1), "2");
    EXPECT_EQ(ru.Shift(2), "01.12.2255");
    EXPECT_EQ(ru.Shift(3), "1234,56");
    EXPECT_EQ(ru.Shift(4), " _верна_");
    EXPECT_EQ(ru.Shift(5), QString(10, u' ') + "Смена 2");
    // A shift gives title, decimal places, date, total and verdict, so the second total is at 5 +
    // 3 = 8.
    EXPECT_EQ(ru.Shift(8), "281474976710655");
    EXPECT_EQ(ru.Shift(11), "9");
    EXPECT_EQ(ru.Shift(13), "0");

    const Parsed us = Parse(dump.Buffer(), "en_US");
    ASSERT_TRUE(us.ok);
    EXPECT_EQ(us.Shift(2), "12/1/2255");
    EXPECT_EQ(us.Shift(3), "1234.56");
}

// The 3000th record ends at offset 32074: what follows is never read.
TEST(ParseDump, ThreeThousandShiftsEndTheReading)
{
    OldDump dump;
    dump.shifts.assign(3000, ShiftRecord {});
    std::vector<std::uint8_t> bytes = dump.Bytes();
    // 2075 + 3000 * 10 = 32075: a full list carries no end mark, so the reader has to stop by
    // count.
    ASSERT_EQ(bytes.size(), 32075u);
    Parsed p = Parse(ByteBuffer(bytes));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.shifts.size(), 1u + 15000u);
    EXPECT_EQ(p.Shift(14995), QString(10, u' ') + "Смена 3000");

    // A record-like tail with an impossible month after the last record.
    bytes.insert(bytes.end(), { 0x01, 0x0D, 0x05, 0, 0, 0, 0, 0, 0, 0x13 });
    // Zeros, not 0xFF, so no end mark follows the tail either; reading a 3001st record would meet
    // month 13 and throw.
    bytes.resize(32768, 0x00);
    p = Parse(ByteBuffer(bytes));
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.shifts.size(), 1u + 15000u);
}

TEST(ParseDump, ImpossibleDatesAndTimesFail)
{
    struct Case {
        const char* name;
        OldDump dump;
        const char* message;
    };
    std::vector<Case> cases;
    auto withSlot = [](FiscalRecord r) {
        OldDump d;
        d.records[0] = r;
        return d;
    };
    // Puts the bad shift after a good fiscal record and a good shift, so the failure comes when
    // the reader already has results that it must not hand out.
    auto withShift = [](ShiftRecord s) {
        OldDump d;
        d.records[0] = FiscalRecord {};
        d.shifts = { ShiftRecord {}, s };
        return d;
    };
    cases.push_back({ "month 13 in a shift", withShift({ .month = 13 }), "Invalid argument to date encode" });
    cases.push_back({ "month 0 in a shift", withShift({ .month = 0 }), "Invalid argument to date encode" });
    cases.push_back(
        { "30 February", withShift({ .day = 30, .month = 2 }), "Invalid argument to date encode" });
    cases.push_back({ "day 0 in a slot", withSlot({ .day = 0 }), "Invalid argument to date encode" });
    // Year 1 is 2001, which has no 29 February; the check after the loop uses year 0, or 2000,
    // which has one.
    cases.push_back(
        { "29 Feb 2001", withSlot({ .day = 29, .month = 2, .year = 1 }), "Invalid argument to date encode" });
    cases.push_back({ "hour 24", withSlot({ .hour = 24 }), "Invalid argument to time encode" });
    cases.push_back({ "minute 60", withSlot({ .minute = 60 }), "Invalid argument to time encode" });
    for (const auto& c : cases) {
        // Declared outside the try block so that the outputs can still be checked after the throw.
        Parsed p;
        try {
            ParseDump(c.dump.Buffer(), LocaleFormats::For(QLocale("ru_RU")), p.serial, p.fiscal, p.shifts);
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const Failure& f) {
            EXPECT_EQ(f.Message(), c.message) << c.name;
        }
        ExpectUntouched(p);
    }
    // 29 February of a leap year is a date.
    EXPECT_TRUE(Parse(withSlot({ .day = 29, .month = 2, .year = 0 }).Buffer()).ok);
}

// The typed reader answers every refusal as a fault and its place, without a
// throw; the message the engineer reads is made from it by the caller.
TEST(ParseDump, RefusesWithTheFaultAndItsPlace)
{
    OldDump lateDate;
    lateDate.records[0] = FiscalRecord {};
    lateDate.shifts = { ShiftRecord {}, ShiftRecord {}, ShiftRecord { .day = 31, .month = 2 } };
    OldDump badTime;
    // The minute keeps its default of 30, which is why the place reads 25:30.
    badTime.records[2] = FiscalRecord { .hour = 25 };
    OldDump wrongByte;
    wrongByte.format = 0;
    std::vector<std::uint8_t> cut = OldDump {}.Bytes();
    cut.resize(100);
    // A date that comes before the cut is refused as a date.
    std::vector<std::uint8_t> cutAfterDate = lateDate.Bytes();
    // Drops the end mark and the last three bytes of the third shift. The seven bytes left of it
    // include the date, which is refused before the reader reaches the cut.
    cutAfterDate.resize(cutAfterDate.size() - 4);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        ReadFault fault;
        // Tells apart refusals that share a fault and a message: an empty file, a wrong format
        // byte and a cut are all NotOldDump.
        std::string why;
        std::string message;
    };
    const std::vector<Case> cases {
        { "empty", {}, ReadFault::NotOldDump, "файл пуст", kWrongFormatMessage },
        { "format byte", wrongByte.Bytes(), ReadFault::NotOldDump, "первый байт 0x00, а не 0x07",
            kWrongFormatMessage },
        { "cut short", cut, ReadFault::NotOldDump, "файл обрывается на 100-м байте", kWrongFormatMessage },
        { "date", lateDate.Bytes(), ReadFault::ImpossibleDate, "смена 3, дата 31.02.2005",
            "Invalid argument to date encode" },
        { "date before the cut", cutAfterDate, ReadFault::ImpossibleDate, "смена 3, дата 31.02.2005",
            "Invalid argument to date encode" },
        { "time", badTime.Bytes(), ReadFault::ImpossibleTime, "фискализация №3, время 25:30",
            "Invalid argument to time encode" },
    };
    for (const Case& c : cases) {
        const ReadResult<OldMemory> read = ParseDump(ByteBuffer(c.bytes));
        // Leaves the test if the dump was accepted, since the checks below need a refusal to look
        // at.
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.Refused().fault, c.fault) << c.name;
        EXPECT_EQ(read.Refused().why, c.why) << c.name;
        EXPECT_EQ(RefusalMessage(read.Refused()), c.message) << c.name;
    }
    const ReadResult<OldMemory> read = ParseDump(OldDump {}.Buffer());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->serialNumber, "123456789012");
}
