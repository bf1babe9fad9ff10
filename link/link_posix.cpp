// Linux back-end of the link: plain termios on a non-blocking descriptor.
#include "LinkBackend.h"
#include "Termios2.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kelvor::backend {

namespace {

    using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC

    bool ModemLinesUnsupported(int error)
    {
        return error == ENOTTY || error == EINVAL;
    }

} // namespace

bool Open(const std::string& device, PortHandle& handle)
{
    if (device.empty())
        return false;
    const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Exclusive use: flock refuses a second opener even when it runs as root,
    // TIOCEXCL keeps out an opener that does not lock. Not a terminal: no port.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        return false;
    }
    handle = fd;
    return true;
}

bool Configure(PortHandle fd, unsigned rate)
{
    if (!termios2::SetRawLine(fd, rate))
        return false;
    // DTR and RTS down, as the register's cable expects; a device without
    // modem lines (a pseudo-terminal) has nothing to drop.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd, TIOCMBIC, &lines) != 0 && !ModemLinesUnsupported(errno))
        return false;
    return ::tcflush(fd, TCIOFLUSH) == 0;
}

bool Write(PortHandle fd, const std::uint8_t* data, std::size_t count, std::size_t& written)
{
    written = 0;
    while (written < count) {
        const ssize_t n = ::write(fd, data + written, count - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // The output queue is full: wait until it takes more, without limit.
        pollfd p { fd, POLLOUT, 0 };
        const int r = ::poll(&p, 1, -1);
        if (r < 0 && errno != EINTR)
            return false;
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return false;
    }
    return true;
}

bool Read(PortHandle fd, std::uint8_t* data, std::size_t count, std::size_t& got)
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
            return false; // EIO: hung up
        if (n == 0 && readable)
            return false;

        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return true; // time is up: a short read, not a failed call
        pollfd p { fd, POLLIN, 0 };
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (r == 0)
            continue; // the deadline check ends the call
        if (p.revents & POLLNVAL)
            return false;
        if (!(p.revents & POLLIN) && (p.revents & (POLLHUP | POLLERR)))
            return false;
        readable = (p.revents & POLLIN) != 0;
    }
    return true;
}

void Close(PortHandle fd) noexcept
{
    if (fd < 0)
        return;
    // On a pseudo-terminal the exclusive flag would outlive the descriptor.
    ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

} // namespace kelvor::backend
