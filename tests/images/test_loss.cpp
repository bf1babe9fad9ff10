// The loss report: every value the new layout cannot hold exactly, one entry
// each, and none where everything fits.
#include "BytesToRecords.h"
#include "OldDumpFixture.h"

#include <core/Failure.h>
#include <images/ImageBuilder.h>
#include <images/LossReport.h>
#include <images/NewImage.h>
#include <sampledump/SampleDump.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace kelvor;
using namespace kelvor::test;

namespace {

// Builds an old dump, converts it with ConvertDump and compares the two with FindLosses, checking
// which entries come back and how LossLine and LossReportText word them. Tests of a single loss
// start from Fitting, a dump at the edges of what converts without a loss, and change one value,
// so an entry that appears belongs to that change. The Losses helpers run the conversion and the
// comparison in one step; tests that need another locale, an edited image or a wrong buffer call
// FindLosses themselves.
const LocaleFormats& Russian()
{
    // Built on the first call and shared by later ones, so the returned reference stays valid
    // after the call.
    static const LocaleFormats formats = LocaleFormats::For(QLocale(QStringLiteral("ru_RU")));
    return formats;
}

// Converts the dump into a fresh image and compares the two, so a test sees just the losses the
// converter really causes.
std::vector<LossEntry> Losses(const ByteBuffer& dump)
{
    ByteBuffer image;
    ConvertDump(dump, image);
    return FindLosses(dump, image, Russian());
}

std::vector<LossEntry> Losses(const OldDump& dump)
{
    return Losses(dump.Buffer());
}

// Holds values at the edges of the new layout, so that one step further is a loss: shift number
// 9999, password 99999999 and the total 999999999999.99. Slots 1 and 4 are filled and those
// between them are empty, which makes records[3] the second row of the viewer.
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
    // The number of decimals is no loss by itself: 1234500000 with five places is 12345.00000 and
    // keeps its value when cut to two, while 99999999999999 with two places fills all 14 digits of
    // a total.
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
    // Hexadecimal letters of the factory number are kept whatever their case.
    OldDump lower = Fitting();
    lower.serial = "ab3456789012";
    EXPECT_TRUE(Losses(lower).empty());
}

