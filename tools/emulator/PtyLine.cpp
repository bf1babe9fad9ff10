#include "emulator/PtyLine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace kelvor::emu {

using std::chrono::milliseconds;

PtyLine::PtyLine()
{
    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("cannot make a pty: ") + std::strerror(errno));
    // Echo off, everything else cooked: a program that forgets raw mode
    // gets its bytes mangled, but the register never answers its own echo.
    termios t {};
    tcgetattr(slave, &t);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    t.c_lflag |= ICANON | ISIG | IEXTEN;
    t.c_iflag |= ICRNL | IXON | ISTRIP;
    t.c_oflag |= OPOST | ONLCR;
    tcsetattr(slave, TCSANOW, &t);
    // With the last slave descriptor closed, poll on the master reports POLLHUP until someone
    // opens the slave, which is how Next tells whether a program is there. The settings made above
    // stay as long as the master is open.
    close(slave);
    // A full pty buffer then gives EAGAIN instead of blocking the write, so Send can keep watching
    // for Stop.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    master_ = master;
    slavePath_ = name;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

PtyLine::~PtyLine()
{
    ReleaseHold();
    ReleaseStaleHolder();
    if (master_ >= 0)
        close(master_);
    close(wake_);
}

// The flag is set before the wake-up, so a woken thread is sure to find it. The eventfd is not
// read back here and stays readable, so later waits return at once too.
void PtyLine::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
}

void PtyLine::CheckStop() const
{
    std::lock_guard lock(mutex_);
    if (stop_)
        throw Stopped {};
}

// Sleeps up to the given time, woken early by Stop.
void PtyLine::Nap(milliseconds duration)
{
    pollfd p { wake_, POLLIN, 0 };
    poll(&p, 1, static_cast<int>(duration.count()));
    CheckStop();
}

void PtyLine::NoteSlave(bool open)
{
    std::lock_guard lock(mutex_);
    slaveOpen_ = open;
}

// While the holder is open the slave counts as open whether or not a program is there, so hang-up
// checks mean something only when this is true.
bool PtyLine::StaleHolderFree() const
{
    std::lock_guard lock(mutex_);
    return staleHolder_ < 0;
}

void PtyLine::ReleaseStaleHolder()
{
    std::lock_guard lock(mutex_);
    if (staleHolder_ >= 0)
        close(staleHolder_);
    staleHolder_ = -1;
}

PtyLine::Got PtyLine::Next(std::uint8_t& byte, std::optional<Clock::time_point> deadline)
{
    for (;;) {
        CheckStop();
        if (!input_.empty()) {
            if (const unsigned rate = PaceRate()) {
                // Ten bits on the line after it began to arrive: after the
                // byte before it, or when it came off the pty.
                const Clock::time_point began = std::max(arrived_.front(), heard_);
                const Clock::time_point due = began
                    + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(10.0 / rate));
                if (deadline && due > *deadline) {
                    while (Clock::now() < *deadline)
                        Nap(std::max(milliseconds(1),
                            std::chrono::duration_cast<milliseconds>(*deadline - Clock::now())));
                    return Got::Timeout;
                }
                while (Clock::now() < due) {
                    const auto left = std::chrono::duration_cast<milliseconds>(due - Clock::now());
                    if (left.count() >= 2)
                        Nap(std::min(left, milliseconds(50)));
                    else
                        std::this_thread::sleep_until(due);
                }
                heard_ = due;
            }
            byte = input_.front();
            input_.pop_front();
            arrived_.pop_front();
            return Got::Byte;
        }
        if (master_ < 0) {
            Nap(milliseconds(50));
            continue;
        }
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0)
                return Got::Timeout;
            timeout = static_cast<int>(left);
        }
        if (StaleHolderFree()) {
            pollfd q { master_, POLLIN, 0 };
            if (poll(&q, 1, 0) >= 0 && !(q.revents & (POLLHUP | POLLERR)))
                NoteSlave(true);
        }
        pollfd p[2] = { { master_, POLLIN, 0 }, { wake_, POLLIN, 0 } };
        if (poll(p, 2, timeout) < 0) {
            if (errno == EINTR)
                continue;
            Nap(milliseconds(20));
            continue;
        }
        CheckStop();
        if (p[0].revents & POLLIN) {
            std::uint8_t bytes[256];
            const ssize_t n = read(master_, bytes, sizeof bytes);
            if (n > 0) {
                ReleaseStaleHolder();
                const auto now = Clock::now();
                std::lock_guard lock(mutex_);
                slaveOpen_ = true;
                for (ssize_t i = 0; i < n; ++i)
                    log_.push_back({ false, bytes[i], now });
                input_.insert(input_.end(), bytes, bytes + n);
                arrived_.insert(arrived_.end(), std::size_t(n), now);
                continue;
            }
        }
        if (p[0].revents & (POLLHUP | POLLERR)) {
            // No slave open: reads fail with EIO and poll answers at once,
            // so look again a little later rather than spin.
            bool wasOpen;
            {
                std::lock_guard lock(mutex_);
                wasOpen = slaveOpen_;
                slaveOpen_ = false;
            }
            if (wasOpen)
                return Got::Closed;
            Nap(milliseconds(20));
        }
    }
}

// A rate set explicitly wins over the line's own, which is the one last stored by Observe. Zero
// means no pacing.
unsigned PtyLine::PaceRate() const
{
    std::lock_guard lock(mutex_);
    if (paceBaud_)
        return paceBaud_;
    return paceFromLine_ ? lineRate_ : 0;
}

