// The link's rules that hold on every system: port names, the rate table,
// the exact-count checks and their messages, and the exchange log.
#include "link/Link.h"

#include "LinkBackend.h"
#include "Trace.h"
#include "core/Failure.h"

#include <utility>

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

Port OpenDevice(const std::string& device, const std::string& portName)
{
    trace::Enabled(); // the exchange log is opened before the port is held
    PortHandle handle {};
    backend::Found* found = nullptr;
    try {
        handle = backend::Open(device, found);
    } catch (const Failure& failure) {
        trace::Note("open " + device + ": failed, " + failure.Reason());
        throw WithPortName(failure, portName, device);
    }
    trace::Note("open " + device);
    return Port(handle, found);
}

Port OpenPort(int port, const ComMap& map)
{
    return OpenDevice(DeviceName(port, map), port > 0 ? "COM" + std::to_string(port) : std::string());
}

Port::Port(Port&& other) noexcept
    : open_(std::exchange(other.open_, false))
    , handle_(other.handle_)
    , found_(std::exchange(other.found_, nullptr))
    , rate_(other.rate_)
{
}

Port& Port::operator=(Port&& other) noexcept
{
    if (this != &other) {
        Close();
        open_ = std::exchange(other.open_, false);
        handle_ = other.handle_;
        found_ = std::exchange(other.found_, nullptr);
        rate_ = other.rate_;
    }
    return *this;
}

Failure WithPortName(const Failure& failure, const std::string& portName, const std::string& device)
{
    const std::string prefix = device + ": ";
    if (portName.empty() || device.empty() || failure.Kind() != FailureKind::PortNotOpened
        || failure.Detail().compare(0, prefix.size(), prefix) != 0)
        return failure;
    return failure.WithDetail(PortTitle(portName, device) + ": " + failure.Detail().substr(prefix.size()));
}

void Port::Configure(int baudCode)
{
    const unsigned rate = BaudRateOf(baudCode);
    try {
        backend::Configure(handle_, rate);
    } catch (const Failure& failure) {
        trace::Note("configure: failed, " + failure.Reason());
        throw;
    }
    if (trace::Enabled())
        trace::Note("configure: " + (rate ? std::to_string(rate) + " bit/s" : std::string("rate kept"))
            + ", 8N1 raw");
    rate_ = rate;
}

int WriteStallMs(std::size_t count, unsigned rate)
{
    // Ten bits a byte (start, eight data bits, stop), rounded up.
    const std::size_t bitsPerSecond = rate != 0 ? rate : kBaudRates[0];
    const std::size_t needed = (count * 10 * 1000 + bitsPerSecond - 1) / bitsPerSecond;
    return needed > std::size_t(kWriteStallMs) ? static_cast<int>(needed) : kWriteStallMs;
}

void Port::Write(const std::uint8_t* data, std::size_t count, const StopCheck& stop)
{
    std::size_t written = 0;
    const int stallMs = WriteStallMs(count, rate_);
    try {
        backend::Write(handle_, data, count, written, stallMs, stop);
    } catch (const Failure& failure) {
        trace::Bytes("TX", data, written);
        trace::Note("write: failed, " + failure.Reason());
        throw;
    } catch (const PortStopped&) {
        trace::Bytes("TX", data, written);
        trace::Note("write: stopped, " + std::to_string(written) + " of " + std::to_string(count) + " bytes");
        throw;
    }
    trace::Bytes("TX", data, written);
    if (written < count) {
        const std::string reason = "the line took no byte for " + std::to_string(stallMs) + " ms ("
            + std::to_string(written) + " of " + std::to_string(count) + " bytes)";
        trace::Note("write: failed, " + reason);
        throw Failure(FailureKind::LineStalled, kPortFailed, reason);
    }
}

void Port::Read(std::uint8_t* data, std::size_t count)
{
    std::size_t got = 0;
    try {
        backend::Read(handle_, data, count, got);
    } catch (const Failure& failure) {
        trace::Bytes("RX", data, got);
        trace::Note("read: failed, " + failure.Reason());
        throw;
    }
    trace::Bytes("RX", data, got);
    if (got < count) {
        trace::Note("read: time-out, " + std::to_string(got) + " of " + std::to_string(count) + " bytes");
        throw Failure(FailureKind::NoAnswer, kNoConnection);
    }
}

void Port::Close() noexcept
{
    if (!open_)
        return;
    open_ = false;
    backend::Close(handle_, std::exchange(found_, nullptr));
    try {
        trace::Note("close");
    } catch (...) {
    }
}

} // namespace kelvor
