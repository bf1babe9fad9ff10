#include "jobs/Settings.h"

#include "core/Failure.h"
#include "core/FileIo.h"
#include "core/Numbers.h"
#include "jobs/PortChoices.h"

#include <QSaveFile>
#include <QSettings>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelvor {

namespace {

    std::unique_ptr<QSettings> OpenQSettings()
    {
#ifdef _WIN32
        return std::make_unique<QSettings>(
            QString::fromStdString(SettingsLocation()), QSettings::NativeFormat);
#else
        return std::make_unique<QSettings>(QString::fromStdString(SettingsLocation()), QSettings::IniFormat);
#endif
    }

    QString Key(const std::string& key)
    {
        return QString::fromStdString(key);
    }

#ifndef _WIN32
    std::string EnvOr(const char* name, const std::string& otherwise)
    {
        const char* value = std::getenv(name);
        return value != nullptr && value[0] == '/' ? std::string(value) : otherwise;
    }

    std::string Home()
    {
        const char* home = std::getenv("HOME");
        return home != nullptr ? home : "";
    }

    std::string FolderOf(const std::string& path)
    {
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    }

    std::string Trim(const std::string& text)
    {
        const auto first = text.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            return {};
        const auto last = text.find_last_not_of(" \t\r");
        return text.substr(first, last - first + 1);
    }

    Failure SystemFailure(const std::string& path, int error)
    {
        return Failure(path + ": " + std::strerror(error));
    }

