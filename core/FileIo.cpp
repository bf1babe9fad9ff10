// Qt first: qsavefile.h refuses to follow a header that defines open.
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include "core/FileIo.h"

#include "core/Failure.h"
#include "core/NoBrokenPipe.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "core/WinText.h"
#else
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Descriptor.h"
#endif

namespace kelvor {

namespace {

    FileStopCheck stopCheck = nullptr;

    constexpr const char* kTooLarge = "файл больше 16 МиБ";
    constexpr std::size_t kChunk = 64 * 1024;

    Failure OpenFailure(const std::string& fileName, const std::string& reason)
    {
        return Failure("Cannot open file " + fileName, reason);
    }

    Failure CreateFailure(const std::string& fileName, const std::string& reason)
    {
        return Failure("Cannot create file " + fileName, reason);
    }

    // QSaveFile writes beside the final name under that name and seven
    // characters (".XXXXXX"). A last part longer than this in UTF-8 may leave
    // them no room within the 255 a folder entry holds (bytes on POSIX,
    // UTF-16 units on Windows): such a name is saved under a short new name
    // in its folder, which is then renamed over it.
    constexpr std::size_t kLongestForSaveFile = 255 - 7;

    // Six characters for a short new name no other save is using.
    QString RandomSuffix()
    {
        static std::minstd_rand random(static_cast<unsigned>(
            std::random_device {}() ^ std::chrono::steady_clock::now().time_since_epoch().count()));
        static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        QString suffix(6, u'x');
        for (QChar& c : suffix)
            c = QLatin1Char(letters[random() % (sizeof letters - 1)]);
        return suffix;
    }

#ifndef _WIN32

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

