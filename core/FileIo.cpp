#include "FileIo.h"

#include "Failure.h"
#include "NoBrokenPipe.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Descriptor.h"
#endif

namespace kelvor {

namespace {

    FileStopCheck stopCheck = nullptr;

    constexpr const char* kTooLarge = "File too large (over 16 MiB)";
    constexpr std::size_t kChunk = 64 * 1024;

    Failure OpenFailure(const std::string& fileName, const std::string& reason)
    {
        return Failure("Cannot open file " + fileName, reason);
    }

    Failure CreateFailure(const std::string& fileName, const std::string& reason)
    {
        return Failure("Cannot create file " + fileName, reason);
    }

    // Six characters for a temporary name no other save is using.
    std::string RandomSuffix()
    {
        static std::minstd_rand random(static_cast<unsigned>(
            std::random_device {}() ^ std::chrono::steady_clock::now().time_since_epoch().count()));
        static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::string suffix(6, 'x');
        for (char& c : suffix)
            c = letters[random() % (sizeof letters - 1)];
        return suffix;
    }

    constexpr const char* kTemporaryPrefix = ".kelvor-";

#ifndef _WIN32

    // The folder part of a name, as a name of that folder: "a/b" -> "a/",
    // "b" -> "" (the current folder), "/b" -> "/".
    std::string FolderOf(const std::string& name)
    {
        const auto cut = name.rfind('/');
        return cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
    }

    // The system's text for an error number, in English whatever the locale:
    // the messages around it are English too.
    std::string ErrorText(int error)
    {
        static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t {});
        if (c == locale_t {})
            return std::strerror(error);
        return ::strerror_l(error, c);
    }

    bool StopAsked()
    {
        const FileStopCheck check = stopCheck;
        return check != nullptr && check();
    }

    // Stands for "asked to stop" among the error numbers below.
    constexpr int kStopped = -1;

    // Waits until the descriptor is ready for events, asking StopAsked at
    // least every quarter of a second and after every signal. 0 when ready
    // (or when the other side has gone: the next call says so), kStopped, or
    // the error number of poll.
    int WaitFor(int fd, short events)
    {
        for (;;) {
            if (StopAsked())
                return kStopped;
            pollfd p { fd, events, 0 };
            const int n = ::poll(&p, 1, 250);
            if (n > 0)
                return 0;
            if (n < 0 && errno != EINTR)
                return errno;
        }
    }