    // The whole file, or nothing when there is none. Never waits: the file is
    // opened without blocking and must be a regular file of at most 1 MiB.
    std::optional<std::string> ReadOwnFile(const std::string& path)
    {
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                return std::nullopt;
            throw SystemFailure(path, errno);
        }
        struct stat st { };
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            throw Failure(path + ": not a regular file");
        }
        // A file that another user may have changed is no setting of this
        // user's: it could send a write to a device of their choice.
        if (const std::string why = UntrustedWhy(path); !why.empty()) {
            close(fd);
            throw Failure(why);
        }
        constexpr std::size_t kLimit = 1 << 20;
        std::string text;
        char chunk[8192];
        for (;;) {
            const ssize_t got = read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                const int error = errno;
                close(fd);
                throw SystemFailure(path, error);
            }
            if (got == 0)
                break;
            text.append(chunk, std::size_t(got));
            if (text.size() > kLimit) {
                close(fd);
                throw Failure(path + ": too large for a settings file");
            }
        }
        close(fd);
        return text;
    }

    // Root writing into an engineer's folder gives what it creates to the
    // folder's owner, as if the engineer had written it.
    void GiveToFolderOwner(int fd, const std::string& path)
    {
        struct stat folder { };
        if (geteuid() == 0 && stat(FolderOf(path).c_str(), &folder) == 0 && folder.st_uid != 0
            && fchown(fd, folder.st_uid, folder.st_gid) != 0)
            throw SystemFailure(path, errno);
    }

    void WriteAll(int fd, const std::string& path, const std::string& text)
    {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t put = write(fd, text.data() + done, text.size() - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                throw SystemFailure(path, errno);
            done += std::size_t(put);
        }
        if (fsync(fd) != 0)
            throw SystemFailure(path, errno);
    }

    // Creates the file with the text, private, whole or not at all; false when
    // it exists already.
    bool CreateExclusively(const std::string& path, const std::string& text)
    {
        const std::string temp = path + ".new-" + std::to_string(getpid());
        ::unlink(temp.c_str()); // left by a run of this process id that was killed
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            throw SystemFailure(temp, errno);
        try {
            GiveToFolderOwner(fd, temp);
            WriteAll(fd, temp, text);
        } catch (const Failure&) {
            close(fd);
            ::unlink(temp.c_str());
            throw;
        }
        close(fd);
        const int linked = ::link(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
        ::unlink(temp.c_str());
        if (linked == EEXIST)
            return false;
        if (linked != 0)
            throw SystemFailure(path, linked);
        return true;
    }

    // The lines of every [Ports] group of an INI text, as written; nothing
    // when it has none.
    std::optional<std::string> PortsGroupOf(const std::string& text)
    {
        std::vector<std::string> lines;
        bool found = false, inside = false;
        std::size_t from = 0;
        while (from < text.size()) {
            auto end = text.find('\n', from);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(from, end - from);
            from = end + 1;
            const std::string t = Trim(line);
            if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
                inside = t == "[Ports]";
                found = found || inside;
            } else if (inside) {
                lines.push_back(line);
            }
        }
        if (!found)
            return std::nullopt;
        while (!lines.empty() && Trim(lines.back()).empty())
            lines.pop_back();
        std::string group;
        for (const std::string& line : lines)
            group += line + "\n";
        return group;
    }

    bool HasControlByte(const std::string& text)
    {
        return std::any_of(text.begin(), text.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F;
        });
    }

    // The COM map's lines, from the file named where: each is blank, a
    // comment (; or #) or "COMn=<absolute path>" with n from 1 to 255 (blanks
    // around the key and the value, leading zeros in n allowed). Any other
    // line, a COM number given twice, or a control byte in a value makes the
    // whole map unusable: Failure naming the file, the line and why.
    ComMap ParsePorts(const std::string& text, const std::string& where)
    {
        ComMap ports;
        std::size_t from = 0;
        int number = 0;
        while (from < text.size()) {
            auto end = text.find('\n', from);
            if (end == std::string::npos)
                end = text.size();
            const std::string raw = text.substr(from, end - from);
            from = end + 1;
            ++number;
            const auto bad = [&](const std::string& why) {
                return Failure(where + ": line " + std::to_string(number) + " (" + ShownOnTerminal(raw)
                    + "): " + why + "; every line must be blank, a comment (; or #) or COMn=/absolute/path");
            };
            const std::string line = Trim(raw);
            if (line.empty() || line[0] == ';' || line[0] == '#')
                continue;
            const auto eq = line.find('=');
            if (eq == std::string::npos)
                throw bad("no COMn= in it");
            const std::string key = Trim(line.substr(0, eq));
            const std::string value = Trim(line.substr(eq + 1));
            if (key.compare(0, 3, "COM") != 0 && key.compare(0, 3, "com") != 0)
                throw bad("not a COM port");
            const auto port = WholeNumber(std::string_view(key).substr(3), kFirstComPort, kMaxComPort);
            if (!port)
                throw bad("not a COM port from COM1 to COM255");
            if (HasControlByte(value))
                throw bad("a control byte in the device path");
            if (value.empty() || value[0] != '/')
                throw bad("the device is not an absolute path");
            if (!ports.emplace(int(*port), value).second)
                throw bad("COM" + std::to_string(*port) + " is mapped twice");
        }
        return ports;
    }

    // The INI text with every [Ports] group taken out, each other line kept.
    std::string WithoutPortsGroup(const std::string& text)
    {
        std::string kept;
        bool inside = false;
        std::size_t from = 0;
        while (from < text.size()) {
            auto end = text.find('\n', from);
            end = end == std::string::npos ? text.size() : end + 1;
            const std::string line = text.substr(from, end - from);
            from = end;
            const std::string t = Trim(line.back() == '\n' ? line.substr(0, line.size() - 1) : line);
            if (t.size() >= 2 && t.front() == '[' && t.back() == ']')
                inside = t == "[Ports]";
            if (!inside)
                kept += line;
        }
        return kept;
    }

    // Replaces a file atomically, keeping its mode.
    void ReplaceFile(const std::string& path, const std::string& text)
    {
        QSaveFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::WriteOnly)
            || file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
            throw Failure(path + ": " + file.errorString().toStdString());
    }

    // Writes a file through write(), keeping its owner when root writes it.
    template <typename Write> void KeepingOwner(const std::string& path, Write write)
    {
        struct stat before { };
        const bool had = stat(path.c_str(), &before) == 0;
        write();
        struct stat after { };
        if (had && geteuid() == 0 && stat(path.c_str(), &after) == 0
            && (after.st_uid != before.st_uid || after.st_gid != before.st_gid)
            && chown(path.c_str(), before.st_uid, before.st_gid) != 0)
            throw SystemFailure(path, errno);
    }

    // Writes what was set; false when the file was not replaced. Qt keeps
    // only the first error it meets, so one in reading a hand-written file
    // would hide one in writing; but each write of Qt replaces the file by
    // a new one, so a file that is still the same was not written.
    bool Sync(QSettings& settings)
    {
        const std::string path = SettingsLocation();
        struct stat before { };
        const bool had = stat(path.c_str(), &before) == 0;
        KeepingOwner(path, [&] { settings.sync(); });
        struct stat after { };
        return settings.status() != QSettings::AccessError && stat(path.c_str(), &after) == 0
            && (!had || after.st_ino != before.st_ino || after.st_dev != before.st_dev);
    }

    void Say(const std::string& text)
    {
        std::fputs(("Kelvor: " + text + "\n").c_str(), stderr);
    }
