#include "jobs/JournalView.h"

#include "core/Failure.h"
#include "core/FileIo.h"
#include "core/System.h"
#include "jobs/Journal.h"

#include <set>
#include <string_view>

namespace kelvor {

namespace {

    // Added after the entry's whole name. What precedes the last dot then still holds the entry's
    // own dot, so ParseName refuses the name and an outcome file is never listed as an entry.
    constexpr std::string_view kOutcomeSuffix = ".outcome";

    const char* OutcomeWord(WriteOutcome outcome)
    {
        switch (outcome) {
        case WriteOutcome::Verified:
            return "verified";
        case WriteOutcome::Refused:
            return "refused";
        case WriteOutcome::Declined:
            return "declined";
        case WriteOutcome::Interrupted:
            return "interrupted";
        case WriteOutcome::Unverified:
            return "unverified";
        case WriteOutcome::Failed:
            return "failed";
        case WriteOutcome::None:
        default:
            return "";
        }
    }

    // Outcome files whose entries are no longer there (the journal deletes
    // its oldest entries) go with them.
    void DropOrphans(const std::string& folderPath)
    {
        try {
            std::optional<Folder> folder = Folder::Open(folderPath);
            if (!folder)
                return;
            const std::vector<FolderItem> items = folder->List();
            std::set<std::string> names;
            for (const FolderItem& item : items)
                names.insert(item.name);
            for (const FolderItem& item : items) {
                const std::string& name = item.name;
                if (!item.regular || name.size() <= kOutcomeSuffix.size() || !name.ends_with(kOutcomeSuffix))
                    continue;
                // Only the outcome of a journal entry is Kelvor's: any other
                // "*.outcome" in a folder named by KELVOR_JOURNAL is left.
                const std::string entry = name.substr(0, name.size() - kOutcomeSuffix.size());
                if (Journal::ParseName(entry) && names.count(entry) == 0)
                    folder->Remove(name);
            }
        } catch (const Failure&) {
            // A folder that cannot be read keeps its outcome files.
        }
    }

} // namespace

std::string WriteOutcomePath(const std::string& entryPath)
{
    return entryPath + std::string(kOutcomeSuffix);
}

// Replaces an earlier outcome of the same entry. Throws Failure when a link stands under the
// outcome's name.
void KeepWriteOutcome(const std::string& entryPath, const WriteOutcomeRecord& outcome)
{
    const std::string path = WriteOutcomePath(entryPath);
    // Written by this program only: a link found under its name is no file of
    // ours, and is never followed.
    const std::optional<Folder> folder = Folder::Open(FolderOfPath(path));
    const std::optional<FolderItem> old = folder ? folder->Look(NameOfPath(path)) : std::nullopt;
    if (old && old->link)
        throw Failure("Не удалось сохранить исход записи: " + path + " — ссылка");
    std::string text = OutcomeWord(outcome.outcome);
    // The number of bytes sent is stored for these two outcomes alone, as in "interrupted 4096";
    // the others are a single word.
    if (outcome.outcome == WriteOutcome::Interrupted || outcome.outcome == WriteOutcome::Failed)
        text += " " + std::to_string(outcome.sent);
    text += "\n";
    ReplaceAtomically(path, text, false);
    DropOrphans(FolderOfPath(entryPath));
}

WriteOutcomeRecord ReadWriteOutcome(const std::string& entryPath)
{
    const std::string path = WriteOutcomePath(entryPath);
    // A few bytes of this program's own: anything else (a link, a FIFO, a
    // big file) tells no outcome.
    std::string text;
    try {
        text = ReadSmallFile(path, 4096, false).value_or(std::string());
    } catch (const Failure&) {
        return {};
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const auto space = text.find(' ');
    const std::string word = text.substr(0, space);
    WriteOutcomeRecord record;
    for (const WriteOutcome outcome : { WriteOutcome::Verified, WriteOutcome::Refused, WriteOutcome::Declined,
             WriteOutcome::Interrupted, WriteOutcome::Unverified, WriteOutcome::Failed })
        if (word == OutcomeWord(outcome))
            record.outcome = outcome;
    if (space != std::string::npos) {
        std::size_t sent = 0;
        for (const char c : text.substr(space + 1)) {
            if (c < '0' || c > '9' || sent > 100'000'000)
                return record;
            sent = sent * 10 + static_cast<std::size_t>(c - '0');
        }
        record.sent = sent;
    }
    return record;
}

std::string WriteOutcomeText(const WriteOutcomeRecord& outcome)
{
    switch (outcome.outcome) {
    case WriteOutcome::Verified:
        return "записано и проверено";
    case WriteOutcome::Refused:
        return "отказано";
    case WriteOutcome::Declined:
        return "отменено";
    case WriteOutcome::Interrupted:
        return "прервано на " + std::to_string(outcome.sent) + " "
            + RussianPlural(outcome.sent, "байте", "байтах", "байтах");
    case WriteOutcome::Unverified:
        return "записано, не проверено";
    case WriteOutcome::Failed:
        return outcome.sent == 0 ? std::string("сбой")
                                 : "сбой на " + std::to_string(outcome.sent) + " "
                + RussianPlural(outcome.sent, "байте", "байтах", "байтах");
    case WriteOutcome::None:
    default:
        return "";
    }
}

JournalKind KindOf(const JournalEntry& entry)
{
    if (entry.cancelled)
        return JournalKind::Cancelled;
    switch (entry.what) {
    case JournalWhat::Image:
        return JournalKind::Image;
    case JournalWhat::RefusedImage:
        return JournalKind::Failed;
    case JournalWhat::BeforeWrite:
        return JournalKind::BeforeWrite;
    case JournalWhat::Loaded:
        return JournalKind::Loaded;
    case JournalWhat::ReadBack:
        return JournalKind::ReadBack;
    case JournalWhat::Read:
    default:
        return JournalKind::Read;
    }
}

std::string JournalKindWord(JournalKind kind)
{
    switch (kind) {
    case JournalKind::Image:
        return "образ";
    case JournalKind::BeforeWrite:
        return "до записи";
    case JournalKind::Loaded:
        return "загружена из файла";
    case JournalKind::Cancelled:
        return "прервано";
    case JournalKind::Failed:
        return "сбой";
    case JournalKind::ReadBack:
        return "чтение после записи";
    case JournalKind::Read:
    default:
        return "считана";
    }
}

// Rows come newest first, as Scan sorts them. Rows and links are of the same scan and so agree
// with each other; links may be null. Unlike List, a Failure of the scan reaches the caller.
std::vector<JournalRow> JournalRows(const Journal& journal, std::vector<std::string>* links)
{
    const JournalListing listing = journal.Scan();
    if (links != nullptr)
        *links = listing.links;
    std::vector<JournalRow> rows;
    rows.reserve(listing.entries.size());
    for (const JournalEntry& entry : listing.entries) {
        JournalRow row { entry, KindOf(entry), {} };
        // Spares opening a second file for entries whose outcome is not shown.
        if (entry.what == JournalWhat::BeforeWrite)
            row.outcome = ReadWriteOutcome(entry.path);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Answers nothing for a path outside the journal's folder or with a name that is no entry's. The
// folders are compared by SameFile and not as texts.
std::optional<JournalEntry> JournalEntryOf(const Journal& journal, const std::string& path)
{
    if (!SameFile(FolderOfPath(path), journal.Folder()))
        return std::nullopt;
    auto entry = Journal::ParseName(NameOfPath(path));
    if (!entry)
        return std::nullopt;
    // The path stays as the caller gave it, not rebuilt from the journal's folder.
    entry->path = path;
    const std::optional<Folder> folder = Folder::Open(FolderOfPath(path));
    const std::optional<FolderItem> item = folder ? folder->Look(entry->name) : std::nullopt;
    // An item that cannot be looked up gives size 0; the entry is still answered.
    entry->size = item ? item->size : 0;
    return entry;
}

// List is sorted newest first, so the first match is the newest. Cancelled copies are passed over
// because they may lack part of the memory. A folder that cannot be read gives nothing, like one
// without a match.
std::optional<JournalEntry> NewestBeforeWrite(const Journal& journal, MemoryObject object)
{
    for (const JournalEntry& entry : journal.List())
        if (entry.what == JournalWhat::BeforeWrite && entry.object == object && !entry.cancelled)
            return entry;
    return std::nullopt;
}

} // namespace kelvor
