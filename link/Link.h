// The serial link to the register: open a COM port, set the line up, move
// exact numbers of bytes, close. No Qt: the Windows back-end builds with MinGW.
//
// Every failure is a kelvor::Failure with the engineer's message:
//   "Ошибка отрытия порта!"   the port cannot be opened (or is in use)
//   "Ошибка работы с портом!" configuring, a failed read or write call
//   "Нет cвязи!"              a read got fewer bytes than asked in 1000 ms
//                             (the "c" of the second word is a Latin c)
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// <windows.h> without WIN32_LEAN_AND_MEAN pulls in the printer spooler's
// ConfigurePort macro (ConfigurePortA/W); it must not rename ours.
#if defined(_WIN32) && defined(ConfigurePort)
#undef ConfigurePort
#endif

namespace kelvor {

inline constexpr const char* kOpenPortFailed = "Ошибка отрытия порта!";
inline constexpr const char* kPortFailed = "Ошибка работы с портом!";
inline constexpr const char* kNoConnection = "Нет cвязи!";

// A read call ends at the latest this long after it began.
inline constexpr int kReadTimeoutMs = 1000;

#ifdef _WIN32
using PortHandle = void*; // the HANDLE of CreateFileA
#else
using PortHandle = int; // the file descriptor
#endif

// COM number -> device the engineer assigned to it ("COM3" -> /dev/ttyUSB0
// in the settings is passed here as {3, "/dev/ttyUSB0"}). The link reads no
// settings itself.
using ComMap = std::map<int, std::string>;

// The device opened for port n: the mapped device when the map has an entry
// for n (even an empty or unusable one, which then fails to open: never
// another device), else on Linux /dev/ttyS(n-1) and on Windows "\\.\COMn" (the only form
// that opens COM10 and above, and it works for every number). Port 0 (no
// port chosen) and negative numbers give "": nothing is opened for them.
std::string DeviceName(int port, const ComMap& map);

// The rates of the exchange in the order of their BaudCodes: BaudCode n is
// kBaudRates[n - 1]. The settings window and the command line list them from
// here.
inline constexpr unsigned kBaudRates[] = { 1200, 2400, 4800, 9600, 14400, 38400, 57600, 115200 };
inline constexpr int kBaudCodeCount = 8;
// The COM numbers the engineer can choose.
inline constexpr int kFirstComPort = 1;
inline constexpr int kLastComPort = 16;

// bit/s for BaudCode 1..8 (1200, 2400, 4800, 9600, 14400, 38400, 57600,
// 115200); 0 for any other code, which keeps the port's current rate.
unsigned BaudRateOf(int baudCode);
// The BaudCode of a rate in bit/s; 0 for a rate that is not in the table.
int BaudCodeOf(unsigned rate);

// Opens the port exclusively. Fails with "Ошибка отрытия порта!".
PortHandle OpenPort(int port, const ComMap& map = {});
// Opens a device by its name or path exclusively (what OpenPort does once
// the name is known). Fails with "Ошибка отрытия порта!".
PortHandle OpenDevice(const std::string& device);

// Rate by BaudCode (other codes keep the current rate), 8 data bits, no
// parity, one stop bit, raw bytes, no flow control, DTR and RTS dropped;
// both buffers emptied. Fails with "Ошибка работы с портом!".
void ConfigurePort(PortHandle handle, int baudCode);

// Sends exactly count bytes; no time-out. "Ошибка работы с портом!".
void PortWrite(PortHandle handle, const std::uint8_t* data, std::size_t count);

// Receives exactly count bytes within 1000 ms of the call. A failed call
// (including the other end hanging up) gives "Ошибка работы с портом!", too
// few bytes "Нет cвязи!"; bytes of a short read are dropped.
void PortRead(PortHandle handle, std::uint8_t* data, std::size_t count);

// Closes the port and releases its exclusive use. Never fails.
void ClosePort(PortHandle handle) noexcept;

} // namespace kelvor
