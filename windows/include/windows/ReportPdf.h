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

} // namespace kelvor
