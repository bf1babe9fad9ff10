// The content of the report, its CSV and the act of a conversion.
#include "BytesToRecords.h"
#include <images/FiscalReport.h>
#include <images/ImageBuilder.h>
#include <images/OldDump.h>

#include "OldDumpFixture.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace kelvor;
using namespace kelvor::test;

namespace {

// The formats are built on the first call and live until the program ends, so the returned
// reference stays valid across tests.
const LocaleFormats& Russian()
{
    static const LocaleFormats formats = LocaleFormats::For(QLocale("ru_RU"));
    return formats;
}

// Two fiscalizations (the second with a bad checksum), four shifts: totals
// of other decimal places, one with a bad checksum, one the new layout
// cannot hold exactly.
OldDump ReportDump()
{
    OldDump dump;
    dump.serial = "004810273645";
    // Index 1 is left unset between the two records. The report is expected to close the gap, so
    // records[2] appears as its row 1.
    dump.records[0] = FiscalRecord { .password = 11223344 };
    dump.records[2] = FiscalRecord { .day = 2, .registration = 77, .password = 55667788, .checksumError = 1 };
    // A value is total / 10^places: 1005 with 3 places is 1.005, 99 with 2 is 0.99, 12 with 0 is
    // 12, and 1 with 5 is 0.00001. Year 4 is shown as 2004.
    dump.shifts = { ShiftRecord { .day = 1, .month = 2, .year = 4, .places = 3, .total = 1005 },
        ShiftRecord { .day = 2, .month = 2, .year = 4, .places = 2, .total = 99, .checksumError = 5 },
        ShiftRecord { .day = 3, .month = 2, .year = 4, .places = 0, .total = 12 },
        ShiftRecord { .day = 4, .month = 2, .year = 4, .places = 5, .total = 1 } };
    dump.padTo = 65536;
    return dump;
}

// The first fact with the label wins. A missing label gives a text that names it, so the failed
// comparison tells which fact was absent.
QString Fact(const QList<ReportFact>& facts, const QString& label)
{
    for (const ReportFact& fact : facts)
        if (fact.label == label)
            return fact.value;
    return QStringLiteral("<no %1>").arg(label);
}

// Needs a dump the reader accepts, because the parsed result is dereferenced directly. A Failure
// from the conversion reaches the calling test.
ByteBuffer Converted(const ByteBuffer& dump)
{
    ByteBuffer image;
    ConvertDump(*ParseDump(dump), image);
    return image;
}

} // namespace

