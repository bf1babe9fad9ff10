// The serial ports of Windows: the registry's SERIALCOMM and SetupAPI's
// friendly names.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h, which it needs
#include <setupapi.h>

#include "SerialDevicesBackend.h"
#include "core/Numbers.h"
#include "core/WinText.h"
#include "link/SerialDevices.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kelvor {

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

// Windows keeps no owner, group and mode on a port that would say why it
// cannot be used.
Denial DenialOf(const std::string&)
{
    return {};
}

} // namespace kelvor