// One case per kind of loss, each on a dump that otherwise fits: the line the
// engineer reads, with both values as the viewer shows them and what happens
// in words.
TEST(LossReport, EachKindOfLossIsOneLine)
{
    struct Case {
        // Applied to a fresh Fitting dump for each case, so the cases do not build on one another.
        std::function<void(OldDump&)> change;
        // A total with too many decimals is given as the viewer rounds it, then exactly, then as
        // the converter cuts it: 1.005 reads 1.01 in the viewer but is stored as 1.00.
        const char* line;
        LossPlace place;
        // Both count from 0, and rows count filled slots alone: records[3] is row 1. The factory
        // number has no table cell and gives -1, -1.
        int row, column; // in the converted image's viewer
    };
    // The distorted values follow from packing two decimal digits to a byte, where the top byte
    // takes all that is left over and keeps its low eight bits. Shift 12345 leaves 123 above 45:
    // 12 * 16 + 3 = 195, or C3, hence [C3 45]. Shift 16000 leaves 160: 16 * 16 + 0 = 256, which
    // drops to 00, so a plausible 0 is stored. Registration -99 gives -9 * 16 - 9 = -153, or 67 in
    // hex, and year 255 gives 25 * 16 + 5 = 405, or 95, read as 2095.
    const Case cases[] = {
        { [](OldDump& d) { d.shifts[2] = ShiftRecord { .places = 3, .total = 1234567 }; },
            "Смена 3, Итог: было 1234.57 (точно 1234.567), будет округлено вниз до 1234.56", LossPlace::Shift,
            2, 2 },
        { [](OldDump& d) { d.shifts[2] = ShiftRecord { .places = 3, .total = 1005 }; },
            "Смена 3, Итог: было 1.01 (точно 1.005), будет округлено вниз до 1.00", LossPlace::Shift, 2, 2 },
        { [](OldDump& d) { d.shifts[1].total = 1000000000000; },
            "Смена 2, Итог: было 1000000000000.00, не помещается (наибольшее 999999999999.99), будет "
            "записано "
            "искажённое значение [A0 00 00 00 00 00 00]",
            LossPlace::Shift, 1, 2 },
        { [](OldDump& d) { d.shifts[1] = ShiftRecord { .places = 2, .total = 160000000012345 }; },
            "Смена 2, Итог: было 1600000000123.45, не помещается (наибольшее 999999999999.99), будет "
            "записано "
            "123.45",
            LossPlace::Shift, 1, 2 },
        { [](OldDump& d) { d.shifts[0] = ShiftRecord { .places = 0, .total = 281474976710655 }; },
            "Смена 1, Итог: было 281474976710655.00, не помещается (наибольшее 999999999999.99), будет "
            "записано "
            "искажённое значение [E7 49 76 71 06 55 00]",
            LossPlace::Shift, 0, 2 },
        { [](OldDump& d) { d.records[3]->shift = 12345; },
            "Фискализация №4, Номер смены: было 12345, не помещается (наибольшее 9999), будет записано "
            "искажённое "
            "значение [C3 45]",
            LossPlace::Fiscalization, 1, 3 },
        { [](OldDump& d) { d.records[3]->shift = 16000; },
            "Фискализация №4, Номер смены: было 16000, не помещается (наибольшее 9999), будет записано 0",
            LossPlace::Fiscalization, 1, 3 },
        { [](OldDump& d) { d.records[0]->registration = 0xFFFFFFFF; },
            "Фискализация №1, РНМ: было -1, отрицательное не помещается, будет записано искажённое значение "
            "[00 "
            "00 00 00 FF]",
            LossPlace::Fiscalization, 0, 4 },
        { [](OldDump& d) { d.records[0]->registration = std::uint32_t(-99); },
            "Фискализация №1, РНМ: было -99, отрицательное не помещается, будет записано 67",
            LossPlace::Fiscalization, 0, 4 },
        { [](OldDump& d) { d.records[3]->password = 123456789; },
            "Фискализация №4, Пароль: было 123456789, не помещается (наибольшее 99999999), будет записано "
            "искажённое значение [C3 45 67 89]",
            LossPlace::Fiscalization, 1, 6 },
        { [](OldDump& d) { d.records[3]->password = 160123456; },
            "Фискализация №4, Пароль: было 160123456, не помещается (наибольшее 99999999), будет записано "
            "123456",
            LossPlace::Fiscalization, 1, 6 },
        { [](OldDump& d) { d.records[0]->password = 0xFFFFFFFE; },
            "Фискализация №1, Пароль: было -2, отрицательное не помещается, будет записано искажённое "
            "значение "
            "[00 00 00 FE]",
            LossPlace::Fiscalization, 0, 6 },
        { [](OldDump& d) { d.shifts[0].year = 100; },
            "Смена 1, Дата: было 15.03.2100, год 2100 не помещается (наибольший 2099), будет записано "
            "искажённое "
            "значение [A0]",
            LossPlace::Shift, 0, 1 },
        { [](OldDump& d) { d.records[0] = FiscalRecord { .day = 29, .month = 2, .year = 160 }; },
            "Фискализация №1, Дата: было 29.02.2160, год 2160 станет 2000: будет записано 29.02.2000",
            LossPlace::Fiscalization, 0, 1 },
        { [](OldDump& d) { d.records[0]->year = 255; },
            "Фискализация №1, Дата: было 15.03.2255, год 2255 станет 2095: будет записано 15.03.2095",
            LossPlace::Fiscalization, 0, 1 },
        { [](OldDump& d) { d.records[0]->text = "INN No 12345678901"; },
            "Фискализация №1, ИНН: было 12345678901, не 12 цифр, будет записано 123456789001",
            LossPlace::Fiscalization, 0, 5 },
        { [](OldDump& d) { d.records[3]->text = "INN No +12345678901"; },
            "Фискализация №4, ИНН: было +12345678901, не 12 цифр, будет записано 012345678901",
            LossPlace::Fiscalization, 1, 5 },
        { [](OldDump& d) { d.serial = "12 345678901"; },
            "Заводской номер: было 12 345678901, будет записано 120345678901", LossPlace::FactoryNumber, -1,
            -1 },
        { [](OldDump& d) { d.shifts[3].checksumError = 1; },
            "Смена 4, КС: была неверна, в новой памяти станет верной", LossPlace::Shift, 3, 4 },
    };
    // The texts among the cases work out in pairs as well: 12345678901 splits into 12 34 56 78 90
    // and a lone 1, stored as 01, which reads back as 123456789001.
    for (const Case& c : cases) {
        OldDump dump = Fitting();
        c.change(dump);
        const std::vector<LossEntry> losses = Losses(dump);
        // Exactly one entry shows that the change caused no second loss, and makes losses[0] below
        // valid. A failed ASSERT leaves the whole test, so later cases do not run.
        ASSERT_EQ(losses.size(), 1u) << c.line;
        EXPECT_EQ(LossLine(losses[0]), c.line);
        EXPECT_EQ(losses[0].place, c.place) << c.line;
        EXPECT_EQ(losses[0].row, c.row) << c.line;
        EXPECT_EQ(losses[0].column, c.column) << c.line;
    }
}

