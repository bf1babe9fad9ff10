#include "Journal.h"

#include "Failure.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace kelvor {

namespace {

    fs::path FsPath(const std::string& utf8)
    {
        return fs::path(std::u8string(utf8.begin(), utf8.end()));
    }

    std::string Utf8Of(const fs::path& path)
    {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    }

    const char* WhatName(JournalWhat what)
    {
        switch (what) {
        case JournalWhat::ReadBack:
            return "readback";
        case JournalWhat::Image:
            return "image";
        case JournalWhat::RefusedImage:
            return "image_refused";
        case JournalWhat::Read:
        default:
            return "read";
        }
    }

    std::string Stamp(std::chrono::system_clock::time_point when)
    {
        const std::time_t t = std::chrono::system_clock::to_time_t(when);
        std::tm local {};
#ifdef _WIN32
        localtime_s(&local, &t);
#else
        localtime_r(&t, &local);
#endif
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d_%H%M%S", &local);
        return text;
    }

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

    // The stamp's order: time, then the sequence number (none counts as 1).
    std::pair<std::string, int> SortKey(const JournalEntry& entry)
    {
        const auto dash = entry.stamp.find('-', 11);
        if (dash == std::string::npos)
            return { entry.stamp, 1 };
        return { entry.stamp.substr(0, dash), std::stoi(entry.stamp.substr(dash + 1)) };
    }

} // namespace

Journal::Journal(std::string folder, std::size_t keep)
    : folder_(std::move(folder))
    , keep_(keep)
{
}

std::optional<JournalEntry> Journal::ParseName(const std::string& name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return std::nullopt;
    const std::string ext = name.substr(dot + 1);
    const std::vector<std::string> parts = Split(name.substr(0, dot), '_');
    if (parts.size() < 4 || parts.size() > 6)
        return std::nullopt;
    JournalEntry entry;
    entry.name = name;
    // Date and time: 2026-12-16 and 142501 or 142501-2.
    const std::vector<std::string> date = Split(parts[0], '-');
    if (date.size() != 3 || date[0].size() != 4 || date[1].size() != 2 || date[2].size() != 2
        || !AllDigits(date[0]) || !AllDigits(date[1]) || !AllDigits(date[2]))
        return std::nullopt;
    const std::vector<std::string> time = Split(parts[1], '-');
    if (time.size() > 2 || time[0].size() != 6 || !AllDigits(time[0])
        || (time.size() == 2 && (!AllDigits(time[1]) || time[1].size() > 6)))
        return std::nullopt;
    entry.stamp = parts[0] + "_" + parts[1];
    bool known = false;
    for (const MemoryObject object : { FiscalMemory, SettingsMemory, Clock }) {
        if (parts[2] == DumpExtension(object) && ext == DumpExtension(object)) {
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
    if (next < parts.size()) {
        if (!Alphanumeric(parts[next]))
            return std::nullopt;
        entry.factoryNumber = parts[next++];
    }
    if (next != parts.size())
        return std::nullopt;
    return entry;
}

std::vector<JournalEntry> Journal::List() const
{
    std::vector<JournalEntry> entries;
    std::error_code error;
    fs::directory_iterator it(FsPath(folder_), error);
    if (error)
        return entries;
    for (const fs::directory_entry& file : it) {
        std::error_code fileError;
        if (!file.is_regular_file(fileError))
            continue;
        auto entry = ParseName(Utf8Of(file.path().filename()));
        if (!entry)
            continue;
        entry->path = Utf8Of(file.path());
        entry->size = file.file_size(fileError);
        entries.push_back(*entry);
    }
    std::sort(entries.begin(), entries.end(),
        [](const JournalEntry& a, const JournalEntry& b) { return SortKey(a) > SortKey(b); });
    return entries;
}

std::string Journal::Record(const ByteBuffer& bytes, MemoryObject object, JournalWhat what, bool cancelled,
    const std::string& factoryNumber, std::chrono::system_clock::time_point when)
{
    std::error_code error;
    fs::create_directories(FsPath(folder_), error);
    if (error)
        throw Failure(folder_ + ": " + error.message());

    std::string rest = std::string("_") + DumpExtension(object) + "_" + WhatName(what);
    if (cancelled)
        rest += "_cancelled";
    if (Alphanumeric(factoryNumber))
        rest += "_" + factoryNumber;
    rest += std::string(".") + DumpExtension(object);

    // Entries of one second are numbered, so that the names keep their order.
    const std::string stamp = Stamp(when);
    const std::vector<JournalEntry> before = List();
    std::string path;
    for (int n = 1;; ++n) {
        const std::string numbered = stamp + (n > 1 ? "-" + std::to_string(n) : std::string());
        const bool taken = std::any_of(
            before.begin(), before.end(), [&numbered](const JournalEntry& e) { return e.stamp == numbered; });
        path = Utf8Of(FsPath(folder_) / FsPath(numbered + rest));
        if (!taken && !fs::exists(FsPath(path), error))
            break;
        if (n > 9999)
            throw Failure(folder_ + ": too many entries in one second");
    }
    try {
        bytes.SaveToFile(path);
    } catch (const Failure& failure) {
        throw Failure(failure.Message(), failure.Reason());
    }

    // The oldest entries beyond the limit go, oldest by their stamps. When an
    // entry already there is newer than this one, the computer's clock is
    // behind the journal (a clock reset to an old date): the stamps no longer
    // tell old from new, and deleting by them would remove the memory read a
    // moment ago. Nothing is deleted then, until the clock has caught up.
    const std::vector<JournalEntry> entries = List(); // newest first
    if (!entries.empty() && entries.front().path == path)
        for (std::size_t i = keep_; i < entries.size(); ++i)
            fs::remove(FsPath(entries[i].path), error);
    return path;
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
    case JournalWhat::RefusedImage:
        text += ", образ для новой прошивки, отвергнут (--strict): не записан";
        break;
    case JournalWhat::Read:
    default:
        text += ", чтение";
        break;
    }
    if (entry.cancelled)
        text += " (прервано)";
    return text;
}

} // namespace kelvor
