// The system under Kelvor's files: what the journal, the settings store, the
// COM map and the unfinished-conversion marker need of it, one implementation
// per system (system_posix.cpp, system_win32.cpp) behind this header. Whole
// files of the engineer's choosing are FileIo.h's; both write through the
// same two calls: CreateNewFile (exclusive) and ReplaceAtomically (atomic).
//
// Names are UTF-8 bytes. Failures are kelvor::Failure "<name>: <the system's
// text>" unless said otherwise.
#pragma once

#include "core/Failure.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {

// The system's text for the last failure of a system call on this thread
// (errno, GetLastError()), in English whatever the locale.
std::string LastErrorText();

// Where this user's things are kept.
struct UserFolders {
    // The folder of settings files ($XDG_CONFIG_HOME or ~/.config); empty on
    // Windows, where settings live in the registry and COM ports need no map.
    std::string settings;
    // The folder of data ($XDG_DATA_HOME or ~/.local/share, %LOCALAPPDATA%).
    std::string data;
    // Between the parts of a path the system writes: '/' or '\\'.
    char separator = '/';
};
UserFolders GetUserFolders();

// The value of an environment variable in UTF-8 (on Windows read as the
// system holds it, in UTF-16, whatever the code page); nothing when it is
// not set.
std::optional<std::string> EnvironmentValue(const char* name);

// The folder of a path ("." for a bare name) and its last part, as this
// system spells paths (Windows takes '\\' and '/').
std::string FolderOfPath(const std::string& path);
std::string NameOfPath(const std::string& path);
// Whether a text holds a separator of this system's paths ('/', and on
// Windows '\\' too): a port named by its device's path does.
bool HasPathSeparator(const std::string& text);

// Two names of one serial device: on POSIX a link and its target are one
// (both resolved as far as they exist), on Windows the names are compared
// without regard to case ("\\.\COM3", "\\.\com3").
bool SameDeviceName(const std::string& first, const std::string& second);
// The name a character device is known by in the kernel (the last part of
// its real path, "" when it cannot be resolved); nothing when the path is no
// character device, and always nothing on Windows, where a COM port is no
// file.
std::optional<std::string> CharacterDevice(const std::string& path);

// The local time of t, as localtime_r gives it.
std::tm LocalTime(std::time_t t);

// A small file of Kelvor's own (settings, COM map, marker) read whole, or
// nothing when there is none. Never waits: opened without blocking, it must
// be a regular file of at most limit bytes. A link is followed only with
// followLinks. Anything else throws FileRefused with the reason's kind.
class FileRefused : public Failure {
public:
    enum class Kind { Link, NotRegular, TooLarge, System };
    FileRefused(Kind kind, std::uintmax_t size, const std::string& systemText)
        : Failure(FailureKind::File, systemText)
        , kind_(kind)
        , size_(size)
    {
    }
    Kind What() const { return kind_; }
    // The file's size, for TooLarge (0 when it grew while read).
    std::uintmax_t Size() const { return size_; }

private:
    Kind kind_;
    std::uintmax_t size_;
};
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit, bool followLinks);

// Who owns what is created: this user, or (when root writes into a folder of
// an engineer, as sudo kelvor-cli does) the folder's owner, as if the
// engineer had written it. Not on Windows: a new file there has the folder's
// inherited security.
enum class NewOwner { Self, FolderOwner };

// The one exclusive create: a new file with the bytes, never replacing
// anything and never written through a link. It is private (0600) from its
// creation, wholly written and synced before it gets its name, and the
// folder is synced after; a program killed meanwhile leaves at most a
// ".kelvor-XXXXXX" file behind. False when the name exists already.
bool CreateNewFile(const std::string& path, const std::string& bytes, NewOwner owner = NewOwner::Self);

// The one atomic replace: the name becomes a new file with the bytes, wholly
// the old or wholly the new content whatever fails (FileIo.h's
// SaveFileBytes tells the details). With followLinks a link's target is
// replaced and the link stays, under SaveFileBytes's link rule; without, a
// link at the name is replaced, never written through.
void ReplaceAtomically(const std::string& path, const std::string& bytes, bool followLinks);

// What a file is, to tell afterwards whether it was replaced or had its
// owner changed; exists false when nothing is there.
struct FileIdentity {
    bool exists = false;
    std::uint64_t device = 0, inode = 0;
    unsigned owner = 0, group = 0;
};
FileIdentity IdentifyFile(const std::string& path);
// Root's write of a file that another program (Qt) replaced gives it back
// its owner and group; nothing for other users and on Windows.
void RestoreOwner(const std::string& path, const FileIdentity& before);
// Whether this user may write the file or folder; Failure "<path>: <reason>"
// when not.
void CheckWritable(const std::string& path);

// Creates the folders of the path that are missing, each 0700 whatever the
// umask; folders that exist are left as they are. Throws Failure
// "<folder>: <reason>" for the first part it cannot make, or that exists and
// is no folder ("Not a directory").
void MakePrivateFolders(const std::string& path);

// Why a file (or, with folder set, a folder) that holds settings or memories
// cannot be trusted, as ssh judges its own files; "" when it can be, and
// when nothing is there. Trusted is a regular file (a folder) owned by this
// user or root, writable by no group and no other user, in a folder that
// only its owner (this user or root) may write or that is sticky, and, when
// the name is a link, a link made by this user or root to such a file. The
// answer names the path and what to change ("chmod 600 <path>"). Always ""
// on Windows: what is created there has the folder's inherited security.
std::string UntrustedWhy(const std::string& path, bool folder = false);

// One name of a folder, as it is: a link is not followed.
struct FolderItem {
    std::string name;
    bool link = false;
    bool regular = false;
    std::uintmax_t size = 0;
};

// A folder opened for calls relative to it, which never follow a link in it
// (a name moved to another folder meanwhile cannot send them elsewhere).
class Folder {
public:
    // The folder; nothing when it does not exist.
    static std::optional<Folder> Open(const std::string& path);
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&&) = delete;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    const std::string& Path() const { return path_; }
    // The full name of an item in it.
    std::string PathOf(const std::string& name) const;

    std::vector<FolderItem> List() const;
    // One name of it; nothing when it is not there.
    std::optional<FolderItem> Look(const std::string& name) const;

    // The exclusive create of CreateNewFile in this folder, under the first
    // of nameFor(0), nameFor(1), ... (up to 10000 of them) that is free:
    // the name it got, "" when none was.
    std::string CreateNew(const std::string& bytes, const std::function<std::string(int)>& nameFor,
        NewOwner owner = NewOwner::Self);

    // The names made in it durable; a file system that cannot sync a folder
    // keeps names as it writes them.
    void Sync();
    // Best effort: an item that cannot go stays.
    void Remove(const std::string& name);
    // A regular file of this user that others may read becomes private;
    // opened without following a link and without waiting.
    void MakePrivate(const std::string& name);

    // Holds the folder's lock while it lives, so that two programs never
    // number one entry alike. A lock that stays held (another user's
    // program) is waited for a short while only: the exclusive names keep
    // every entry safe without it. Nothing on Windows, where one program
    // runs at a time per user.
    class Lock {
    public:
        explicit Lock(const Folder& folder);
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        ~Lock();

    private:
        const Folder& folder_;
        bool held_ = false;
    };

private:
    Folder(std::string path, std::intptr_t handle);
    std::string path_;
    std::intptr_t handle_; // the open folder on POSIX; unused on Windows
};

} // namespace kelvor
