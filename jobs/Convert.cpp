#include "jobs/Convert.h"

#include "core/Failure.h"
#include "images/Cp1251.h"
#include "images/ImageBuilder.h"
#include "images/LayoutCheck.h"
#include "images/NewImage.h"
#include "images/OldDump.h"
#include "jobs/Transfers.h"

#include <string>

namespace kelvor {

namespace {

    const char* const kAlreadyNew
        = "Это уже образ фискальной памяти нового формата, его не нужно конвертировать.";

} // namespace

void RefuseNewImage(const ByteBuffer& dump)
{
    if (CheckLayout(dump).layout == DumpLayout::New)
        throw Failure(std::string(kWrongFormatMessage) + "\n" + kAlreadyNew);
}

std::string FactoryNumberOf(const ByteBuffer& dump)
{
    try {
        if (const auto memory = ReadOldDump(dump))
            return memory->serialNumber;
    } catch (const std::exception&) {
    }
    return {};
}

std::vector<LossEntry> ConvertMemory(JournalKeeper* journal, const ByteBuffer& dump, ByteBuffer& image,
    const LocaleFormats& formats, bool refuseLosses)
{
    const LayoutCheck check = CheckLayout(dump);
    if (check.layout == DumpLayout::New)
        throw Failure(std::string(kWrongFormatMessage) + "\n" + kAlreadyNew);
    if (check.layout != DumpLayout::Old)
        RefuseLayout(check);
    const OldMemory& memory = *check.oldMemory;
    try {
        EncodeImage(memory, image);
    } catch (const ConversionStopped& stopped) {
        throw Failure(VisibleUtf8(stopped.Message()) + "\n" + stopped.Where());
    }
    std::vector<LossEntry> losses = FindLosses(memory, ReadNewImage(image), formats);
    if (journal != nullptr)
        journal->Keep(image, FiscalMemory,
            refuseLosses && !losses.empty() ? JournalWhat::RefusedImage : JournalWhat::Image, false,
            memory.serialNumber);
    return losses;
}

} // namespace kelvor
