#include "link/SerialDevices.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h, which it needs
#include <setupapi.h>

#include "core/Numbers.h"
#include "core/WinText.h"
#else
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelvor {

namespace {

    namespace fs = std::filesystem;

#ifndef _WIN32
    // The first line of a sysfs attribute, without surrounding blanks; "" when absent.
    std::string Attribute(const fs::path& file)
    {
        std::ifstream in(file);
        std::string line;
        if (!in || !std::getline(in, line))
            return {};
        const auto first = line.find_first_not_of(" \t\r\n");
        const auto last = line.find_last_not_of(" \t\r\n");
        return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
    }

    bool IsVirtualConsole(const std::string& name)
    {
        if (name == "tty" || name == "console" || name == "ptmx")
            return true;
        return name.size() > 3 && name.compare(0, 3, "tty") == 0
            && std::all_of(name.begin() + 3, name.end(), [](unsigned char c) { return std::isdigit(c); });
    }

    // ttyS2 before ttyS10: the name's text, then its trailing number.
    bool NaturalLess(const std::string& a, const std::string& b)
    {
        const auto split = [](const std::string& s) {
            std::size_t cut = s.size();
            while (cut > 0 && std::isdigit(static_cast<unsigned char>(s[cut - 1])))
                --cut;
            const std::string digits = s.substr(cut);
            return std::pair(s.substr(0, cut), digits.empty() ? -1L : std::stol(digits.substr(0, 9)));
        };
        return split(a) < split(b);
    }

    // The driver of the device or of the nearest parent that has one. The
    // serial core's own "port" and "ctrl" devices (bus serial-base, kernels
    // from 6.5 on) stand between a UART and its real driver: skipped.
    std::string DriverOf(fs::path device, const fs::path& top)
    {
        std::error_code error;
        for (int level = 0; level < 5 && !device.empty() && device != top; ++level) {
            const fs::path link = fs::read_symlink(device / "driver", error);
            if (!error && link.parent_path().parent_path().filename() != "serial-base")
                return link.filename().string();
            device = device.parent_path();
        }
        return {};
    }

    // The USB device above an interface or a usb-serial port: the nearest
    // parent with idVendor and idProduct.
    void ReadUsb(fs::path device, const fs::path& top, SerialDevice& out)
    {
        std::error_code error;
        for (int level = 0; level < 5 && !device.empty() && device != top; ++level) {
            if (fs::exists(device / "idVendor", error) && fs::exists(device / "idProduct", error)) {
                out.usbVendor = Attribute(device / "idVendor");
                out.usbProduct = Attribute(device / "idProduct");
                out.manufacturer = Attribute(device / "manufacturer");
                out.product = Attribute(device / "product");
                out.serialNumber = Attribute(device / "serial");
                return;
            }
            device = device.parent_path();
        }
    }

    std::string GroupName(gid_t gid)
    {
        std::vector<char> buffer(16384);
        group entry {};
        group* found = nullptr;
        if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
            return found->gr_name;
        return std::to_string(gid);
    }

    std::string UserName(uid_t uid)
    {
        std::vector<char> buffer(16384);
        passwd entry {};
        passwd* found = nullptr;
        if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
            return found->pw_name;
        return std::to_string(uid);
    }

    // Whether this process holds the group now.
    bool ProcessInGroup(gid_t gid)
    {
        if (::getegid() == gid)
            return true;
        const int n = ::getgroups(0, nullptr);
        if (n <= 0)
            return false;
        std::vector<gid_t> groups(static_cast<std::size_t>(n));
        const int got = ::getgroups(n, groups.data());
        return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
    }

    // Whether the user database puts this process's user into the group (it
    // reaches the process only with the next login).
    bool UserInGroup(gid_t gid)
    {
        std::vector<char> buffer(16384);
        passwd entry {};
        passwd* user = nullptr;
        if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &user) != 0 || user == nullptr)
            return false;
        if (user->pw_gid == gid)
            return true;
        int n = 64;
        std::vector<gid_t> groups(static_cast<std::size_t>(n));
        if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &n) < 0) {
            groups.resize(static_cast<std::size_t>(n));
            if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &n) < 0)
                return false;
        }
        return std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
    }
#endif

} // namespace

#ifdef _WIN32

namespace {

    // "COM23" -> 23; 0 for any other name.
    int ComNumberOfName(const std::wstring& name)
    {
        if (name.size() < 4 || name.size() > 6 || _wcsnicmp(name.c_str(), L"COM", 3) != 0)
            return 0;
        return static_cast<int>(WholeNumber(Utf8Text(std::wstring_view(name).substr(3)), 1, 255).value_or(0));
    }

    // The class of ports (COM & LPT), {4d36e978-e325-11ce-bfc1-08002be10318}.
    const GUID kPortsClass
        = { 0x4d36e978, 0xe325, 0x11ce, { 0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18 } };

    std::wstring DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property)
    {
        wchar_t text[512] = {};
        DWORD type = 0;
        if (!SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type, reinterpret_cast<BYTE*>(text),
                sizeof text - sizeof(wchar_t), nullptr)
            || type != REG_SZ)
            return {};
        return text;
    }

    // COM number -> friendly name and maker, from the devices of the ports class.
    void ReadFriendlyNames(std::vector<SerialDevice>& devices)
    {
        const HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
        if (set == INVALID_HANDLE_VALUE)
            return;
        SP_DEVINFO_DATA info {};
        info.cbSize = sizeof info;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
            const HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
            if (key == INVALID_HANDLE_VALUE)
                continue;
            wchar_t port[64] = {};
            DWORD type = 0, size = sizeof port - sizeof(wchar_t);
            const LONG rc
                = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port), &size);
            RegCloseKey(key);
            const int number = rc == ERROR_SUCCESS && type == REG_SZ ? ComNumberOfName(port) : 0;
            for (SerialDevice& d : devices) {
                if (number == 0 || d.comNumber != number)
                    continue;
                d.product = Utf8Text(DeviceProperty(set, info, SPDRP_FRIENDLYNAME));
                d.manufacturer = Utf8Text(DeviceProperty(set, info, SPDRP_MFG));
            }
        }
        SetupDiDestroyDeviceInfoList(set);
    }

} // namespace

