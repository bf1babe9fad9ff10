// kelvor-cli ports on Linux: the serial devices and the COM numbers with
// the devices they open (Ports.h).
#include "Ports.h"

#include "jobs/PortChoices.h"
#include "jobs/Settings.h"
#include "link/Link.h"

namespace kelvor::cli {

std::string PortsListing(const std::vector<SerialDevice>& devices)
{
    std::string text = "Serial devices:\n";
    if (devices.empty())
        text += "  (none found)\n";
    for (const SerialDevice& d : devices) {
        text += "  " + ShownOnTerminal(d.path);
        if (!d.driver.empty())
            text += "  driver " + d.driver;
        if (!d.usbVendor.empty())
            text += "  USB " + d.usbVendor + ":" + d.usbProduct;
        if (!d.manufacturer.empty() || !d.product.empty())
            text += "  " + d.manufacturer + (d.manufacturer.empty() ? "" : " ") + d.product;
        text += "\n";
        if (!d.byId.empty())
            text += "    " + ShownOnTerminal(d.byId) + "\n";
    }
    const StoredPorts ports = ReadStoredPorts();
    const ComMap& map = ports.map;
    text += "COM ports (map: " + PortsLocation() + "; settings: " + SettingsLocation() + "):\n";
    if (!ports.known) {
        PrintText(stderr, "kelvor-cli: настройки не прочитаны: " + ports.problem + "\n");
        text += "  unknown: the settings could not be read; COM numbers open nothing until they can:\n  "
            + ports.problem + "\n";
    }
    for (int n = kFirstComPort; n <= kMaxComPort && ports.known; ++n) {
        if (n > kLastComPort && map.count(n) == 0)
            continue;
        const std::string device = DeviceName(n, map);
        text += "  COM" + std::to_string(n)
            + (n < 10         ? "   "
                    : n < 100 ? "  "
                              : " ")
            + (device.empty() ? "(unusable entry in the map)" : ShownOnTerminal(device))
            + (map.count(n) != 0 ? "  [mapped]" : "") + "\n";
    }
    return text;
}

} // namespace kelvor::cli
