// The product's typed steps, taken from bytes to bytes in one call, as the
// tests and the fuzzers use them; and the exact reading of total texts that
// the reference converter needs. The product decodes a memory once
// (CheckLayout, ParseDump) and passes the records on; these read the bytes
// each time.
#pragma once

#include <core/ByteBuffer.h>
#include <images/DecimalText.h>
#include <images/FiscalReport.h>
#include <images/InfoRows.h>
#include <images/LocaleFormats.h>
#include <images/LossReport.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvor {

// Reads the old dump (ParseDump) and writes its image (ConvertDump) at the
// image's position. Throws Failure with "Считанная прошивка имеет
// несоответствующий формат!" when the dump is not a whole dump of the old
// layout and with the reader's date and time refusals, the image untouched
// either way; a text that is no number throws "'%s' is not a valid integer
// value" (ConversionStopped) and leaves the bytes written so far.
void ConvertDump(const ByteBuffer& dump, ByteBuffer& image);

// Reads both and compares (FindLosses). Throws Failure with the old reader's
// refusal for the dump, the new-layout reader's for the image.
std::vector<LossEntry> FindLosses(
    const ByteBuffer& dump, const ByteBuffer& image, const LocaleFormats& formats);

// Reads the old dump (ParseDump) and builds the viewer's texts
// (OldDumpInfo). Throws Failure with the reader's refusal.
InfoView ReadInfo(const ByteBuffer& dump, const LocaleFormats& formats);

// Reads the image (ReadNewImage) and builds its view (NewImageInfo). Throws
// Failure with the reader's refusal.
InfoView ReadNewImageInfo(const ByteBuffer& image, const LocaleFormats& formats);

// The cells of one CSV line, quotes undone (the reverse of ShiftTotalsCsv's
// writer).
QStringList CsvCells(const QString& line);

// The act (MakeConversionAct) and the comparison (ImageDifference) of an old
// dump's bytes: ParseDump first, its refusal thrown as Failure.
ConversionAct MakeConversionAct(const ByteBuffer& oldDump, const ByteBuffer& image, const ActRequest& request,
    const LocaleFormats& formats);
std::size_t ImageDifference(const ByteBuffer& oldDump, const ByteBuffer& image);

// Whether ReadNewImage accepts the bytes.
bool IsNewImage(const ByteBuffer& image);

// Blanks around the text, an optional sign, digits with at most one decimal
// separator, and an optional exponent (E or e, optional sign, digits).
// False for anything else.
bool ParseDecimalText(const std::string& text, char decimalPoint, DecimalNumber& number);

// The total's text read as a decimal number (plain, or mantissa and decimal
// exponent) times 100, digits below the hundredths dropped, by exact decimal
// arithmetic. Throws "'<text>' is not a valid floating point value".
std::int64_t TotalHundredths(const std::string& cp1251Text, char decimalPoint);

} // namespace kelvor
