// kelvor-cli ports on Windows: the COM ports present (Ports.h).
#include "Ports.h"

#include "jobs/PortChoices.h"
#include "jobs/Settings.h"

#include <QJsonArray>

namespace kelvor::cli {

std::string PortsListing(const std::vector<SerialDevice>& devices)
{
    std::string text = "Имеющиеся COM-порты:\n";
    if (devices.empty())
        text += "  (не найдены)\n";
    for (const SerialDevice& d : devices) {
        const std::string name = ComName(d.comNumber);
        text += "  " + name + std::string(name.size() < 7 ? 7 - name.size() : 1, ' ') + d.path;
        if (!AboutDevice(d).empty())
            text += "  " + AboutDevice(d);
        text += "\n";
    }
    text += "Настройки: " + SettingsLocation() + "\n";
    return text;
}

QJsonObject PortsJson(const std::vector<SerialDevice>& devices)
{
    QJsonArray found;
    for (const SerialDevice& d : devices)
        found.append(
            QJsonObject { { "port", QString("COM%1").arg(d.comNumber) }, { "device", JsonText(d.path) },
                { "about", AboutDevice(d).empty() ? QJsonValue() : JsonText(AboutDevice(d)) } });
    return { { "ports", found }, { "settings", JsonText(SettingsLocation()) } };
}

} // namespace kelvor::cli
