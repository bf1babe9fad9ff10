// The system layer on Windows: files, folders and the user's places through
// the wide calls. Shared code is FileIo.cpp, over SystemBackend.h.
#include "SystemBackend.h"

#include "core/FileIo.h"
#include "core/System.h"

#include "core/Failure.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "core/WinText.h"

namespace fs = std::filesystem;

namespace kelvor {

namespace {

    FileStopCheck stopCheck = nullptr;

    // Used twice in LoadFileBytes: for a size known to be too large before reading, and for data
    // that passes the limit while being read.
    constexpr const char* kTooLarge = "файл больше 16 МиБ";
    // The most LoadFileBytes asks of one ReadFile call.
    constexpr std::size_t kChunk = 64 * 1024;

    using backend::CreateFailure;
    using backend::OpenFailure;

    Failure SystemFailure(const std::string& path, DWORD error)
    {
        return Failure(FailureKind::File, path + ": " + WinErrorText(error));
    }

    fs::path FsPath(const std::string& utf8)
    {
        // Goes through wide text because fs::path built from a plain std::string on Windows reads
        // the bytes in the process's narrow code page, not as UTF-8.
        return fs::path(WideText(utf8));
    }

    std::string Utf8Of(const fs::path& path)
    {
        return Utf8Text(path.native());
    }

    // A name as the wide calls take it. A full path too long for the plain
    // calls (MAX_PATH, 260) is given the "\\?\" form, which takes up to
    // 32767 characters but no "." or ".." nor forward slashes: the full path
    // is worked out first.
    std::wstring SystemName(const std::string& utf8)
    {
        std::wstring name = WideText(utf8);
        // 240 leaves some room below MAX_PATH. A name that already has the prefix is returned as
        // it is, since adding it twice would spoil it.
        if (name.size() < 240 || name.rfind(L"\\\\?\\", 0) == 0)
            return name;
        // With no buffer the call returns the length needed including the closing null; the second
        // call returns the length without it. Success therefore means got < n, and got >= n means
        // the path has grown between the calls, for instance after a change of current folder.
        const DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
        if (n == 0)
            return name;
        std::wstring full(n, L'\0');
        const DWORD got = GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
        if (got == 0 || got >= n)
            return name;
        full.resize(got);
        // "C:\data\a.bin" becomes "\\?\C:\data\a.bin".
        if (full.size() > 2 && full[1] == L':')
            return L"\\\\?\\" + full;
        // "\\server\share\a.bin" becomes "\\?\UNC\server\share\a.bin": substr(2) drops the two
        // leading backslashes. Device names beginning "\\.\" are kept out of this and returned as
        // given.
        if (full.rfind(L"\\\\", 0) == 0 && full.rfind(L"\\\\.\\", 0) != 0)
            return L"\\\\?\\UNC\\" + full.substr(2);
        return name;
    }

    // Owns one Win32 handle, with INVALID_HANDLE_VALUE as the empty state. Copying is deleted
    // because two owners would close the same handle twice.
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
        // For a valid handle only, as it makes no test of its own. Marking the handle invalid
        // afterwards keeps the destructor from closing it again.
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
        // Asking for access 0 lets attributes and identity be read even while another program has
        // the file open without sharing. FILE_FLAG_BACKUP_SEMANTICS is what allows a directory to
        // be opened. Links are followed, as FILE_FLAG_OPEN_REPARSE_POINT is not given.
        return CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }

    // 0, or the error of the failed call.
    DWORD WriteAll(HANDLE h, const std::uint8_t* data, std::size_t size)
    {
        std::size_t done = 0;
        while (done < size) {
            // WriteFile takes a 32-bit count, so larger data goes in parts of at most 1 GiB: 2.5
            // GiB is written as 1, 1 and 0.5.
            const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
            DWORD n = 0;
            if (!WriteFile(h, data + done, part, &n, nullptr))
                return GetLastError();
            // A call that succeeds but writes nothing would keep this loop going for ever, so it
            // counts as a failure.
            if (n == 0)
                return ERROR_WRITE_FAULT;
            done += n;
        }
        return 0;
    }

    bool StopAsked()
    {
        const FileStopCheck check = stopCheck;
        return check != nullptr && check();
    }

    // Stands for "asked to stop" among the error numbers of ReadSome.
    constexpr DWORD kStopped = 0xFFFFFFFFu;

