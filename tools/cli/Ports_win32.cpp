// kelvor-cli ports on Windows: the COM ports present (Ports.h).
#include "Ports.h"

#include "jobs/PortChoices.h"
#include "jobs/Settings.h"

namespace kelvor::cli {

std::string PortsListing(const std::vector<SerialDevice>& devices)
{
    std::string text = "COM ports present:\n";
    if (devices.empty())
        text += "  (none found)\n";
    for (const SerialDevice& d : devices) {
        const std::string name = "COM" + std::to_string(d.comNumber);
        text += "  " + name + std::string(name.size() < 7 ? 7 - name.size() : 1, ' ') + d.path;
        if (!AboutDevice(d).empty())
            text += "  " + AboutDevice(d);
        text += "\n";
    }
    text += "Settings: " + SettingsLocation() + "\n";
    return text;
}

} // namespace kelvor::cli
