/*
 * Builds, as texts, the report of a fiscal memory, the CSV of its shift totals and the act of a
 * conversion. The report and the CSV start from raw bytes: ReadEither decodes them, its view fills
 * the table cells, and the decoded records feed the sums and the loss lines. The act gets the old
 * records from its caller and decodes just the image. Refused input leaves as an exception, so no
 * half-filled document is returned.
 */
#include "images/FiscalReport.h"
#include "images/QtText.h"

#include "DecimalText.h"
#include "images/Cp1251.h"
#include "images/ImageBuilder.h"
#include "images/LayoutCheck.h"
#include "images/NewImage.h"
#include "images/OldDump.h"

#include <core/Failure.h>
#include <core/RussianWords.h>

#include <QCryptographicHash>
#include <QFileInfo>

#include <algorithm>

namespace kelvor {

namespace {

    // Adds b to a, both decimal digit strings of one scale.
    std::string AddDigits(const std::string& a, const std::string& b)
    {
        std::string sum;
        int carry = 0;
        // Goes from the last digit back; the shorter string counts as zero beyond its start. The
        // carry keeps the loop going past both: "95" + "7" writes 2, then 0, then 1, and the
        // reversal gives "102".
        for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry != 0; ++i) {
            const int x = i < a.size() ? a[a.size() - 1 - i] - '0' : 0;
            const int y = i < b.size() ? b[b.size() - 1 - i] - '0' : 0;
            const int d = x + y + carry;
            sum.push_back(char('0' + d % 10));
            carry = d / 10;
        }
        std::reverse(sum.begin(), sum.end());
        return sum;
    }

    // The digits are worth digits / 10^places. DecimalNumber allows no leading zeros, so they are
    // cut first: "0150" with 2 places becomes 150 * 10^-2, shown as "1.50". An empty or all-zero
    // string becomes plain "0" with exponent 0.
    std::string Shown(const std::string& digits, int places)
    {
        DecimalNumber number;
        const std::size_t first = digits.find_first_not_of('0');
        number.digits = first == std::string::npos ? "0" : digits.substr(first);
        number.exponent = number.digits == "0" ? 0 : -places;
        return TwoDecimals(number);
    }

    // A passwordColumn or rightColumn of -1 means there is none. The table needs at least one
    // header, since the first is replaced and the last is taken as the checksum column; each row
    // must be as wide as the headers.
    ReportTable TableOf(const QString& heading, const InfoTable& table, int passwordColumn,
        bool showPasswords, int rightColumn)
    {
        ReportTable out;
        out.heading = heading;
        out.headers = table.headers;
        out.headers[0] = QStringLiteral("№");
        out.rightColumn = rightColumn;
        // Trimmed like the cells below, because the verdicts are compared as whole strings.
        const QString bad = FromCp1251(VerdictBad()).trimmed();
        const int checksumColumn = int(table.headers.size()) - 1;
        out.rows.reserve(table.rows.size());
        out.bad.reserve(table.rows.size());
        // Each row is a copy, so trimming and masking leave the view as it was.
        for (QStringList row : table.rows) {
            for (QString& cell : row)
                cell = cell.trimmed();
            if (passwordColumn >= 0)
                row[passwordColumn] = PasswordCell(row[passwordColumn], showPasswords);
            out.bad.append(row[checksumColumn] == bad);
            out.rows.append(row);
        }
        return out;
    }

    // A quote inside the cell is doubled before the outer pair goes on: a"b becomes "a""b".
    QString Quoted(const QString& cell)
    {
        if (!cell.contains(u';') && !cell.contains(u'"') && !cell.contains(u'\n') && !cell.contains(u'\r'))
            return cell;
        QString doubled = cell;
        doubled.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        return u'"' + doubled + u'"';
    }

    // The file read once, and its view as the viewer finds it.
    struct Read {
        LayoutCheck check;
        bool isNew = false; // the new-layout reader reads it cleanly
        InfoView view;
    };

    // MemoryInfo refuses a file that neither reader reads cleanly, so on return the layout is Old
    // or New. That is why callers may take a false isNew to mean that oldMemory is set.
    Read ReadEither(const ByteBuffer& bytes, const LocaleFormats& formats)
    {
        Read read;
        read.check = CheckLayout(bytes);
        read.view = MemoryInfo(read.check, formats);
        read.isNew = read.check.layout == DumpLayout::New;
        return read;
    }