bool PtyLine::Send(const std::vector<std::uint8_t>& bytes, milliseconds gap)
{
    if (bytes.empty())
        return true;
    milliseconds delay;
    {
        std::lock_guard lock(mutex_);
        delay = answerDelay_;
    }
    for (const auto due = Clock::now() + delay; Clock::now() < due;)
        Nap(std::min(std::chrono::duration_cast<milliseconds>(due - Clock::now()) + milliseconds(1),
            milliseconds(50)));
    const unsigned rate = gap.count() ? 0 : PaceRate();
    const auto byteTime = rate
        ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(10.0 / rate))
        : Clock::duration {};
    // Paced: the answer begins as the request has been heard (a register that
    // answers at once; the emulator's own wake-up is not the line's time),
    // after the answer delay when one is set, and once the last byte sent
    // has gone.
    const auto start = rate ? std::max(delay.count() ? Clock::now() : std::max(heard_, lineFree_), lineFree_)
                            : Clock::now();
    if (rate)
        lineFree_ = start + byteTime * static_cast<long>(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        CheckStop();
        if (master_ < 0)
            return false;
        std::size_t chunk = bytes.size() - i;
        if (gap.count() || rate) {
            chunk = 1;
            const auto step = static_cast<long>(i);
            // Paced: a byte is handed over once its ten bits have left.
            const Clock::time_point due = gap.count() ? start + gap * step : start + byteTime * (step + 1);
            while (Clock::now() < due) {
                const auto left = std::chrono::duration_cast<milliseconds>(due - Clock::now());
                if (left.count() >= 2)
                    Nap(std::min(left, milliseconds(50)));
                else
                    std::this_thread::sleep_until(due);
                CheckStop();
            }
        }
        if (chunk == 1 && StaleHolderFree()) {
            // A byte at a time: give up as soon as the program has gone.
            pollfd q { master_, POLLIN, 0 };
            if (poll(&q, 1, 0) >= 0 && (q.revents & (POLLHUP | POLLERR)) && !(q.revents & POLLIN))
                return false;
        }
        ssize_t n;
        {
            // Written and logged as one step: whoever has received the bytes
            // finds them in the log.
            std::lock_guard lock(mutex_);
            n = write(master_, bytes.data() + i, chunk);
            const auto now = Clock::now();
            for (ssize_t k = 0; k < n; ++k)
                log_.push_back({ true, bytes[i + static_cast<std::size_t>(k)], now });
        }
        if (n > 0) {
            i += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p[2] = { { master_, POLLOUT, 0 }, { wake_, POLLIN, 0 } };
            poll(p, 2, 50);
            continue;
        }
        return false; // EIO: nobody on the other end; the bytes are lost
    }
    return true;
}

// Setting master_ to -1 is what makes the other methods stop using the line, and it keeps the
// destructor from closing the descriptor twice.
void PtyLine::HangUp()
{
    ReleaseStaleHolder();
    std::lock_guard lock(mutex_);
    if (master_ >= 0)
        close(master_);
    master_ = -1;
    hungUp_ = true;
    slaveOpen_ = false;
}

void PtyLine::HoldProgramOutput()
{
    std::lock_guard lock(mutex_);
    if (master_ < 0)
        return;
    if (outputHolder_ < 0)
        outputHolder_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (outputHolder_ >= 0)
        tcflow(outputHolder_, TCOOFF);
}

void PtyLine::ReleaseHold()
{
    std::lock_guard lock(mutex_);
    if (outputHolder_ < 0)
        return;
    tcflow(outputHolder_, TCOON);
    close(outputHolder_);
    outputHolder_ = -1;
}

void PtyLine::PutStale(const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard lock(mutex_);
    if (master_ < 0)
        return;
    // The slave must be open before the write, or the write fails and the bytes are lost. A second
    // call reuses the holder.
    if (staleHolder_ < 0)
        staleHolder_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const auto now = Clock::now();
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    for (ssize_t i = 0; i < n; ++i)
        log_.push_back({ true, bytes[static_cast<std::size_t>(i)], now });
}

std::optional<LineObservation> PtyLine::Observe()
{
    LineObservation seen;
    if (master_ < 0 || !ReadLineSettings(master_, seen))
        return std::nullopt;
    std::lock_guard lock(mutex_);
    lineRate_ = seen.rate;
    return seen;
}

// Replaces pacing by the line's rate, so 0 turns pacing off altogether.
void PtyLine::SetPaceBaud(unsigned baud)
{
    std::lock_guard lock(mutex_);
    paceBaud_ = baud;
    paceFromLine_ = false;
}

void PtyLine::PaceFromLine()
{
    std::lock_guard lock(mutex_);
    // PaceRate prefers a nonzero paceBaud_, so it has to be cleared for the line's rate to count.
    paceBaud_ = 0;
    paceFromLine_ = true;
}

void PtyLine::SetAnswerDelay(milliseconds delay)
{
    std::lock_guard lock(mutex_);
    answerDelay_ = delay;
}

bool PtyLine::HungUp() const
{
    std::lock_guard lock(mutex_);
    return hungUp_;
}

bool PtyLine::SlaveOpen() const
{
    std::lock_guard lock(mutex_);
    return slaveOpen_;
}

// Returns a copy, so the caller can go through it while the serving thread keeps adding entries.
std::vector<LogEntry> PtyLine::Log() const
{
    std::lock_guard lock(mutex_);
    return log_;
}

// Clears the record only; bytes waiting in input_ are still delivered by Next.
void PtyLine::ClearLog()
{
    std::lock_guard lock(mutex_);
    log_.clear();
}

} // namespace kelvor::emu
