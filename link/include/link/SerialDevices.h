// The serial devices of this machine, and why one cannot be opened: what the
// command line tells an engineer who looks for the register's adapter. No
// Qt. Nothing here opens a device: the listing reads sysfs and /dev only.
#pragma once

#include <string>
#include <vector>

namespace kelvor {

struct SerialDevice {
    std::string path; // "/dev/ttyUSB0"
    std::string byId; // "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K2DQE-if00-port0", "" when none
    std::string driver; // "ftdi_sio", "cdc_acm", "pl2303", "serial"; "" when sysfs names none
    // USB adapters only, "" otherwise: as sysfs gives them.
    std::string usbVendor; // "0403" (idVendor, hex)
    std::string usbProduct; // "6001" (idProduct, hex)
    std::string manufacturer; // "FTDI"
    std::string product; // "FT232R USB UART"
    std::string serialNumber; // "A10K2DQE"
    int comNumber = 0; // Windows: 23 for "\\.\COM23"; 0 on Linux
};

// The serial devices present, by their path in natural order (ttyS2 before
// ttyS10): every entry of <sysRoot>/class/tty backed by a device, less the
// virtual consoles, the pseudo-terminals and the 8250 ports with no UART
// behind them (type 0). Paths are <devRoot>/<name>; byId is the link in
// <devRoot>/serial/by-id that leads to the device. The roots are parameters
// so that a test can lay out a tree of its own.
//
// Windows: the ports of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM in number order,
// path "\\.\COM23", comNumber 23, driver the value's name there
// ("\Device\VCP0"), product and manufacturer the friendly name and maker
// SetupAPI gives (when it has the port); the roots are not used.
std::vector<SerialDevice> ListSerialDevices(
    const std::string& sysRoot = "/sys", const std::string& devRoot = "/dev");

// For a device that this process may not open, one line that says why and
// what to do, naming the group that owns it:
//   "permission denied: /dev/ttyUSB0 belongs to group dialout; add yourself to it"
//   "permission denied: /dev/ttyUSB0 belongs to group dialout; you were added
//    to it after this session began: log in again"
//   "permission denied: /dev/ttyUSB0 belongs to root:root with mode 0600"
// (the last when the group itself may not read and write it, or this
// process is already in the group). "" when the device cannot be looked at,
// and always on Windows. It only describes: whether access is denied is the
// caller's finding (OpenDevice calls it when the open was refused).
std::string PermissionReason(const std::string& device);
// The same for the engineer, in Russian, without the device's name:
//   "нет прав, добавьте пользователя в группу dialout"
//   "нет прав, пользователь добавлен в группу dialout после входа в систему: войдите заново"
//   "нет прав (владелец root:root, права 0600)"
std::string PermissionReasonRu(const std::string& device);

} // namespace kelvor
