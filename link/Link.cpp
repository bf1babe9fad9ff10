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
    return backend::SystemDeviceName(port);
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
    try {
        handle = backend::Open(device);
    } catch (const Failure& failure) {
        trace::Note("open " + device + ": failed, " + failure.Reason());
        throw WithPortName(failure, portName, device);
    }
    trace::Note("open " + device);
    return handle;
}

PortHandle OpenPort(int port, const ComMap& map)
{
    return OpenDevice(DeviceName(port, map), ComName(port));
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
    try {
        backend::Configure(handle, rate);
    } catch (const Failure& failure) {
        trace::Note("configure: failed, " + failure.Reason());
        throw;
    }
    if (trace::Enabled())
        trace::Note("configure: " + (rate ? std::to_string(rate) + " bit/s" : std::string("rate kept"))
            + ", 8N1 raw");
}

void PortWrite(PortHandle handle, const std::uint8_t* data, std::size_t count)
{
    std::size_t written = 0;
    try {
        backend::Write(handle, data, count, written);
    } catch (const Failure& failure) {
        trace::Bytes("TX", data, written);
        trace::Note("write: failed, " + failure.Reason());
        throw;
    }
    trace::Bytes("TX", data, written);
    if (written < count) {
        const std::string reason
            = "the port took " + std::to_string(written) + " of " + std::to_string(count) + " bytes";
        trace::Note("write: failed, " + reason);
        throw Failure(kPortFailed, reason);
    }
}

void PortRead(PortHandle handle, std::uint8_t* data, std::size_t count)
{
    std::size_t got = 0;
    try {
        backend::Read(handle, data, count, got);
    } catch (const Failure& failure) {
        trace::Bytes("RX", data, got);
        trace::Note("read: failed, " + failure.Reason());
        throw;
    }
    trace::Bytes("RX", data, got);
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