    // The old memory of a dump, or its refusal as the engineer reads it.
    OldMemory OldMemoryOf(const ByteBuffer& dump)
    {
        ReadResult<OldMemory> memory = ParseDump(dump);
        if (!memory)
            throw Failure(RefusalMessage(memory.Refused()));
        // The records are moved out of the local result; returning *memory plainly would copy
        // them.
        return std::move(*memory);
    }

    QStringList LossLines(const std::vector<LossEntry>& losses)
    {
        QStringList lines;
        lines.reserve(qsizetype(losses.size()));
        for (const LossEntry& loss : losses)
            lines.append(QtText(LossLine(loss)));
        return lines;
    }

    QString LossHeading(const std::vector<LossEntry>& losses)
    {
        return losses.empty()
            ? QStringLiteral("Потери при конвертации: нет, новая память хранит все значения старой.")
            : QStringLiteral("Потери при конвертации (%1):").arg(losses.size());
    }

    QString NotKnown()
    {
        return QStringLiteral("—");
    }

} // namespace

int ReportTable::BadCount() const
{
    return int(std::count(bad.begin(), bad.end(), true));
}

QString Sha256Text(const ByteBuffer& bytes)
{
    const QByteArrayView view(reinterpret_cast<const char*>(bytes.Data()), qsizetype(bytes.Size()));
    return QString::fromLatin1(QCryptographicHash::hash(view, QCryptographicHash::Sha256).toHex());
}

// The date follows the user's formats and arrives in code page 1251; the time has a fixed 24-hour
// form.
QString DateTimeText(const QDateTime& when, const LocaleFormats& formats)
{
    const QDate date = when.date();
    return FromCp1251(formats.DateText(date.year(), date.month(), date.day())) + u' '
        + when.time().toString(QStringLiteral("HH:mm:ss"));
}

QString RegisterSourceText(const QString& port, int baud, const QDateTime& when, const LocaleFormats& formats)
{
    QString text = QStringLiteral("считана из ККМ");
    if (!port.isEmpty())
        text += QStringLiteral(" через ") + port;
    if (baud > 0)
        text += QStringLiteral(" (%1 бит/с)").arg(baud);
    return text + u' ' + DateTimeText(when, formats);
}

QString FileSourceText(const QString& path)
{
    return QStringLiteral("файл ") + QFileInfo(path).fileName();
}

// A shift is worth total / 10^places. Padding with 15 - places zeros brings the totals to one
// scale: 1005 with 3 places gets 12 zeros. Places must stay within 0 to 15, since the difference
// is a repeat count. Rounding waits for the full sum: two totals of 0.005 give "0.01", while
// rounding each first would give 0.02.
TotalsSum SumOldTotals(const OldMemory& memory)
{
    constexpr int kScale = 15; // the most decimal places a total has
    std::string sum = "0";
    for (const OldShiftTotal& shift : memory.shifts)
        sum = AddDigits(
            sum, std::to_string(shift.total) + std::string(std::size_t(kScale - shift.places), '0'));
    return { Shown(sum, kScale), 0 };
}

TotalsSum SumNewTotals(const NewImage& image)
{
    std::string sum = "0";
    int skipped = 0;
    for (const NewShiftTotal& shift : image.shifts) {
        // AddDigits reads digits only, so a minus sign would corrupt the sum; a total with no
        // value or a negative one is counted instead. Hundredths 12345, a total with no value and
        // 55 give 12400, shown as "124.00" with 1 skipped.
        if (shift.total.value && *shift.total.value >= 0)
            sum = AddDigits(sum, std::to_string(*shift.total.value));
        else
            ++skipped;
    }
    return { Shown(sum, 2), skipped };
}

