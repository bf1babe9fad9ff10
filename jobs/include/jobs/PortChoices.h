// The ports the settings window offers: COM1..COM16 always, each with the
// device it opens and whether that is there; then the ports present above
// COM16; then (Linux) the serial devices that no COM number reaches yet,
// which become a COM number from 17 on when chosen. No Qt.
#pragma once

#include "link/Link.h"
#include "link/SerialDevices.h"

#include <string>
#include <vector>

namespace kelvor {

// The first COM number a device is mapped to when the engineer picks it.
inline constexpr int kFirstMappedComPort = kLastComPort + 1;

struct PortChoice {
    int number = 0; // the COM number the entry carries; 0: a device no COM number reaches yet
    std::string device; // what it opens: "/dev/ttyS0", the mapped path, "\\.\COM23"
    bool present = false;
    std::string about; // what is on it: "FTDI FT232R USB UART (ftdi_sio)"; "" when nothing is known
    std::string mapPath; // number 0 only: the path a new mapping names (its by-id link when it has one)
};

// The entries in the order the window shows them:
// - COM1..COM16, whether present or not;
// - COM17..COM255 that are present (Windows: in the system's list of ports;
//   Linux: mapped to a device that is there), and keep (the port selected
//   now, or stored) when it is one of 17..255, present or not;
// - Linux: each device of present that none of the above reaches, as an
//   entry with number 0.
// map is the [Ports] mapping (empty on Windows); present the system's serial
// devices (ListSerialDevices); sysRoot the sysfs tree they came from.
std::vector<PortChoice> PortChoices(const ComMap& map, const std::vector<SerialDevice>& present, int keep,
    const std::string& sysRoot = "/sys");

// Whether the device is there to be opened: one of the serial devices
// listed, or (Linux) a character device that the kernel's tty class does not
// know (a pseudo-terminal, the emulator's link). A ttyS port with no UART
// behind it is not there. On Windows: "\\.\COMn" listed.
bool DevicePresent(
    const std::string& device, const std::vector<SerialDevice>& present, const std::string& sysRoot = "/sys");

// What the window says is on a device: "FTDI FT232R USB UART (ftdi_sio)",
// "USB 0403:6001 (ftdi_sio)", "serial8250"; Windows: its friendly name.
std::string AboutDevice(const SerialDevice& device);

// The lowest number from 17 to 255 that the mapping does not use; 0 when
// all are used.
int FirstFreeComPort(const ComMap& map);

} // namespace kelvor
