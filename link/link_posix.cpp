// Linux back-end of the link: plain termios on a non-blocking descriptor.
#include "LinkBackend.h"
#include "Termios2.h"
#include "core/Failure.h"
#include "link/SerialDevices.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <locale.h>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kelvor::backend {

// What an open port had before the link changed it, put back at close.
struct Found {
    termios2::LineState line {};
    bool lineSaved = false;
    bool lowLatencySet = false; // the link turned low latency on
};

namespace {

    using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC

    bool ModemLinesUnsupported(int error)
    {
        return error == ENOTTY || error == EINVAL;
    }

    // Low-latency mode of a USB serial adapter: its driver hands over what
    // arrived at once instead of after its latency timer (16 ms on FTDI
    // chips, which would add 16 ms to every block). Drivers without it and
    // pseudo-terminals refuse the calls; that is no failure. True when the
    // link turned it on (and so must turn it off again).
    bool TurnOnLowLatency(int fd)
    {
        serial_struct serial {};
        if (::ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY) != 0)
            return false;
        serial.flags |= ASYNC_LOW_LATENCY;
        return ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
    }

    void TurnOffLowLatency(int fd)
    {
        serial_struct serial {};
        if (::ioctl(fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY) != 0) {
            serial.flags &= ~ASYNC_LOW_LATENCY;
            ::ioctl(fd, TIOCSSERIAL, &serial);
        }
    }

    // "no such file or directory", in English whatever the locale.
    std::string SystemText(int error)
    {
        static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t {});
        std::string text = c != locale_t {} ? ::strerror_l(error, c) : std::strerror(error);
        if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
            text[0] = static_cast<char>(text[0] - 'A' + 'a');
        return text;
    }

    // "no such file or directory: /dev/ttyUSB9".
    std::string Describe(int error, const std::string& device)
    {
        return SystemText(error) + ": " + device;
    }

    // A failed port call: "Ошибка работы с портом!" with the system's text.
    [[noreturn]] void PortFailed(int error)
    {
        throw Failure(FailureKind::PortError, kPortFailed, SystemText(error));
    }

    [[noreturn]] void HungUp()
    {
        throw Failure(FailureKind::PortError, kPortFailed, "the other end hung up");
    }

    [[noreturn]] void NotOpened(const std::string& reason, const std::string& why, const std::string& device)
    {
        throw Failure(FailureKind::PortNotOpened, kOpenPortFailed, reason, device + ": " + why);
    }

    // The same for the engineer: what stops the port, in Russian.
    std::string WhyNotOpenedRu(int error, const std::string& device)
    {
        if (error == EACCES || error == EPERM) {
            std::string reason = PermissionReasonRu(device);
            return reason.empty() ? std::string("нет прав") : reason;
        }
        if (error == EBUSY || error == EWOULDBLOCK)
            return "занят другой программой";
        if (error == ENOENT || error == ENODEV || error == ENXIO)
            return "нет такого устройства";
        if (error == ENOTTY)
            return "это не последовательный порт";
        return "ошибка системы: " + Describe(error, device);
    }

    std::string WhyNotOpened(int error, const std::string& device)
    {
        if (error == EACCES || error == EPERM) {
            std::string reason = PermissionReason(device);
            return reason.empty() ? Describe(error, device) : reason;
        }
        if (error == EBUSY || error == EWOULDBLOCK)
            return "in use: " + device + " is held by another program";
        return Describe(error, device);
    }

} // namespace

std::string SystemDeviceName(int port)
{
    return "/dev/ttyS" + std::to_string(port - 1);
}

