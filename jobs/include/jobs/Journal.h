// The journal: a copy of every memory read from the register and of every
// image built, kept in a folder of its own so that no fiscal memory is lost
// through a declined save, a replaced file or a failure after the memory was
// cleared. Each entry is an ordinary dump file (usable on pages 3 and 11 and
// by kelvor-cli), written whole through a temporary file and then linked (or
// moved) to its name in a way that never replaces anything: two programs
// journaling at once both keep their entries.
//
// Names begin with a sequence number, one more than the highest in the
// folder, then tell when, which memory and what:
//   000042_2026-12-16_142501_fp_read_004810273645.fp    fiscal memory read, factory number
//   000043_2026-12-16_142501_fp_readback.fp             read back after a write
//   000044_2026-12-16_142501_fp_image_004810273645.fp   image built by a conversion
//   000045_2026-12-16_142501_fl_read_cancelled.fl       read cancelled by the engineer
//   000046_2026-12-16_142501_fl_beforewrite.fl          the memory as it was before a write
//   000047_2026-12-16_142501_fp_image_refused_004810273645.fp   image not written: --strict met a loss
//   000048_2026-12-16_142501_fp_loaded_004810273645.fp  old dump loaded from a file to be converted
//   000049_2026-12-16_142501_fp_read_failed.fp          blocks received before a read failed
// The journal's order is the order of the numbers, never the clock's: a
// memory journaled while the computer's clock was wrong keeps its place.
// Names of the earlier naming (without a number, "2026-12-16_142501-2_...")
// are still listed and pruned; they are older than every numbered entry and
// ordered among themselves by their stamps ("-10" after "-2").
//
// Private on Linux: the folders the journal makes are 0700, its files 0600
// whatever the umask. Entries are made, listed and deleted relative to the
// folder, never through a link: a link found in the folder is skipped (see
// Scan). On Windows the folder under %LOCALAPPDATA% keeps the user's own
// access rules.
#pragma once

#include "core/ByteBuffer.h"
#include "core/MemoryObject.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {

// How many entries the journal keeps; older ones are deleted (a fiscal
// memory is 64 KiB, so about 32 MiB at most). But no kind of entry makes
// room for another: the newest kJournalKeepOfEachKind of each kind stay
// whatever the others do (500 clock reads never push out the last fiscal
// copy), and so does the image an unfinished conversion is waiting to write.
inline constexpr std::size_t kJournalKeep = 500;
inline constexpr std::size_t kJournalKeepOfEachKind = 50;

enum class JournalWhat { Read, ReadBack, Image, BeforeWrite, RefusedImage, Loaded };

// The kinds the journal keeps by their own count: the fiscal memory's copies
// (read, read back, before a write, loaded), its images (built, refused),
// the settings memory, the clock.
enum class JournalKeptKind { FiscalCopy, FiscalImage, Settings, Clock };

struct JournalEntry {
    std::string name; // the file name, without the folder
    std::string path; // folder and name
    std::uintmax_t size = 0;
    MemoryObject object = FiscalMemory;
    JournalWhat what = JournalWhat::Read;
    bool cancelled = false;
    bool failed = false; // the transfer failed part way: the blocks received before
    bool disagreeing = false; // one of reads that never agreed: the line is unreliable
    std::string factoryNumber; // empty when the name has none
    std::string stamp; // "2026-12-16_142501" (and "-2" ... in the earlier naming)
    std::uint64_t sequence = 0; // the number the name begins with; 0 for the earlier naming
};

// What a look into the journal's folder found.
struct JournalListing {
    std::vector<JournalEntry> entries; // newest first
    std::vector<std::string> links; // names of entries that are links: skipped, never followed
};

class Journal {
public:
    explicit Journal(std::string folder, std::size_t keep = kJournalKeep,
        std::size_t keepOfEachKind = kJournalKeepOfEachKind);

    const std::string& Folder() const { return folder_; }
    std::size_t Keep() const { return keep_; }
    // How many of the newest of each kind stay whatever the others do (never
    // more than Keep()).
    std::size_t KeepOfEachKind() const { return std::min(keepOfEachKind_, keep_); }

    // Writes the bytes as a new entry (the folder is created when missing,
    // 0700), then deletes the oldest entries beyond the limit, none of the
    // newest KeepOfEachKind() of its kind and never the image that the
    // unfinished-conversion marker beside the folder names. The factory
    // number is put in the name when it is given and made of letters and
    // digits only. when gives only the date and time in the name, never the
    // order. failed marks the blocks of a transfer that failed part way.
    // Answers the new entry's path once the entry is written, synced and
    // linked in under its name (the folder synced too). Throws Failure with
    // the reason when the entry cannot be written, nothing left under its
    // name then, and when the folder (Linux) is one that others could change
    // (UntrustedWhy).
    std::string Record(const ByteBuffer& bytes, MemoryObject object, JournalWhat what, bool cancelled,
        const std::string& factoryNumber,
        std::chrono::system_clock::time_point when = std::chrono::system_clock::now(), bool failed = false,
        bool disagreeing = false);

    // The entries, newest first. Files whose names are not entries' are left
    // out (and never deleted). A folder that does not exist has none, and
    // so, for List, has one that cannot be read.
    std::vector<JournalEntry> List() const;
    // The same, and the links found under entries' names. Throws Failure
    // with the reason when the folder exists but cannot be listed.
    JournalListing Scan() const;
    // The links found under entries' names by the last Record or Scan.
    const std::vector<std::string>& SkippedLinks() const { return links_; }

    // The parts of an entry's name; nothing for any other name.
    static std::optional<JournalEntry> ParseName(const std::string& name);

private:
    std::string folder_;
    std::size_t keep_;
    std::size_t keepOfEachKind_;
    mutable std::vector<std::string> links_;
};

JournalKeptKind KeptKindOf(const JournalEntry& entry);

// What the journal keeps, in Russian, for its window and `kelvor-cli journal`.
std::string JournalRetentionText(const Journal& journal);

// What an entry holds, in Russian: "фискальная память, чтение (прервано)".
std::string JournalKindText(const JournalEntry& entry);

// The journal's folder: <per-user application data>/OMRY/Kelvor/journal, that
// is $XDG_DATA_HOME (default ~/.local/share) on Linux and %LOCALAPPDATA% on
// Windows. KELVOR_JOURNAL, when set, names another folder.
std::string JournalFolder();

} // namespace kelvor