// Dates and totals follow the locale as in the viewer.
TEST(LossReport, ValuesAreShownInTheUsersFormats)
{
    OldDump dump = Fitting();
    // Year 100 stands for 2100, one past the largest year the layout holds, so the date of shift 1
    // enters the report.
    dump.shifts[0].year = 100;
    ByteBuffer image;
    ConvertDump(dump.Buffer(), image);
    // Called directly because the Losses helpers are tied to the Russian formats.
    const std::vector<LossEntry> losses
        = FindLosses(dump.Buffer(), image, LocaleFormats::For(QLocale(QStringLiteral("en_US"))));
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_TRUE(LossLine(losses[0]).starts_with("Смена 1, Дата: было 3/15/2100, ")) << LossLine(losses[0]);
}

// A change the converter never makes still shows: the report compares every
// part of a date, the day alone too.
TEST(LossReport, ADateWhoseDayAloneChangesIsReported)
{
    OldDump dump = Fitting();
    ByteBuffer built;
    ConvertDump(dump.Buffer(), built);
    // FindLosses also takes a memory and an image that are already read, which lets the test edit
    // the image in between.
    const ReadResult<OldMemory> old = ParseDump(dump.Buffer());
    ASSERT_TRUE(old);
    // The edits below change this object alone; the bytes in the converted buffer keep the 15th.
    NewImage image = *ReadNewImage(built);
    // Both dates are 15.03.2005 in the fixture. One day moves forward and the other back, and the
    // fiscalization is expected before the shift.
    image.fiscalizations[0].day = 16;
    image.shifts[0].day = 14;
    const std::vector<LossEntry> losses = FindLosses(*old, image, Russian());
    ASSERT_EQ(losses.size(), 2u);
    EXPECT_EQ(LossLine(losses[0]), "Фискализация №1, Дата: было 15.03.2005, станет 16.03.2005");
    EXPECT_EQ(LossLine(losses[1]), "Смена 1, Дата: было 15.03.2005, станет 14.03.2005");
}

