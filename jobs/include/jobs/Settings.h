// The settings kept between runs: the port, the rate and the folder of the
// file dialogs, through QSettings; plus (Linux only) the engineer's mapping of
// COM numbers to devices, in a small file of its own.
//
// Windows: the registry key HKEY_CURRENT_USER\Software\OMRY\Utils\Kelvor,
// BaudRate and CommN as REG_DWORD, Dir as REG_SZ; nothing else is read.
// Elsewhere: the INI file OMRY/Utils/Kelvor.conf under $XDG_CONFIG_HOME
// (default ~/.config), the three values in [General]; and beside it
// Kelvor-ports.conf, one "COM1=/dev/ttyUSB0" a line. Kelvor only ever adds a
// line at the end of that file: every line the engineer wrote stays as it is.
#pragma once

#include "link/Link.h"

#include "core/Failure.h"

#include <memory>
#include <optional>
#include <string>

class QSettings;

namespace kelvor {

inline constexpr const char* kBaudRateKey = "BaudRate";
inline constexpr const char* kCommNKey = "CommN";
inline constexpr const char* kDirKey = "Dir";

// A settings file of this user's that others may have changed (its modes,
// its owner, a folder or link on its way): refused, whatever it holds. The
// message says why and how to mend it.
class UntrustedSettings : public Failure {
public:
    using Failure::Failure;
};

class SettingsStore {
public:
    enum class Access { ReadWrite, ReadOnly };
    // Opens the per-user store, creating its folder when missing. Throws
    // Failure with the system's reason when it cannot be read (a file that is
    // not a regular file is never read, so never waited on) or, for
    // ReadWrite, cannot be written. ReadWrite also moves a [Ports] group left
    // in the settings file by an older Kelvor into the port map's file, once.
    static SettingsStore Open(Access access = Access::ReadWrite);
    SettingsStore(SettingsStore&&) noexcept;
    SettingsStore& operator=(SettingsStore&&) noexcept;
    ~SettingsStore();

    // A stored integer; nothing when absent or not an integer of 32 bits.
    std::optional<int> Int(const std::string& key) const;
    // A stored text (UTF-8); nothing when absent.
    std::optional<std::string> Text(const std::string& key) const;

    void Set(const std::string& key, int value);
    void Set(const std::string& key, const std::string& value);
    // Writes what was set. Throws Failure with the place and why.
    void Save();

    // The COM map, each value taken whole (commas and quotes included, blanks
    // around it dropped). A value that is not an absolute path is kept as an
    // empty entry, so that port fails to open instead of falling back to
    // another device. Empty on Windows. Throws Failure when the map's file
    // exists but cannot be used.
    ComMap Ports() const;

    // Maps a device to the first COM number from 17 on that the map does not
    // use, as one line "COMn=<device>" added at the end of the map's file
    // (created, private, when there is none). Answers n. Throws Failure when
    // the device is no absolute path of one line, when COM17..COM255 are all
    // used, when the file cannot be written, and on Windows, which maps
    // nothing.
    int MapNewPort(const std::string& device);

private:
    SettingsStore();

    void MovePortsGroup();

    std::unique_ptr<QSettings> settings_;
    bool changed_ = false; // something was set since Open or the last Save
    std::optional<std::string> portsGroup_; // the lines of a [Ports] group still in the settings file
};

// Where the store is: the file's path, or the registry key.
std::string SettingsLocation();
// The file of the COM map (Linux): Kelvor-ports.conf beside the settings file.
std::string PortsLocation();

// The COM map of the store; empty when it cannot be read.
ComMap StoredPortMap();

// The COM map as transfers must take it. known is false while the settings
// file or the map's file exists but cannot be used (not a regular file, over
// the size limit, unreadable): the mapping is unknown then, and problem says
// why. Files that do not exist are known and map nothing. Always known on
// Windows, which maps nothing.
struct StoredPorts {
    ComMap map;
    bool known = true;
    std::string problem;
};
StoredPorts ReadStoredPorts();
// The stored CommN when it is a COM number (1..255); nothing otherwise.
std::optional<int> StoredComPort(const SettingsStore& store);

} // namespace kelvor