    // Writes everything, on a descriptor that may be non-blocking (a FIFO,
    // a device), waiting for room as long as the reader takes the bytes. 0,
    // kStopped, or the error number of the failed call.
    int WriteAll(int fd, const std::uint8_t* data, std::size_t size)
    {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                if (const int error = WaitFor(fd, POLLOUT))
                    return error;
            } else {
                return n < 0 ? errno : EIO;
            }
        }
        return 0;
    }

    // Where a symbolic link finally leads (a name that may not exist yet:
    // writing through a dangling link creates its target). A name that is no
    // link is its own answer. Fails with the system's error number.
    std::string FollowLinks(const std::string& name, int& error)
    {
        std::string target = name;
        for (int hops = 0;; ++hops) {
            struct stat st { };
            if (::lstat(target.c_str(), &st) != 0) {
                error = errno == ENOENT ? 0 : errno;
                return target;
            }
            if (!S_ISLNK(st.st_mode)) {
                error = 0;
                return target;
            }
            if (hops == 40) {
                error = ELOOP;
                return target;
            }
            std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
            const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
            if (n < 0) {
                error = errno;
                return target;
            }
            link.resize(static_cast<std::size_t>(n));
            target = link.front() == '/' ? link : FolderOf(target) + link;
        }
    }

    // A device or FIFO that exists under the name is written as it is.
    void WriteInPlace(
        const std::string& fileName, const std::string& target, const std::uint8_t* data, std::size_t size)
    {
        Descriptor fd(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.Get() < 0) {
            if (errno == ENXIO) {
                struct stat st { };
                if (::stat(target.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
                    throw CreateFailure(fileName, "no program reads from the FIFO");
            }
            throw CreateFailure(fileName, ErrorText(errno));
        }
        // Left non-blocking: a reader that stops taking bytes is waited for
        // in a way that Ctrl+C can end.
        const NoBrokenPipeSignal noSignal;
        if (const int error = WriteAll(fd.Get(), data, size)) {
            if (error == kStopped)
                throw FileInterrupted("Cannot create file " + fileName, "interrupted");
            throw CreateFailure(fileName, ErrorText(error));
        }
        if (const int error = fd.Close(); error != 0 && error != EINTR)
            throw CreateFailure(fileName, ErrorText(error));
    }

    // A regular file or a new name: a temporary file beside it, renamed over it.
    void ReplaceAtomically(const std::string& fileName, const std::string& target, const struct stat* old,
        const std::uint8_t* data, std::size_t size)
    {
        const std::string folder = FolderOf(target);
        std::string temporary;
        int raw = -1;
        // Private before the first byte: 0600, or the replaced file's mode
        // where that is stricter. Its own mode is put on before the rename.
        const mode_t privateMode = old != nullptr ? (old->st_mode & 0600) : 0600;
        for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
            temporary = folder + kTemporaryPrefix + RandomSuffix();
            raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                privateMode);
            if (raw < 0 && errno != EEXIST)
                break;
        }
        if (raw < 0)
            throw CreateFailure(fileName, ErrorText(errno));

        Descriptor fd(raw);
        int error = ::fchmod(fd.Get(), privateMode) == 0 ? 0 : errno;
        if (error == 0)
            error = WriteAll(fd.Get(), data, size);
        if (error == 0 && old != nullptr) {
            // The owner first: a change of owner clears set-id bits that the
            // mode then puts back. Only root may give a file away; for anyone
            // else a refused owner is no failure, the new file stays theirs.
            if (::fchown(fd.Get(), old->st_uid, old->st_gid) != 0 && ::geteuid() == 0)
                error = errno;
            if (error == 0 && ::fchmod(fd.Get(), old->st_mode & 07777) != 0)
                error = errno;
        }
        if (error == 0 && ::fsync(fd.Get()) != 0)
            error = errno;
        if (const int closeError = fd.Close(); error == 0 && closeError != 0 && closeError != EINTR)
            error = closeError;
        if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0)
            error = errno;
        if (error != 0) {
            ::unlink(temporary.c_str());
            throw CreateFailure(fileName, ErrorText(error));
        }
        // The rename itself made durable; a folder that cannot be synced
        // (some network file systems) still holds the new file.
        Descriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.Get() >= 0)
            ::fsync(dir.Get());
    }

#else // _WIN32

    std::wstring Wide(const std::string& utf8)
    {
        if (utf8.empty())
            return {};
        const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
        if (n > 0)
            MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
        return wide;
    }

    // A name as the wide calls take it. A full path too long for the plain
    // calls (MAX_PATH, 260) is given the "\\?\" form, which takes up to
    // 32767 characters but no "." or ".." nor forward slashes: the full path
    // is worked out first.
    std::wstring SystemName(const std::string& utf8)
    {
        std::wstring name = Wide(utf8);
        if (name.size() < 240 || name.rfind(L"\\\\?\\", 0) == 0)
            return name;
        const DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
        if (n == 0)
            return name;
        std::wstring full(n, L'\0');
        const DWORD got = GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
        if (got == 0 || got >= n)
            return name;
        full.resize(got);
        if (full.size() > 2 && full[1] == L':')
            return L"\\\\?\\" + full;
        if (full.rfind(L"\\\\", 0) == 0 && full.rfind(L"\\\\.\\", 0) != 0)
            return L"\\\\?\\UNC\\" + full.substr(2);
        return name;
    }

    std::string ErrorText(DWORD error)
    {
        wchar_t* text = nullptr;
        const DWORD flags
            = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
        DWORD n = FormatMessageW(flags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
            reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        if (n == 0)
            n = FormatMessageW(flags, nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        if (n == 0 || text == nullptr)
            return "Windows error " + std::to_string(error);
        while (n > 0
            && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ' || text[n - 1] == L'.'))
            --n;
        const int size
            = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
        if (size > 0)
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), utf8.data(), size, nullptr, nullptr);
        LocalFree(text);
        return utf8;
    }

    class Handle {
    public:
        explicit Handle(HANDLE h)
            : h_(h)
        {
        }
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        ~Handle()
        {
            if (h_ != INVALID_HANDLE_VALUE)
                CloseHandle(h_);
        }
        HANDLE Get() const { return h_; }
        bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }
        bool Close()
        {
            const HANDLE h = h_;
            h_ = INVALID_HANDLE_VALUE;
            return CloseHandle(h) != 0;
        }

    private:
        HANDLE h_;
    };

    // An existing name, opened only to be looked at (directories too).
    HANDLE OpenToLookAt(const std::wstring& name)
    {
        return CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }

    // 0, or the error of the failed call.
    DWORD WriteAll(HANDLE h, const std::uint8_t* data, std::size_t size)
    {
        std::size_t done = 0;
        while (done < size) {
            const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
            DWORD n = 0;
            if (!WriteFile(h, data + done, part, &n, nullptr))
                return GetLastError();
            if (n == 0)
                return ERROR_WRITE_FAULT;
            done += n;
        }
        return 0;
    }

