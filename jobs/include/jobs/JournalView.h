// The journal as the window shows it: each entry's kind in a word, and for a
// copy kept before a write the outcome of that write. The outcome is kept in
// a small file beside the entry ("<entry>.outcome"), so the entries stay
// ordinary dump files that kelvor-cli journal lists as before.
#pragma once

#include "core/RussianWords.h"
#include "jobs/Journal.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {

// What became of the write a "до записи" copy preceded.
enum class WriteOutcome {
    None, // not known: kept by an earlier version
    Verified, // written, read back and compared
    Refused, // refused before any block: the file, its size, the guard
    Declined, // the engineer said no to the question
    Interrupted, // cancelled part way: sent bytes reached the register
    Unverified, // written whole, its read-back cancelled: not compared
    Failed, // a failure after the write began
};

struct WriteOutcomeRecord {
    WriteOutcome outcome = WriteOutcome::None;
    std::size_t sent = 0; // bytes sent before an interrupted or failed write
};

// The outcome's file of an entry.
std::string WriteOutcomePath(const std::string& entryPath);
// Keeps the outcome of the write the entry preceded, replacing the one it had
// (a copy serves every attempt made while the memory stays as it holds).
// Outcome files whose entries are gone are deleted on the way. Throws Failure
// when it cannot be written.
void KeepWriteOutcome(const std::string& entryPath, const WriteOutcomeRecord& outcome);
// The outcome kept for an entry; None when there is none or it cannot be read.
WriteOutcomeRecord ReadWriteOutcome(const std::string& entryPath);
// "записано и проверено", "отказано", "отменено", "прервано на 32 байтах",
// "записано, не проверено", "сбой" (with the bytes sent when some were), ""
// for None.
std::string WriteOutcomeText(const WriteOutcomeRecord& outcome);

// The kinds the window filters by.
enum class JournalKind { Read, Image, BeforeWrite, Loaded, Cancelled, Failed, ReadBack };
JournalKind KindOf(const JournalEntry& entry);
// "считана", "образ", "до записи", "загружена из файла", "прервано", "сбой",
// "чтение после записи".
std::string JournalKindWord(JournalKind kind);

// One line of the journal's table.
struct JournalRow {
    JournalEntry entry;
    JournalKind kind = JournalKind::Read;
    WriteOutcomeRecord outcome; // for "до записи" copies
};

// The journal's entries as rows, newest first, with the outcomes of the
// "до записи" copies. Throws Failure when the folder exists but cannot be
// listed; links found are left to listing.links.
std::vector<JournalRow> JournalRows(const Journal& journal, std::vector<std::string>* links = nullptr);

// The entry a path names when it lies in the journal's folder; nothing for
// any other file.
std::optional<JournalEntry> JournalEntryOf(const Journal& journal, const std::string& path);

// The newest "до записи" copy of the memory that was read whole; nothing when
// the journal holds none.
std::optional<JournalEntry> NewestBeforeWrite(const Journal& journal, MemoryObject object);

} // namespace kelvor
