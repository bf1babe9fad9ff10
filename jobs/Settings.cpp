#include "Settings.h"
#include "FileIo.h"

#include "ByteBuffer.h"
#include "Failure.h"
#include "PortChoices.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelvor {

namespace {

    std::string Trim(const std::string& text)
    {
        const auto first = text.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            return {};
        const auto last = text.find_last_not_of(" \t\r");
        return text.substr(first, last - first + 1);
    }

    std::optional<int> ParseInt(const std::string& text)
    {
        const std::string t = Trim(text);
        if (t.empty())
            return std::nullopt;
        std::size_t i = 0;
        bool negative = false;
        if (t[0] == '-' || t[0] == '+') {
            negative = t[0] == '-';
            i = 1;
        }
        if (i >= t.size())
            return std::nullopt;
        long long value = 0;
        for (; i < t.size(); ++i) {
            if (t[i] < '0' || t[i] > '9')
                return std::nullopt;
            value = value * 10 + (t[i] - '0');
            if (value > 2147483648LL)
                return std::nullopt;
        }
        if (negative)
            value = -value;
        if (value > 2147483647LL)
            return std::nullopt;
        return static_cast<int>(value);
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

    void MakeFolders(const std::string& folder)
    {
        std::string path;
        std::size_t from = 0;
        while (from <= folder.size()) {
            const auto slash = folder.find('/', from);
            const std::string part = folder.substr(0, slash);
            from = slash == std::string::npos ? folder.size() + 1 : slash + 1;
            if (part.empty())
                continue;
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                throw Failure(part + ": " + std::strerror(errno));
            struct stat st { };
            if (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                throw Failure(part + ": " + std::strerror(ENOTDIR));
        }
    }

    // The whole settings file, or nothing when there is none. Never waits:
    // the file is opened without blocking and must be a regular file.
    std::optional<std::string> ReadSettingsFile(const std::string& path)
    {
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                return std::nullopt;
            throw Failure(path + ": " + std::strerror(errno));
        }
        struct stat st { };
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            throw Failure(path + ": not a regular file");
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
                throw Failure(path + ": " + std::strerror(error));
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

    // "[Name]" -> "Name"; anything else -> nothing.
    std::optional<std::string> SectionOf(const std::string& line)
    {
        const std::string t = Trim(line);
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']')
            return t.substr(1, t.size() - 2);
        return std::nullopt;
    }

    bool IsComment(const std::string& line)
    {
        const std::string t = Trim(line);
        return t.empty() || t[0] == ';' || t[0] == '#';
    }

    // "key=value" -> key and raw value (blanks around both dropped).
    bool SplitEntry(const std::string& line, std::string& key, std::string& value)
    {
        const auto eq = line.find('=');
        if (eq == std::string::npos || IsComment(line))
            return false;
        key = Trim(line.substr(0, eq));
        value = Trim(line.substr(eq + 1));
        return !key.empty();
    }
#else
    constexpr const wchar_t* kKey = L"Software\\OMRY\\Utils\\Kelvor";

    std::wstring Wide(const std::string& utf8)
    {
        if (utf8.empty())
            return {};
        const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
        std::wstring wide(std::size_t(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
        return wide;
    }

    std::string Utf8(const std::wstring& wide)
    {
        if (wide.empty())
            return {};
        const int n
            = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
        std::string utf8(std::size_t(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), n, nullptr, nullptr);
        return utf8;
    }

    std::string SystemText(LONG code)
    {
        wchar_t* text = nullptr;
        FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        std::string result = text != nullptr ? Trim(Utf8(text)) : "error " + std::to_string(code);
        if (text != nullptr)
            LocalFree(text);
        return result;
    }

    class Key {
    public:
        Key()
        {
            const LONG rc = RegCreateKeyExW(
                HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
            if (rc != ERROR_SUCCESS)
                throw Failure(SettingsLocation() + ": " + SystemText(rc));
        }
        ~Key() { RegCloseKey(key_); }
        Key(const Key&) = delete;
        Key& operator=(const Key&) = delete;
        HKEY get() const { return key_; }

    private:
        HKEY key_ {};
    };
#endif

} // namespace

std::string IniUnescape(const std::string& raw)
{
    const std::string& text = raw;
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\' && i + 1 < text.size()) {
            const char e = text[++i];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'v':
                out += '\v';
                break;
            case 'x': {
                int value = 0, digits = 0;
                while (i + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
                    const char h = text[++i];
                    value = value * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                    ++digits;
                }
                if (digits > 0 && value < 0x80)
                    out += char(value);
                break;
            }
            default:
                out += e; // \\ \" \; \, and the rest
                break;
            }
        } else {
            out += c;
        }
    }
    // "@@" stands for a leading "@" (a lone "@" starts Qt's typed values).
    if (out.rfind("@@", 0) == 0)
        out.erase(0, 1);
    return out;
}

std::string IniEscape(const std::string& given)
{
    const std::string value = !given.empty() && given[0] == '@' ? "@" + given : given;
    bool plain = !value.empty() && value[0] != ' ' && value.back() != ' ';
    for (const char c : value)
        if (c == '"' || c == '\\' || c == ';' || c == ',' || c == '=' || static_cast<unsigned char>(c) < 0x20)
            plain = false;
    if (plain || value.empty())
        return value;
    std::string out = "\"";
    for (const char c : value) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\x";
                out += hex[(c >> 4) & 0xF];
                out += hex[c & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

#ifndef _WIN32

std::string SettingsLocation()
{
    return EnvOr("XDG_CONFIG_HOME", Home() + "/.config") + "/OMRY/Utils/Kelvor.conf";
}

std::string JournalFolder()
{
    const char* own = std::getenv("KELVOR_JOURNAL");
    if (own != nullptr && own[0] != '\0')
        return own;
    return EnvOr("XDG_DATA_HOME", Home() + "/.local/share") + "/OMRY/Kelvor/journal";
}

SettingsStore SettingsStore::Open(Access access)
{
    SettingsStore store;
    store.path_ = SettingsLocation();
    if (access == Access::ReadWrite)
        MakeFolders(FolderOf(store.path_));
    const std::optional<std::string> text = ReadSettingsFile(store.path_);
    const std::string writable = text ? store.path_ : FolderOf(store.path_);
    if (access == Access::ReadWrite && ::access(writable.c_str(), W_OK) != 0)
        throw Failure(writable + ": " + std::strerror(errno));
    if (text) {
        std::size_t from = 0;
        while (from < text->size()) {
            auto end = text->find('\n', from);
            if (end == std::string::npos)
                end = text->size();
            store.lines_.push_back(text->substr(from, end - from));
            from = end + 1;
        }
    }
    std::string section = "General";
    for (const std::string& line : store.lines_) {
        if (const auto name = SectionOf(line)) {
            section = *name;
            continue;
        }
        std::string key, value;
        if (section == "General" && SplitEntry(line, key, value))
            store.values_[key] = value;
    }
    return store;
}

std::optional<int> SettingsStore::Int(const std::string& key) const
{
    const auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    return ParseInt(IniUnescape(found->second));
}

std::optional<std::string> SettingsStore::Text(const std::string& key) const
{
    const auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    return IniUnescape(found->second);
}

void SettingsStore::Set(const std::string& key, int value)
{
    Set(key, std::to_string(value));
}

void SettingsStore::Set(const std::string& key, const std::string& value)
{
    pending_[key] = IniEscape(value);
    values_[key] = pending_[key];
}

void SettingsStore::Save()
{
    if (pending_.empty())
        return;
    std::vector<std::string> lines = lines_;
    // Where [General] is, or a new one at the top.
    std::size_t begin = lines.size(), end = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = SectionOf(lines[i])) {
            if (begin != lines.size()) {
                end = i;
                break;
            }
            if (*name == "General")
                begin = i + 1;
        }
    }
    if (begin == lines.size() && end == lines.size() && std::none_of(lines.begin(), lines.end(), [](auto& l) {
            return SectionOf(l) == std::optional<std::string>("General");
        })) {
        std::vector<std::string> head { "[General]" };
        if (!lines.empty())
            head.push_back("");
        lines.insert(lines.begin(), head.begin(), head.end());
        begin = end = 1;
    }
    for (const auto& [key, value] : pending_) {
        bool replaced = false;
        for (std::size_t i = begin; i < end; ++i) {
            std::string k, v;
            if (SplitEntry(lines[i], k, v) && k == key) {
                lines[i] = key + "=" + value;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            // After the last entry of [General], before blank lines.
            std::size_t at = end;
            while (at > begin && Trim(lines[at - 1]).empty())
                --at;
            lines.insert(lines.begin() + std::ptrdiff_t(at), key + "=" + value);
            ++end;
        }
    }
    WriteLines(std::move(lines));
    pending_.clear();
}

void SettingsStore::WriteLines(std::vector<std::string> lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || !lines[i].empty())
            text += '\n';
    }
    try {
        SaveFileBytes(path_, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    } catch (const Failure& failure) {
        throw Failure(path_ + ": " + (failure.Reason().empty() ? failure.Message() : failure.Reason()));
    }
    lines_ = std::move(lines);
}

int SettingsStore::MapNewPort(const std::string& device)
{
    if (device.empty() || device[0] != '/' || Trim(device) != device
        || device.find_first_of("\n\r") != std::string::npos)
        throw Failure(device + ": not a device path that [Ports] can hold");
    const int number = FirstFreeComPort(Ports());
    if (number == 0)
        throw Failure(path_ + ": COM17 to COM255 are all mapped");
    std::vector<std::string> lines = lines_;
    // After the last entry of the last [Ports] group, before blank lines.
    std::size_t at = lines.size();
    bool found = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = SectionOf(lines[i])) {
            if (found && *name != kPortsGroup)
                break;
            if (*name == kPortsGroup) {
                found = true;
                at = i + 1;
            }
        } else if (found && !Trim(lines[i]).empty()) {
            at = i + 1;
        }
    }
    const std::string entry = "COM" + std::to_string(number) + "=" + device;
    if (found) {
        lines.insert(lines.begin() + std::ptrdiff_t(at), entry);
    } else {
        if (!lines.empty() && !Trim(lines.back()).empty())
            lines.push_back("");
        lines.push_back(std::string("[") + kPortsGroup + "]");
        lines.push_back(entry);
    }
    WriteLines(std::move(lines));
    return number;
}

