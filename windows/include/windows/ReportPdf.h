// The report of a fiscal memory and the act of a conversion as PDF documents
// (A4, Qt's own PDF writer): the texts of images/FiscalReport.h laid out on
// pages, each page numbered ("Страница 2 из 61"), the tables' heading row
// repeated on every page they continue on, the rows with a bad checksum
// shaded, and the signature lines kept together at the end.
//
// Qt Gui only, no widgets: the viewer, the main window and kelvor-cli print
// through it. A QGuiApplication (or QApplication) must exist, for the fonts.
#pragma once

#include <images/FiscalReport.h>

#include <QByteArray>

#include <string>

namespace kelvor {

QByteArray FiscalReportPdf(const FiscalReport& report);
QByteArray ConversionActPdf(const ConversionAct& act);

// The act of a conversion made and saved in one step (MakeConversionAct,
// ConversionActPdf, SaveFileBytes): what page 8 and the journal offer.
// old is what ParseDump read of oldDump. Throws Failure when the image
// cannot be read or the file not saved.
void SaveConversionActPdf(const std::string& path, const ByteBuffer& oldDump, const OldMemory& old,
    const ByteBuffer& image, const ActRequest& request, const LocaleFormats& formats);

// The save dialog's choices for a report, and which one a file name is:
// true for a CSV ("*.csv", any case), false for a PDF.
QString ReportDialogFilter(); // "Отчёт о фискальной памяти (*.pdf)|*.pdf|Итоги смен, CSV (*.csv)|*.csv"
bool IsCsvName(const QString& path);
// The file a report goes to, from the save dialog's answer: the extension
// the engineer typed (".pdf" or ".csv", any case) decides, even where the
// system's dialog appended the chosen type's after it (wine's gives
// "итоги.csv.pdf" for "итоги.csv" typed with the PDF type chosen); a name
// with neither takes the chosen type's (type 1: CSV, else PDF).
QString ReportPath(const QString& chosen, int type);

} // namespace kelvor
