#include "jobs/Journal.h"

#include "core/Failure.h"
#include "core/FileIo.h"
#include "core/Numbers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "core/WinText.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Descriptor.h"
#endif

namespace fs = std::filesystem;

namespace kelvor {

namespace {

#ifdef _WIN32
    fs::path FsPath(const std::string& utf8)
    {
        return fs::path(WideText(utf8));
    }

    std::string Utf8Of(const fs::path& path)
    {
        return Utf8Text(path.native());
    }
#endif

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

    // The largest sequence number a name may begin with (18 digits), and the
    // largest number after the time in the earlier naming (6 digits).
    constexpr std::uint64_t kMaxSequence = 999'999'999'999'999'999;
    constexpr std::uint64_t kMaxTimeSuffix = 999'999;

    // The journal's order: the earlier naming first, by time and then the
    // number after the time (none counts as 1), then the numbered entries by
    // their numbers; the name last, so that the order is total.
    struct OrderKey {
        std::uint64_t sequence;
        std::string time;
        unsigned long long within;
        std::string name;
        auto operator<=>(const OrderKey&) const = default;
    };

    OrderKey KeyOf(const JournalEntry& entry)
    {
        const auto dash = entry.stamp.find('-', 11);
        if (dash == std::string::npos)
            return { entry.sequence, entry.stamp, 1, entry.name };
        return { entry.sequence, entry.stamp.substr(0, dash),
            WholeNumber(std::string_view(entry.stamp).substr(dash + 1), 0, kMaxTimeSuffix).value_or(1),
            entry.name };
    }

    void SortNewestFirst(std::vector<JournalEntry>& entries)
    {
        std::sort(entries.begin(), entries.end(),
            [](const JournalEntry& a, const JournalEntry& b) { return KeyOf(b) < KeyOf(a); });
    }

    std::string SequenceText(std::uint64_t sequence)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%06llu", static_cast<unsigned long long>(sequence));
        return text;
    }

    constexpr const char* kTemporaryPrefix = ".kelvor-";

    std::string TemporaryName()
    {
        static std::minstd_rand random(static_cast<unsigned>(
            std::random_device {}() ^ std::chrono::steady_clock::now().time_since_epoch().count()));
        static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::string name = kTemporaryPrefix;
        for (int i = 0; i < 6; ++i)
            name += letters[random() % (sizeof letters - 1)];
        return name;
    }

    std::uint64_t NextSequence(const std::vector<JournalEntry>& entries)
    {
        std::uint64_t highest = 0;
        for (const JournalEntry& entry : entries)
            highest = std::max(highest, entry.sequence);
        return highest + 1;
    }

    // What a name in the journal's folder stands for.
    struct FolderItem {
        bool link = false;
        bool regular = false;
        std::uintmax_t size = 0;
        std::string path;
    };

    // The listing made from the names in the folder: a journal name of a link
    // goes to links, one of a regular file to the entries, anything else is
    // left out. look tells what a journal name stands for; nothing when it
    // is gone meanwhile.
    template <class Look> JournalListing ListingOf(const std::vector<std::string>& names, Look look)
    {
        JournalListing listing;
        for (const std::string& name : names) {
            auto entry = Journal::ParseName(name);
            if (!entry)
                continue;
            const std::optional<FolderItem> item = look(name);
            if (!item)
                continue;
            if (item->link) {
                listing.links.push_back(name);
                continue;
            }
            if (!item->regular)
                continue;
            entry->path = item->path;
            entry->size = item->size;
            listing.entries.push_back(*entry);
        }
        SortNewestFirst(listing.entries);
        std::sort(listing.links.begin(), listing.links.end());
        return listing;
    }

#ifndef _WIN32

    std::string ErrorText(int error)
    {
        return std::strerror(error);
    }

    // The folder, opened for the calls relative to it; -1 with errno set.
    int OpenFolder(const std::string& folder)
    {
        return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }

