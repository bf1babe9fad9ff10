#pragma once

#include "core/ByteBuffer.h"
#include "core/MemoryObject.h"
#include "jobs/Journal.h"

#include <functional>
#include <string>
#include <vector>

namespace kelvor {

// The journal as the jobs use it: an entry never stops or changes a job.
// When one cannot be written, warn is called once (with the reason) for the
// keeper's whole life, which is the program's run. Links found in the folder
// under entries' names are skipped; notice is told so once (standard error
// when none is given).
class JournalKeeper {
public:
    JournalKeeper(std::string folder, std::function<void(const std::string&)> warn,
        std::function<void(const std::string&)> notice = {});
    void Keep(const ByteBuffer& bytes, MemoryObject object, JournalWhat what, bool cancelled,
        const std::string& factoryNumber, bool failed = false, bool disagreeing = false) noexcept;
    // Keeps the bytes durably (written, synced, linked in) and answers ""; or
    // answers why they could not be kept, warning nobody: the caller decides.
    std::string KeepOrSay(const ByteBuffer& bytes, MemoryObject object, JournalWhat what, bool cancelled,
        const std::string& factoryNumber) noexcept;
    const Journal& GetJournal() const { return journal_; }
    // The path of the entry the last Keep wrote; empty when it wrote none.
    const std::string& LastPath() const { return lastPath_; }

private:
    Journal journal_;
    std::string lastPath_;
    std::function<void(const std::string&)> warn_;
    std::function<void(const std::string&)> notice_;
    bool warned_ = false;
    bool noticed_ = false;
};

// What the journal's copy is of, for the words that name it.
enum class KeptMemory { Read, Image };

// Where the journal keeps a memory that a failure lost elsewhere (a read that
// failed part way, a save into a file that could not be made), in the one
// wording the window and kelvor-cli share: "прочитанное сохранено в журнале
// (копия №42): <path>", "образ сохранён в журнале (копия №44): <path>"; "...
// не сохранено и в журнале" when path is "" (no copy was kept). sentence
// starts it with a capital letter.
std::string JournalCopyText(const std::string& path, KeptMemory what, bool sentence);

// The one warning about links found in the journal's folder: "the journal
// skips links it did not make: <folder>: a, b".
std::string SkippedLinksText(const std::string& folder, const std::vector<std::string>& links);

} // namespace kelvor
