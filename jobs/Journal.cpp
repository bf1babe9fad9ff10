#include "jobs/Journal.h"

#include "core/Failure.h"
#include "core/Numbers.h"
#include "core/System.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace kelvor {

namespace {

    // These words are part of the file names on disk, and ParseName compares against them. A
    // changed word would make existing entries unreadable as entries, so they would no longer be
    // listed, counted or pruned. "image_refused" holds the separator itself and comes back from
    // Split as two parts.
    const char* WhatName(JournalWhat what)
    {
        switch (what) {
        case JournalWhat::ReadBack:
            return "readback";
        case JournalWhat::Image:
            return "image";
        case JournalWhat::BeforeWrite:
            return "beforewrite";
        case JournalWhat::RefusedImage:
            return "image_refused";
        case JournalWhat::Loaded:
            return "loaded";
        case JournalWhat::Read:
        default:
            return "read";
        }
    }

    // Local time as "2026-12-16_142501": two parts for Split, 17 characters, fixed width, so that
    // text order is time order. Local time can step back, which is why numbered entries are
    // ordered by number first.
    std::string Stamp(std::chrono::system_clock::time_point when)
    {
        const std::time_t t = std::chrono::system_clock::to_time_t(when);
        const std::tm local = LocalTime(t);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d_%H%M%S", &local);
        return text;
    }

    // An empty text is refused. The plain range test keeps the answer independent of the locale
    // and of the sign of char.
    bool AllDigits(const std::string& text)
    {
        return !text.empty()
            && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    }

    bool Alphanumeric(const std::string& text)
    {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        });
    }

    // Keeps empty parts and answers at least one, so callers may use the first without a check:
    // "a__b" gives "a", "" and "b". After the last separator, at is npos and substr takes the rest
    // of the text.
    std::vector<std::string> Split(const std::string& text, char separator)
    {
        std::vector<std::string> parts;
        std::size_t from = 0;
        for (;;) {
            const auto at = text.find(separator, from);
            parts.push_back(text.substr(from, at - from));
            if (at == std::string::npos)
                return parts;
            from = at + 1;
        }
    }

    // The largest sequence number a name may begin with (18 digits), and the
    // largest number after the time in the earlier naming (6 digits).
    constexpr std::uint64_t kMaxSequence = 999'999'999'999'999'999;
    constexpr std::uint64_t kMaxTimeSuffix = 999'999;

    // The journal's order: the earlier naming first, by time and then the
    // number after the time (none counts as 1), then the numbered entries by
    // their numbers; the name last, so that the order is total.
    struct OrderKey {
        // The defaulted comparison goes through the members in the order they are declared, so
        // moving one changes the journal's order. A name without a number has sequence 0 and
        // therefore sorts before the numbered ones.
        std::uint64_t sequence;
        std::string time;
        unsigned long long within;
        std::string name;
        auto operator<=>(const OrderKey&) const = default;
    };

    OrderKey KeyOf(const JournalEntry& entry)
    {
        // Position 11 is the first digit of the time, past the dashes of the date. In
        // "2026-12-16_142501-2" the dash is found at 17, which gives the time "2026-12-16_142501"
        // and the number 2. Compared as a number, -10 comes after -2.
        const auto dash = entry.stamp.find('-', 11);
        if (dash == std::string::npos)
            return { entry.sequence, entry.stamp, 1, entry.name };
        return { entry.sequence, entry.stamp.substr(0, dash),
            WholeNumber(std::string_view(entry.stamp).substr(dash + 1), 0, kMaxTimeSuffix).value_or(1),
            entry.name };
    }

    // The swapped arguments give the descending order. Record relies on it when it deletes from an
    // index onwards.
    void SortNewestFirst(std::vector<JournalEntry>& entries)
    {
        std::sort(entries.begin(), entries.end(),
            [](const JournalEntry& a, const JournalEntry& b) { return KeyOf(b) < KeyOf(a); });
    }

    // Pads to at least six digits: 7 becomes "000007", while 1234567 keeps its seven. Sorting goes
    // by the value, so a longer number does no harm.
    std::string SequenceText(std::uint64_t sequence)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%06llu", static_cast<unsigned long long>(sequence));
        return text;
    }

    // One above the highest number, not the count of entries, because pruning leaves fewer files
    // than numbers given out. Entries of the earlier naming count as 0, so a folder with none but
    // those, or an empty one, starts at 1.
    std::uint64_t NextSequence(const std::vector<JournalEntry>& entries)
    {
        std::uint64_t highest = 0;
        for (const JournalEntry& entry : entries)
            highest = std::max(highest, entry.sequence);
        return highest + 1;
    }

    // The listing made from the items of the folder: a journal name of a
    // link goes to links, one of a regular file to the entries, anything else
    // is left out.
    JournalListing ListingOf(const Folder& folder)
    {
        JournalListing listing;
        for (const FolderItem& item : folder.List()) {
            auto entry = Journal::ParseName(item.name);
            if (!entry)
                continue;
            if (item.link) {
                listing.links.push_back(item.name);
                continue;
            }
            if (!item.regular)
                continue;
            // ParseName knows the name alone; the path and the size come from the folder item.
            entry->path = folder.PathOf(item.name);
            entry->size = item.size;
            listing.entries.push_back(*entry);
        }
        SortNewestFirst(listing.entries);
        std::sort(listing.links.begin(), listing.links.end());
        return listing;
    }

} // namespace