    // One overlapped read at the offset (ignored by pipes and devices): the
    // bytes that came in n, and 0, kStopped or the error of the read. While
    // nothing comes the stop check is asked every 100 ms; on a stop the read
    // is cancelled and its end waited for, so that no read outlives the
    // buffer.
    DWORD ReadSome(HANDLE h, HANDLE event, std::uint64_t offset, std::uint8_t* data, DWORD size, DWORD& n)
    {
        n = 0;
        OVERLAPPED ov {};
        ov.Offset = static_cast<DWORD>(offset);
        ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
        ov.hEvent = event;
        ResetEvent(event);
        if (ReadFile(h, data, size, &n, &ov))
            return 0;
        DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING)
            return error;
        for (;;) {
            if (StopAsked()) {
                CancelIoEx(h, &ov);
                GetOverlappedResult(h, &ov, &n, TRUE);
                n = 0;
                return kStopped;
            }
            if (WaitForSingleObject(event, 100) == WAIT_OBJECT_0)
                break;
        }
        if (GetOverlappedResult(h, &ov, &n, FALSE))
            return 0;
        error = GetLastError();
        return error;
    }

} // namespace

// ---------------------------------------------------------------------------
// What FileIo.cpp asks of the system.

namespace backend {

    Error LastError()
    {
        return GetLastError();
    }

    void ClearLastError()
    {
        SetLastError(0);
    }

    std::string ErrorText(Error error)
    {
        return WinErrorText(error);
    }

    Error NotUtf8Error()
    {
        return ERROR_NO_UNICODE_TRANSLATION;
    }

