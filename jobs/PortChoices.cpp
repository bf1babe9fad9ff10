#include "jobs/PortChoices.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kelvor {

namespace {

    namespace fs = std::filesystem;

    // Two names of one device: on Linux a link and its target are one.
    bool SameDevice(const std::string& a, const std::string& b)
    {
        if (a.empty() || b.empty())
            return false;
        if (a == b)
            return true;
#ifdef _WIN32
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
            [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
#else
        std::error_code ea, eb;
        const fs::path ca = fs::weakly_canonical(a, ea), cb = fs::weakly_canonical(b, eb);
        return !ea && !eb && ca == cb;
#endif
    }

    const SerialDevice* Listed(const std::string& device, const std::vector<SerialDevice>& present)
    {
        for (const SerialDevice& d : present)
            if (SameDevice(d.path, device))
                return &d;
        return nullptr;
    }

    PortChoice Entry(
        int number, const ComMap& map, const std::vector<SerialDevice>& present, const std::string& sysRoot)
    {
        PortChoice choice;
        choice.number = number;
        choice.device = DeviceName(number, map);
        choice.present = DevicePresent(choice.device, present, sysRoot);
        if (const SerialDevice* d = Listed(choice.device, present))
            choice.about = AboutDevice(*d);
        return choice;
    }

} // namespace

std::string AboutDevice(const SerialDevice& d)
{
    std::string about = d.manufacturer;
    if (!d.product.empty())
        about += (about.empty() ? "" : " ") + d.product;
    if (about.empty() && !d.usbVendor.empty())
        about = "USB " + d.usbVendor + ":" + d.usbProduct;
    if (!d.driver.empty())
        about = about.empty() ? d.driver : about + " (" + d.driver + ")";
    return about;
}

bool DevicePresent(
    const std::string& device, const std::vector<SerialDevice>& present, const std::string& sysRoot)
{
    if (device.empty())
        return false;
    if (Listed(device, present) != nullptr)
        return true;
#ifdef _WIN32
    (void)sysRoot;
    return false;
#else
    struct stat st { };
    if (::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    // A tty the kernel knows but the listing left out: a port with no UART
    // behind it, a console.
    std::error_code error;
    const fs::path real = fs::canonical(device, error);
    return error || !fs::exists(fs::path(sysRoot) / "class" / "tty" / real.filename(), error);
#endif
}

int FirstFreeComPort(const ComMap& map)
{
    for (int n = kFirstMappedComPort; n <= kMaxComPort; ++n)
        if (map.count(n) == 0)
            return n;
    return 0;
}

std::vector<PortChoice> PortChoices(
    const ComMap& map, const std::vector<SerialDevice>& present, int keep, const std::string& sysRoot)
{
    std::vector<PortChoice> choices;
    for (int n = kFirstComPort; n <= kLastComPort; ++n)
        choices.push_back(Entry(n, map, present, sysRoot));

    for (int n = kLastComPort + 1; n <= kMaxComPort; ++n) {
        bool shown = n == keep;
#ifdef _WIN32
        shown
            = shown || std::any_of(present.begin(), present.end(), [n](auto& d) { return d.comNumber == n; });
#else
        shown = shown || (map.count(n) != 0 && DevicePresent(DeviceName(n, map), present, sysRoot));
#endif
        if (shown)
            choices.push_back(Entry(n, map, present, sysRoot));
    }

#ifndef _WIN32
    // The devices no COM number reaches: every mapped one and COM1..COM16
    // are looked at, whether shown or not.
    std::vector<std::string> reached;
    for (int n = kFirstComPort; n <= kLastComPort; ++n)
        reached.push_back(DeviceName(n, map));
    for (const auto& [n, device] : map)
        reached.push_back(device);
    for (const SerialDevice& d : present) {
        if (std::any_of(reached.begin(), reached.end(), [&d](auto& r) { return SameDevice(r, d.path); }))
            continue;
        PortChoice choice;
        choice.mapPath = d.byId.empty() ? d.path : d.byId;
        choice.device = choice.mapPath;
        choice.present = true;
        choice.about = AboutDevice(d);
        choices.push_back(choice);
    }
#endif
    return choices;
}

} // namespace kelvor