Journal::Journal(std::string folder, std::size_t keep, std::size_t keepOfEachKind)
    : folder_(std::move(folder))
    , keep_(keep)
    , keepOfEachKind_(keepOfEachKind)
{
}

JournalKeptKind KeptKindOf(const JournalEntry& entry)
{
    switch (entry.object) {
    case SettingsMemory:
        return JournalKeptKind::Settings;
    case Clock:
        return JournalKeptKind::Clock;
    case FiscalMemory:
    default:
        return entry.what == JournalWhat::Image || entry.what == JournalWhat::RefusedImage
            ? JournalKeptKind::FiscalImage
            : JournalKeptKind::FiscalCopy;
    }
}

std::string JournalRetentionText(const Journal& journal)
{
    return "Журнал хранит " + std::to_string(journal.Keep()) + " последних копий, и из них всегда не меньше "
        + std::to_string(journal.KeepOfEachKind())
        + " последних каждого вида: копий фискальной памяти, образов для новой прошивки, памяти настроек, "
          "часов; образ, который ждёт незавершённое преобразование, хранится до его конца.";
}

std::optional<JournalEntry> Journal::ParseName(const std::string& name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return std::nullopt;
    const std::string ext = name.substr(dot + 1);
    std::vector<std::string> parts = Split(name.substr(0, dot), '_');
    JournalEntry entry;
    entry.name = name;
    // A name of the present naming begins with its sequence number.
    if (!parts.empty() && AllDigits(parts[0])) {
        const auto sequence = WholeNumber(parts[0], 1, kMaxSequence);
        if (!sequence)
            return std::nullopt;
        entry.sequence = *sequence;
        parts.erase(parts.begin());
    }
    if (parts.size() < 4 || parts.size() > 6)
        return std::nullopt;
    // Date and time: 2026-12-16 and 142501 or 142501-2.
    const std::vector<std::string> date = Split(parts[0], '-');
    if (date.size() != 3 || date[0].size() != 4 || date[1].size() != 2 || date[2].size() != 2
        || !AllDigits(date[0]) || !AllDigits(date[1]) || !AllDigits(date[2]))
        return std::nullopt;
    const std::vector<std::string> time = Split(parts[1], '-');
    if (time.size() > 2 || time[0].size() != 6 || !AllDigits(time[0])
        || (time.size() == 2 && (!WholeNumber(time[1], 0, kMaxTimeSuffix) || entry.sequence != 0)))
        return std::nullopt;
    entry.stamp = parts[0] + "_" + parts[1];
    bool known = false;
    for (const MemoryObject object : { FiscalMemory, SettingsMemory, Clock }) {
        if (parts[2] == WordsOf(object).extension && ext == WordsOf(object).extension) {
            entry.object = object;
            known = true;
        }
    }
    if (!known)
        return std::nullopt;
    if (parts[3] == "read")
        entry.what = JournalWhat::Read;
    else if (parts[3] == "readback")
        entry.what = JournalWhat::ReadBack;
    else if (parts[3] == "image")
        entry.what = JournalWhat::Image;
    else if (parts[3] == "beforewrite")
        entry.what = JournalWhat::BeforeWrite;
    else if (parts[3] == "loaded")
        entry.what = JournalWhat::Loaded;
    else
        return std::nullopt;
    std::size_t next = 4;
    if (entry.what == JournalWhat::Image && next < parts.size() && parts[next] == "refused") {
        entry.what = JournalWhat::RefusedImage;
        ++next;
    }
    if (next < parts.size() && parts[next] == "cancelled") {
        entry.cancelled = true;
        ++next;
    }
    if (next < parts.size() && parts[next] == "failed") {
        entry.failed = true;
        ++next;
    }
    if (next < parts.size() && parts[next] == "disagreeing") {
        entry.disagreeing = true;
        ++next;
    }
    if (next < parts.size()) {
        if (!Alphanumeric(parts[next]))
            return std::nullopt;
        entry.factoryNumber = parts[next++];
    }
    if (next != parts.size())
        return std::nullopt;
    return entry;
}