#else
    bool Sync(QSettings& settings)
    {
        settings.sync();
        return settings.status() != QSettings::AccessError;
    }
#endif

} // namespace

std::string ShownOnTerminal(const std::string& text)
{
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            shown += hex;
        } else {
            shown += c;
        }
    }
    return shown;
}

SettingsStore::SettingsStore() = default;
SettingsStore::SettingsStore(SettingsStore&&) noexcept = default;
SettingsStore& SettingsStore::operator=(SettingsStore&&) noexcept = default;
SettingsStore::~SettingsStore() = default;

#ifndef _WIN32

std::string SettingsLocation()
{
    return EnvOr("XDG_CONFIG_HOME", Home() + "/.config") + "/OMRY/Utils/Kelvor.conf";
}

std::string PortsLocation()
{
    return EnvOr("XDG_CONFIG_HOME", Home() + "/.config") + "/OMRY/Utils/Kelvor-ports.conf";
}

std::string JournalFolder()
{
    const char* own = std::getenv("KELVOR_JOURNAL");
    if (own != nullptr && own[0] != '\0')
        return own;
    return EnvOr("XDG_DATA_HOME", Home() + "/.local/share") + "/OMRY/Kelvor/journal";
}

#else

std::string SettingsLocation()
{
    return "HKEY_CURRENT_USER\\Software\\OMRY\\Utils\\Kelvor";
}

std::string PortsLocation()
{
    return {};
}

std::string JournalFolder()
{
    const char* own = std::getenv("KELVOR_JOURNAL");
    if (own != nullptr && own[0] != '\0')
        return own;
    return qEnvironmentVariable("LOCALAPPDATA", QStringLiteral(".")).toStdString()
        + "\\OMRY\\Kelvor\\journal";
}

#endif

SettingsStore SettingsStore::Open(Access access)
{
    SettingsStore store;
#ifndef _WIN32
    // Checked before Qt reads it: Qt would wait on a FIFO and take any size.
    const std::string path = SettingsLocation();
    if (access == Access::ReadWrite)
        MakePrivateFolders(FolderOf(path));
    const std::optional<std::string> text = ReadOwnFile(path);
    const std::string writable = text ? path : FolderOf(path);
    if (access == Access::ReadWrite && ::access(writable.c_str(), W_OK) != 0)
        throw SystemFailure(writable, errno);
    if (text)
        store.portsGroup_ = PortsGroupOf(*text);
#endif
    store.settings_ = OpenQSettings();
    if (access == Access::ReadWrite && !store.settings_->isWritable())
        throw Failure(SettingsLocation() + ": cannot be written");
#ifndef _WIN32
    if (access == Access::ReadWrite && store.portsGroup_)
        store.MovePortsGroup();
#endif
    return store;
}

std::optional<int> SettingsStore::Int(const std::string& key) const
{
    const QVariant value = settings_->value(Key(key));
    bool ok = false;
    const int number = value.toString().trimmed().toInt(&ok);
    return value.isValid() && ok ? std::optional<int>(number) : std::nullopt;
}

std::optional<std::string> SettingsStore::Text(const std::string& key) const
{
    if (!settings_->contains(Key(key)))
        return std::nullopt;
    return settings_->value(Key(key)).toString().toStdString();
}

void SettingsStore::Set(const std::string& key, int value)
{
    settings_->setValue(Key(key), value); // an integer: REG_DWORD in the registry
    changed_ = true;
}

void SettingsStore::Set(const std::string& key, const std::string& value)
{
    settings_->setValue(Key(key), QString::fromStdString(value));
    changed_ = true;
}

void SettingsStore::Save()
{
    if (!changed_)
        return;
    const std::string where = SettingsLocation();
#ifndef _WIN32
    // A new file is private from the start: Qt keeps the mode of the file it replaces.
    const int fd = open(where.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST)
        throw SystemFailure(where, errno);
    if (fd >= 0) {
        try {
            GiveToFolderOwner(fd, where);
        } catch (const Failure&) {
            close(fd);
            throw;
        }
        close(fd);
    }
#endif
    if (!Sync(*settings_))
        throw Failure(where + ": cannot be written");
    changed_ = false;
}

