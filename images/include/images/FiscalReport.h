// What the engineer hands over: the report of a fiscal memory (an old dump or
// a new-layout image), its shift totals as CSV, and the act of a conversion.
// Here the documents' content only, as texts in the order they are printed;
// the drawing of a PDF is the report printer's (windows/ReportPdf.h).
#pragma once

#include "images/InfoRows.h"
#include "images/LocaleFormats.h"
#include "images/LossReport.h"

#include <core/ByteBuffer.h>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace kelvor {

// The SHA-256 of the bytes, 64 lower-case hexadecimal digits.
QString Sha256Text(const ByteBuffer& bytes);

// Where a memory came from, as the documents say it.
// "считана из ККМ через COM1 (9600 бит/с) 16.12.2026 23:50:12"
QString RegisterSourceText(
    const QString& port, int baud, const QDateTime& when, const LocaleFormats& formats);
// "файл dump.fp" (the name without its folder)
QString FileSourceText(const QString& path);
// The date and time in the user's formats: "16.12.2026 23:50:12".
QString DateTimeText(const QDateTime& when, const LocaleFormats& formats);

// One line of "label: value", the value never broken (a SHA-256 stays whole).
struct ReportFact {
    QString label;
    QString value;
};

// A table as printed: the viewer's headings and cells (passwords masked as
// asked), the cells trimmed; bad marks the rows whose checksum is bad.
struct ReportTable {
    QString heading; // "Результаты фискализации и перерегистраций:"
    QStringList headers;
    QList<QStringList> rows;
    QList<bool> bad;
    int rightColumn = -1; // right-aligned (the totals)
    int BadCount() const;
};

struct FiscalReport {
    QString title; // "Отчёт о фискальной памяти"
    QString kind; // "Старая фискальная память (дамп N байт)" or "Образ нового формата (65536 байт)"
    QList<ReportFact> facts; // factory number, source, size, SHA-256 (and the conversion's)
    ReportTable fiscalization;
    ReportTable shifts;
    QList<ReportFact> summary; // number of shifts, first and last date, sum of the totals
    QString lossHeading; // a converted image only
    QStringList lossLines;
    QString madeAt; // "Отчёт составлен 16.12.2026 23:55:01"
    QStringList signatures; // "Инженер", "Владелец ККМ"
};

struct ReportRequest {
    QString source; // RegisterSourceText, FileSourceText, "стандартный ввод"
    bool showPasswords = false;
    // When the bytes are the image converted from an old dump: that dump, for
    // its SHA-256 and the loss report's lines.
    const ByteBuffer* oldDump = nullptr;
    QString oldSource;
    QDateTime madeAt; // now when not valid
};

// The report of an old dump or a new-layout image (found from the bytes, as
// the viewer does). Throws what the viewer's readers throw for other bytes.
FiscalReport MakeFiscalReport(
    const ByteBuffer& bytes, const ReportRequest& request, const LocaleFormats& formats);

// The sum of the totals as exact decimals, shown with two decimals ("1234.57"),
// and how many totals could not be added (a new-layout total whose half-bytes
// are no number).
struct TotalsSum {
    std::string shown;
    int skipped = 0;
};
TotalsSum SumOldTotals(const OldMemory& memory);
TotalsSum SumNewTotals(const NewImage& image);

// The shift totals as a spreadsheet reads them: UTF-8 with a byte order mark,
// ";" between the cells, CR LF after each line; a heading line, then one line
// per shift: its number, date, total (the viewer's, with the locale's decimal
// separator), Точка and КС. A cell holding ";", a quote or a line break is
// quoted. Throws as MakeFiscalReport.
QByteArray ShiftTotalsCsv(const ByteBuffer& bytes, const LocaleFormats& formats);

// The act of a conversion: what was converted, into what, and how the write
// came out.
struct ActRequest {
    QDateTime when; // the verified write's date and time; not valid when unknown
    QDateTime made; // when the act is made; now when not valid
    QString port; // "COM1", empty when unknown
    int baud = 0; // 0 when unknown
    QString oldSource;
    QString imageSource; // empty: the image built by this conversion
    QString verdict; // "Запись проверена: 65536 байт совпадают."
    QString oldJournal; // the journal's copies, empty when none
    QString imageJournal;
};

struct ConversionAct {
    QString title; // "Акт конвертации фискальной памяти"
    QList<ReportFact> facts;
    QString lossHeading;
    QStringList lossLines;
    QString verdict;
    QStringList signatures;
};

// The act for an old dump (its bytes, and old, what ParseDump read of them)
// and the image converted from it. Throws Failure with the new-layout
// reader's refusal (RefusalMessage) for bytes that are no image.
ConversionAct MakeConversionAct(const ByteBuffer& oldDump, const OldMemory& old, const ByteBuffer& image,
    const ActRequest& request, const LocaleFormats& formats);

// Whether the image is the very image the old memory converts to: nothing
// when it is, else the position of the first difference counted from 1 (or
// the shorter length plus one). Throws what the conversion throws.
std::size_t ImageDifference(const OldMemory& old, const ByteBuffer& image);

} // namespace kelvor