// A Failure of Scan becomes an empty list, so an empty answer does not prove an empty journal.
// Callers that must tell the two apart use Scan.
std::vector<JournalEntry> Journal::List() const
{
    try {
        return Scan().entries;
    } catch (const Failure&) {
        return {};
    }
}

namespace {

    // The name of the entry that the unfinished-conversion marker beside the
    // folder (its name and ".unfinished") names as its image, "" when none.
    // The marker is read as the conversion reads it; one that cannot be read
    // keeps nothing (it is offered to the engineer, who is told why).
    std::string MarkedImage(const std::string& folder)
    {
        std::string base = folder;
        while (base.size() > 1 && (base.back() == '/' || base.back() == '\\'))
            base.pop_back();
        std::optional<std::string> text;
        try {
            text = ReadSmallFile(base + ".unfinished", 64 * 1024, false);
        } catch (const Failure&) {
            return {};
        }
        if (!text)
            return {};
        std::size_t from = 0;
        while (from < text->size()) {
            std::size_t end = text->find('\n', from);
            if (end == std::string::npos)
                end = text->size();
            const std::string line = text->substr(from, end - from);
            from = end + 1;
            if (line.rfind("image=", 0) == 0)
                return NameOfPath(line.substr(6));
        }
        return {};
    }

    std::string EntryRest(MemoryObject object, JournalWhat what, bool cancelled,
        const std::string& factoryNumber, bool failed, bool disagreeing)
    {
        std::string rest = std::string("_") + WordsOf(object).extension + "_" + WhatName(what);
        if (cancelled)
            rest += "_cancelled";
        if (failed)
            rest += "_failed";
        if (disagreeing)
            rest += "_disagreeing";
        if (Alphanumeric(factoryNumber))
            rest += "_" + factoryNumber;
        return rest + "." + WordsOf(object).extension;
    }

} // namespace

JournalListing Journal::Scan() const
{
    const std::optional<kelvor::Folder> folder = kelvor::Folder::Open(folder_);
    if (!folder) {
        // Names found by an earlier scan must not outlive the folder they were in.
        links_.clear();
        return {};
    }
    JournalListing listing = ListingOf(*folder);
    links_ = listing.links;
    return listing;
}