#endif

} // namespace

#ifndef _WIN32

std::vector<std::uint8_t> LoadFileBytes(const std::string& fileName)
{
    if (fileName.empty())
        throw OpenFailure(fileName, ErrorText(ENOENT));
    // Without O_NONBLOCK a FIFO with no writer would wait here for one.
    Descriptor fd(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0)
        throw OpenFailure(fileName, ErrorText(errno));
    struct stat st { };
    if (::fstat(fd.Get(), &st) != 0)
        throw OpenFailure(fileName, ErrorText(errno));
    if (S_ISDIR(st.st_mode))
        throw OpenFailure(fileName, ErrorText(EISDIR));
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
        throw OpenFailure(fileName, "not a file, FIFO or character device");
    if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > kMaxFileSize)
        throw OpenFailure(fileName, kTooLarge);

    std::vector<std::uint8_t> bytes;
    if (S_ISREG(st.st_mode))
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    if (S_ISFIFO(st.st_mode)) {
        // Still non-blocking: "no data yet" (EAGAIN) means a writer holds the
        // FIFO open and will be waited for; the end at once means none does.
        bytes.resize(kChunk);
        ssize_t n;
        do
            n = ::read(fd.Get(), bytes.data(), bytes.size());
        while (n < 0 && errno == EINTR);
        if (n == 0)
            throw OpenFailure(fileName, "no program writes to the FIFO");
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            throw OpenFailure(fileName, ErrorText(errno));
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    // Reads until the end, or one byte past the limit. The descriptor stays
    // non-blocking: a writer that stops sending is waited for in a way that
    // Ctrl+C can end.
    for (;;) {
        const std::size_t have = bytes.size();
        const std::size_t want = std::min(kChunk, kMaxFileSize + 1 - have);
        bytes.resize(have + want);
        const ssize_t n = ::read(fd.Get(), bytes.data() + have, want);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            bytes.resize(have);
            if (const int error = WaitFor(fd.Get(), POLLIN)) {
                if (error == kStopped)
                    throw FileInterrupted("Cannot open file " + fileName, "interrupted");
                throw OpenFailure(fileName, ErrorText(error));
            }
            continue;
        }
        if (n < 0)
            throw OpenFailure(fileName, ErrorText(errno));
        bytes.resize(have + static_cast<std::size_t>(n));
        if (bytes.size() > kMaxFileSize)
            throw OpenFailure(fileName, kTooLarge);
        if (n == 0)
            break;
    }
    bytes.shrink_to_fit();
    return bytes;
}

void SetFileStopCheck(FileStopCheck check)
{
    stopCheck = check;
}

void SaveFileBytes(const std::string& fileName, const std::uint8_t* data, std::size_t size)
{
    if (fileName.empty())
        throw CreateFailure(fileName, ErrorText(ENOENT));
    // A FIFO or device reached through the system's own links, such as
    // /dev/stdout -> /proc/self/fd/1 -> "pipe:[...]", which names no path:
    // opened by the name as given, written in place.
    struct stat direct { };
    if (::stat(fileName.c_str(), &direct) == 0 && !S_ISREG(direct.st_mode) && !S_ISDIR(direct.st_mode)) {
        WriteInPlace(fileName, fileName, data, size);
        return;
    }
    int error = 0;
    const std::string target = FollowLinks(fileName, error);
    if (error != 0)
        throw CreateFailure(fileName, ErrorText(error));

    struct stat st { };
    if (::stat(target.c_str(), &st) != 0) {
        if (errno != ENOENT)
            throw CreateFailure(fileName, ErrorText(errno));
        ReplaceAtomically(fileName, target, nullptr, data, size);
        return;
    }
    if (S_ISDIR(st.st_mode))
        throw CreateFailure(fileName, ErrorText(EISDIR));
    if (!S_ISREG(st.st_mode)) {
        WriteInPlace(fileName, target, data, size);
        return;
    }
    ReplaceAtomically(fileName, target, &st, data, size);
}