    Error NoFolderError()
    {
        return ERROR_PATH_NOT_FOUND;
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

    // QSaveFile keeps the replaced file's attributes itself, and its commit
    // flushes the file to disk (FlushFileBuffers) before the rename.
    Error Fill(QSaveFile& file, const OldFile*, const std::uint8_t* data, std::size_t size)
    {
        // QSaveFile can fail without a system call having failed. Clearing first keeps an older,
        // unrelated error from being reported as the reason.
        ClearLastError();
        const auto n = static_cast<qint64>(size);
        if (file.write(reinterpret_cast<const char*>(data), n) == n && file.flush())
            return 0;
        // 0 means success to the caller, so a failure that left no system error is given a general
        // write fault instead.
        return LastError() != 0 ? LastError() : ERROR_WRITE_FAULT;
    }

    Error MoveOver(const QString& from, const QString& to)
    {
        // MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the disk.
        const bool moved = MoveFileExW(SystemName(from.toStdString()).c_str(),
            SystemName(to.toStdString()).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        return moved ? 0 : GetLastError();
    }

    void SyncFolder(const QString&) { }

} // namespace backend

// ---------------------------------------------------------------------------
// FileIo.h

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
    // Overlapped: a named pipe whose writer sends nothing, or a device that
    // gives nothing, is waited for in slices with the stop check between
    // them, never in one ReadFile that cannot end.
    Handle h(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr));
    if (!h.Valid())
        throw OpenFailure(fileName, WinErrorText(GetLastError()));
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (event.Get() == nullptr) {
        const DWORD error = GetLastError();
        throw OpenFailure(fileName, WinErrorText(error));
    }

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
        const DWORD error
            = ReadSome(h.Get(), event.Get(), have, bytes.data() + have, static_cast<DWORD>(want), n);
        const BOOL ok = error == 0;
        if (error == kStopped)
            throw FileInterrupted(FailureKind::File, "Cannot open file " + fileName, "прервано");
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
        // The block closes this handle before Replace runs, so the function doesn't hold the
        // target open while it is being replaced. A name that can't be opened, such as a new
        // file's, goes straight on to Replace.
        Handle look(OpenToLookAt(target));
        if (look.Valid()) {
            BY_HANDLE_FILE_INFORMATION info {};
            if (GetFileInformationByHandle(look.Get(), &info)
                && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                throw CreateFailure(fileName, "Is a directory");
            if (GetFileType(look.Get()) != FILE_TYPE_DISK) {
                // A device or pipe: written as it is.
                look.Close();
                // OPEN_EXISTING makes this fail if the device has gone since the look, rather than
                // create an ordinary file under its name.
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
    // The last argument is the one ReplaceAtomically fills with followLinks.
    backend::Replace(fileName, nullptr, data, size, true);
}

bool SameFile(const std::string& first, const std::string& second)
{
    const std::wstring a = SystemName(first), b = SystemName(second);
    if (a.empty() || b.empty())
        return false;
    // Both handles stay open until the comparison is done, because a file index may be reused once
    // its file is deleted.
    Handle ha(OpenToLookAt(a)), hb(OpenToLookAt(b));
    BY_HANDLE_FILE_INFORMATION ia {}, ib {};
    if (!ha.Valid() || !hb.Valid() || !GetFileInformationByHandle(ha.Get(), &ia)
        || !GetFileInformationByHandle(hb.Get(), &ib))
        return false;
    // Volume and index identify the file whatever its spelling, so hard links, or a link and its
    // target, compare equal. A file that can't be opened gives false above.
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh
        && ia.nFileIndexLow == ib.nFileIndexLow;
}

// ---------------------------------------------------------------------------
// System.h

std::string LastErrorText()
{
    // Call it straight after the failed call, before anything else can change the thread's last
    // error.
    return WinErrorText(GetLastError());
}

std::optional<std::string> EnvironmentValue(const char* name)
{
    const wchar_t* value = _wgetenv(WideText(name).c_str());
    if (value == nullptr)
        return std::nullopt;
    return Utf8Text(value);
}

UserFolders GetUserFolders()
{
    // An unset and an empty variable are treated alike: both give the current folder.
    const wchar_t* data = _wgetenv(L"LOCALAPPDATA");
    return { {}, data != nullptr && data[0] != L'\0' ? Utf8Text(data) : std::string("."), '\\' };
}

std::string FolderOfPath(const std::string& path)
{
    const fs::path folder = FsPath(path).parent_path();
    // "a.bin" has an empty parent and gives ".", while "C:\x\a.bin" gives "C:\x".
    return folder.empty() ? std::string(".") : Utf8Of(folder);
}

std::string NameOfPath(const std::string& path)
{
    return Utf8Of(FsPath(path).filename());
}

bool HasPathSeparator(const std::string& text)
{
    return text.find_first_of("\\/") != std::string::npos;
}

bool SameDeviceName(const std::string& first, const std::string& second)
{
    // "com3" matches "COM3". The four-iterator form returns false for different lengths, and the
    // casts are needed because tolower is undefined for negative char values.
    return std::equal(first.begin(), first.end(), second.begin(), second.end(),
        [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

std::optional<std::string> CharacterDevice(const std::string&)
{
    return std::nullopt;
}

std::tm LocalTime(std::time_t t)
{
    std::tm local {};
    // Microsoft's localtime_s takes the result first, the reverse of the C11 order.
    localtime_s(&local, &t);
    return local;
}

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit, bool followLinks)
{
    using Kind = FileRefused::Kind;
    const std::wstring name = SystemName(path);
    // These are the attributes of the name itself, not of a link's target, which is what makes the
    // link test below possible.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        // Only a missing file or folder gives nullopt; other failures throw FileRefused with a
        // kind.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        throw FileRefused(Kind::System, 0, WinErrorText(error));
    }
    // Tested before the directory attribute, so a junction is refused as a link and not as a
    // folder.
    if (!followLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        throw FileRefused(Kind::Link, 0, WinErrorText(ERROR_CANT_ACCESS_FILE));
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        throw FileRefused(Kind::NotRegular, 0, "not a regular file");
    Handle h(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid())
        throw FileRefused(Kind::System, 0, WinErrorText(GetLastError()));
    LARGE_INTEGER size {};
    if (GetFileType(h.Get()) != FILE_TYPE_DISK || !GetFileSizeEx(h.Get(), &size))
        throw FileRefused(Kind::NotRegular, 0, "not a regular file");
    // The limit itself is allowed: with a limit of 100, a file of 100 bytes is read and one of 101
    // refused.
    if (static_cast<std::uint64_t>(size.QuadPart) > limit)
        throw FileRefused(
            Kind::TooLarge, static_cast<std::uintmax_t>(size.QuadPart), WinErrorText(ERROR_FILE_TOO_LARGE));
    std::string text;
    char chunk[8192];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h.Get(), chunk, sizeof chunk, &got, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF)
                return text;
            throw FileRefused(Kind::System, 0, WinErrorText(error));
        }
        if (got == 0)
            return text;
        text.append(chunk, got);
        // Catches a file that grew after its size was taken. The size is given as 0 here because
        // the full length isn't known.
        if (text.size() > limit)
            throw FileRefused(Kind::TooLarge, 0, WinErrorText(ERROR_FILE_TOO_LARGE));
    }
}

void ReplaceAtomically(const std::string& path, const std::string& bytes, bool followLinks)
{
    try {
        backend::Replace(
            path, nullptr, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), followLinks);
    } catch (const Failure& failure) {
        throw Failure(FailureKind::File, path + ": " + failure.Reason());
    }
}

FileIdentity IdentifyFile(const std::string& path)
{
    Handle h(OpenToLookAt(SystemName(path)));
    BY_HANDLE_FILE_INFORMATION info {};
    if (!h.Valid() || !GetFileInformationByHandle(h.Get(), &info))
        return {};
    // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. High 1
    // and low 2 give 0x100000002.
    return { true, info.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, 0, 0 };
}

void RestoreOwner(const std::string&, const FileIdentity&) { }

void CheckWritable(const std::string&) { }

void MakePrivateFolders(const std::string& path)
{
    std::error_code error;
    fs::create_directories(FsPath(path), error);
    if (error)
        throw Failure(FailureKind::File, path + ": " + error.message());
}

std::string UntrustedWhy(const std::string&, bool)
{
    return {};
}

// ---------------------------------------------------------------------------
// Folder: by name; Windows has no calls relative to an open folder, and a
// folder entry that is a link (a junction, a symbolic link) is listed as one.

Folder::Folder(std::string path, std::intptr_t handle)
    : path_(std::move(path))
    , handle_(handle)
{
}

// The source keeps its copy of the handle. That does no harm here: Open passes -1 and the
// destructor closes nothing.
Folder::Folder(Folder&& other) noexcept
    : path_(std::move(other.path_))
    , handle_(other.handle_)
{
}

Folder::~Folder() = default;

std::optional<Folder> Folder::Open(const std::string& path)
{
    std::error_code error;
    const fs::file_status status = fs::status(FsPath(path), error);
    if (status.type() == fs::file_type::not_found)
        return std::nullopt;
    if (error)
        throw Failure(FailureKind::File, path + ": " + error.message());
    return Folder(path, -1);
}

std::string Folder::PathOf(const std::string& name) const
{
    return Utf8Of(FsPath(path_) / FsPath(name));
}

std::vector<FolderItem> Folder::List() const
{
    std::error_code error;
    const fs::path folder = FsPath(path_);
    fs::directory_iterator it(folder, error);
    if (error)
        throw Failure(FailureKind::File, path_ + ": " + error.message());
    std::vector<FolderItem> items;
    for (const fs::directory_entry& file : it)
        if (std::optional<FolderItem> item = Look(Utf8Of(file.path().filename()))) // gone meanwhile: left out
            items.push_back(std::move(*item));
    return items;
}

std::optional<FolderItem> Folder::Look(const std::string& name) const
{
    const fs::path path = FsPath(path_) / FsPath(name);
    std::error_code error;
    // symlink_status describes a link itself, so a link comes out as not regular and keeps size 0.
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || status.type() == fs::file_type::not_found)
        return std::nullopt;
    FolderItem item { name, fs::is_symlink(status), fs::is_regular_file(status), 0 };
    if (item.regular)
        item.size = fs::file_size(path, error);
    return item;
}