TEST(Report, Sha256IsTheStandardDigest)
{
    const std::string abc = "abc";
    // The vector is built from the string's iterators, so the terminating zero is not hashed; with
    // it the digest would differ.
    EXPECT_EQ(Sha256Text(ByteBuffer(std::vector<std::uint8_t>(abc.begin(), abc.end()))),
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Text(ByteBuffer()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Report, OldDumpHasItsFactsTablesAndSummary)
{
    const ByteBuffer dump = ReportDump().Buffer();
    ReportRequest request;
    request.source = QStringLiteral("файл old.fp");
    const FiscalReport report = MakeFiscalReport(dump, request, Russian());

    EXPECT_EQ(Fact(report.facts, "Заводской номер"), "004810273645");
    EXPECT_EQ(Fact(report.facts, "Источник"), "файл old.fp");
    EXPECT_EQ(Fact(report.facts, "Размер"), "65536 байт");
    EXPECT_EQ(Fact(report.facts, "SHA-256"), Sha256Text(dump));
    EXPECT_TRUE(report.lossLines.isEmpty());

    // A fatal check, because the lines below index the rows; a missing row must end the test
    // before that.
    ASSERT_EQ(report.fiscalization.rows.size(), 2);
    EXPECT_EQ(report.fiscalization.bad, (QList<bool> { false, true }));
    // Column 6 is the password. The request leaves showPasswords at its default, so the mask
    // stands here in place of 11223344.
    EXPECT_EQ(report.fiscalization.rows[0][6], PasswordMask());
    ASSERT_EQ(report.shifts.rows.size(), 4);
    EXPECT_EQ(report.shifts.bad, (QList<bool> { false, true, false, false }));
    // The viewer's cells, trimmed: the total as the viewer rounds it.
    EXPECT_EQ(report.shifts.rows[0], (QStringList { "Смена 1", "01.02.2004", "1.01", "3", "_верна_" }));
    EXPECT_EQ(report.shifts.rows[1][4], "неверна");

    // A shift with a bad checksum is still counted, and its total still goes into the sum: without
    // its 0.99 the sum would be 13.00501 and show as 13.01.
    EXPECT_EQ(Fact(report.summary, "Смен"), "4");
    EXPECT_EQ(Fact(report.summary, "Первая смена"), "01.02.2004");
    EXPECT_EQ(Fact(report.summary, "Последняя смена"), "04.02.2004");
    // 1.005 + 0.99 + 12 + 0.00001, added exactly and then rounded.
    EXPECT_EQ(Fact(report.summary, "Сумма итогов"), "14.00");
    // One fiscalization and one shift: the count covers both tables.
    EXPECT_EQ(Fact(report.summary, "Записей с неверной КС"), "2");
    EXPECT_EQ(report.signatures, (QStringList { "Инженер", "Владелец ККМ" }));
}

TEST(Report, PasswordsShowOnlyWhenAsked)
{
    ReportRequest request;
    request.showPasswords = true;
    const FiscalReport report = MakeFiscalReport(ReportDump().Buffer(), request, Russian());
    EXPECT_EQ(report.fiscalization.rows[0][6], "11223344");
    EXPECT_EQ(report.fiscalization.rows[1][6], "55667788");
}

TEST(Report, SumOfTotalsIsExact)
{
    OldMemory memory;
    memory.shifts = { { 2004, 1, 1, 3, 1004, true }, { 2004, 1, 1, 3, 1, true } }; // 1.004 + 0.001
    // The sum is 1.005, which rounds up. Rounding each total first would give 1.00 + 0.00 = 1.00.
    EXPECT_EQ(SumOldTotals(memory).shown, "1.01");
    // The largest 48-bit total meets the longest fraction. In units of 10^-15 the sum has 30
    // digits, more than a 64-bit integer or a double can hold, so any loss on the way would show.
    memory.shifts = { { 2004, 1, 1, 0, 0xFFFFFFFFFFFF, true }, { 2004, 1, 1, 15, 999999999999999, true } };
    EXPECT_EQ(SumOldTotals(memory).shown, "281474976710656.00"); // 2^48 - 1 + 0.999...
    // No shifts at all gives a zero with two decimals, not an empty text.
    EXPECT_EQ(SumOldTotals(OldMemory {}).shown, "0.00");
}

// Sums whose last carry makes one digit more, in either layout; a total of
// 0.00 is a total like any other, not a distorted one.
TEST(Report, SumsThatGrowADigitKeepTheirCarry)
{
    const struct {
        std::vector<std::uint64_t> hundredths;
        const char* shown;
    } cases[] = {
        { { 600, 600 }, "12.00" },
        { { 999, 1 }, "10.00" },
        { { 9999, 1 }, "100.00" },
        { { 50, 50 }, "1.00" },
        { { 99999999999999, 1 }, "1000000000000.00" },
        { { 0, 0 }, "0.00" },
        { { 0 }, "0.00" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        OldMemory old;
        NewImage image;
        for (const std::uint64_t total : c.hundredths) {
            old.shifts.push_back({ 2004, 1, 1, 2, total, true });
            NewShiftTotal shift;
            shift.total.value = std::int64_t(total);
            image.shifts.push_back(shift);
        }
        EXPECT_EQ(SumOldTotals(old).shown, c.shown);
        const TotalsSum sum = SumNewTotals(image);
        EXPECT_EQ(sum.shown, c.shown);
        EXPECT_EQ(sum.skipped, 0) << "no total here is distorted";
    }
    NewImage image;
    image.shifts.resize(2);
    image.shifts[0].total.value = 0;
    image.shifts[1].total.digits = "000000000000C3"; // no number
    const TotalsSum sum = SumNewTotals(image);
    EXPECT_EQ(sum.shown, "0.00");
    EXPECT_EQ(sum.skipped, 1) << "only the total that is no number";
}

TEST(Report, ConvertedImageNamesBothMemoriesAndTheLosses)
{
    const ByteBuffer dump = ReportDump().Buffer();
    const ByteBuffer image = Converted(dump);
    ReportRequest request;
    // With the old memory given, the report describes a conversion: each memory gets its own
    // digest label, and the losses are listed. The request holds a pointer, so the dump must
    // outlive the call.
    request.oldDump = &dump;
    request.oldSource = QStringLiteral("файл old.fp");
    const FiscalReport report = MakeFiscalReport(image, request, Russian());

    EXPECT_EQ(Fact(report.facts, "SHA-256 старой памяти"), Sha256Text(dump));
    EXPECT_EQ(Fact(report.facts, "SHA-256 образа"), Sha256Text(image));
    EXPECT_EQ(Fact(report.facts, "Размер"), "65536 байт");
    const std::vector<LossEntry> losses = FindLosses(dump, image, Russian());
    // Makes sure the loop below has something to compare; two empty lists would agree and prove
    // nothing.
    ASSERT_FALSE(losses.empty());
    ASSERT_EQ(report.lossLines.size(), qsizetype(losses.size()));
    // Compared by index, so the report must keep the order of FindLosses as well as its wording.
    for (std::size_t i = 0; i < losses.size(); ++i)
        EXPECT_EQ(report.lossLines[qsizetype(i)].toStdString(), LossLine(losses[i]));
    EXPECT_EQ(report.shifts.rows.size(), 4);
    EXPECT_EQ(report.shifts.rows[0][3], ""); // the new layout holds no decimal places
}

// Both entry points must throw on bytes that are no memory, rather than return an empty report or
// a CSV with nothing but a heading.
TEST(Report, NotAMemoryIsRefusedAsTheViewerRefusesIt)
{
    const ByteBuffer junk(std::vector<std::uint8_t>(100, 0x55));
    EXPECT_THROW(MakeFiscalReport(junk, {}, Russian()), Failure);
    EXPECT_THROW(ShiftTotalsCsv(junk, Russian()), Failure);
}

TEST(ReportCsv, OneLinePerShiftWithTheLocalesSeparator)
{
    const ByteBuffer dump = ReportDump().Buffer();
    struct Case {
        const char* locale;
        const char* firstTotal;
    };
    // The locale changes the decimal point inside a cell but not the semicolon between cells,
    // which is why a total such as 1,01 needs no quotes.
    for (const Case& c : { Case { "ru_RU", "1,01" }, Case { "en_US", "1.01" }, Case { "de_DE", "1,01" } }) {
        SCOPED_TRACE(c.locale);
        const QByteArray csv = ShiftTotalsCsv(dump, LocaleFormats::For(QLocale(c.locale)));
        // These three bytes are the UTF-8 byte order mark. They are cut off below, or they would
        // become part of the first heading cell.
        ASSERT_TRUE(csv.startsWith("\xEF\xBB\xBF"));
        const QStringList lines = QString::fromUtf8(csv.mid(3)).split(QStringLiteral("\r\n"));
        ASSERT_EQ(lines.size(), 6); // heading, four shifts, and the empty rest after the last CR LF
        EXPECT_EQ(lines[0], "Смена;Дата;Итог;Точка;КС");
        EXPECT_EQ(CsvCells(lines[1])[0], "1");
        EXPECT_EQ(CsvCells(lines[1])[2], c.firstTotal);
        EXPECT_EQ(CsvCells(lines[2])[4], "неверна");
        EXPECT_EQ(CsvCells(lines[4]).size(), 5);
        EXPECT_TRUE(lines[5].isEmpty());
    }
}

// A quoted cell keeps its semicolon, a doubled quote inside it becomes one, and the separator at
// the end opens a fourth, empty cell.
TEST(ReportCsv, CellsWithSeparatorsOrQuotesComeBackWhole)
{
    EXPECT_EQ(CsvCells(QStringLiteral("1;\"a;b\";\"say \"\"x\"\"\";")),
        (QStringList { "1", "a;b", "say \"x\"", "" }));
}

// A locale whose date separator or decimal separator is ";" itself: the
// cells that hold it are quoted, and every line still has its five cells.
TEST(ReportCsv, ALocaleWhoseSeparatorIsTheCsvsOwnIsQuoted)
{
    const ByteBuffer dump = ReportDump().Buffer();
    const struct {
        const char* name;
        bool dateSeparator, decimalSeparator;
        const char* date;
        const char* total;
    } cases[] = {
        { "date separator ;", true, false, "01;02;2004", "1.01" },
        { "decimal separator ;", false, true, "01.02.2004", "1;01" },
        { "both", true, true, "01;02;2004", "1;01" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocaleFormats formats = LocaleFormats::For(QLocale("en_US"));
        formats.shortDate = c.dateSeparator ? QStringLiteral("dd;MM;yyyy") : QStringLiteral("dd.MM.yyyy");
        formats.datePieces.clear(); // the locale's own formatter with the format above
        formats.decimalPoint = c.decimalSeparator ? QChar(u';') : QChar(u'.');
        const QByteArray csv = ShiftTotalsCsv(dump, formats);
        const QStringList lines = QString::fromUtf8(csv.mid(3)).split(QStringLiteral("\r\n"));
        ASSERT_EQ(lines.size(), 6);
        for (int i = 1; i < 5; ++i)
            EXPECT_EQ(CsvCells(lines[i]).size(), 5) << lines[i].toStdString();
        EXPECT_EQ(CsvCells(lines[1]).value(1), c.date) << lines[1].toStdString();
        EXPECT_EQ(CsvCells(lines[1]).value(2), c.total) << lines[1].toStdString();
    }
}

TEST(ConversionActContent, NamesBothMemoriesTheLineAndTheVerdict)
{
    const ByteBuffer dump = ReportDump().Buffer();
    const ByteBuffer image = Converted(dump);
    ActRequest request;
    request.when = QDateTime(QDate(2026, 12, 16), QTime(14, 25, 7));
    request.port = QStringLiteral("COM3");
    request.baud = 9600;
    request.oldSource = QStringLiteral("считана из ККМ через COM3 (9600 бит/с) 16.12.2026 14:01:00");
    request.verdict = QStringLiteral("Запись проверена: 65536 байт совпадают.");
    request.imageJournal = QStringLiteral("/j/image.bin");
    const ConversionAct act = MakeConversionAct(dump, image, request, Russian());

    EXPECT_EQ(Fact(act.facts, "Дата и время"), "16.12.2026 14:25:07");
    EXPECT_FALSE(Fact(act.facts, "Акт составлен").isEmpty());
    request.when = {};
    request.made = QDateTime(QDate(2027, 1, 4), QTime(9, 0, 0));
    const ConversionAct later = MakeConversionAct(dump, image, request, Russian());
    EXPECT_EQ(Fact(later.facts, "Дата и время"), "—") << "no write known";
    EXPECT_EQ(Fact(later.facts, "Акт составлен"), "04.01.2027 09:00:00");
    EXPECT_EQ(Fact(act.facts, "Порт"), "COM3");
    EXPECT_EQ(Fact(act.facts, "Скорость"), "9600 бит/с");
    EXPECT_EQ(Fact(act.facts, "Заводской номер"), "004810273645");
    EXPECT_EQ(Fact(act.facts, "SHA-256 старой памяти"), Sha256Text(dump));
    EXPECT_EQ(Fact(act.facts, "SHA-256 образа"), Sha256Text(image));
    EXPECT_EQ(Fact(act.facts, "Журнал: старая память"), "нет копии");
    EXPECT_EQ(Fact(act.facts, "Журнал: образ"), "/j/image.bin");
    EXPECT_EQ(act.verdict, request.verdict);
    EXPECT_EQ(act.lossLines.size(), qsizetype(FindLosses(dump, image, Russian()).size()));
}

// The dump is compared through its conversion: 0 means the image is what the dump converts to, any
// other result is a position counted from 1. Index 100 is therefore reported as 101, and the later
// change at index 200 does not matter.
TEST(ConversionActContent, ImageDifferenceFindsTheFirstOtherByte)
{
    const ByteBuffer dump = ReportDump().Buffer();
    ByteBuffer image = Converted(dump);
    EXPECT_EQ(ImageDifference(dump, image), 0U);
    std::vector<std::uint8_t> changed = image.Bytes();
    changed[100] ^= 1;
    changed[200] ^= 1;
    EXPECT_EQ(ImageDifference(dump, ByteBuffer(changed)), 101U);
    // Starts again from the unchanged image, so that the missing last byte is the one difference
    // left. The first position without a byte is then the full size.
    changed = image.Bytes();
    changed.pop_back();
    EXPECT_EQ(ImageDifference(dump, ByteBuffer(changed)), image.Size());
}
