// kelvor-cli ports on Linux: the serial devices and the COM numbers with
// the devices they open (Ports.h).
#include "Ports.h"

#include "core/ShownText.h"
#include "jobs/PortChoices.h"
#include "jobs/Settings.h"
#include "link/Link.h"

#include <QJsonArray>

namespace kelvor::cli {

std::string PortsListing(const std::vector<SerialDevice>& devices)
{
    std::string text = "Последовательные устройства:\n";
    if (devices.empty())
        text += "  (не найдены)\n";
    for (const SerialDevice& d : devices) {
        text += "  " + ShownOnTerminal(d.path);
        if (!d.driver.empty())
            text += "  драйвер " + d.driver;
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
    text += "COM-порты (карта: " + PortsLocation() + "; настройки: " + SettingsLocation() + "):\n";
    if (!ports.known) {
        PrintText(stderr, "kelvor-cli: настройки не прочитаны: " + ports.problem + "\n");
        text += "  неизвестно: настройки не прочитаны, и COM-номера ничего не открывают, пока их не "
                "прочитать:\n  "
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
            + (device.empty() ? "(строка карты, которой нельзя воспользоваться)" : ShownOnTerminal(device))
            + (map.count(n) != 0 ? "  [по карте]" : "") + "\n";
    }
    return text;
}

QJsonObject PortsJson(const std::vector<SerialDevice>& devices)
{
    QJsonArray found;
    for (const SerialDevice& d : devices) {
        const auto text
            = [](const std::string& value) { return value.empty() ? QJsonValue() : JsonText(value); };
        found.append(QJsonObject { { "path", JsonText(d.path) }, { "byId", text(d.byId) },
            { "driver", text(d.driver) }, { "usbVendor", text(d.usbVendor) },
            { "usbProduct", text(d.usbProduct) }, { "manufacturer", text(d.manufacturer) },
            { "product", text(d.product) }, { "serialNumber", text(d.serialNumber) } });
    }
    const StoredPorts ports = ReadStoredPorts();
    QJsonObject object { { "devices", found }, { "map", JsonText(PortsLocation()) },
        { "settings", JsonText(SettingsLocation()) } };
    if (!ports.known) {
        PrintText(stderr, "kelvor-cli: настройки не прочитаны: " + ports.problem + "\n");
        object.insert("comPorts", QJsonValue());
        object.insert("problem", JsonText(ports.problem));
        return object;
    }
    QJsonArray com;
    for (int n = kFirstComPort; n <= kMaxComPort; ++n) {
        if (n > kLastComPort && ports.map.count(n) == 0)
            continue;
        const std::string device = DeviceName(n, ports.map);
        com.append(QJsonObject { { "port", QString("COM%1").arg(n) },
            { "device", device.empty() ? QJsonValue() : JsonText(device) },
            { "mapped", ports.map.count(n) != 0 } });
    }
    object.insert("comPorts", com);
    return object;
}

} // namespace kelvor::cli
