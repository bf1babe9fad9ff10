// What the start of a fiscal memory holds, and whether an image may go over
// it unasked: read from the first blocks of the memory (before the
// conversion's write) or from the whole memory read before any other write.
#pragma once

#include "core/ByteBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvor {

// The blocks read from the start of the fiscal memory before an image goes
// in: the old memory's format byte and factory number, the new image's
// fiscalization slots and serial number field all lie in them.
inline constexpr std::size_t kFiscalStartBlocks = 5;
inline constexpr std::size_t kFiscalStartSize = kFiscalStartBlocks * 32; // 160 bytes

enum class FiscalContent {
    Blank, // every byte read is 0xFF: a cleared memory
    Old, // format byte 7 and a factory number of printable characters
    New, // the reserved bytes between the slots and the serial number field are 0xFF and the field is set
    Other, // anything else
};

struct FiscalStart {
    FiscalContent content = FiscalContent::Blank;
    std::string factoryNumber; // Old, New: as the readers give it (trailing spaces dropped)
};

// Reads the first bytes of a fiscal memory (as many as are given, at most
// kFiscalStartSize are looked at).
FiscalStart ReadFiscalStart(const std::uint8_t* data, std::size_t size);

enum class OverwriteVerdict {
    Free, // a cleared memory, the image's own start already there, or nothing that says otherwise
    Uncleared, // a new image over a memory that still holds a fiscal memory of its factory number (or one
               // unread)
    Foreign, // a fiscal memory of another factory number than the image's
};

struct OverwriteCheck {
    OverwriteVerdict verdict = OverwriteVerdict::Free;
    FiscalStart memory; // what the memory holds
    FiscalStart image; // what the image is
};

// Whether image may be written over memory without asking; both are read
// from their starts (at most kFiscalStartSize bytes of each). A start equal
// to the image's (a write of the same image again) is free.
OverwriteCheck CheckOverwrite(
    const std::uint8_t* image, std::size_t imageSize, const std::uint8_t* memory, std::size_t memorySize);
OverwriteCheck CheckOverwrite(const ByteBuffer& image, const ByteBuffer& memory);

} // namespace kelvor
