// What each operating system supplies under Link.cpp: the raw port calls.
// The messages, the rate table and the trace live in Link.cpp, once.
#pragma once

#include "link/Link.h"

namespace kelvor::backend {

// Opens the device exclusively and remembers what Close puts back; false
// when it cannot be opened, with the system's reason for the command line
// ("permission denied: /dev/ttyUSB0 belongs to group dialout; add yourself
// to it", "in use: /dev/ttyUSB0 is held by another program"), and the same
// for the engineer in Russian ("нет прав, добавьте пользователя в группу
// dialout", "занят другой программой").
bool Open(const std::string& device, PortHandle& handle, std::string& reason, std::string& why);
// rate 0 keeps the current rate. False when any step fails.
bool Configure(PortHandle handle, unsigned rate);
// One write of count bytes (waiting until all are handed over); written
// receives how many were. False when the call failed.
bool Write(PortHandle handle, const std::uint8_t* data, std::size_t count, std::size_t& written);
// One read of count bytes within the read time-out; got receives how many
// arrived. False when the call failed (a hang-up of the other end included).
bool Read(PortHandle handle, std::uint8_t* data, std::size_t count, std::size_t& got);
// Puts back what Open remembered, releases the exclusive use and closes.
void Close(PortHandle handle) noexcept;

} // namespace kelvor::backend
