#include "jobs/JournalView.h"

#include "core/Failure.h"
#include "core/FileIo.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include "core/WinText.h"
#endif

namespace fs = std::filesystem;

namespace kelvor {

namespace {

    constexpr std::string_view kOutcomeSuffix = ".outcome";

    fs::path PathOf(const std::string& utf8)
    {
#ifdef _WIN32
        return fs::path(WideText(utf8));
#else
        return fs::path(utf8);
#endif
    }

    std::string Utf8Of(const fs::path& path)
    {
#ifdef _WIN32
        return Utf8Text(path.native());
#else
        return path.native();
#endif
    }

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
        case WriteOutcome::Failed:
            return "failed";
        case WriteOutcome::None:
        default:
            return "";
        }
    }

    // Outcome files whose entries are no longer there (the journal deletes
    // its oldest entries) go with them.
    void DropOrphans(const fs::path& folder)
    {
        std::error_code error;
        fs::directory_iterator it(folder, error);
        if (error)
            return;
        for (const fs::directory_entry& file : it) {
            const std::string name = Utf8Of(file.path().filename());
            if (name.size() <= kOutcomeSuffix.size() || !name.ends_with(kOutcomeSuffix))
                continue;
            std::error_code fileError;
            if (!fs::is_regular_file(fs::symlink_status(file.path(), fileError)))
                continue;
            const fs::path entry = folder / PathOf(name.substr(0, name.size() - kOutcomeSuffix.size()));
            if (fs::symlink_status(entry, fileError).type() == fs::file_type::not_found)
                fs::remove(file.path(), fileError);
        }
    }

} // namespace

std::string WriteOutcomePath(const std::string& entryPath)
{
    return entryPath + std::string(kOutcomeSuffix);
}

void KeepWriteOutcome(const std::string& entryPath, const WriteOutcomeRecord& outcome)
{
    const std::string path = WriteOutcomePath(entryPath);
    std::error_code error;
    // Written by this program only: a link found under its name is no file of
    // ours, and is never followed.
    if (fs::is_symlink(fs::symlink_status(PathOf(path), error)))
        throw Failure("Не удалось сохранить исход записи: " + path + " — ссылка");
    std::string text = OutcomeWord(outcome.outcome);
    if (outcome.outcome == WriteOutcome::Interrupted || outcome.outcome == WriteOutcome::Failed)
        text += " " + std::to_string(outcome.sent);
    text += "\n";
    SaveFileBytes(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    DropOrphans(PathOf(entryPath).parent_path());
}

WriteOutcomeRecord ReadWriteOutcome(const std::string& entryPath)
{
    const std::string path = WriteOutcomePath(entryPath);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(PathOf(path), error);
    if (error || !fs::is_regular_file(status))
        return {};
    std::vector<std::uint8_t> bytes;
    try {
        bytes = LoadFileBytes(path);
    } catch (const Failure&) {
        return {};
    }
    std::string text(bytes.begin(), bytes.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const auto space = text.find(' ');
    const std::string word = text.substr(0, space);
    WriteOutcomeRecord record;
    for (const WriteOutcome outcome : { WriteOutcome::Verified, WriteOutcome::Refused, WriteOutcome::Declined,
             WriteOutcome::Interrupted, WriteOutcome::Failed })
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
    case JournalWhat::Read:
    case JournalWhat::ReadBack:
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
    case JournalKind::Read:
    default:
        return "считана";
    }
}

std::vector<JournalRow> JournalRows(const Journal& journal, std::vector<std::string>* links)
{
    const JournalListing listing = journal.Scan();
    if (links != nullptr)
        *links = listing.links;
    std::vector<JournalRow> rows;
    rows.reserve(listing.entries.size());
    for (const JournalEntry& entry : listing.entries) {
        JournalRow row { entry, KindOf(entry), {} };
        if (entry.what == JournalWhat::BeforeWrite)
            row.outcome = ReadWriteOutcome(entry.path);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<JournalEntry> JournalEntryOf(const Journal& journal, const std::string& path)
{
    std::error_code error;
    const fs::path file = PathOf(path);
    const fs::path folder = PathOf(journal.Folder());
    if (!fs::equivalent(file.parent_path(), folder, error) || error)
        return std::nullopt;
    auto entry = Journal::ParseName(Utf8Of(file.filename()));
    if (!entry)
        return std::nullopt;
    entry->path = path;
    entry->size = fs::file_size(file, error);
    return entry;
}

std::optional<JournalEntry> NewestBeforeWrite(const Journal& journal, MemoryObject object)
{
    for (const JournalEntry& entry : journal.List())
        if (entry.what == JournalWhat::BeforeWrite && entry.object == object && !entry.cancelled)
            return entry;
    return std::nullopt;
}

} // namespace kelvor
