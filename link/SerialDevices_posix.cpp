// The serial devices of Linux: the sysfs tty class, /dev/serial/by-id, and
// the owner, group and mode of a device node.
#include "SerialDevicesBackend.h"
#include "link/SerialDevices.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace kelvor {

namespace {

    namespace fs = std::filesystem;

    // The first line of a sysfs attribute, without surrounding blanks; "" when absent.
    std::string Attribute(const fs::path& file)
    {
        std::ifstream in(file);
        std::string line;
        if (!in || !std::getline(in, line))
            return {};
        const auto first = line.find_first_not_of(" \t\r\n");
        const auto last = line.find_last_not_of(" \t\r\n");
        const std::string text
            = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
        // The strings a USB device gives of itself are its own: a control
        // byte (an escape sequence for the terminal) is shown as \xNN,
        // and a string is kept to a line's length.
        std::string shown;
        for (const char c : text.substr(0, 256)) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) {
                static constexpr char hex[] = "0123456789ABCDEF";
                shown += std::string("\\x") + hex[byte >> 4] + hex[byte & 0xF];
            } else {
                shown += c;
            }
        }
        return shown;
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

} // namespace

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

Denial DenialOf(const std::string& device)
{
    Denial denial;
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
    return denial;
}

} // namespace kelvor