bool SameFile(const std::string& first, const std::string& second)
{
    struct stat a {
    }, b {};
    if (first.empty() || second.empty() || ::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

#else // _WIN32

void SetFileStopCheck(FileStopCheck check)
{
    stopCheck = check;
}

std::vector<std::uint8_t> LoadFileBytes(const std::string& fileName)
{
    const std::wstring name = SystemName(fileName);
    if (name.empty())
        throw OpenFailure(fileName, ErrorText(ERROR_FILE_NOT_FOUND));
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw OpenFailure(fileName, "Is a directory");
    Handle h(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid())
        throw OpenFailure(fileName, ErrorText(GetLastError()));

    std::vector<std::uint8_t> bytes;
    LARGE_INTEGER size {};
    if (GetFileType(h.Get()) == FILE_TYPE_DISK && GetFileSizeEx(h.Get(), &size)) {
        if (static_cast<std::uint64_t>(size.QuadPart) > kMaxFileSize)
            throw OpenFailure(fileName, kTooLarge);
        bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    }
    for (;;) {
        const std::size_t have = bytes.size();
        const std::size_t want = std::min(kChunk, kMaxFileSize + 1 - have);
        bytes.resize(have + want);
        DWORD n = 0;
        const BOOL ok = ReadFile(h.Get(), bytes.data() + have, static_cast<DWORD>(want), &n, nullptr);
        const DWORD error = ok ? 0 : GetLastError();
        bytes.resize(have + n);
        if (!ok && error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF)
            throw OpenFailure(fileName, ErrorText(error));
        if (bytes.size() > kMaxFileSize)
            throw OpenFailure(fileName, kTooLarge);
        if (!ok || n == 0)
            break;
    }
    bytes.shrink_to_fit();
    return bytes;
}

void SaveFileBytes(const std::string& fileName, const std::uint8_t* data, std::size_t size)
{
    const std::wstring target = SystemName(fileName);
    if (target.empty())
        throw CreateFailure(fileName, ErrorText(ERROR_PATH_NOT_FOUND));

    bool exists = false;
    {
        Handle look(OpenToLookAt(target));
        if (look.Valid()) {
            exists = true;
            BY_HANDLE_FILE_INFORMATION info {};
            if (GetFileInformationByHandle(look.Get(), &info)
                && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                throw CreateFailure(fileName, "Is a directory");
            if (GetFileType(look.Get()) != FILE_TYPE_DISK) {
                // A device or pipe: written as it is.
                look.Close();
                Handle out(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr));
                if (!out.Valid())
                    throw CreateFailure(fileName, ErrorText(GetLastError()));
                if (const DWORD error = WriteAll(out.Get(), data, size))
                    throw CreateFailure(fileName, ErrorText(error));
                return;
            }
        }
    }

    // The folder of the name as the system takes it ("\\?\C:\...\" for a
    // long one), so the temporary name is as long as the folder's plus 14.
    std::wstring folder = target;
    const auto cut = folder.find_last_of(L"\\/:");
    folder.resize(cut == std::wstring::npos ? 0 : cut + 1);
    std::wstring temporary;
    HANDLE raw = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 100 && raw == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = folder + Wide(kTemporaryPrefix + RandomSuffix());
        raw = CreateFileW(
            temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        error = raw == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (error != 0 && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    if (raw == INVALID_HANDLE_VALUE)
        throw CreateFailure(fileName, ErrorText(error));

    Handle out(raw);
    error = WriteAll(out.Get(), data, size);
    if (error == 0 && !FlushFileBuffers(out.Get()))
        error = GetLastError();
    if (!out.Close() && error == 0)
        error = GetLastError();
    if (error == 0) {
        // ReplaceFileW keeps the replaced file's attributes and security.
        const bool replaced = exists
            && ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                nullptr, nullptr);
        if (!replaced
            && !MoveFileExW(
                temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            error = GetLastError();
    }
    if (error != 0) {
        DeleteFileW(temporary.c_str());
        throw CreateFailure(fileName, ErrorText(error));
    }
}

bool SameFile(const std::string& first, const std::string& second)
{
    const std::wstring a = SystemName(first), b = SystemName(second);
    if (a.empty() || b.empty())
        return false;
    Handle ha(OpenToLookAt(a)), hb(OpenToLookAt(b));
    BY_HANDLE_FILE_INFORMATION ia {}, ib {};
    if (!ha.Valid() || !hb.Valid() || !GetFileInformationByHandle(ha.Get(), &ia)
        || !GetFileInformationByHandle(hb.Get(), &ib))
        return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh
        && ia.nFileIndexLow == ib.nFileIndexLow;
}

#endif

} // namespace kelvor
