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

void RefuseNewImage(const LayoutCheck& dump)
{
    if (dump.layout == DumpLayout::New)
        throw Failure(std::string(kWrongFormatMessage) + "\n" + kAlreadyNew);
}

std::string FactoryNumberOf(const LayoutCheck& dump)
{
    if (dump.oldMemory)
        return dump.oldMemory->serialNumber;
    return dump.newImage ? dump.newImage->factoryNumber : std::string();
}

std::string FactoryNumberOf(const ByteBuffer& dump)
{
    const ReadResult<OldMemory> memory = ParseDump(dump);
    return memory ? memory->serialNumber : std::string();
}

std::vector<LossEntry> ConvertMemory(JournalKeeper* journal, const ByteBuffer& dump, ByteBuffer& image,
    const LocaleFormats& formats, bool refuseLosses)
{
    return ConvertMemory(journal, CheckLayout(dump), image, formats, refuseLosses);
}

std::vector<LossEntry> ConvertMemory(JournalKeeper* journal, const LayoutCheck& check, ByteBuffer& image,
    const LocaleFormats& formats, bool refuseLosses)
{
    if (check.layout == DumpLayout::New)
        throw Failure(std::string(kWrongFormatMessage) + "\n" + kAlreadyNew);
    if (check.layout != DumpLayout::Old)
        RefuseLayout(check);
    const OldMemory& memory = *check.oldMemory;
    try {
        ConvertDump(memory, image);
    } catch (const ConversionStopped& stopped) {
        throw Failure(VisibleUtf8(stopped.Message()) + "\n" + stopped.Where());
    }
    // The image just built, read back as the register will read it.
    const ReadResult<NewImage> built = ReadNewImage(image);
    // A refused image has no records to dereference, so it ends here, neither compared nor
    // journaled.
    if (!built)
        throw Failure(RefusalMessage(built.Refused()));
    std::vector<LossEntry> losses = FindLosses(memory, *built, formats);
    // With refuseLosses set, one loss is enough to journal the image as RefusedImage; without it
    // the same image is kept as Image.
    if (journal != nullptr)
        journal->Keep(image, FiscalMemory,
            refuseLosses && !losses.empty() ? JournalWhat::RefusedImage : JournalWhat::Image, false,
            memory.serialNumber);
    return losses;
}

} // namespace kelvor
