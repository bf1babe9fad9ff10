// The link's rules that hold on every system: port names, the rate table,
// the exact-count checks and their messages, and the exchange log.
#include "link/Link.h"

#include "LinkBackend.h"
#include "Trace.h"
#include "core/Failure.h"

namespace kelvor {

std::string DeviceName(int port, const ComMap& map)
{
    if (port <= 0)
        return {};
    const auto mapped = map.find(port);
    if (mapped != map.end())
        return mapped->second; // never another device: an unusable entry fails to open

#ifdef _WIN32
    return "\\\\.\\COM" + std::to_string(port);
#else
    return "/dev/ttyS" + std::to_string(port - 1);
#endif
}

unsigned BaudRateOf(int baudCode)
{
    if (baudCode < 1 || baudCode > kBaudCodeCount)
        return 0;
    return kBaudRates[baudCode - 1];
}

int BaudCodeOf(unsigned rate)
{
    for (int code = 1; code <= kBaudCodeCount; ++code)
        if (kBaudRates[code - 1] == rate)
            return code;
    return 0;
}

std::string PortTitle(const std::string& portName, const std::string& device)
{
    if (portName.empty())
        return device;
    if (device.empty())
        return portName;
    return portName + " (" + device + ")";
}

PortHandle OpenDevice(const std::string& device, const std::string& portName)
{
    trace::Enabled(); // the exchange log is opened before the port is held
    PortHandle handle {};
    std::string reason, why;
    if (!backend::Open(device, handle, reason, why)) {
        trace::Note("open " + device + ": failed, " + reason);
        throw Failure(
            kOpenPortFailed, reason, device.empty() ? why : PortTitle(portName, device) + ": " + why);
    }
    trace::Note("open " + device);
    return handle;
}

PortHandle OpenPort(int port, const ComMap& map)
{
    return OpenDevice(DeviceName(port, map), port > 0 ? "COM" + std::to_string(port) : std::string());
}

Failure WithPortName(const Failure& failure, const std::string& portName, const std::string& device)
{
    const std::string prefix = device + ": ";
    if (portName.empty() || device.empty() || failure.Message() != kOpenPortFailed
        || failure.Detail().compare(0, prefix.size(), prefix) != 0)
        return failure;
    return Failure(failure.Message(), failure.Reason(),
        PortTitle(portName, device) + ": " + failure.Detail().substr(prefix.size()));
}

void ConfigurePort(PortHandle handle, int baudCode)
{
    const unsigned rate = BaudRateOf(baudCode);
    if (!backend::Configure(handle, rate)) {
        trace::Note("configure: failed");
        throw Failure(kPortFailed);
    }
    if (trace::Enabled())
        trace::Note("configure: " + (rate ? std::to_string(rate) + " bit/s" : std::string("rate kept"))
            + ", 8N1 raw");
}

void PortWrite(PortHandle handle, const std::uint8_t* data, std::size_t count)
{
    std::size_t written = 0;
    const bool ok = backend::Write(handle, data, count, written);
    trace::Bytes("TX", data, written);
    if (!ok || written < count) {
        trace::Note("write: failed");
        throw Failure(kPortFailed);
    }
}

void PortRead(PortHandle handle, std::uint8_t* data, std::size_t count)
{
    std::size_t got = 0;
    const bool ok = backend::Read(handle, data, count, got);
    trace::Bytes("RX", data, got);
    if (!ok) {
        trace::Note("read: failed");
        throw Failure(kPortFailed);
    }
    if (got < count) {
        trace::Note("read: time-out, " + std::to_string(got) + " of " + std::to_string(count) + " bytes");
        throw Failure(kNoConnection);
    }
}

void ClosePort(PortHandle handle) noexcept
{
    backend::Close(handle);
    try {
        trace::Note("close");
    } catch (...) {
    }
}

} // namespace kelvor