#ifndef _WIN32

void SettingsStore::MovePortsGroup()
{
    const std::string ports = PortsLocation(), settings = SettingsLocation();
    try {
        if (!CreateExclusively(ports, *portsGroup_))
            return; // the map's file is the map; the group is no longer read
    } catch (const Failure& failure) {
        Say("the COM map could not be moved out of the [Ports] group of " + settings + " ("
            + failure.Message() + "); it is read there until it can be");
        return;
    }
    portsGroup_.reset();
    try {
        // Qt would rewrite every other line too: only the group's lines go.
        const std::optional<std::string> text = ReadOwnFile(settings);
        if (text)
            KeepingOwner(settings, [&] { ReplaceFile(settings, WithoutPortsGroup(*text)); });
        settings_ = OpenQSettings();
        Say("the COM map moved from the [Ports] group of " + settings + " to " + ports);
    } catch (const Failure& failure) {
        Say("the COM map was copied from the [Ports] group of " + settings + " to " + ports
            + "; the group could not be taken out of the settings (" + failure.Message()
            + ") and is no longer read");
    }
}

ComMap SettingsStore::Ports() const
{
    if (const std::optional<std::string> text = ReadOwnFile(PortsLocation())) {
        static bool groupSaid = false;
        if (portsGroup_ && !groupSaid) {
            groupSaid = true;
            Say("the [Ports] group of " + SettingsLocation() + " is not read: the COM map is "
                + PortsLocation() + "; take the group out of the settings");
        }
        return ParsePorts(*text, PortsLocation());
    }
    return portsGroup_ ? ParsePorts(*portsGroup_, SettingsLocation() + " [Ports]") : ComMap();
}

int SettingsStore::MapNewPort(const std::string& device)
{
    if (device.empty() || device[0] != '/' || Trim(device) != device
        || device.find_first_of("\n\r") != std::string::npos)
        throw Failure(device + ": not a device path that the COM map can hold");
    const std::string path = PortsLocation();
    const std::optional<std::string> text = ReadOwnFile(path);
    if (!text && portsGroup_)
        throw Failure(path + ": the COM map is still in the [Ports] group of " + SettingsLocation()
            + " and could not be moved");
    const int number = FirstFreeComPort(text ? ParsePorts(*text, path) : ComMap());
    if (number == 0)
        throw Failure(path + ": COM17 to COM255 are all mapped");
    const std::string line = std::string(text && !text->empty() && text->back() != '\n' ? "\n" : "") + "COM"
        + std::to_string(number) + "=" + device + "\n";
    const int fd
        = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        throw SystemFailure(path, errno);
    try {
        struct stat st { };
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            throw Failure(path + ": not a regular file");
        if (!text)
            GiveToFolderOwner(fd, path);
        WriteAll(fd, path, line);
    } catch (const Failure&) {
        close(fd);
        throw;
    }
    close(fd);
    return number;
}

#else

void SettingsStore::MovePortsGroup() { }

ComMap SettingsStore::Ports() const
{
    return {}; // Windows opens \\.\COMn as chosen: no mapping of any kind
}

int SettingsStore::MapNewPort(const std::string& device)
{
    throw Failure(device + ": Windows opens every COM port by its number; nothing is mapped");
}

#endif

StoredPorts ReadStoredPorts()
{
    StoredPorts ports;
#ifndef _WIN32
    try {
        ports.map = SettingsStore::Open(SettingsStore::Access::ReadOnly).Ports();
    } catch (const Failure& failure) {
        ports.known = false;
        ports.problem
            = failure.Reason().empty() ? failure.Message() : failure.Message() + ": " + failure.Reason();
    }
#endif
    return ports;
}

std::optional<int> StoredComPort(const SettingsStore& store)
{
    const auto number = store.Int(kCommNKey);
    if (number && *number >= kFirstComPort && *number <= kMaxComPort)
        return number;
    return std::nullopt;
}

ComMap StoredPortMap()
{
    try {
        return SettingsStore::Open(SettingsStore::Access::ReadOnly).Ports();
    } catch (const Failure&) {
        return {};
    }
}

} // namespace kelvor