// Records after the day byte 0xFF that ends the list are counted: the new
// memory never gets them. Erased bytes after the end are no record.
TEST(LossReport, RecordsAfterTheEndOfTheListAreCounted)
{
    OldDump dump = Fitting();
    // The writes below need this room: without padding the bytes would stop at the end mark.
    dump.padTo = 65536;
    std::vector<std::uint8_t> bytes = dump.Bytes();
    EXPECT_TRUE(Losses(ByteBuffer(bytes)).empty());
    const std::size_t end = dump.shifts.size() + 1; // the record holding the end mark
    // Offsets count records from 1: shifts 1 to 4, then the end mark in 5. Records go to 6 and 8
    // with padding left in 7, so the count must go on past a gap.
    for (const std::size_t n : { end + 1, end + 3 }) {
        const std::vector<std::uint8_t> record = ShiftRecord {}.Bytes();
        std::copy(record.begin(), record.end(), bytes.begin() + long(old_dump::ShiftRecordOffset(n)));
    }
    // Only the last byte of this ten-byte record is written and its day byte stays as padded, so
    // one changed byte is enough for the slot to count. It is the third, after 6 and 8.
    bytes[old_dump::ShiftRecordOffset(old_dump::kShiftRecords) + 9] = 0x00; // the last of the 3000
    const std::vector<LossEntry> losses = Losses(ByteBuffer(bytes));
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_EQ(LossLine(losses[0]), "Записи после конца итогов смен: 3, в новую память не попадут");
}

TEST(LossReport, ControlCharactersAreShownAsEscapes)
{
    using namespace std::string_literals;
    // The s suffix keeps the zero byte, where a plain literal would end the string. An octal
    // escape takes at most three digits, so the zero byte is followed by the character 4. U+0098
    // takes two bytes in UTF-8 but comes out as one escape, and the empty record name leaves no
    // comma in front of the field.
    EXPECT_EQ(LossLine({ "", "Заводской номер", "было 12\n3\0004\x7F\u0098, будет записано 1"s }),
        "Заводской номер: было 12\\x0A3\\x004\\x7F\\x98, будет записано 1");
}

// Every line, however many: the heading, then one line a loss, in order, and
// nothing after the last.
TEST(LossReport, TheReportHoldsEveryLine)
{
    for (const std::size_t count : { std::size_t(1), std::size_t(20), std::size_t(21), std::size_t(284) }) {
        std::vector<LossEntry> losses;
        for (std::size_t i = 1; i <= count; ++i)
            losses.push_back({ "Смена " + std::to_string(i), "Итог",
                "было 1.01 (точно 1.005), будет округлено вниз до 1.00" });
        const std::string text = LossReportText(losses);
        EXPECT_TRUE(text.starts_with("Новая фискальная память не сможет хранить точно эти значения:\n"));
        EXPECT_EQ(std::size_t(std::count(text.begin(), text.end(), '\n')), count + 1) << count;
        EXPECT_TRUE(text.ends_with("\nСмена " + std::to_string(count)
            + ", Итог: было 1.01 (точно 1.005), будет округлено вниз до 1.00\n"))
            << count;
        EXPECT_EQ(text.find("и ещё"), std::string::npos) << count;
    }
}

// The sample dump holds totals with three decimals and one of 2^48 - 1: those
// and nothing else are reported, each under its own shift.
TEST(LossReport, TheSampleDumpLosesOnlyItsOddTotals)
{
    const ByteBuffer dump(sample::MakeSampleDump({ .shifts = 3000, .records = 5, .seed = 3 }));
    const std::vector<LossEntry> losses = Losses(dump);
    // Without this check an empty report would pass the loop below, which would have nothing to
    // compare.
    ASSERT_FALSE(losses.empty());
    for (const LossEntry& e : losses)
        EXPECT_EQ(e.field, "Итог") << LossLine(e);
    // Looked up by record name, since the position in the list depends on how many odd totals come
    // before it.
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
        // The image is good as the second argument, so the refusal is about the first. The message
        // is compared too, hence the try block, and ADD_FAILURE covers the case where nothing is
        // thrown.
        FindLosses(image, image, Russian());
        ADD_FAILURE() << "an image taken for an old dump";
    } catch (const Failure& f) {
        EXPECT_EQ(f.Message(), "Считанная прошивка имеет несоответствующий формат!");
    }
    // Here the first argument is good, and the old dump in the place of the image causes the
    // throw.
    EXPECT_THROW(FindLosses(dump, dump, Russian()), Failure);
}
