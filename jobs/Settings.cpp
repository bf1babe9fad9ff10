#include "jobs/Settings.h"

#include "core/Failure.h"
#include "core/Numbers.h"
#include "core/ShownText.h"
#include "core/System.h"
#include "jobs/PortChoices.h"

#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kelvor {

namespace {

    // Where the system keeps no settings folder (Windows) the settings live
    // in the registry, and COM ports are opened by number with no map.
    bool InRegistry()
    {
        return GetUserFolders().settings.empty();
    }

    std::unique_ptr<QSettings> OpenQSettings()
    {
        return std::make_unique<QSettings>(QString::fromStdString(SettingsLocation()),
            InRegistry() ? QSettings::NativeFormat : QSettings::IniFormat);
    }

    QString Key(const std::string& key)
    {
        return QString::fromStdString(key);
    }

    std::string Trim(const std::string& text)
    {
        const auto first = text.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            return {};
        const auto last = text.find_last_not_of(" \t\r");
        return text.substr(first, last - first + 1);
    }

    // The whole file, or nothing when there is none. Never waits: the file is
    // opened without blocking and must be a regular file of at most 1 MiB.
    std::optional<std::string> ReadOwnFile(const std::string& path)
    {
        std::optional<std::string> text;
        try {
            text = ReadSmallFile(path, 1 << 20, true);
        } catch (const FileRefused& refused) {
            switch (refused.What()) {
            case FileRefused::Kind::NotRegular:
                throw Failure(path + ": not a regular file");
            case FileRefused::Kind::TooLarge:
                throw Failure(path + ": too large for a settings file");
            default:
                throw Failure(path + ": " + refused.Message());
            }
        }
        // A file that another user may have changed is no setting of this
        // user's: it could send a write to a device of their choice. A link
        // to nothing fails as closed as an untrusted file: the map it stood
        // for is not there, and no COM number may fall back to its default.
        if (const std::string why = UntrustedWhy(path); !why.empty())
            throw UntrustedSettings(why);
        return text;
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
                throw bad(ComName(*port) + " is mapped twice");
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

    // Writes what was set; false when the file was not replaced. Qt keeps
    // only the first error it meets, so one in reading a hand-written file
    // would hide one in writing; but each write of Qt replaces the file by
    // a new one, so a file that is still the same was not written. Root's
    // write gives the file back its owner.
    bool Sync(QSettings& settings)
    {
        if (InRegistry()) {
            settings.sync();
            return settings.status() != QSettings::AccessError;
        }
        const std::string path = SettingsLocation();
        const FileIdentity before = IdentifyFile(path);
        settings.sync();
        RestoreOwner(path, before);
        const FileIdentity after = IdentifyFile(path);
        return settings.status() != QSettings::AccessError && after.exists
            && (!before.exists || after.inode != before.inode || after.device != before.device);
    }

    void Say(const std::string& text)
    {
        std::fputs(("Kelvor: " + text + "\n").c_str(), stderr);
    }

} // namespace

SettingsStore::SettingsStore() = default;
SettingsStore::SettingsStore(SettingsStore&&) noexcept = default;
SettingsStore& SettingsStore::operator=(SettingsStore&&) noexcept = default;
SettingsStore::~SettingsStore() = default;

std::string SettingsLocation()
{
    if (InRegistry())
        return "HKEY_CURRENT_USER\\Software\\OMRY\\Utils\\Kelvor";
    return GetUserFolders().settings + "/OMRY/Utils/Kelvor.conf";
}

std::string PortsLocation()
{
    if (InRegistry())
        return {};
    return GetUserFolders().settings + "/OMRY/Utils/Kelvor-ports.conf";
}

SettingsStore SettingsStore::Open(Access access)
{
    SettingsStore store;
    if (!InRegistry()) {
        // Checked before Qt reads it: Qt would wait on a FIFO and take any size.
        const std::string path = SettingsLocation();
        if (access == Access::ReadWrite)
            MakePrivateFolders(FolderOfPath(path));
        const std::optional<std::string> text = ReadOwnFile(path);
        if (access == Access::ReadWrite)
            CheckWritable(text ? path : FolderOfPath(path));
        if (text)
            store.portsGroup_ = PortsGroupOf(*text);
    }
    store.settings_ = OpenQSettings();
    if (access == Access::ReadWrite && !store.settings_->isWritable())
        throw Failure(SettingsLocation() + ": cannot be written");
    if (access == Access::ReadWrite && store.portsGroup_)
        store.MovePortsGroup();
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
    // A new file is private from the start: Qt keeps the mode of the file it
    // replaces. Where root writes it for an engineer, it is theirs.
    if (!InRegistry())
        CreateNewFile(where, {}, NewOwner::FolderOwner);
    if (!Sync(*settings_))
        throw Failure(where + ": cannot be written");
    changed_ = false;
}

// Only a settings file holds a [Ports] group: in the registry there is none.
void SettingsStore::MovePortsGroup()
{
    const std::string ports = PortsLocation(), settings = SettingsLocation();
    try {
        if (!CreateNewFile(ports, *portsGroup_, NewOwner::FolderOwner))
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
            ReplaceAtomically(settings, WithoutPortsGroup(*text), true);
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
    if (PortsLocation().empty())
        return {}; // Windows opens \\.\COMn as chosen: no mapping of any kind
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
    const std::string path = PortsLocation();
    if (path.empty())
        throw Failure(device + ": Windows opens every COM port by its number; nothing is mapped");
    if (device.empty() || device[0] != '/' || Trim(device) != device
        || device.find_first_of("\n\r") != std::string::npos)
        throw Failure(device + ": not a device path that the COM map can hold");
    // The map is replaced whole, never appended to: a line is in it wholly
    // or not at all. A map created meanwhile by another program is read
    // again.
    for (int attempt = 0;; ++attempt) {
        const std::optional<std::string> text = ReadOwnFile(path);
        if (!text && portsGroup_)
            throw Failure(path + ": the COM map is still in the [Ports] group of " + SettingsLocation()
                + " and could not be moved");
        const int number = FirstFreeComPort(text ? ParsePorts(*text, path) : ComMap());
        if (number == 0)
            throw Failure(path + ": COM17 to COM255 are all mapped");
        const std::string line = std::string(text && !text->empty() && text->back() != '\n' ? "\n" : "")
            + ComName(number) + "=" + device + "\n";
        if (text) {
            ReplaceAtomically(path, *text + line, true);
            return number;
        }
        if (CreateNewFile(path, line, NewOwner::FolderOwner))
            return number;
        if (attempt == 2)
            throw Failure(path + ": created and removed by another program meanwhile");
    }
}

StoredPorts ReadStoredPorts()
{
    StoredPorts ports;
    try {
        ports.map = SettingsStore::Open(SettingsStore::Access::ReadOnly).Ports();
    } catch (const Failure& failure) {
        ports.known = false;
        ports.problem
            = failure.Reason().empty() ? failure.Message() : failure.Message() + ": " + failure.Reason();
    }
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
