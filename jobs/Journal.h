// The journal: a copy of every memory read from the register and of every
// image built, kept in a folder of its own so that no fiscal memory is lost
// through a declined save, a replaced file or a failure after the memory was
// cleared. Each entry is an ordinary dump file (usable on pages 3 and 11 and
// by kelvor-cli), written whole through a temporary file and a rename. No Qt:
// the caller names the folder.
//
// Names tell when, which memory and what, and sort by time:
//   2026-12-16_142501_fp_read_004810273645.fp    fiscal memory read, factory number
//   2026-12-16_142501_fp_readback.fp             read back after a write
//   2026-12-16_142501_fp_image_004810273645.fp   image built by a conversion
//   2026-12-16_142501_fl_read_cancelled.fl       read cancelled by the engineer
//   2026-12-16_142501_fp_image_refused_004810273645.fp   image not written: --strict met a loss
// A second entry in the same second gets "-2", "-3" ... after the time.
#pragma once

#include "ByteBuffer.h"
#include "MemoryObject.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {

// How many entries the journal keeps; older ones are deleted (a fiscal
// memory is 64 KiB, so about 32 MiB at most).
inline constexpr std::size_t kJournalKeep = 500;

enum class JournalWhat { Read, ReadBack, Image, RefusedImage };

struct JournalEntry {
    std::string name; // the file name, without the folder
    std::string path; // folder and name
    std::uintmax_t size = 0;
    MemoryObject object = FiscalMemory;
    JournalWhat what = JournalWhat::Read;
    bool cancelled = false;
    std::string factoryNumber; // empty when the name has none
    std::string stamp; // "2026-12-16_142501" (and "-2" ...)
};

class Journal {
public:
    explicit Journal(std::string folder, std::size_t keep = kJournalKeep);

    const std::string& Folder() const { return folder_; }

    // Writes the bytes as a new entry (the folder is created when missing),
    // then deletes the oldest entries beyond the limit. The factory number is
    // put in the name when it is given and made of letters and digits only.
    // Answers the new entry's path. Throws Failure with the reason when the
    // entry cannot be written; nothing is left under its name then.
    std::string Record(const ByteBuffer& bytes, MemoryObject object, JournalWhat what, bool cancelled,
        const std::string& factoryNumber,
        std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

    // The entries, newest first. Files whose names are not entries' are left
    // out (and never deleted). A folder that does not exist has none.
    std::vector<JournalEntry> List() const;

    // The parts of an entry's name; nothing for any other name.
    static std::optional<JournalEntry> ParseName(const std::string& name);

private:
    std::string folder_;
    std::size_t keep_;
};

// What an entry holds, in Russian: "фискальная память, чтение (прервано)".
std::string JournalKindText(const JournalEntry& entry);

} // namespace kelvor
