// What each operating system supplies under Link.cpp: the raw port calls.
// The rate table, the exact-count checks and the trace live in Link.cpp,
// once. A failed call throws Failure with the engineer's message and the
// system's text as its reason.
#pragma once

#include "link/Link.h"

namespace kelvor::backend {

// The system's own name of COM port n ("/dev/ttyS(n-1)", "\\.\COMn").
std::string SystemDeviceName(int port);

// What Open found on the line and Close puts back: each system's own.
struct Found;

// Opens the device exclusively; found receives what Close puts back (owned
// by the caller, handed to Close). Throws
// "Ошибка отрытия порта!" when it cannot be opened, with the system's reason
// for the command line ("permission denied: /dev/ttyUSB0 belongs to group
// dialout; add yourself to it", "in use: /dev/ttyUSB0 is held by another
// program") and the same for the engineer in Russian as the detail, after
// the device ("/dev/ttyUSB0: занят другой программой"; "порт не выбран" alone
// when no device is named).
PortHandle Open(const std::string& device, Found*& found);
// rate 0 keeps the current rate. Throws "Ошибка работы с портом!" when any
// step fails.
void Configure(PortHandle handle, unsigned rate);
// Hands count bytes to the line; written receives how many went, also when
// the call fails ("Ошибка работы с портом!"). While the line takes none it
// asks stop every kStopCheckMs (true: PortStopped), and gives up (returns,
// written short) once none has gone for stallMs.
void Write(PortHandle handle, const std::uint8_t* data, std::size_t count, std::size_t& written, int stallMs,
    const StopCheck& stop);
// One read of count bytes within the read time-out; got receives how many
// arrived, fewer on a time-out. A failed call (a hang-up of the other end
// included) throws "Ошибка работы с портом!", got then holding what came.
void Read(PortHandle handle, std::uint8_t* data, std::size_t count, std::size_t& got);
// Puts back what Open found (found may be null: nothing to put back) and
// frees it, releases the exclusive use and closes.
void Close(PortHandle handle, Found* found) noexcept;

} // namespace kelvor::backend
