#include "jobs/PortChoices.h"

#include "core/System.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kelvor {

namespace {

    namespace fs = std::filesystem;

    bool SameDevice(const std::string& a, const std::string& b)
    {
        if (a.empty() || b.empty())
            return false;
        return a == b || SameDeviceName(a, b);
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
    // A tty the kernel knows but the listing left out: a port with no UART
    // behind it, a console.
    const std::optional<std::string> real = CharacterDevice(device);
    if (!real)
        return false;
    std::error_code error;
    return real->empty() || !fs::exists(fs::path(sysRoot) / "class" / "tty" / *real, error);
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
        // A port Windows numbers (comNumber), or one the COM map names.
        const bool shown = n == keep
            || std::any_of(present.begin(), present.end(), [n](auto& d) { return d.comNumber == n; })
            || (map.count(n) != 0 && DevicePresent(DeviceName(n, map), present, sysRoot));
        if (shown)
            choices.push_back(Entry(n, map, present, sysRoot));
    }

    // The devices no COM number reaches: every mapped one and COM1..COM16
    // are looked at, whether shown or not. A device Windows numbers is
    // reached by its number.
    std::vector<std::string> reached;
    for (int n = kFirstComPort; n <= kLastComPort; ++n)
        reached.push_back(DeviceName(n, map));
    for (const auto& [n, device] : map)
        reached.push_back(device);
    for (const SerialDevice& d : present) {
        if (d.comNumber != 0
            || std::any_of(reached.begin(), reached.end(), [&d](auto& r) { return SameDevice(r, d.path); }))
            continue;
        PortChoice choice;
        choice.mapPath = d.byId.empty() ? d.path : d.byId;
        choice.device = choice.mapPath;
        choice.present = true;
        choice.about = AboutDevice(d);
        choices.push_back(choice);
    }
    return choices;
}

} // namespace kelvor
