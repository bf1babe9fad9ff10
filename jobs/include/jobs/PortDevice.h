// The way from a port the engineer names to the device opened, and the
// line's words under a failure of the link.
#pragma once

#include "jobs/Exchange.h"

#include <optional>
#include <string>

namespace kelvor {

// The device of COM number n: the [Ports] mapping of the stored settings,
// read now, else the system's own name for the port (DeviceName). While the
// settings exist but cannot be read, or cannot be trusted, or the map holds a
// line it cannot use, the mapping is unknown, and no COM number is taken for
// its default device: this throws Failure "Ошибка отрытия порта!" with the
// reason (the settings and why), also as its detail.
std::string PortDevice(int comNumber);

// The second line under "Нет cвязи!" and "Ошибка работы с портом!" from a
// transfer: the port, its device and the rate, and what to check ("COM1
// (/dev/ttyUSB0), 9600 бит/с: проверьте кабель ...").
std::string LineCheckText(const Line& line);

// The second line under "Ошибка работы с портом!" when the line took no byte
// of a write for the bound: the port, its device and the rate, and that the
// line is stalled ("COM1 (/dev/ttyUSB0), 9600 бит/с: линия не принимает
// данные 10 с ...").
std::string StalledLineText(const Line& line);

// The COM number a text names ("COM23", "com23", "23"), however many digits
// it has (numbers beyond 1000000 are given as 1000000); nothing for any other
// text. Whether such a port exists is the caller's question.
std::optional<int> ComNumberOf(const std::string& text);

// A port as the engineer names it on the command line: "COMn" or "n" with n
// from 1 to 255 (see PortDevice), or a device's path, taken as it stands.
// Nothing for any other text, a COM number outside 1..255 included.
std::optional<std::string> ResolvePort(const std::string& text);

} // namespace kelvor
