// kelvor-cli ports: what each system lists. Windows lists its COM ports as
// the system names them; Linux lists the serial devices with what the device
// tree says of them, then the COM numbers with the devices they open (the
// COM map). Ports_posix.cpp and Ports_win32.cpp.
#pragma once

#include "Cli.h"

#include "link/SerialDevices.h"

#include <QJsonObject>

#include <string>
#include <vector>

namespace kelvor::cli {

// The listing "ports" prints on standard output, and the same as JSON
// (ports --json).
std::string PortsListing(const std::vector<SerialDevice>& devices);
QJsonObject PortsJson(const std::vector<SerialDevice>& devices);

} // namespace kelvor::cli