// The ports of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (each value names a
// port: "\Device\VCP0" = "COM23"), with the friendly names SetupAPI gives
// for them. The roots are not used.
std::vector<SerialDevice> ListSerialDevices(const std::string&, const std::string&)
{
    std::vector<SerialDevice> devices;
    HKEY key {};
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key)
        != ERROR_SUCCESS)
        return devices;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256] = {};
        wchar_t data[64] = {};
        DWORD nameLength = 255, dataSize = sizeof data - sizeof(wchar_t), type = 0;
        const LONG rc = RegEnumValueW(
            key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const int number = ComNumberOfName(data);
        if (number == 0 || std::any_of(devices.begin(), devices.end(), [number](auto& d) {
                return d.comNumber == number;
            }))
            continue;
        SerialDevice device;
        device.comNumber = number;
        device.path = "\\\\.\\COM" + std::to_string(number);
        device.driver = Utf8Text(name);
        devices.push_back(std::move(device));
    }
    RegCloseKey(key);
    ReadFriendlyNames(devices);
    std::sort(devices.begin(), devices.end(), [](auto& a, auto& b) { return a.comNumber < b.comNumber; });
    return devices;
}

#else

std::vector<SerialDevice> ListSerialDevices(const std::string& sysRoot, const std::string& devRoot)
{
    std::vector<SerialDevice> devices;
    std::error_code error;
    const fs::path classDir = fs::path(sysRoot) / "class" / "tty";
    fs::directory_iterator entries(classDir, error);
    if (error)
        return devices;
    const fs::path top = fs::weakly_canonical(fs::path(sysRoot) / "devices", error);

    // /dev/serial/by-id: link name by the device name it leads to.
    std::vector<std::pair<std::string, std::string>> byId;
    for (fs::directory_iterator links(fs::path(devRoot) / "serial" / "by-id", error), end;
         !error && links != end; links.increment(error)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(links->path(), linkError);
        if (!linkError)
            byId.emplace_back(target.filename().string(), links->path().string());
    }
    std::sort(byId.begin(), byId.end());

    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (IsVirtualConsole(name))
            continue;
        std::error_code entryError;
        const fs::path device = fs::canonical(entry.path() / "device", entryError);
        if (entryError)
            continue; // virtual: pseudo-terminals and the like
        if (Attribute(entry.path() / "type") == "0")
            continue; // an 8250 port with no UART behind it

        SerialDevice found;
        found.path = (fs::path(devRoot) / name).string();
        found.driver = DriverOf(device, top);
        ReadUsb(device, top, found);
        const auto link = std::lower_bound(byId.begin(), byId.end(), std::pair(name, std::string()));
        if (link != byId.end() && link->first == name)
            found.byId = link->second;
        devices.push_back(std::move(found));
    }
    std::sort(devices.begin(), devices.end(), [](const SerialDevice& a, const SerialDevice& b) {
        return NaturalLess(fs::path(a.path).filename().string(), fs::path(b.path).filename().string());
    });
    return devices;
}

#endif

namespace {

    // Why this process may not use a device, as far as its owner, group and
    // mode tell.
    struct Denial {
        bool known = false;
        std::string group; // the device's group
        bool groupMayUse = false; // the group may read and write it, and we are not in it
        bool addedLater = false; // the user database has us in it, the session not yet
        std::string owner; // "root:root"
        std::string mode; // "0600"
    };

    Denial DenialOf(const std::string& device)
    {
        Denial denial;
#ifdef _WIN32
        (void)device;
#else
        struct stat st { };
        if (device.empty() || ::stat(device.c_str(), &st) != 0)
            return denial;
        denial.known = true;
        denial.group = GroupName(st.st_gid);
        denial.groupMayUse
            = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP) && !ProcessInGroup(st.st_gid);
        denial.addedLater = denial.groupMayUse && UserInGroup(st.st_gid);
        denial.owner = UserName(st.st_uid) + ":" + denial.group;
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        denial.mode = mode;
#endif
        return denial;
    }

} // namespace

std::string PermissionReason(const std::string& device)
{
    const Denial d = DenialOf(device);
    if (!d.known)
        return {};
    if (d.addedLater)
        return "permission denied: " + device + " belongs to group " + d.group
            + "; you were added to it after this session began: log in again";
    if (d.groupMayUse)
        return "permission denied: " + device + " belongs to group " + d.group + "; add yourself to it";
    return "permission denied: " + device + " belongs to " + d.owner + " with mode " + d.mode;
}

std::string PermissionReasonRu(const std::string& device)
{
    const Denial d = DenialOf(device);
    if (!d.known)
        return {};
    if (d.addedLater)
        return "нет прав, пользователь добавлен в группу " + d.group
            + " после входа в систему: войдите заново";
    if (d.groupMayUse)
        return "нет прав, добавьте пользователя в группу " + d.group;
    return "нет прав (владелец " + d.owner + ", права " + d.mode + ")";
}

} // namespace kelvor