ComMap SettingsStore::Ports() const
{
    ComMap ports;
    std::string section = "General";
    for (const std::string& line : lines_) {
        if (const auto name = SectionOf(line)) {
            section = *name;
            continue;
        }
        std::string key, value;
        if (section != kPortsGroup || !SplitEntry(line, key, value))
            continue;
        if (key.size() < 4 || (key.compare(0, 3, "COM") != 0 && key.compare(0, 3, "com") != 0))
            continue;
        const auto number = ParseInt(key.substr(3));
        if (!number || *number < kFirstComPort || key.find_first_not_of("0123456789", 3) != std::string::npos)
            continue;
        ports[*number] = !value.empty() && value[0] == '/' ? value : std::string();
    }
    return ports;
}

#else // _WIN32

std::string SettingsLocation()
{
    return "HKEY_CURRENT_USER\\Software\\OMRY\\Utils\\Kelvor";
}

std::string JournalFolder()
{
    const char* own = std::getenv("KELVOR_JOURNAL");
    if (own != nullptr && own[0] != '\0')
        return own;
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    return (local != nullptr ? Utf8(local) : std::string(".")) + "\\OMRY\\Kelvor\\journal";
}

SettingsStore SettingsStore::Open(Access)
{
    SettingsStore store;
    const Key key;
    for (const char* name : { kBaudRateKey, kCommNKey, kDirKey }) {
        const std::wstring wname = Wide(name);
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(key.get(), wname.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            continue;
        std::vector<BYTE> data(size + sizeof(wchar_t), 0);
        if (RegQueryValueExW(key.get(), wname.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
            continue;
        if (type == REG_DWORD && size == sizeof(DWORD)) {
            DWORD value = 0;
            std::memcpy(&value, data.data(), sizeof value);
            store.values_[name] = std::to_string(static_cast<int>(value));
        } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
            std::wstring text(reinterpret_cast<const wchar_t*>(data.data()));
            store.values_[name] = Utf8(text);
        }
    }
    return store;
}

std::optional<int> SettingsStore::Int(const std::string& key) const
{
    const auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    return ParseInt(found->second);
}

std::optional<std::string> SettingsStore::Text(const std::string& key) const
{
    const auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

void SettingsStore::Set(const std::string& key, int value)
{
    pendingInts_[key] = value;
    pending_.erase(key);
    values_[key] = std::to_string(value);
}

void SettingsStore::Set(const std::string& key, const std::string& value)
{
    pending_[key] = value;
    pendingInts_.erase(key);
    values_[key] = value;
}

void SettingsStore::Save()
{
    if (pending_.empty() && pendingInts_.empty())
        return;
    const Key key;
    for (const auto& [name, value] : pendingInts_) {
        const DWORD data = static_cast<DWORD>(value);
        const LONG rc = RegSetValueExW(
            key.get(), Wide(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
        if (rc != ERROR_SUCCESS)
            throw Failure(SettingsLocation() + ": " + SystemText(rc));
    }
    for (const auto& [name, value] : pending_) {
        const std::wstring text = Wide(value);
        const LONG rc = RegSetValueExW(key.get(), Wide(name).c_str(), 0, REG_SZ,
            reinterpret_cast<const BYTE*>(text.c_str()), DWORD((text.size() + 1) * sizeof(wchar_t)));
        if (rc != ERROR_SUCCESS)
            throw Failure(SettingsLocation() + ": " + SystemText(rc));
    }
    pending_.clear();
    pendingInts_.clear();
}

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