std::string Journal::Record(const ByteBuffer& bytes, MemoryObject object, JournalWhat what, bool cancelled,
    const std::string& factoryNumber, std::chrono::system_clock::time_point when, bool failed,
    bool disagreeing)
{
    if (folder_.empty())
        throw Failure("journal: no folder");
    MakePrivateFolders(folder_);
    // A folder another user could change (or a link of theirs to one) keeps
    // nothing safe and must never be pruned.
    if (const std::string why = UntrustedWhy(folder_, true); !why.empty())
        throw Failure(why);
    std::optional<kelvor::Folder> folder = kelvor::Folder::Open(folder_);
    if (!folder)
        throw Failure(folder_ + ": " + LastErrorText());
    const kelvor::Folder::Lock lock(*folder);

    const std::string rest
        = Stamp(when) + EntryRest(object, what, cancelled, factoryNumber, failed, disagreeing);
    JournalListing before = ListingOf(*folder);
    links_ = before.links;
    const std::uint64_t sequence = NextSequence(before.entries);
    // An entry numbered at the end of the numbers (a file named so by hand)
    // leaves no greater number for the next: refused with its name rather
    // than written under a name the journal cannot list nor prune.
    if (sequence > kMaxSequence) {
        const auto highest = std::max_element(before.entries.begin(), before.entries.end(),
            [](const JournalEntry& a, const JournalEntry& b) { return a.sequence < b.sequence; });
        throw Failure(folder_ + ": запись " + highest->name
            + " носит последний номер журнала, новой записи номера не найти: переименуйте её, начав с номера "
              "поменьше");
    }

    // Created exclusively: a name taken meanwhile (by a program that does
    // not lock) means the next number.
    const std::string name = folder->CreateNew(
        std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size()),
        [&](int attempt) {
            if (sequence + static_cast<std::uint64_t>(attempt) > kMaxSequence)
                return std::string(); // a name the journal could not list
            return SequenceText(sequence + static_cast<std::uint64_t>(attempt)) + "_" + rest;
        },
        NewOwner::FolderOwner); // root in an engineer's journal writes the engineer's entries
    if (name.empty())
        throw Failure(folder_ + ": no free name for a journal entry");

    // The oldest entries beyond the limit go, in the journal's own order,
    // but none of the newest of its kind, nor the image a marker names: no
    // memory's copies make room for another's.
    JournalListing after = ListingOf(*folder);
    const std::string waiting = MarkedImage(folder_);
    std::vector<bool> kept(after.entries.size(), false);
    std::size_t seen[4] = {};
    for (std::size_t i = 0; i < after.entries.size(); ++i) {
        const JournalEntry& entry = after.entries[i];
        kept[i] = seen[static_cast<int>(KeptKindOf(entry))]++ < KeepOfEachKind()
            || (!waiting.empty() && entry.name == waiting);
    }
    std::size_t left = after.entries.size();
    for (std::size_t i = after.entries.size(); i-- > 0 && left > keep_;) {
        if (kept[i])
            continue;
        folder->Remove(after.entries[i].name);
        --left;
        after.entries[i].name.clear();
    }
    // Entries of earlier versions, made 0644, become private too.
    for (const JournalEntry& entry : after.entries)
        if (!entry.name.empty())
            folder->MakePrivate(entry.name);
    return folder->PathOf(name);
}

std::string JournalKindText(const JournalEntry& entry)
{
    std::string text;
    switch (entry.object) {
    case SettingsMemory:
        text = "память настроек";
        break;
    case Clock:
        text = "часы";
        break;
    case FiscalMemory:
    default:
        text = "фискальная память";
        break;
    }
    switch (entry.what) {
    case JournalWhat::ReadBack:
        text += ", чтение после записи";
        break;
    case JournalWhat::Image:
        text += ", образ для новой прошивки";
        break;
    case JournalWhat::BeforeWrite:
        text += ", до записи";
        break;
    case JournalWhat::RefusedImage:
        text += ", образ для новой прошивки, отвергнут (--strict): не записан";
        break;
    case JournalWhat::Loaded:
        text += ", загружена из файла";
        break;
    case JournalWhat::Read:
    default:
        text += ", чтение";
        break;
    }
    if (entry.cancelled)
        text += " (прервано)";
    if (entry.failed)
        text += " (сбой, получено не всё)";
    if (entry.disagreeing)
        text += " (чтения не совпали)";
    return text;
}

std::string JournalFolder()
{
    const std::optional<std::string> own = EnvironmentValue("KELVOR_JOURNAL");
    if (own && !own->empty())
        return *own;
    const UserFolders folders = GetUserFolders();
    const std::string s(1, folders.separator);
    return folders.data + s + "OMRY" + s + "Kelvor" + s + "journal";
}

} // namespace kelvor
