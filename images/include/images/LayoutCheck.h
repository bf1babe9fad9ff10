// Which layout a file holds, found by reading it: the old reader and the
// new-layout reader both try it, and the one that reads it cleanly decides.
//
// The old reader reads a file cleanly when it accepts it (format byte 7,
// whole, every date and time possible) and its factory number does not begin
// with a control character. The new-layout reader reads it cleanly when it accepts
// it (65536 bytes, 55h at the end, reserved bytes 0xFF, packed decimal days
// and months) and its factory number field holds digits. Each reading of a
// file of the one layout by the other reader fails one of these: the old
// format byte 7 is the new first slot's day, so the new month byte lands in
// the old factory number, and an old dump that passes the new marks has
// erased bytes where the new factory number lies.
#pragma once

#include "images/NewImage.h"
#include "images/OldDump.h"

#include <core/ByteBuffer.h>

#include <optional>
#include <string>

namespace kelvor {

// Which reader a file is read with: the one that reads it cleanly, or the
// one asked for.
enum class DumpLayout { Detect, Old, New };

struct LayoutCheck {
    DumpLayout layout = DumpLayout::Detect; // Detect: neither reads it cleanly
    std::string oldFinding; // what the old reader found, "" when it read the file cleanly
    std::string newFinding; // the same for the new-layout reader
    // What the readers read: the file is decoded here once, and what needs
    // its records (the converter, the loss report, the viewer's rows, the
    // journal's name, the factory number shown) takes them from here.
    std::optional<OldMemory> oldMemory; // whenever the old reader accepts the file
    std::optional<NewImage> newImage; // whenever the new-layout reader accepts it
    // The message of the old reader's date or time refusal ("Invalid argument
    // to date encode"), "" for any other outcome.
    std::string oldFailure;

    // The factory number of the old memory the old reader accepted, else "".
    std::string OldFactoryNumber() const { return oldMemory ? oldMemory->serialNumber : std::string(); }

    // "не старая память: первый байт 0xFF, а не 0x07; не новый образ: смена 2, месяц 0x1E"
    std::string Findings() const;
};

// Reads the file with both readers, once.
LayoutCheck CheckLayout(const ByteBuffer& file);

// The refusal of a file neither reader reads cleanly: "Считанная прошивка
// имеет несоответствующий формат!" (or the old reader's date or time
// failure) and, on a second line, the findings.
[[noreturn]] void RefuseLayout(const LayoutCheck& check);

} // namespace kelvor
