// The settings kept between runs: the port, the rate and the folder of the
// file dialogs, plus (Linux only) the engineer's mapping of COM numbers to
// devices. No Qt: the window and kelvor-cli read the same store.
//
// Windows: the registry key HKEY_CURRENT_USER\Software\OMRY\Utils\Kelvor,
// BaudRate and CommN as REG_DWORD, Dir as REG_SZ; nothing else is read.
// Elsewhere: the file OMRY/Utils/Kelvor.conf under $XDG_CONFIG_HOME (default
// ~/.config), an INI file: the three values in [General], the mapping in
// [Ports] as COM1=/dev/ttyUSB0 ... Lines the program does not write are kept
// exactly as the engineer wrote them.
#pragma once

#include "Link.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {

inline constexpr const char* kBaudRateKey = "BaudRate";
inline constexpr const char* kCommNKey = "CommN";
inline constexpr const char* kDirKey = "Dir";
inline constexpr const char* kPortsGroup = "Ports";

class SettingsStore {
public:
    enum class Access { ReadWrite, ReadOnly };
    // Opens the per-user store, creating its folder (or key) when missing.
    // Throws Failure with the system's reason when it cannot be read (a file
    // that is not a regular file is never read, so never waited on) or, for
    // ReadWrite, cannot be created or written.
    static SettingsStore Open(Access access = Access::ReadWrite);

    // A stored integer; nothing when absent or not an integer of 32 bits.
    std::optional<int> Int(const std::string& key) const;
    // A stored text (UTF-8); nothing when absent.
    std::optional<std::string> Text(const std::string& key) const;

    void Set(const std::string& key, int value);
    void Set(const std::string& key, const std::string& value);
    // Writes what was set. Throws Failure with the system's reason.
    void Save();

    // The [Ports] mapping, each value taken whole (commas and quotes
    // included, blanks around it dropped). A value that is not an absolute
    // path is kept as an empty entry, so that port fails to open instead of
    // falling back to another device. Empty on Windows.
    ComMap Ports() const;

    // Maps a device to the first COM number from 17 on that [Ports] does not
    // use, as one line "COMn=<device>" added after that group's last entry
    // (the group is added at the end when there is none), written at once;
    // every other line stays as it was. Answers n. Throws Failure when the
    // device is no absolute path of one line, when COM17..COM255 are all used,
    // when the store cannot be written, and on Windows, which maps nothing.
    int MapNewPort(const std::string& device);

private:
    SettingsStore() = default;
    void WriteLines(std::vector<std::string> lines);

    std::string path_;
    std::vector<std::string> lines_; // the file as read (not on Windows)
    std::map<std::string, std::string> values_; // [General]: raw values by key
    std::map<std::string, std::string> pending_; // set since Open: raw values
    std::map<std::string, int> pendingInts_;
};

// Where the store is: the file's path, or the registry key.
std::string SettingsLocation();

// The [Ports] mapping of the store; empty when the store cannot be read.
ComMap StoredPortMap();

// The [Ports] mapping as transfers must take it. known is false while the
// store exists but cannot be used (not a regular file, over the size limit,
// unreadable): the mapping is unknown then, and problem says why. A store
// that does not exist is known and maps nothing. Always known on Windows,
// which maps nothing.
struct StoredPorts {
    ComMap map;
    bool known = true;
    std::string problem;
};
StoredPorts ReadStoredPorts();
// The stored CommN when it is a COM number (1..255); nothing otherwise.
std::optional<int> StoredComPort(const SettingsStore& store);

// The journal's folder: <per-user application data>/OMRY/Kelvor/journal, that
// is $XDG_DATA_HOME (default ~/.local/share) on Linux and %LOCALAPPDATA% on
// Windows. KELVOR_JOURNAL, when set, names another folder.
std::string JournalFolder();

// The value of an INI line as Qt's settings files write it: quoted parts,
// backslash escapes, "@@" for a leading "@". And the way back.
std::string IniUnescape(const std::string& raw);
std::string IniEscape(const std::string& value);

} // namespace kelvor