// A temporary file, created new, then moved to its name without replacing
// anything: a name taken meanwhile means the next one.
std::string Folder::CreateNew(
    const std::string& bytes, const std::function<std::string(int)>& nameFor, NewOwner)
{
    const fs::path folder = FsPath(path_);
    fs::path temporary;
    HANDLE out = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 100 && out == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = folder / FsPath(backend::TemporaryName());
        // CREATE_NEW fails if the name exists, so another file is never opened or cut short. Share
        // mode 0 keeps others from opening the file while it is being written.
        out = CreateFileW(
            temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        error = out == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        // Only a taken name is worth another try; any other error would most likely repeat.
        if (error != 0 && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    if (out == INVALID_HANDLE_VALUE)
        throw SystemFailure(path_, error);
    error = WriteAll(out, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (error == 0 && !FlushFileBuffers(out))
        error = GetLastError();
    // The handle is closed even after a failed write, since the file can be neither moved nor
    // deleted while it is open without sharing. The first error is the one kept.
    if (!CloseHandle(out) && error == 0)
        error = GetLastError();
    std::string name;
    for (int attempt = 0; error == 0; ++attempt) {
        // nameFor is asked with 0, 1, 2 and so on, and an empty answer ends the search. If name 0
        // is taken and name 1 is free, name 1 is returned.
        name = attempt < 10000 ? nameFor(attempt) : std::string();
        if (name.empty())
            break;
        // Without MOVEFILE_REPLACE_EXISTING the move fails on a taken name, so testing and taking
        // the name are one step.
        if (MoveFileExW(temporary.c_str(), (folder / FsPath(name)).c_str(), MOVEFILE_WRITE_THROUGH))
            return name;
        const DWORD moveError = GetLastError();
        if (moveError != ERROR_FILE_EXISTS && moveError != ERROR_ALREADY_EXISTS)
            error = moveError;
    }
    // Reached only when nothing was moved, so the temporary file is still there to delete.
    DeleteFileW(temporary.c_str());
    if (error != 0)
        throw SystemFailure(path_, error);
    // An empty result means that no name was found, as distinct from a system error, which throws.
    return {};
}

void Folder::Sync() { }

void Folder::Remove(const std::string& name)
{
    // The result is ignored: a file already gone, or one that can't be deleted, is not reported to
    // the caller.
    DeleteFileW(SystemName(PathOf(name)).c_str());
}

void Folder::MakePrivate(const std::string&) { }

Folder::Lock::Lock(const Folder& folder)
    : folder_(folder)
{
}

Folder::Lock::~Lock() = default;

} // namespace kelvor