FiscalReport MakeFiscalReport(
    const ByteBuffer& bytes, const ReportRequest& request, const LocaleFormats& formats)
{
    const Read read = ReadEither(bytes, formats);
    FiscalReport report;
    report.title = QStringLiteral("Отчёт о фискальной памяти");
    report.kind = read.isNew ? QStringLiteral("Образ фискальной памяти нового формата")
                             : QStringLiteral("Фискальная память старого формата");
    report.facts.append({ QStringLiteral("Заводской номер"), read.view.factoryNumber });
    report.facts.append(
        { QStringLiteral("Источник"), request.source.isEmpty() ? NotKnown() : request.source });
    report.facts.append({ QStringLiteral("Размер"), QString::fromStdString(BytesText(bytes.Size())) });
    report.facts.append({ QStringLiteral("SHA-256"), Sha256Text(bytes) });

    std::vector<LossEntry> losses;
    // Finding the losses takes the records of both sides: the dump is parsed here, the image's
    // come from the read above, and a refusal of either ends the report.
    if (request.oldDump != nullptr) {
        report.facts.append({ QStringLiteral("Старая память"),
            request.oldSource.isEmpty() ? NotKnown() : request.oldSource });
        report.facts.append({ QStringLiteral("SHA-256 старой памяти"), Sha256Text(*request.oldDump) });
        report.facts.append({ QStringLiteral("SHA-256 образа"), Sha256Text(bytes) });
        const OldMemory old = OldMemoryOf(*request.oldDump);
        if (!read.check.newImage)
            throw Failure(RefusalMessage({ ReadFault::NotNewImage, read.check.newFinding }));
        losses = FindLosses(old, *read.check.newImage, formats);
        report.lossHeading = LossHeading(losses);
        report.lossLines = LossLines(losses);
    }

    report.fiscalization = TableOf(QStringLiteral("Результаты фискализации и перерегистраций"),
        read.view.fiscalization, kPasswordColumn, request.showPasswords, -1);
    // There is no password column here, so the flag has no effect; column 2 holds the totals.
    report.shifts = TableOf(QStringLiteral("Итоги смен"), read.view.shifts, -1, true, 2);

    const QList<QStringList>& shifts = report.shifts.rows;
    report.summary.append({ QStringLiteral("Смен"), QString::number(shifts.size()) });
    // First and last go by row order, no dates are compared; column 1 is the date.
    report.summary.append(
        { QStringLiteral("Первая смена"), shifts.isEmpty() ? NotKnown() : shifts.first().value(1) });
    report.summary.append(
        { QStringLiteral("Последняя смена"), shifts.isEmpty() ? NotKnown() : shifts.last().value(1) });
    // isNew tells which of the two optional records is sure to be present. The sum uses the
    // records and not the table cells, because the old view's cells are already rounded to two
    // decimals.
    const TotalsSum sum
        = read.isNew ? SumNewTotals(*read.check.newImage) : SumOldTotals(*read.check.oldMemory);
    QString sumText = QString::fromLatin1(sum.shown);
    if (sum.skipped > 0)
        sumText += QStringLiteral(" (без %1 искажённых)").arg(sum.skipped);
    report.summary.append({ QStringLiteral("Сумма итогов"), sumText });
    const int bad = report.fiscalization.BadCount() + report.shifts.BadCount();
    report.summary.append({ QStringLiteral("Записей с неверной КС"), QString::number(bad) });

    const QDateTime madeAt = request.madeAt.isValid() ? request.madeAt : QDateTime::currentDateTime();
    report.madeAt = QStringLiteral("Отчёт составлен %1").arg(DateTimeText(madeAt, formats));
    report.signatures = QStringList { QStringLiteral("Инженер"), QStringLiteral("Владелец ККМ") };
    return report;
}

