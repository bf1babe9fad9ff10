// The loss report: every value the new layout cannot hold exactly, one entry
// each, and none where everything fits.
#include "OldDumpFixture.h"

#include <Failure.h>
#include <ImageBuilder.h>
#include <LossReport.h>
#include <SampleDump.h>

#include <gtest/gtest.h>

#include <functional>

using namespace kelvor;
using namespace kelvor::test;

namespace {

std::vector<LossEntry> Losses(const OldDump& dump)
{
    ByteBuffer image;
    ConvertDump(dump.Buffer(), image);
    return FindLosses(dump.Buffer(), image);
}

OldDump Fitting()
{
    OldDump dump;
    dump.records[0] = FiscalRecord {};
    dump.records[3] = FiscalRecord { .day = 1,
        .month = 1,
        .year = 0,
        .shift = 9999,
        .registration = 0,
        .text = "INN No 000000000001",
        .password = 99999999 };
    dump.shifts = { ShiftRecord {}, ShiftRecord { .places = 0, .total = 999999999999 },
        ShiftRecord { .day = 31, .month = 12, .year = 99, .places = 5, .total = 1234500000 },
        ShiftRecord { .places = 2, .total = 99999999999999 } };
    return dump;
}

} // namespace

TEST(LossReport, NothingIsLostWhenEveryValueFits)
{
    EXPECT_TRUE(Losses(Fitting()).empty());
    OldDump empty;
    EXPECT_TRUE(Losses(empty).empty());
}

// One case per kind of loss, each on a dump that otherwise fits.
TEST(LossReport, EachKindOfLossIsOneEntry)
{
    struct Case {
        const char* what;
        std::function<void(OldDump&)> change;
        LossEntry expected;
    };
    const Case cases[] = {
        { "a third decimal", [](OldDump& d) { d.shifts[2] = ShiftRecord { .places = 3, .total = 1234567 }; },
            { "Смена 3", "Итог", "1234.567", "1234.56" } },
        { "a total of 10^14 hundredths", [](OldDump& d) { d.shifts[1].total = 1000000000000; },
            { "Смена 2", "Итог", "1000000000000", "A0000000000000" } },
        { "the largest total",
            [](OldDump& d) { d.shifts[0] = ShiftRecord { .places = 0, .total = 281474976710655 }; },
            { "Смена 1", "Итог", "281474976710655", "E7497671065500" } },
        { "a shift number over 9999", [](OldDump& d) { d.records[3]->shift = 12345; },
            { "Запись 2", "Смена", "12345", "C345" } },
        { "a negative registration number", [](OldDump& d) { d.records[0]->registration = 0xFFFFFFFF; },
            { "Запись 1", "РНМ", "-1", "00000000FF" } },
        { "a password of nine digits", [](OldDump& d) { d.records[3]->password = 123456789; },
            { "Запись 2", "Пароль", "123456789", "C3456789" } },
        { "a negative password", [](OldDump& d) { d.records[0]->password = 0xFFFFFFFE; },
            { "Запись 1", "Пароль", "-2", "000000FE" } },
        { "the year 2100", [](OldDump& d) { d.shifts[0].year = 100; },
            { "Смена 1", "Дата", "15.03.2100", "15.03.20A0" } },
        { "the year 2255", [](OldDump& d) { d.records[0]->year = 255; },
            { "Запись 1", "Дата", "15.03.2255", "15.03.2095" } },
        { "a taxpayer number of eleven digits", [](OldDump& d) { d.records[0]->text = "INN No 12345678901"; },
            { "Запись 1", "ИНН", "12345678901", "123456789001" } },
        { "a taxpayer number with a sign", [](OldDump& d) { d.records[3]->text = "INN No +12345678901"; },
            { "Запись 2", "ИНН", "+12345678901", "012345678901" } },
        { "a lower-case factory number", [](OldDump& d) { d.serial = "ab3456789012"; },
            { "", "Заводской номер", "ab3456789012", "AB3456789012" } },
    };
    for (const Case& c : cases) {
        OldDump dump = Fitting();
        c.change(dump);
        const std::vector<LossEntry> losses = Losses(dump);
        ASSERT_EQ(losses.size(), 1u) << c.what;
        EXPECT_EQ(losses[0].record, c.expected.record) << c.what;
        EXPECT_EQ(losses[0].field, c.expected.field) << c.what;
        EXPECT_EQ(losses[0].oldValue, c.expected.oldValue) << c.what;
        EXPECT_EQ(losses[0].newValue, c.expected.newValue) << c.what;
    }
}

TEST(LossReport, OneRussianLinePerEntry)
{
    EXPECT_EQ(LossLine({ "Смена 1734", "Итог", "1234.567", "1234.56" }),
        "Смена 1734, Итог: было 1234.567, станет 1234.56");
    EXPECT_EQ(LossLine({ "", "Заводской номер", "ab3456789012", "AB3456789012" }),
        "Заводской номер: было ab3456789012, станет AB3456789012");
}

// The sample dump holds totals with three decimals and one of 2^48 - 1: those
// and nothing else are reported, each under its own shift.
TEST(LossReport, TheSampleDumpLosesOnlyItsOddTotals)
{
    const ByteBuffer dump(sample::MakeSampleDump({ .shifts = 3000, .records = 5, .seed = 3 }));
    ByteBuffer image;
    ConvertDump(dump, image);
    const std::vector<LossEntry> losses = FindLosses(dump, image);
    ASSERT_FALSE(losses.empty());
    for (const LossEntry& e : losses)
        EXPECT_EQ(e.field, "Итог") << LossLine(e);
    EXPECT_NE(
        std::find_if(losses.begin(), losses.end(), [](const LossEntry& e) { return e.record == "Смена 24"; }),
        losses.end())
        << "the total 281474976710655";
}

TEST(LossReport, RefusesWhatIsNoOldDumpOrNoImage)
{
    const ByteBuffer dump = Fitting().Buffer();
    ByteBuffer image;
    ConvertDump(dump, image);
    try {
        FindLosses(image, image);
        ADD_FAILURE() << "an image taken for an old dump";
    } catch (const Failure& f) {
        EXPECT_EQ(f.Message(), "Считанная прошивка имеет несоответствующий формат!");
    }
    EXPECT_THROW(FindLosses(dump, dump), Failure);
}