    // A device or FIFO that exists under the name is written as it is.
    void WriteInPlace(const std::string& fileName, const std::uint8_t* data, std::size_t size)
    {
        Descriptor fd(::open(fileName.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.Get() < 0) {
            if (errno == ENXIO) {
                struct stat st { };
                if (::stat(fileName.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
                    throw CreateFailure(fileName, "FIFO не читает ни одна программа");
            }
            throw CreateFailure(fileName, ErrorText(errno));
        }
        // Left non-blocking: a reader that stops taking bytes is waited for
        // in a way that Ctrl+C can end.
        const NoBrokenPipeSignal noSignal;
        if (const int error = WriteAll(fd.Get(), data, size)) {
            if (error == kStopped)
                throw FileInterrupted("Cannot create file " + fileName, "прервано");
            throw CreateFailure(fileName, ErrorText(error));
        }
        if (const int error = fd.Close(); error != 0 && error != EINTR)
            throw CreateFailure(fileName, ErrorText(error));
    }

    // What QSaveFile leaves out, on its temporary file: the replaced file's
    // owner and group (root's change of owner always works; a refused one is
    // no failure for anyone else, the file is then theirs) and its whole mode
    // with the set-id bits, else 0600; the bytes; and everything on disk,
    // with an error that counts (QSaveFile's own fdatasync ignores one).
    // 0 or the error number of the failed call.
    int Fill(QSaveFile& file, const struct stat* old, const std::uint8_t* data, std::size_t size)
    {
        const int fd = file.handle();
        // The owner first: a change of owner clears set-id bits that the mode
        // then puts back.
        if (old != nullptr && ::fchown(fd, old->st_uid, old->st_gid) != 0 && ::geteuid() == 0)
            return errno;
        if (::fchmod(fd, old != nullptr ? old->st_mode & 07777 : 0600) != 0)
            return errno;
        if (const int error = WriteAll(fd, data, size))
            return error;
        return ::fsync(fd) == 0 ? 0 : errno;
    }

    // The replaced file as found before the save.
    using OldFile = struct stat;

    constexpr int kNotUtf8 = EILSEQ;

    // The last error of the system, 0 for none.
    int LastError()
    {
        return errno;
    }
    void ClearLastError()
    {
        errno = 0;
    }

    // Where links finally lead (a name that may not exist yet: writing
    // through a dangling link creates its target).
    QFileInfo FinalTarget(const QString& name)
    {
        QFileInfo target(name);
        for (int hops = 0; hops < 40 && target.isSymLink(); ++hops)
            target.setFile(target.symLinkTarget());
        return target;
    }

    // QSaveFile gives a new file 0666 less the umask: unnamed where the file
    // system allows it (O_TMPFILE), else under a name others could open
    // before its mode is changed. Created while the umask is 077, it is
    // private from the start (the umask is the process's: anything another
    // thread creates in that moment is private too).
    bool OpenPrivately(QSaveFile& file)
    {
        const mode_t mask = ::umask(077);
        const bool opened = file.open(QIODevice::WriteOnly);
        ::umask(mask);
        return opened;
    }

    // An atomic rename over an existing name; 0 or the error number.
    int MoveOver(const QString& from, const QString& to)
    {
        return ::rename(from.toStdString().c_str(), to.toStdString().c_str()) == 0 ? 0 : errno;
    }

    // The rename itself made durable; a folder that cannot be synced (some
    // network file systems) still holds the new file.
    void SyncFolder(const QString& folder)
    {
        Descriptor dir(::open(folder.toStdString().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.Get() >= 0)
            ::fsync(dir.Get());
    }

#else // _WIN32

    // A name as the wide calls take it. A full path too long for the plain
    // calls (MAX_PATH, 260) is given the "\\?\" form, which takes up to
    // 32767 characters but no "." or ".." nor forward slashes: the full path
    // is worked out first.
    std::wstring SystemName(const std::string& utf8)
    {
        std::wstring name = WideText(utf8);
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

    // The code both systems share (below) names a failure by this.
    std::string ErrorText(DWORD error)
    {
        return WinErrorText(error);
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
        void Close()
        {
            CloseHandle(h_);
            h_ = INVALID_HANDLE_VALUE;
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

    // On Windows QSaveFile keeps the replaced file's attributes itself.
    struct OldFile { };

    constexpr DWORD kNotUtf8 = ERROR_NO_UNICODE_TRANSLATION;

    DWORD LastError()
    {
        return GetLastError();
    }
    void ClearLastError()
    {
        SetLastError(0);
    }

    // Links and shortcuts are not looked at.
    QFileInfo FinalTarget(const QString& name)
    {
        return QFileInfo(name);
    }

    // What is created in a folder has the folder's inherited security.
    bool OpenPrivately(QSaveFile& file)
    {
        return file.open(QIODevice::WriteOnly);
    }

    // 0, or the error of the failed call. QSaveFile's commit flushes the
    // file to disk (FlushFileBuffers) before the rename.
    DWORD Fill(QSaveFile& file, const OldFile*, const std::uint8_t* data, std::size_t size)
    {
        ClearLastError();
        const auto n = static_cast<qint64>(size);
        if (file.write(reinterpret_cast<const char*>(data), n) == n && file.flush())
            return 0;
        return LastError() != 0 ? LastError() : ERROR_WRITE_FAULT;
    }

    DWORD MoveOver(const QString& from, const QString& to)
    {
        const bool moved = MoveFileExW(SystemName(from.toStdString()).c_str(),
            SystemName(to.toStdString()).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        return moved ? 0 : GetLastError();
    }

    void SyncFolder(const QString&) { }

#endif

    // The system's reason for a QSaveFile call that failed just now, else
    // Qt's own text.
    std::string LastReason(const QSaveFile& file)
    {
        const auto error = LastError();
        return error != 0 ? ErrorText(error) : file.errorString().toStdString();
    }

    // A regular file (old) or a new name (nullptr), through QSaveFile: a
    // temporary file beside the final target, renamed over it once it is
    // wholly written and on disk.
    void Replace(const std::string& fileName, const OldFile* old, const std::uint8_t* data, std::size_t size)
    {
        // Qt takes names as UTF-8; one that does not survive that would be
        // saved under another name.
        const QString name = QString::fromStdString(fileName);
        if (name.toStdString() != fileName)
            throw CreateFailure(fileName, ErrorText(kNotUtf8));
        const QFileInfo target = FinalTarget(name);
        QString saveAs = target.filePath();
        if (static_cast<std::size_t>(target.fileName().toUtf8().size()) > kLongestForSaveFile) {
            do
                saveAs = target.path() + QStringLiteral("/.kelvor-") + RandomSuffix();
            while (QFileInfo::exists(saveAs));
        }

        QSaveFile file(saveAs);
        ClearLastError();
        if (!OpenPrivately(file))
            throw CreateFailure(fileName, LastReason(file));
        if (const auto error = Fill(file, old, data, size))
            throw CreateFailure(fileName, ErrorText(error)); // QSaveFile's destructor drops the file
        ClearLastError();
        if (!file.commit())
            throw CreateFailure(fileName, LastReason(file));
        if (saveAs != target.filePath()) {
            if (const auto error = MoveOver(saveAs, target.filePath())) {
                QFile::remove(saveAs);
                throw CreateFailure(fileName, ErrorText(error));
            }
        }
        SyncFolder(target.path());
    }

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
        throw OpenFailure(fileName, "это не файл, не FIFO и не символьное устройство");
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
            throw OpenFailure(fileName, "в FIFO не пишет ни одна программа");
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
                    throw FileInterrupted("Cannot open file " + fileName, "прервано");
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
    // Through links: a FIFO or device is written in place, also one reached
    // through the system's own links, such as /dev/stdout -> /proc/self/fd/1
    // -> "pipe:[...]", which names no path.
    struct stat st { };
    if (::stat(fileName.c_str(), &st) != 0) {
        if (errno != ENOENT)
            throw CreateFailure(fileName, ErrorText(errno));
        Replace(fileName, nullptr, data, size);
        return;
    }
    if (S_ISDIR(st.st_mode))
        throw CreateFailure(fileName, ErrorText(EISDIR));
    if (!S_ISREG(st.st_mode)) {
        WriteInPlace(fileName, data, size);
        return;
    }
    // What QSaveFile refuses too, said here for every name, with the reason.
    if (::faccessat(AT_FDCWD, fileName.c_str(), W_OK, AT_EACCESS) != 0)
        throw CreateFailure(fileName, ErrorText(errno));
    Replace(fileName, &st, data, size);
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
        throw OpenFailure(fileName, WinErrorText(ERROR_FILE_NOT_FOUND));
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw OpenFailure(fileName, "Is a directory");
    Handle h(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid())
        throw OpenFailure(fileName, WinErrorText(GetLastError()));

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
            throw OpenFailure(fileName, WinErrorText(error));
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
        throw CreateFailure(fileName, WinErrorText(ERROR_PATH_NOT_FOUND));
    {
        Handle look(OpenToLookAt(target));
        if (look.Valid()) {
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
                    throw CreateFailure(fileName, WinErrorText(GetLastError()));
                if (const DWORD error = WriteAll(out.Get(), data, size))
                    throw CreateFailure(fileName, WinErrorText(error));
                return;
            }
        }
    }
    Replace(fileName, nullptr, data, size);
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

void LoadFromFile(ByteBuffer& buffer, const std::string& fileName)
{
    buffer = ByteBuffer(LoadFileBytes(fileName));
}

void SaveToFile(const ByteBuffer& buffer, const std::string& fileName)
{
    SaveFileBytes(fileName, buffer.Data(), buffer.Size());
}

#ifndef _WIN32

void MakePrivateFolders(const std::string& path)
{
    std::size_t from = 0;
    while (from <= path.size()) {
        const auto slash = path.find('/', from);
        const std::string part = path.substr(0, slash);
        from = slash == std::string::npos ? path.size() + 1 : slash + 1;
        if (part.empty() || part == "." || part == "..")
            continue;
        if (::mkdir(part.c_str(), 0700) == 0) {
            ::chmod(part.c_str(), 0700); // the umask may have taken bits away
            continue;
        }
        if (errno != EEXIST)
            throw Failure(part + ": " + std::strerror(errno));
        struct stat st { };
        if (::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw Failure(part + ": " + std::strerror(ENOTDIR));
    }
}

namespace {

    std::string ParentOf(const std::string& path)
    {
        std::string trimmed = path;
        while (trimmed.size() > 1 && trimmed.back() == '/')
            trimmed.pop_back();
        const auto slash = trimmed.rfind('/');
        if (slash == std::string::npos)
            return ".";
        return slash == 0 ? "/" : trimmed.substr(0, slash);
    }

    bool OwnOrRoot(uid_t owner)
    {
        return owner == 0 || owner == ::geteuid();
    }

    std::string FolderWhy(const std::string& folder)
    {
        struct stat st { };
        if (::stat(folder.c_str(), &st) != 0)
            return {};
        if (!OwnOrRoot(st.st_uid))
            return "его папка " + folder + " принадлежит другому пользователю (uid "
                + std::to_string(st.st_uid) + "): храните файл в своей папке";
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
            return "в его папку " + folder + " могут писать другие: chmod go-w " + folder;
        return {};
    }

} // namespace

std::string UntrustedWhy(const std::string& path, bool folder)
{
    const std::string what = path + (folder ? " (папка)" : "");
    struct stat link { };
    if (::lstat(path.c_str(), &link) != 0)
        return {};
    std::string target = path;
    if (S_ISLNK(link.st_mode)) {
        if (!OwnOrRoot(link.st_uid))
            return what + " — ссылка, созданная другим пользователем (uid " + std::to_string(link.st_uid)
                + "): удалите её (rm " + path + ")";
        char* real = ::realpath(path.c_str(), nullptr);
        if (real == nullptr)
            return {};
        target = real;
        std::free(real);
    }
    struct stat st { };
    if (::stat(target.c_str(), &st) != 0)
        return {};
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return what + (folder ? " — не папка" : " — не обычный файл") + ": удалите (rm " + path + ")";
    if (!OwnOrRoot(st.st_uid))
        return what + " принадлежит другому пользователю (uid " + std::to_string(st.st_uid)
            + "): сделайте владельцем себя (chown " + std::to_string(::geteuid()) + " " + target
            + ") или удалите";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return what + ": в него могут писать другие: chmod " + (folder ? "700 " : "600 ") + target;
    for (const std::string& parent : { ParentOf(path), ParentOf(target) }) {
        const std::string why = FolderWhy(parent);
        if (!why.empty())
            return what + ": " + why;
        if (target == path)
            break;
    }
    return {};
}

#endif

} // namespace kelvor
