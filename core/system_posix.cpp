// The system layer on POSIX (Linux): files, folders and the user's places
// through the system's calls. Shared code is FileIo.cpp, over SystemBackend.h.
#include "SystemBackend.h"

#include "core/FileIo.h"
#include "core/System.h"

#include "core/Descriptor.h"
#include "core/Failure.h"
#include "core/Links.h"
#include "core/NoBrokenPipe.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvor {

namespace {

    FileStopCheck stopCheck = nullptr;

    constexpr const char* kTooLarge = "файл больше 16 МиБ";
    constexpr std::size_t kChunk = 64 * 1024;

    using backend::CreateFailure;
    using backend::OpenFailure;

    // The system's text for an error number, in English whatever the locale:
    // the messages around it are English too.
    std::string ErrorText(int error)
    {
        static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t {});
        if (c == locale_t {})
            return std::strerror(error);
        return ::strerror_l(error, c);
    }

    Failure SystemFailure(const std::string& path, int error)
    {
        return Failure(FailureKind::File, path + ": " + ErrorText(error));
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
            const int n = ::poll(&p, 1, 100);
            if (n > 0)
                return 0;
            if (n < 0 && errno != EINTR)
                return errno;
        }
    }

    // Writes everything. A descriptor may be non-blocking (a FIFO, a device):
    // room is waited for as long as the reader takes the bytes. 0, kStopped,
    // or the error number of the failed call.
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
                throw FileInterrupted(FailureKind::File, "Cannot create file " + fileName, "прервано");
            throw CreateFailure(fileName, ErrorText(error));
        }
        if (const int error = fd.Close(); error != 0 && error != EINTR)
            throw CreateFailure(fileName, ErrorText(error));
    }

    backend::OldFile OldOf(const struct stat& st)
    {
        return { st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode) };
    }

    // Root writing into an engineer's folder gives what it creates to the
    // folder's owner, as if the engineer had written it. 0 or the error.
    int GiveToFolderOwner(int fd, int folder)
    {
        struct stat st { };
        if (::geteuid() == 0 && ::fstat(folder, &st) == 0 && st.st_uid != 0
            && ::fchown(fd, st.st_uid, st.st_gid) != 0)
            return errno;
        return 0;
    }

    // Creates name in the folder exclusively (never through a link), 0600,
    // and writes the bytes durably. 0, or the error number; on an error
    // other than EEXIST nothing is left under the name.
    int CreateFileIn(int folder, const std::string& name, const std::string& bytes, NewOwner owner)
    {
        Descriptor fd(::openat(
            folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
        if (fd.Get() < 0)
            return errno;
        // The umask may have taken bits away; what it cannot add is kept out.
        int error = ::fchmod(fd.Get(), 0600) == 0 ? 0 : errno;
        if (error == 0 && owner == NewOwner::FolderOwner)
            error = GiveToFolderOwner(fd.Get(), folder);
        if (error == 0)
            error = WriteAll(fd.Get(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (error == 0 && ::fsync(fd.Get()) != 0)
            error = errno;
        if (const int closeError = fd.Close(); error == 0 && closeError != 0 && closeError != EINTR)
            error = closeError;
        if (error != 0)
            ::unlinkat(folder, name.c_str(), 0);
        return error;
    }

} // namespace

// ---------------------------------------------------------------------------
// What FileIo.cpp asks of the system.

namespace backend {

    Error LastError()
    {
        return static_cast<Error>(errno);
    }

    void ClearLastError()
    {
        errno = 0;
    }

    std::string ErrorText(Error error)
    {
        return kelvor::ErrorText(static_cast<int>(error));
    }

    Error NotUtf8Error()
    {
        return EILSEQ;
    }

    Error NoFolderError()
    {
        return ENOENT;
    }

    QFileInfo FinalTarget(const QString& name)
    {
        // Resolved here under the link rule, never by Qt past it: a link of
        // another user in a shared folder, or one to nothing, is no way out.
        const std::string path = name.toStdString();
        if (const std::string why = OutputLinkWhy(path); !why.empty())
            throw CreateFailure(path, why);
        const LinkWalk walk = WalkLinks(path, LinkRule::Output);
        return QFileInfo(QString::fromStdString(walk.exists || !walk.throughLink ? walk.target : path));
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

    // What QSaveFile leaves out: the replaced file's owner and group (root's
    // change of owner always works; a refused one is no failure for anyone
    // else, the file is then theirs) and its whole mode with the set-id
    // bits, else 0600; and everything on disk, with an error that counts
    // (QSaveFile's own fdatasync ignores one).
    Error Fill(QSaveFile& file, const OldFile* old, const std::uint8_t* data, std::size_t size)
    {
        const int fd = file.handle();
        // The owner first: a change of owner clears set-id bits that the mode
        // then puts back.
        if (old != nullptr && ::fchown(fd, old->owner, old->group) != 0 && ::geteuid() == 0)
            return static_cast<Error>(errno);
        if (::fchmod(fd, old != nullptr ? old->mode & 07777 : 0600) != 0)
            return static_cast<Error>(errno);
        if (const int error = WriteAll(fd, data, size))
            return static_cast<Error>(error);
        return ::fsync(fd) == 0 ? 0 : static_cast<Error>(errno);
    }

    Error MoveOver(const QString& from, const QString& to)
    {
        return ::rename(from.toStdString().c_str(), to.toStdString().c_str()) == 0
            ? 0
            : static_cast<Error>(errno);
    }

    void SyncFolder(const QString& folder)
    {
        Descriptor dir(::open(folder.toStdString().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.Get() >= 0)
            ::fsync(dir.Get());
    }

} // namespace backend

// ---------------------------------------------------------------------------
// FileIo.h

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
                    throw FileInterrupted(FailureKind::File, "Cannot open file " + fileName, "прервано");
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
    // Links as protected_symlinks would have them, in every folder: another
    // user's link in a shared sticky folder is never followed, a link to
    // nothing never created through.
    if (const std::string why = OutputLinkWhy(fileName); !why.empty())
        throw CreateFailure(fileName, why);
    // Through links: a FIFO or device is written in place, also one reached
    // through the system's own links, such as /dev/stdout -> /proc/self/fd/1
    // -> "pipe:[...]", which names no path.
    struct stat st { };
    if (::stat(fileName.c_str(), &st) != 0) {
        if (errno != ENOENT)
            throw CreateFailure(fileName, ErrorText(errno));
        backend::Replace(fileName, nullptr, data, size, true);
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
    const backend::OldFile old = OldOf(st);
    backend::Replace(fileName, &old, data, size, true);
}

bool SameFile(const std::string& first, const std::string& second)
{
    struct stat a {
    }, b {};
    if (first.empty() || second.empty() || ::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// ---------------------------------------------------------------------------
// System.h

std::string LastErrorText()
{
    return ErrorText(errno);
}

std::optional<std::string> EnvironmentValue(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

UserFolders GetUserFolders()
{
    const char* home = std::getenv("HOME");
    const std::string own = home != nullptr ? home : "";
    // Only an absolute path counts, as the XDG folders are defined.
    const auto envOr = [](const char* name, const std::string& otherwise) {
        const char* value = std::getenv(name);
        return value != nullptr && value[0] == '/' ? std::string(value) : otherwise;
    };
    return { envOr("XDG_CONFIG_HOME", own + "/.config"), envOr("XDG_DATA_HOME", own + "/.local/share"), '/' };
}

std::string FolderOfPath(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOfPath(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool HasPathSeparator(const std::string& text)
{
    return text.find('/') != std::string::npos;
}

bool SameDeviceName(const std::string& first, const std::string& second)
{
    std::error_code ea, eb;
    const std::filesystem::path a = std::filesystem::weakly_canonical(first, ea),
                                b = std::filesystem::weakly_canonical(second, eb);
    return !ea && !eb && a == b;
}

std::optional<std::string> CharacterDevice(const std::string& path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return std::nullopt;
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    return error ? std::string() : real.filename().string();
}

std::tm LocalTime(std::time_t t)
{
    std::tm local {};
    localtime_r(&t, &local);
    return local;
}

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit, bool followLinks)
{
    using Kind = FileRefused::Kind;
    const Descriptor fd(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW)));
    if (fd.Get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw FileRefused(!followLinks && errno == ELOOP ? Kind::Link : Kind::System, 0, ErrorText(errno));
    }
    struct stat st { };
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw FileRefused(Kind::NotRegular, 0, "not a regular file");
    if (static_cast<std::uintmax_t>(st.st_size) > limit)
        throw FileRefused(Kind::TooLarge, static_cast<std::uintmax_t>(st.st_size), ErrorText(EFBIG));
    std::string text;
    char chunk[8192];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw FileRefused(Kind::System, 0, ErrorText(errno));
        if (got == 0)
            return text;
        text.append(chunk, std::size_t(got));
        if (text.size() > limit)
            throw FileRefused(Kind::TooLarge, 0, ErrorText(EFBIG));
    }
}

void ReplaceAtomically(const std::string& path, const std::string& bytes, bool followLinks)
{
    struct stat st { };
    const bool regular
        = (followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0 && S_ISREG(st.st_mode);
    backend::OldFile old = OldOf(st);
    // A new file root makes in an engineer's home is theirs, as the
    // folders there are: their next run reads it.
    std::optional<Engineer> engineer;
    if (!regular && ::geteuid() == 0) {
        char* real = ::realpath(FolderOfPath(path).c_str(), nullptr);
        if (real != nullptr) {
            engineer = EngineerAt(real);
            std::free(real);
        }
    }
    const bool forEngineer = engineer.has_value();
    if (forEngineer)
        old = { engineer->uid, engineer->gid, 0600 };
    try {
        backend::Replace(path, regular || forEngineer ? &old : nullptr,
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), followLinks);
    } catch (const Failure& failure) {
        throw Failure(FailureKind::File, path + ": " + failure.Reason());
    }
}

FileIdentity IdentifyFile(const std::string& path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return { true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), st.st_uid,
        st.st_gid };
}

void RestoreOwner(const std::string& path, const FileIdentity& before)
{
    const FileIdentity after = IdentifyFile(path);
    if (before.exists && ::geteuid() == 0 && after.exists
        && (after.owner != before.owner || after.group != before.group)
        && ::chown(path.c_str(), before.owner, before.group) != 0)
        throw SystemFailure(path, errno);
}

void CheckWritable(const std::string& path)
{
    if (::access(path.c_str(), W_OK) != 0)
        throw SystemFailure(path, errno);
}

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
            // Root working in an engineer's home makes the engineer's
            // folders, as the engineer would have: their next run uses them.
            if (const std::optional<Engineer> engineer = EngineerAt(part)) {
                if (::lchown(part.c_str(), engineer->uid, engineer->gid) != 0)
                    throw SystemFailure(part, errno);
            }
            continue;
        }
        if (errno != EEXIST)
            throw SystemFailure(part, errno);
        struct stat st { };
        if (::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw SystemFailure(part, ENOTDIR);
    }
}

namespace {

    std::string ParentOf(const std::string& path)
    {
        std::string trimmed = path;
        while (trimmed.size() > 1 && trimmed.back() == '/')
            trimmed.pop_back();
        return FolderOfPath(trimmed);
    }

    std::string FolderWhy(const std::string& folder)
    {
        struct stat st { };
        if (::stat(folder.c_str(), &st) != 0)
            return {};
        if (!TrustedOwner(st.st_uid, folder))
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
    // Every link on the way, the name's own and those of its folders: this
    // user's or root's, in a folder no one else may change.
    const LinkWalk walk = WalkLinks(path, LinkRule::Trust);
    if (!walk.refusal.empty())
        return walk.refusal.rfind(path + " — ", 0) == 0 ? what + walk.refusal.substr(path.size())
                                                        : what + ": " + walk.refusal;
    if (!walk.exists)
        return what + " — ссылка на несуществующий файл " + walk.target + ": удалите её (rm " + path + ")";
    const std::string target = walk.target;
    struct stat st { };
    if (::stat(target.c_str(), &st) != 0)
        return what + ": " + ErrorText(errno);
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return what + (folder ? " — не папка" : " — не обычный файл") + ": удалите (rm " + path + ")";
    char* absolute = ::realpath(target.c_str(), nullptr);
    const std::string real = absolute != nullptr ? absolute : target;
    std::free(absolute);
    if (!TrustedOwner(st.st_uid, real))
        return what + " принадлежит другому пользователю (uid " + std::to_string(st.st_uid)
            + "): сделайте владельцем себя (chown " + std::to_string(::geteuid()) + " " + target
            + ") или удалите";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return what
            + (folder ? ": в неё могут писать другие: chmod 700 "
                      : ": в него могут писать другие: chmod 600 ")
            + target;
    // The folders it lies in, up to this user's home or the root of the
    // file system: one that another user may change could move it away and
    // put another in its place. (A folder of root's is no end of the walk:
    // one inside a shared folder can be moved away all the same.)
    const char* home = std::getenv("HOME");
    std::string stop;
    if (home != nullptr && home[0] == '/') {
        char* real = ::realpath(home, nullptr);
        if (real != nullptr) {
            stop = real;
            std::free(real);
        }
    }
    std::string parent;
    if (char* real = ::realpath(target.c_str(), nullptr); real != nullptr) {
        parent = ParentOf(real);
        std::free(real);
    } else {
        return what + ": " + ErrorText(errno);
    }
    for (int depth = 0; depth < 256; ++depth) {
        const std::string why = FolderWhy(parent);
        if (!why.empty())
            return what + ": " + why;
        if (parent == "/" || parent == stop || parent == "." || parent.empty())
            break;
        parent = ParentOf(parent);
    }
    return {};
}

// ---------------------------------------------------------------------------
// Folder

Folder::Folder(std::string path, std::intptr_t handle)
    : path_(std::move(path))
    , handle_(handle)
{
}

Folder::Folder(Folder&& other) noexcept
    : path_(std::move(other.path_))
    , handle_(other.handle_)
{
    other.handle_ = -1;
}

Folder::~Folder()
{
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
}

std::optional<Folder> Folder::Open(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw SystemFailure(path, errno);
    }
    return Folder(path, fd);
}

std::string Folder::PathOf(const std::string& name) const
{
    return path_ + (path_.empty() || path_.back() == '/' ? "" : "/") + name;
}

std::vector<FolderItem> Folder::List() const
{
    const int folder = static_cast<int>(handle_);
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        throw SystemFailure(path_, errno);
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        const int error = errno;
        ::close(copy);
        throw SystemFailure(path_, error);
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
                throw SystemFailure(path_, error);
            break;
        }
        names.emplace_back(item->d_name);
    }
    std::vector<FolderItem> items;
    for (const std::string& name : names)
        if (std::optional<FolderItem> item = Look(name)) // a name gone meanwhile is left out
            items.push_back(std::move(*item));
    return items;
}

std::optional<FolderItem> Folder::Look(const std::string& name) const
{
    struct stat st { };
    if (::fstatat(static_cast<int>(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return FolderItem { name, S_ISLNK(st.st_mode), S_ISREG(st.st_mode),
        static_cast<std::uintmax_t>(st.st_size) };
}

std::string Folder::CreateNew(
    const std::string& bytes, const std::function<std::string(int)>& nameFor, NewOwner owner)
{
    const int folder = static_cast<int>(handle_);
    const auto data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::string name;
    // Where the system has them, the bytes go into an unnamed temporary
    // file, which gets its name through a hard link that never replaces a
    // file: a program killed meanwhile leaves nothing behind.
#ifdef O_TMPFILE
    if (const Descriptor unnamed(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        unnamed.Get() >= 0) {
        int error = ::fchmod(unnamed.Get(), 0600) == 0 ? 0 : errno;
        if (error == 0 && owner == NewOwner::FolderOwner)
            error = GiveToFolderOwner(unnamed.Get(), folder);
        if (error == 0)
            error = WriteAll(unnamed.Get(), data, bytes.size());
        if (error == 0 && ::fsync(unnamed.Get()) != 0)
            error = errno;
        if (error != 0)
            throw SystemFailure(path_, error);
        const std::string self = "/proc/self/fd/" + std::to_string(unnamed.Get());
        for (int attempt = 0; attempt < 10000; ++attempt) {
            name = nameFor(attempt);
            if (name.empty())
                return {};
            if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                Sync();
                return name;
            }
            if (errno != EEXIST)
                break; // no /proc, or no hard links: a named temporary file then
        }
    }
#endif
    // The bytes go into a temporary file first, then get their name through
    // a hard link, which never replaces a file: a name taken meanwhile (by a
    // program that does not lock) means the next one.
    std::string temporary;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        temporary = backend::TemporaryName();
        error = CreateFileIn(folder, temporary, bytes, owner);
    }
    if (error != 0)
        throw SystemFailure(path_, error);

    for (int attempt = 0;; ++attempt) {
        name = attempt < 10000 ? nameFor(attempt) : std::string();
        if (name.empty()) {
            ::unlinkat(folder, temporary.c_str(), 0);
            return {};
        }
        if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) == 0) {
            ::unlinkat(folder, temporary.c_str(), 0);
            break;
        }
        if (errno == EEXIST)
            continue;
        // A file system without hard links (FAT): a move that refuses to
        // replace, else a file created under the name itself.
        const int linkError = errno;
        if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0)
            break;
        if (errno == EEXIST)
            continue;
        ::unlinkat(folder, temporary.c_str(), 0);
        error = CreateFileIn(folder, name, bytes, owner);
        if (error == 0)
            break;
        if (error == EEXIST) {
            // Write the temporary file again for the next name.
            error = CreateFileIn(folder, temporary, bytes, owner);
            if (error == 0)
                continue;
        }
        throw SystemFailure(path_, error != 0 ? error : linkError);
    }
    Sync();
    return name;
}

void Folder::Sync()
{
    // The name is durable once the folder is synced; a file system that
    // cannot sync a folder (EINVAL) keeps names as it writes them.
    if (::fsync(static_cast<int>(handle_)) != 0 && errno != EINVAL)
        throw SystemFailure(path_, errno);
}

void Folder::Remove(const std::string& name)
{
    ::unlinkat(static_cast<int>(handle_), name.c_str(), 0);
}

void Folder::MakePrivate(const std::string& name)
{
    const int folder = static_cast<int>(handle_);
    struct stat st { };
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
        || (st.st_mode & 077) == 0 || st.st_uid != ::geteuid())
        return;
    const Descriptor fd(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() >= 0 && ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode))
        ::fchmod(fd.Get(), st.st_mode & 07700);
}

Folder::Lock::Lock(const Folder& folder)
    : folder_(folder)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (::flock(static_cast<int>(folder_.handle_), LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Folder::Lock::~Lock()
{
    if (held_)
        ::flock(static_cast<int>(folder_.handle_), LOCK_UN);
}

} // namespace kelvor
