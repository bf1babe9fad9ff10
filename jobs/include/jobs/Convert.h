#pragma once

#include "core/ByteBuffer.h"
#include "images/LayoutCheck.h"
#include "images/LocaleFormats.h"
#include "images/LossReport.h"
#include "jobs/JournalKeeper.h"

#include <string>
#include <vector>

namespace kelvor {

// Builds the new-layout image from the old fiscal memory as already read
// (CheckLayout), with no second reading of its bytes: the image
// (ConvertDump), the losses (FindLosses against the image read back,
// values shown in the given formats) and the journal's copy all come from
// that reading. Answers every value of the old memory that the image holds
// differently (none: the conversion lost nothing). With refuseLosses (the
// command line's --strict) an image with losses is journaled as refused.
//
// A file that is already a new-layout image, or that neither reader reads
// cleanly (LayoutCheck), is refused: "Считанная прошивка имеет
// несоответствующий формат!" (or the old reader's date or time failure) and,
// on a second line, what was found. A character pair that is no number
// stops the conversion with its message and, on a second line, the record
// and field (ConversionStopped).
std::vector<LossEntry> ConvertMemory(JournalKeeper* journal, const LayoutCheck& dump, ByteBuffer& image,
    const LocaleFormats& formats, bool refuseLosses = false);
// The same of bytes not yet read: CheckLayout, then the above.
std::vector<LossEntry> ConvertMemory(JournalKeeper* journal, const ByteBuffer& dump, ByteBuffer& image,
    const LocaleFormats& formats, bool refuseLosses = false);

// A file loaded to be converted: refused when it is already a new-layout
// image, with a second line that says so.
void RefuseNewImage(const LayoutCheck& dump);

// The factory number of the fiscal memory read: the old memory's when the
// old reader accepted it, else the new image's when the new-layout reader
// did, else "".
std::string FactoryNumberOf(const LayoutCheck& dump);
// The same of bytes not otherwise read: the old reader alone reads them.
std::string FactoryNumberOf(const ByteBuffer& dump);

} // namespace kelvor