PortHandle Open(const std::string& device, Found*& found)
{
    found = nullptr;
    if (device.empty())
        throw Failure(FailureKind::PortNotOpened, kOpenPortFailed, "no port chosen", "порт не выбран");
    const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        NotOpened(WhyNotOpened(error, device), WhyNotOpenedRu(error, device), device);
    }
    // Exclusive use: flock refuses a second opener even when it runs as root,
    // TIOCEXCL keeps out an opener that does not lock. Not a terminal: no port.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        NotOpened(WhyNotOpened(error, device), WhyNotOpenedRu(error, device), device);
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        const int error = errno;
        ::close(fd);
        NotOpened(error == ENOTTY ? "not a serial port: " + device : WhyNotOpened(error, device),
            WhyNotOpenedRu(error, device), device);
    }
    auto previous = std::make_unique<Found>();
    previous->lineSaved = termios2::SaveLine(fd, previous->line);
    previous->lowLatencySet = TurnOnLowLatency(fd);
    found = previous.release();
    return fd;
}

void Configure(PortHandle fd, unsigned rate)
{
    if (!termios2::SetRawLine(fd, rate))
        PortFailed(errno);
    // DTR and RTS down, as the register's cable expects; a device without
    // modem lines (a pseudo-terminal) has nothing to drop.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd, TIOCMBIC, &lines) != 0 && !ModemLinesUnsupported(errno))
        PortFailed(errno);
    if (::tcflush(fd, TCIOFLUSH) != 0)
        PortFailed(errno);
}

void Write(PortHandle fd, const std::uint8_t* data, std::size_t count, std::size_t& written, int stallMs,
    const StopCheck& stop)
{
    written = 0;
    auto lastMoved = Clock::now();
    while (written < count) {
        const ssize_t n = ::write(fd, data + written, count - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            lastMoved = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            PortFailed(errno);
        // The output queue is full (or the line's flow is stopped): wait
        // until it takes more, asking whether to stop, for at most stallMs
        // since the last byte went.
        if (stop && stop())
            throw PortStopped();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            lastMoved + std::chrono::milliseconds(stallMs) - Clock::now())
                              .count();
        if (left <= 0)
            return; // a short write: the line is stalled
        pollfd p { fd, POLLOUT, 0 };
        const int r = ::poll(&p, 1, static_cast<int>(left < kStopCheckMs ? left : kStopCheckMs));
        if (r < 0 && errno != EINTR)
            PortFailed(errno);
        if (r > 0 && (p.revents & POLLNVAL))
            PortFailed(EBADF);
        if (r > 0 && (p.revents & (POLLHUP | POLLERR)))
            HungUp();
    }
}

void Read(PortHandle fd, std::uint8_t* data, std::size_t count, std::size_t& got)
{
    got = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
    bool readable = false; // poll has just reported input
    while (got < count) {
        // Try the read first: the data of a block usually arrives with its
        // status and is already waiting. With VMIN 0 and VTIME 0 an empty
        // line reads 0 bytes; 0 bytes right after poll reported input is the
        // other end hanging up.
        const ssize_t n = ::read(fd, data + got, count - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            readable = false;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            PortFailed(errno); // EIO: hung up
        if (n == 0 && readable)
            HungUp();

        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return; // time is up: a short read, not a failed call
        pollfd p { fd, POLLIN, 0 };
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            PortFailed(errno);
        }
        if (r == 0)
            continue; // the deadline check ends the call
        if (p.revents & POLLNVAL)
            PortFailed(EBADF);
        if (!(p.revents & POLLIN) && (p.revents & (POLLHUP | POLLERR)))
            HungUp();
        readable = (p.revents & POLLIN) != 0;
    }
}

void Close(PortHandle fd, Found* found) noexcept
{
    const std::unique_ptr<Found> previous(found);
    if (fd < 0)
        return;
    // The line as it was before the link opened it, at once: every transfer
    // waits for the register's answer to what it sent, so nothing of ours is
    // still waiting to go out at the old settings.
    if (previous && previous->lowLatencySet)
        TurnOffLowLatency(fd);
    if (previous && previous->lineSaved)
        termios2::RestoreLine(fd, previous->line);
    // On a pseudo-terminal the exclusive flag would outlive the descriptor.
    ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

} // namespace kelvor::backend