QByteArray ShiftTotalsCsv(const ByteBuffer& bytes, const LocaleFormats& formats)
{
    const Read read = ReadEither(bytes, formats);
    const InfoTable& shifts = read.view.shifts;
    QString text = QStringLiteral("Смена;Дата;Итог;Точка;КС\r\n");
    const QString shiftTitle = QStringLiteral("Смена ");
    for (const QStringList& row : shifts.rows) {
        QStringList cells;
        // "Смена 12" becomes "12"; a title without that prefix is kept whole.
        QString number = row[0];
        if (number.startsWith(shiftTitle))
            number = number.mid(shiftTitle.size());
        cells.append(number);
        cells.append(row[1]);
        // Trimmed before the test for a blank: padding left in place would pass for the blank
        // inside a distorted total's text, and the period would then not be replaced.
        QString total = row[2].trimmed();
        if (!total.contains(u' ')) // a distorted total stays as the viewer says it
            total.replace(u'.', formats.decimalPoint);
        cells.append(total);
        cells.append(row[3].trimmed());
        cells.append(row[4].trimmed());
        // Quoting comes last so that it sees the final text, including a decimal separator put in
        // above.
        for (QString& cell : cells)
            cell = Quoted(cell);
        text += cells.join(u';') + QStringLiteral("\r\n");
    }
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

// Converts the old memory afresh and compares byte by byte. Positions count from 1 because 0 means
// equal, so a difference in the very first byte returns 1. When one is a prefix of the other, the
// result points just past the shorter: 65536 against 65530 bytes gives 65531.
std::size_t ImageDifference(const OldMemory& old, const ByteBuffer& image)
{
    ByteBuffer converted;
    ConvertDump(old, converted);
    const std::size_t common = std::min(converted.Size(), image.Size());
    for (std::size_t i = 0; i < common; ++i)
        if (converted.Data()[i] != image.Data()[i])
            return i + 1;
    return converted.Size() == image.Size() ? 0 : common + 1;
}

// The memory must be what was read from oldDump: size and hash come from the bytes, factory number
// and losses from the records, and nothing here compares the two. The image is decoded first, so
// bytes that are no image are refused before any fact is gathered.
ConversionAct MakeConversionAct(const ByteBuffer& oldDump, const OldMemory& memory, const ByteBuffer& image,
    const ActRequest& request, const LocaleFormats& formats)
{
    const ReadResult<NewImage> converted = ReadNewImage(image);
    if (!converted)
        throw Failure(RefusalMessage(converted.Refused()));
    const std::vector<LossEntry> losses = FindLosses(memory, *converted, formats);
    ConversionAct act;
    act.title = QStringLiteral("Акт конвертации фискальной памяти");
    // The write's time, and the act's own: an act made later from the journal
    // tells both.
    act.facts.append({ QStringLiteral("Дата и время"),
        request.when.isValid() ? DateTimeText(request.when, formats) : NotKnown() });
    act.facts.append({ QStringLiteral("Акт составлен"),
        DateTimeText(request.made.isValid() ? request.made : QDateTime::currentDateTime(), formats) });
    act.facts.append({ QStringLiteral("Порт"), request.port.isEmpty() ? NotKnown() : request.port });
    act.facts.append({ QStringLiteral("Скорость"),
        request.baud > 0 ? QStringLiteral("%1 бит/с").arg(request.baud) : NotKnown() });
    act.facts.append({ QStringLiteral("Заводской номер"), FactoryNumberText(memory.serialNumber) });
    act.facts.append(
        { QStringLiteral("Старая память"), request.oldSource.isEmpty() ? NotKnown() : request.oldSource });
    act.facts.append(
        { QStringLiteral("Размер старой памяти"), QString::fromStdString(BytesText(oldDump.Size())) });
    act.facts.append({ QStringLiteral("SHA-256 старой памяти"), Sha256Text(oldDump) });
    // Unlike the other sources, an empty image source drops its line instead of showing a dash.
    if (!request.imageSource.isEmpty())
        act.facts.append({ QStringLiteral("Образ"), request.imageSource });
    act.facts.append({ QStringLiteral("Размер образа"), QString::fromStdString(BytesText(image.Size())) });
    act.facts.append({ QStringLiteral("SHA-256 образа"), Sha256Text(image) });
    act.facts.append({ QStringLiteral("Журнал: старая память"),
        request.oldJournal.isEmpty() ? QStringLiteral("нет копии") : request.oldJournal });
    act.facts.append({ QStringLiteral("Журнал: образ"),
        request.imageJournal.isEmpty() ? QStringLiteral("нет копии") : request.imageJournal });
    act.lossHeading = LossHeading(losses);
    act.lossLines = LossLines(losses);
    // The verdict is the caller's text, taken over unchanged; the write is not examined here.
    act.verdict = request.verdict;
    act.signatures = QStringList { QStringLiteral("Инженер"), QStringLiteral("Владелец ККМ") };
    return act;
}

} // namespace kelvor
