/*
 * Tells from the first bytes what a fiscal memory holds and whether an image may overwrite it
 * unasked. CheckOverwrite runs ReadFiscalStart on both the memory and the image, then weighs
 * blankness, equal bytes and factory numbers in that order. Nothing is kept between calls.
 */
#include "images/FiscalStart.h"

#include "images/NewImage.h"
#include "images/NewImageLayout.h"
#include "images/OldDumpLayout.h"

#include <algorithm>

namespace kelvor {

namespace {

    namespace N = new_image;
    namespace O = old_dump;

    // True for size 0 too, so a memory of no bytes counts as Blank.
    bool AllBlank(const std::uint8_t* data, std::size_t size)
    {
        return std::all_of(data, data + size, [](std::uint8_t b) { return b == 0xFF; });
    }

    std::string Trimmed(std::string text)
    {
        while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
            text.pop_back();
        return text;
    }

} // namespace

FiscalStart ReadFiscalStart(const std::uint8_t* data, std::size_t size)
{
    size = std::min(size, kFiscalStartSize);
    FiscalStart start;
    if (AllBlank(data, size))
        return start;
    start.content = FiscalContent::Other;
    // The size test comes first and guards the reads. The format byte alone does not settle it, as
    // a new image whose first slot has day 7 begins the same; a serial number with control
    // characters falls through to the next test.
    if (size >= O::kSerialOffset + O::kSerialSize && data[O::kFormatOffset] == O::kFormat) {
        const std::uint8_t* serial = data + O::kSerialOffset;
        if (std::all_of(
                serial, serial + O::kSerialSize, [](std::uint8_t b) { return b >= 0x20 && b != 0x7F; })) {
            start.content = FiscalContent::Old;
            start.factoryNumber = Trimmed(std::string(serial, serial + O::kSerialSize));
            return start;
        }
    }
    if (size >= N::kSerialEnd && AllBlank(data + N::kFiscalAreaEnd, N::kSerialOffset - N::kFiscalAreaEnd)
        && !AllBlank(data + N::kSerialOffset, N::kSerialSize)) {
        start.content = FiscalContent::New;
        start.factoryNumber = NewFactoryNumber(data + N::kSerialOffset);
    }
    return start;
}

OverwriteCheck CheckOverwrite(
    const std::uint8_t* image, std::size_t imageSize, const std::uint8_t* memory, std::size_t memorySize)
{
    OverwriteCheck check;
    check.memory = ReadFiscalStart(memory, memorySize);
    check.image = ReadFiscalStart(image, imageSize);
    if (check.memory.content == FiscalContent::Blank)
        return check;
    const std::size_t common = std::min({ imageSize, memorySize, kFiscalStartSize });
    // An empty image would match over zero bytes, hence the test of common.
    if (common > 0 && std::equal(memory, memory + common, image))
        return check;
    const std::string& had = check.memory.factoryNumber;
    const std::string& coming = check.image.factoryNumber;
    // An empty number proves nothing, so both must be known to say Foreign. Otherwise a new image
    // is Uncleared, and any other keeps the default Free.
    if (!had.empty() && !coming.empty() && had != coming)
        check.verdict = OverwriteVerdict::Foreign;
    else if (check.image.content == FiscalContent::New)
        check.verdict = OverwriteVerdict::Uncleared;
    return check;
}

OverwriteCheck CheckOverwrite(const ByteBuffer& image, const ByteBuffer& memory)
{
    return CheckOverwrite(image.Data(), image.Size(), memory.Data(), memory.Size());
}

} // namespace kelvor