    // The entries in an open folder. A name of an entry that is a link goes
    // to links; anything but a regular file is left out.
    JournalListing ScanFolder(int folder, const std::string& folderName)
    {
        const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            throw Failure(folderName + ": " + ErrorText(errno));
        DIR* dir = ::fdopendir(copy);
        if (dir == nullptr) {
            const int error = errno;
            ::close(copy);
            throw Failure(folderName + ": " + ErrorText(error));
        }
        ::rewinddir(dir);
        std::vector<std::string> names;
        for (;;) {
            errno = 0;
            const dirent* item = ::readdir(dir);
            if (item == nullptr) {
                const int error = errno;
                ::closedir(dir);
                if (error != 0)
                    throw Failure(folderName + ": " + ErrorText(error));
                break;
            }
            names.emplace_back(item->d_name);
        }
        return ListingOf(names, [&](const std::string& name) -> std::optional<FolderItem> {
            struct stat st { };
            if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return std::nullopt;
            return FolderItem { S_ISLNK(st.st_mode), S_ISREG(st.st_mode),
                static_cast<std::uintmax_t>(st.st_size),
                folderName + (folderName.empty() || folderName.back() == '/' ? "" : "/") + name };
        });
    }

    int WriteAll(int fd, const std::uint8_t* data, std::size_t size)
    {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                return n < 0 ? errno : EIO;
        }
        return 0;
    }

    // Creates name in the folder exclusively (never through a link), 0600,
    // and writes the bytes durably. 0, or the error number; on an error
    // other than EEXIST nothing is left under the name.
    int CreateEntryFile(int folder, const std::string& name, const ByteBuffer& bytes)
    {
        Descriptor fd(::openat(
            folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
        if (fd.Get() < 0)
            return errno;
        int error = ::fchmod(fd.Get(), 0600) == 0 ? 0 : errno;
        if (error == 0)
            error = WriteAll(fd.Get(), bytes.Data(), bytes.Size());
        if (error == 0 && ::fsync(fd.Get()) != 0)
            error = errno;
        if (const int closeError = fd.Close(); error == 0 && closeError != 0 && closeError != EINTR)
            error = closeError;
        if (error != 0)
            ::unlinkat(folder, name.c_str(), 0);
        return error;
    }

    // An entry of this user that others may read is made 0600; opened
    // without following a link and without waiting.
    void MakePrivate(int folder, const std::string& name)
    {
        struct stat st { };
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
            || (st.st_mode & 077) == 0 || st.st_uid != ::geteuid())
            return;
        const Descriptor fd(
            ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.Get() >= 0 && ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode))
            ::fchmod(fd.Get(), st.st_mode & 07700);
    }

    // Holds the folder's lock (flock) while an entry is numbered and
    // written, so that two programs never take one number. A lock that
    // stays held (another user's program) is waited for a short while only:
    // the exclusive names keep every entry safe without it.
    class FolderLock {
    public:
        explicit FolderLock(int folder)
            : folder_(folder)
        {
            for (int attempt = 0; attempt < 200; ++attempt) {
                if (::flock(folder_, LOCK_EX | LOCK_NB) == 0) {
                    held_ = true;
                    return;
                }
                if (errno != EWOULDBLOCK && errno != EINTR)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        ~FolderLock()
        {
            if (held_)
                ::flock(folder_, LOCK_UN);
        }
        FolderLock(const FolderLock&) = delete;
        FolderLock& operator=(const FolderLock&) = delete;

    private:
        int folder_;
        bool held_ = false;
    };

#else // _WIN32

    std::string ErrorText(DWORD error)
    {
        return WinErrorText(error);
    }

#endif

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
    try {
        return Scan().entries;
    } catch (const Failure&) {
        return {};
    }
}

namespace {

    std::string EntryRest(
        MemoryObject object, JournalWhat what, bool cancelled, const std::string& factoryNumber, bool failed)
    {
        std::string rest = std::string("_") + DumpExtension(object) + "_" + WhatName(what);
        if (cancelled)
            rest += "_cancelled";
        if (failed)
            rest += "_failed";
        if (Alphanumeric(factoryNumber))
            rest += "_" + factoryNumber;
        return rest + "." + DumpExtension(object);
    }

} // namespace

#ifndef _WIN32

JournalListing Journal::Scan() const
{
    const Descriptor folder(OpenFolder(folder_));
    if (folder.Get() < 0) {
        if (errno == ENOENT) {
            links_.clear();
            return {};
        }
        throw Failure(folder_ + ": " + ErrorText(errno));
    }
    JournalListing listing = ScanFolder(folder.Get(), folder_);
    links_ = listing.links;
    return listing;
}

std::string Journal::Record(const ByteBuffer& bytes, MemoryObject object, JournalWhat what, bool cancelled,
    const std::string& factoryNumber, std::chrono::system_clock::time_point when, bool failed)
{
    if (folder_.empty())
        throw Failure("journal: no folder");
    MakePrivateFolders(folder_);
    // A folder another user could change (or a link of theirs to one) keeps
    // nothing safe and must never be pruned.
    if (const std::string why = UntrustedWhy(folder_, true); !why.empty())
        throw Failure(why);
    const Descriptor folder(OpenFolder(folder_));
    if (folder.Get() < 0)
        throw Failure(folder_ + ": " + ErrorText(errno));
    const FolderLock lock(folder.Get());

    const std::string rest = Stamp(when) + EntryRest(object, what, cancelled, factoryNumber, failed);
    JournalListing before = ScanFolder(folder.Get(), folder_);
    links_ = before.links;
    std::uint64_t sequence = NextSequence(before.entries);

    // Where the system has them, the bytes go into an unnamed temporary
    // file, which gets its name through a hard link that never replaces a
    // file: a program killed meanwhile leaves nothing behind.
    std::string name;
    bool linked = false;
#ifdef O_TMPFILE
    if (const Descriptor unnamed(::openat(folder.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        unnamed.Get() >= 0) {
        int error = ::fchmod(unnamed.Get(), 0600) == 0 ? 0 : errno;
        if (error == 0)
            error = WriteAll(unnamed.Get(), bytes.Data(), bytes.Size());
        if (error == 0 && ::fsync(unnamed.Get()) != 0)
            error = errno;
        if (error != 0)
            throw Failure(folder_ + ": " + ErrorText(error));
        const std::string self = "/proc/self/fd/" + std::to_string(unnamed.Get());
        for (int attempt = 0; attempt < 10000; ++attempt, ++sequence) {
            name = SequenceText(sequence) + "_" + rest;
            if (::linkat(AT_FDCWD, self.c_str(), folder.Get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                linked = true;
                break;
            }
            if (errno != EEXIST)
                break; // no /proc, or no hard links: a named temporary file then
        }
    }
#endif
    if (!linked) {
        // The bytes go into a temporary file first, then get their name through
        // a hard link, which never replaces a file: a name taken meanwhile (by a
        // program that does not lock) means the next number.
        std::string temporary;
        int error = EEXIST;
        for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
            temporary = TemporaryName();
            error = CreateEntryFile(folder.Get(), temporary, bytes);
        }
        if (error != 0)
            throw Failure(folder_ + ": " + ErrorText(error));

        for (int attempt = 0;; ++attempt, ++sequence) {
            if (attempt == 10000) {
                ::unlinkat(folder.Get(), temporary.c_str(), 0);
                throw Failure(folder_ + ": no free name for a journal entry");
            }
            name = SequenceText(sequence) + "_" + rest;
            if (::linkat(folder.Get(), temporary.c_str(), folder.Get(), name.c_str(), 0) == 0) {
                ::unlinkat(folder.Get(), temporary.c_str(), 0);
                break;
            }
            if (errno == EEXIST)
                continue;
            // A file system without hard links (FAT): a move that refuses to
            // replace, else a file created under the name itself.
            const int linkError = errno;
            if (::renameat2(folder.Get(), temporary.c_str(), folder.Get(), name.c_str(), RENAME_NOREPLACE)
                == 0)
                break;
            if (errno == EEXIST)
                continue;
            ::unlinkat(folder.Get(), temporary.c_str(), 0);
            error = CreateEntryFile(folder.Get(), name, bytes);
            if (error == 0)
                break;
            if (error == EEXIST) {
                // Write the temporary file again for the next name.
                error = CreateEntryFile(folder.Get(), temporary, bytes);
                if (error == 0)
                    continue;
            }
            throw Failure(folder_ + ": " + ErrorText(error != 0 ? error : linkError));
        }
    }
    // The name is durable once the folder is synced; a file system that
    // cannot sync a folder (EINVAL) keeps names as it writes them.
    if (::fsync(folder.Get()) != 0 && errno != EINVAL)
        throw Failure(folder_ + ": " + ErrorText(errno));

    // The oldest entries beyond the limit go, in the journal's own order.
    const JournalListing after = ScanFolder(folder.Get(), folder_);
    for (std::size_t i = keep_; i < after.entries.size(); ++i)
        ::unlinkat(folder.Get(), after.entries[i].name.c_str(), 0);
    // Entries of earlier versions, made 0644, become private too.
    for (std::size_t i = 0; i < after.entries.size() && i < keep_; ++i)
        MakePrivate(folder.Get(), after.entries[i].name);
    return folder_ + (folder_.back() == '/' ? "" : "/") + name;
}

#else // _WIN32

JournalListing Journal::Scan() const
{
    std::error_code error;
    const fs::path folder = FsPath(folder_);
    if (!fs::exists(folder, error) && !error) {
        links_.clear();
        return {};
    }
    fs::directory_iterator it(folder, error);
    if (error)
        throw Failure(folder_ + ": " + error.message());
    std::vector<std::string> names;
    for (const fs::directory_entry& file : it)
        names.push_back(Utf8Of(file.path().filename()));
    JournalListing listing
        = ListingOf(names, [&folder](const std::string& name) -> std::optional<FolderItem> {
              const fs::path path = folder / FsPath(name);
              std::error_code fileError;
              const fs::file_status status = fs::symlink_status(path, fileError);
              if (fileError)
                  return std::nullopt;
              FolderItem item { fs::is_symlink(status), fs::is_regular_file(status), 0, Utf8Of(path) };
              if (item.regular)
                  item.size = fs::file_size(path, fileError);
              return item;
          });
    links_ = listing.links;
    return listing;
}

std::string Journal::Record(const ByteBuffer& bytes, MemoryObject object, JournalWhat what, bool cancelled,
    const std::string& factoryNumber, std::chrono::system_clock::time_point when, bool failed)
{
    if (folder_.empty())
        throw Failure("journal: no folder");
    std::error_code fsError;
    const fs::path folder = FsPath(folder_);
    fs::create_directories(folder, fsError);
    if (fsError)
        throw Failure(folder_ + ": " + fsError.message());

    const std::string rest = Stamp(when) + EntryRest(object, what, cancelled, factoryNumber, failed);
    std::uint64_t sequence = NextSequence(Scan().entries);

    // A temporary file, created new, then moved to its name without
    // replacing anything: a name taken meanwhile means the next number.
    fs::path temporary;
    HANDLE out = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 100 && out == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = folder / FsPath(TemporaryName());
        out = CreateFileW(
            temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        error = out == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (error != 0 && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    if (out == INVALID_HANDLE_VALUE)
        throw Failure(folder_ + ": " + ErrorText(error));
    std::size_t done = 0;
    while (error == 0 && done < bytes.Size()) {
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(bytes.Size() - done, 1u << 20));
        DWORD n = 0;
        if (!WriteFile(out, bytes.Data() + done, part, &n, nullptr))
            error = GetLastError();
        else if (n == 0)
            error = ERROR_WRITE_FAULT;
        done += n;
    }
    if (error == 0 && !FlushFileBuffers(out))
        error = GetLastError();
    if (!CloseHandle(out) && error == 0)
        error = GetLastError();
    std::string name;
    for (int attempt = 0; error == 0; ++attempt, ++sequence) {
        if (attempt == 10000) {
            error = ERROR_FILE_EXISTS;
            break;
        }
        name = SequenceText(sequence) + "_" + rest;
        const fs::path target = folder / FsPath(name);
        if (MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
            break;
        const DWORD moveError = GetLastError();
        if (moveError != ERROR_FILE_EXISTS && moveError != ERROR_ALREADY_EXISTS)
            error = moveError;
    }
    if (error != 0) {
        DeleteFileW(temporary.c_str());
        throw Failure(folder_ + ": " + ErrorText(error));
    }

    const JournalListing after = Scan();
    for (std::size_t i = keep_; i < after.entries.size(); ++i)
        fs::remove(FsPath(after.entries[i].path), fsError);
    return Utf8Of(folder / FsPath(name));
}

#endif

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
    return text;
}

} // namespace kelvor
