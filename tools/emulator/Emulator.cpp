#include "Emulator.h"

#include "LineReadback.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/eventfd.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace kelvor::emu {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---- Faults -----------------------------------------------------------------

Fault Fault::StatusAt(Where where, std::uint8_t status, std::size_t block)
{
    Fault f;
    f.kind = FaultKind::Status;
    f.where = where;
    f.status = status;
    f.block = block;
    return f;
}

Fault Fault::SilenceAt(Where where, std::size_t block)
{
    Fault f;
    f.kind = FaultKind::Silence;
    f.where = where;
    f.block = block;
    return f;
}

Fault Fault::ShortBlock(std::size_t block, std::size_t dataBytes)
{
    Fault f;
    f.kind = FaultKind::ShortBlock;
    f.where = Where::ReadBlock;
    f.block = block;
    f.count = std::min(dataBytes, kBlockSize - 1);
    return f;
}

Fault Fault::Trickle(std::size_t block, std::chrono::milliseconds interval)
{
    Fault f;
    f.kind = FaultKind::Trickle;
    f.where = Where::ReadBlock;
    f.block = block;
    f.interval = interval;
    return f;
}

Fault Fault::HangUpAt(Where where, std::size_t block, std::size_t count)
{
    Fault f;
    f.kind = FaultKind::HangUp;
    f.where = where;
    f.block = block;
    f.count = count;
    return f;
}

Fault Fault::Stale(std::vector<std::uint8_t> bytes)
{
    Fault f;
    f.kind = FaultKind::Stale;
    f.bytes = std::move(bytes);
    return f;
}

namespace {

    std::vector<std::string> Split(const std::string& text, char separator)
    {
        std::vector<std::string> parts;
        std::string part;
        std::istringstream in(text);
        while (std::getline(in, part, separator))
            parts.push_back(part);
        if (!text.empty() && text.back() == separator)
            parts.emplace_back();
        return parts;
    }

    unsigned long Number(const std::string& text, unsigned long maximum, const std::string& whole)
    {
        std::size_t used = 0;
        unsigned long value = 0;
        try {
            value = std::stoul(text, &used, 0);
        } catch (const std::exception&) {
            used = 0;
        }
        if (text.empty() || used != text.size() || text[0] == '-' || value > maximum)
            throw std::invalid_argument("bad number '" + text + "' in fault '" + whole + "'");
        return value;
    }

    Where ParseWhere(const std::string& text, const std::string& whole)
    {
        if (text == "start")
            return Where::Start;
        if (text == "object")
            return Where::Object;
        if (text == "read")
            return Where::ReadBlock;
        if (text == "write")
            return Where::WriteBlock;
        throw std::invalid_argument("bad place '" + text + "' in fault '" + whole + "'");
    }

    bool IsBlock(Where where)
    {
        return where == Where::ReadBlock || where == Where::WriteBlock;
    }

} // namespace

Fault ParseFault(const std::string& text)
{
    const auto parts = Split(text, ':');
    auto bad = [&]() { return std::invalid_argument("bad fault '" + text + "'"); };
    if (parts.empty())
        throw bad();
    const std::string& kind = parts[0];
    const std::size_t maxBlock = 1ul << 24;
    if (kind == "stale") {
        if (parts.size() != 2 || parts[1].empty())
            throw bad();
        std::vector<std::uint8_t> bytes;
        for (const auto& b : Split(parts[1], ','))
            bytes.push_back(static_cast<std::uint8_t>(Number("0x" + b, 255, text)));
        return Fault::Stale(std::move(bytes));
    }
    if (parts.size() < 2)
        throw bad();
    const Where where = ParseWhere(parts[1], text);
    const std::size_t blockArgs = IsBlock(where) ? 1 : 0;
    auto block = [&]() { return blockArgs ? Number(parts[2], maxBlock, text) : 0ul; };
    if (kind == "status") {
        if (parts.size() != 3 + blockArgs)
            throw bad();
        return Fault::StatusAt(where, static_cast<std::uint8_t>(Number(parts.back(), 255, text)), block());
    }
    if (kind == "silence") {
        if (parts.size() != 2 + blockArgs)
            throw bad();
        return Fault::SilenceAt(where, block());
    }
    if (kind == "short") {
        if (where != Where::ReadBlock || parts.size() != 4)
            throw bad();
        return Fault::ShortBlock(block(), Number(parts[3], kBlockSize - 1, text));
    }
    if (kind == "trickle") {
        if (where != Where::ReadBlock || (parts.size() != 3 && parts.size() != 4))
            throw bad();
        const auto ms = parts.size() == 4 ? Number(parts[3], 60000, text) : 400ul;
        return Fault::Trickle(block(), milliseconds(ms));
    }
    if (kind == "hangup") {
        if (IsBlock(where)) {
            if (parts.size() != 4)
                throw bad();
            return Fault::HangUpAt(where, block(), Number(parts[3], kBlockSize + 1, text));
        }
        if (parts.size() != 2)
            throw bad();
        return Fault::HangUpAt(where);
    }
    throw bad();
}

std::string LineObservation::Describe() const
{
    std::ostringstream out;
    out << rate << " bit/s" << (raw ? " raw" : " NOT-raw") << (cs8 ? " CS8" : " not-CS8")
        << (parity ? " PARENB" : "") << (twoStopBits ? " CSTOPB" : "") << (clocal ? " CLOCAL" : " no-CLOCAL")
        << (cread ? " CREAD" : " no-CREAD") << (crtscts ? " CRTSCTS" : "")
        << (softwareFlow ? " IXON/IXOFF" : "") << std::hex << " (iflag 0x" << iflag << " oflag 0x" << oflag
        << " cflag 0x" << cflag << " lflag 0x" << lflag << ")";
    return out.str();
}

// ---- The serving state ------------------------------------------------------

namespace {

    // Ends the serving loop from anywhere inside it.
    struct StopServing { };

    enum class Got { Byte, Timeout, Closed };

    std::size_t WholeBlocks(std::size_t size)
    {
        return (size + kBlockSize - 1) / kBlockSize * kBlockSize;
    }

    std::uint8_t ToBcd(unsigned value)
    {
        return static_cast<std::uint8_t>((value / 10) << 4 | (value % 10));
    }

    unsigned FromBcdSeconds(std::uint8_t value)
    {
        const unsigned high = value >> 4, low = value & 0x0F;
        if (high > 5 || low > 9)
            return 0;
        return high * 10 + low;
    }

    const char* const kSaveNames[3] = { "fiscal.fp", "settings.fl", "clock.clk" };

} // namespace

struct Emulator::State {
    Options options;
    std::string slavePath;
    int master = -1; // -1 after a hang-up
    int wake = -1; // eventfd: the destructor wakes the loop
    int staleHolder = -1; // our own slave descriptor while stale bytes wait
    std::atomic<bool> stop { false };
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::uint8_t> memory[3];
    Clock::time_point clockTicked;
    std::deque<Fault> faults;
    std::vector<LineObservation> observations;
    std::vector<LogEntry> log;
    bool hungUp = false;
    bool slaveOpen = false;
    std::size_t started = 0;
    std::size_t completed = 0;
    unsigned paceBaud = 0;
    bool paceFromLine = false;

    // Serving-thread only.
    std::deque<std::uint8_t> input;
    unsigned lineRate = 0;

    // -- memories (caller holds the mutex) --

    void TickClock()
    {
        const auto now = Clock::now();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - clockTicked).count();
        if (seconds <= 0)
            return;
        clockTicked += std::chrono::seconds(seconds);
        auto& clock = memory[2];
        clock[0] = ToBcd(static_cast<unsigned>((FromBcdSeconds(clock[0]) + seconds) % 60));
    }

    // -- I/O of the serving thread --

    void CheckStop()
    {
        if (stop.load())
            throw StopServing {};
    }

    // Sleeps up to the given time, woken early by the destructor.
    void Nap(milliseconds duration)
    {
        pollfd p { wake, POLLIN, 0 };
        poll(&p, 1, static_cast<int>(duration.count()));
        CheckStop();
    }

    void NoteSlave(bool open)
    {
        std::lock_guard lock(mutex);
        slaveOpen = open;
    }

    void Record(bool sent, const std::uint8_t* bytes, std::size_t count)
    {
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < count; ++i)
            log.push_back({ sent, bytes[i], now });
    }

    // One byte from the program, waiting at most until the deadline (none:
    // forever). Closed when the program closed the port (or never opened it
    // and a deadline passed).
    Got Next(std::uint8_t& byte, std::optional<Clock::time_point> deadline)
    {
        for (;;) {
            CheckStop();
            if (!input.empty()) {
                byte = input.front();
                input.pop_front();
                return Got::Byte;
            }
            if (master < 0) {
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
                pollfd q { master, POLLIN, 0 };
                if (poll(&q, 1, 0) >= 0 && !(q.revents & (POLLHUP | POLLERR)))
                    NoteSlave(true);
            }
            pollfd p[2] = { { master, POLLIN, 0 }, { wake, POLLIN, 0 } };
            if (poll(p, 2, timeout) < 0) {
                if (errno == EINTR)
                    continue;
                Nap(milliseconds(20));
                continue;
            }
            CheckStop();
            if (p[0].revents & POLLIN) {
                std::uint8_t bytes[256];
                const ssize_t n = read(master, bytes, sizeof bytes);
                if (n > 0) {
                    ReleaseStaleHolder();
                    NoteSlave(true);
                    Record(false, bytes, static_cast<std::size_t>(n));
                    input.insert(input.end(), bytes, bytes + n);
                    continue;
                }
            }
            if (p[0].revents & (POLLHUP | POLLERR)) {
                // No slave open: reads fail with EIO and poll answers at
                // once, so look again a little later rather than spin.
                bool wasOpen;
                {
                    std::lock_guard lock(mutex);
                    wasOpen = slaveOpen;
                    slaveOpen = false;
                }
                if (wasOpen)
                    return Got::Closed;
                Nap(milliseconds(20));
                continue;
            }
            if (p[0].revents == 0 && timeout != 0)
                continue; // deadline handled above
        }
    }

    unsigned PaceRate()
    {
        std::lock_guard lock(mutex);
        if (paceBaud)
            return paceBaud;
        return paceFromLine ? lineRate : 0;
    }

    // Sends bytes to the program, at the line's rate when pacing, or with a
    // gap between bytes when given one. False when the master is gone.
    bool Send(const std::uint8_t* bytes, std::size_t count, milliseconds gap = milliseconds(0))
    {
        const unsigned rate = gap.count() ? 0 : PaceRate();
        const auto start = Clock::now();
        for (std::size_t i = 0; i < count;) {
            CheckStop();
            if (master < 0)
                return false;
            std::size_t chunk = count - i;
            if (gap.count() || rate) {
                chunk = 1;
                const auto step = static_cast<long>(i);
                const Clock::time_point due = gap.count() ? start + gap * step
                                                          : start
                        + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(10.0 * static_cast<double>(step) / rate));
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
                pollfd q { master, POLLIN, 0 };
                if (poll(&q, 1, 0) >= 0 && (q.revents & (POLLHUP | POLLERR)) && !(q.revents & POLLIN))
                    return false;
            }
            ssize_t n;
            {
                // Written and logged as one step: whoever has received the
                // bytes finds them in the log.
                std::lock_guard lock(mutex);
                n = write(master, bytes + i, chunk);
                const auto now = Clock::now();
                for (ssize_t k = 0; k < n; ++k)
                    log.push_back({ true, bytes[i + static_cast<std::size_t>(k)], now });
            }
            if (n > 0) {
                i += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd p[2] = { { master, POLLOUT, 0 }, { wake, POLLIN, 0 } };
                poll(p, 2, 50);
                continue;
            }
            return false; // EIO: nobody on the other end; the bytes are lost
        }
        return true;
    }

    bool SendByte(std::uint8_t byte) { return Send(&byte, 1); }

    void HangUp()
    {
        ReleaseStaleHolder();
        std::lock_guard lock(mutex);
        if (master >= 0)
            close(master);
        master = -1;
        hungUp = true;
        slaveOpen = false;
        changed.notify_all();
    }

    bool StaleHolderFree()
    {
        std::lock_guard lock(mutex);
        return staleHolder < 0;
    }

    void ReleaseStaleHolder()
    {
        std::lock_guard lock(mutex);
        if (staleHolder >= 0)
            close(staleHolder);
        staleHolder = -1;
    }

    // -- the exchange --

    // How an exchange ended.
    enum class End { Idle, Restart, Closed };

    void Serve()
    {
        try {
            bool restart = false;
            for (;;) {
                if (!restart) {
                    std::uint8_t byte;
                    if (Next(byte, std::nullopt) != Got::Byte || byte != kStart)
                        continue; // anything but 0x05 between exchanges goes unanswered
                }
                restart = Exchange() == End::Restart;
            }
        } catch (const StopServing&) {
        }
    }

    End Exchange()
    {
        Fault fault;
        bool hasFault = false;
        {
            std::lock_guard lock(mutex);
            if (!faults.empty()) {
                fault = faults.front();
                faults.pop_front();
                hasFault = true;
            }
        }
        LineObservation seen;
        if (master >= 0 && ReadLineSettings(master, seen)) {
            std::lock_guard lock(mutex);
            lineRate = seen.rate;
            observations.push_back(seen);
        }
        {
            std::lock_guard lock(mutex);
            ++started;
            changed.notify_all();
        }
        auto strikes = [&](Where where, std::size_t block = 0) {
            return hasFault && fault.where == where && (!IsBlock(where) || fault.block == block);
        };
        // A fault with a one-byte answer at the start or the object byte;
        // true when it ended the exchange.
        auto answerFault = [&]() {
            switch (fault.kind) {
            case FaultKind::Status:
                SendByte(fault.status);
                return true;
            case FaultKind::Silence:
                return true;
            case FaultKind::HangUp:
                HangUp();
                return true;
            default:
                return false;
            }
        };

        if (strikes(Where::Start) && answerFault())
            return End::Idle;
        SendByte(kOk);

        std::uint8_t object;
        Got got = Next(object, std::nullopt);
        if (got == Got::Closed)
            return End::Closed;
        if (object == kStart)
            return End::Restart;
        if (object > 2) {
            SendByte(kStatusUnknownObject);
            return End::Idle;
        }
        if (strikes(Where::Object) && answerFault())
            return End::Idle;
        SendByte(kOk);

        std::size_t readBlock = 0, writeBlock = 0;
        bool reading = false, finished = false;
        auto finishWrite = [&]() {
            if (!reading && !finished) {
                std::lock_guard lock(mutex);
                ++completed;
                changed.notify_all();
            }
        };
        for (;;) {
            std::uint8_t command;
            got = Next(command, std::nullopt);
            if (got == Got::Closed) {
                finishWrite();
                return End::Closed;
            }
            if (command == kStart) {
                finishWrite();
                return End::Restart;
            }
            if (command == kReadBlock) {
                reading = true;
                const std::size_t index = readBlock++;
                std::vector<std::uint8_t> answer;
                {
                    std::lock_guard lock(mutex);
                    if (object == 2)
                        TickClock();
                    const auto& mem = memory[object];
                    if ((index + 1) * kBlockSize <= mem.size()) {
                        answer.push_back(kOk);
                        answer.insert(answer.end(), mem.begin() + static_cast<long>(index * kBlockSize),
                            mem.begin() + static_cast<long>((index + 1) * kBlockSize));
                    } else {
                        answer.push_back(kEnd);
                    }
                }
                if (strikes(Where::ReadBlock, index)) {
                    switch (fault.kind) {
                    case FaultKind::Status:
                        SendByte(fault.status);
                        return End::Idle;
                    case FaultKind::Silence:
                        return End::Idle;
                    case FaultKind::ShortBlock:
                        answer.resize(std::min(answer.size(), 1 + fault.count));
                        Send(answer.data(), answer.size());
                        return End::Idle;
                    case FaultKind::Trickle:
                        Send(answer.data(), answer.size(), fault.interval);
                        continue;
                    case FaultKind::HangUp:
                        Send(answer.data(), std::min(answer.size(), fault.count));
                        HangUp();
                        return End::Idle;
                    default:
                        break;
                    }
                }
                // Counted before the end is sent: a program that has the 0x0A
                // in hand finds the exchange completed.
                if (answer[0] == kEnd && !finished) {
                    finished = true;
                    std::lock_guard lock(mutex);
                    ++completed;
                    changed.notify_all();
                }
                Send(answer.data(), answer.size());
                continue;
            }
            if (command == kWriteBlock) {
                const std::size_t index = writeBlock++;
                const bool struck = strikes(Where::WriteBlock, index);
                std::size_t hangUpAfter = kBlockSize + 2; // never
                if (struck && fault.kind == FaultKind::HangUp)
                    hangUpAfter = std::max<std::size_t>(fault.count, 1);
                if (hangUpAfter == 1) {
                    HangUp();
                    return End::Idle;
                }
                std::vector<std::uint8_t> data;
                const auto deadline = Clock::now() + milliseconds(2000);
                while (data.size() < kBlockSize) {
                    std::uint8_t byte;
                    got = Next(byte, deadline);
                    if (got != Got::Byte)
                        return got == Got::Closed ? End::Closed : End::Idle; // a torn block is dropped
                    data.push_back(byte);
                    if (1 + data.size() == hangUpAfter) {
                        HangUp();
                        return End::Idle;
                    }
                }
                if (struck && fault.kind == FaultKind::Status) {
                    SendByte(fault.status);
                    return End::Idle;
                }
                if (struck && fault.kind == FaultKind::Silence)
                    return End::Idle;
                bool stored = false;
                {
                    std::lock_guard lock(mutex);
                    auto& mem = memory[object];
                    if ((index + 1) * kBlockSize <= mem.size()) {
                        std::copy(
                            data.begin(), data.end(), mem.begin() + static_cast<long>(index * kBlockSize));
                        if (object == 2 && index == 0)
                            clockTicked = Clock::now();
                        stored = true;
                    }
                }
                SendByte(stored ? kOk : kStatusBeyondEnd);
                if (!stored)
                    return End::Idle;
                continue;
            }
            SendByte(kStatusBadCommand);
        }
    }
};

// ---- Emulator ---------------------------------------------------------------

Emulator::Emulator(Options options)
    : state_(std::make_unique<State>())
{
    State& s = *state_;
    s.options = std::move(options);
    s.memory[0].assign(WholeBlocks(s.options.fiscalSize), 0xFF);
    s.memory[1].assign(WholeBlocks(s.options.settingsSize), 0xFF);
    s.memory[2].assign(kBlockSize, 0x00);
    s.clockTicked = Clock::now();
    s.paceFromLine = s.options.pace;
    s.paceBaud = s.options.pace ? s.options.paceBaud : 0;

    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    // Echo off, everything else cooked: a program that forgets raw mode
    // gets its bytes mangled, but the emulator never answers its own echo.
    termios t {};
    tcgetattr(slave, &t);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    t.c_lflag |= ICANON | ISIG | IEXTEN;
    t.c_iflag |= ICRNL | IXON | ISTRIP;
    t.c_oflag |= OPOST | ONLCR;
    tcsetattr(slave, TCSANOW, &t);
    close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    s.master = master;
    s.slavePath = name;
    s.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    if (!s.options.linkPath.empty()) {
        std::error_code ec;
        if (std::filesystem::is_symlink(s.options.linkPath, ec))
            std::filesystem::remove(s.options.linkPath, ec);
        std::filesystem::create_symlink(s.slavePath, s.options.linkPath, ec);
        if (ec) {
            close(s.master);
            close(s.wake);
            throw std::runtime_error("cannot make the link " + s.options.linkPath + ": " + ec.message());
        }
    }
    s.thread = std::thread([&s]() { s.Serve(); });
}

Emulator::~Emulator()
{
    State& s = *state_;
    s.stop = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(s.wake, &one, sizeof one);
    if (s.thread.joinable())
        s.thread.join();
    s.ReleaseStaleHolder();
    if (s.master >= 0)
        close(s.master);
    close(s.wake);
    if (!s.options.linkPath.empty()) {
        std::error_code ec;
        if (std::filesystem::is_symlink(s.options.linkPath, ec)
            && std::filesystem::read_symlink(s.options.linkPath, ec) == s.slavePath)
            std::filesystem::remove(s.options.linkPath, ec);
    }
}

const std::string& Emulator::SlavePath() const
{
    return state_->slavePath;
}
const std::string& Emulator::LinkPath() const
{
    return state_->options.linkPath;
}

namespace {
    void CheckObject(int object)
    {
        if (object < 0 || object > 2)
            throw std::invalid_argument("no memory object " + std::to_string(object));
    }
}

void Emulator::SetMemory(int object, std::vector<std::uint8_t> bytes)
{
    CheckObject(object);
    if (object == 2)
        bytes.resize(kBlockSize, 0xFF);
    else
        bytes.resize(WholeBlocks(bytes.size()), 0xFF);
    std::lock_guard lock(state_->mutex);
    state_->memory[object] = std::move(bytes);
    if (object == 2)
        state_->clockTicked = Clock::now();
}

std::vector<std::uint8_t> Emulator::Memory(int object) const
{
    CheckObject(object);
    std::lock_guard lock(state_->mutex);
    if (object == 2)
        state_->TickClock();
    return state_->memory[object];
}

void Emulator::LoadMemory(int object, const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + fileName);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SetMemory(object, std::move(bytes));
}

void Emulator::SaveMemory(int object, const std::string& fileName) const
{
    const auto bytes = Memory(object);
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + fileName);
}

void Emulator::SaveAll() const
{
    const auto& dir = state_->options.saveDir;
    if (dir.empty())
        return;
    std::filesystem::create_directories(dir);
    for (int object = 0; object < 3; ++object)
        SaveMemory(object, (std::filesystem::path(dir) / kSaveNames[object]).string());
}

void Emulator::ClearFiscal()
{
    std::lock_guard lock(state_->mutex);
    std::fill(state_->memory[0].begin(), state_->memory[0].end(), 0xFF);
}

void Emulator::InjectFault(Fault fault)
{
    State& s = *state_;
    if (fault.kind != FaultKind::Stale) {
        std::lock_guard lock(s.mutex);
        s.faults.push_back(std::move(fault));
        return;
    }
    // Stale bytes: hold the slave open so that they wait in its input queue
    // until the program opens the port.
    std::lock_guard lock(s.mutex);
    if (s.master < 0)
        return;
    if (s.staleHolder < 0)
        s.staleHolder = open(s.slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const auto now = Clock::now();
    const ssize_t n = write(s.master, fault.bytes.data(), fault.bytes.size());
    for (ssize_t i = 0; i < n; ++i)
        s.log.push_back({ true, fault.bytes[static_cast<std::size_t>(i)], now });
}

void Emulator::ClearFaults()
{
    std::lock_guard lock(state_->mutex);
    state_->faults.clear();
}

std::size_t Emulator::PendingFaults() const
{
    std::lock_guard lock(state_->mutex);
    return state_->faults.size();
}

void Emulator::SetPaceBaud(unsigned baud)
{
    std::lock_guard lock(state_->mutex);
    state_->paceBaud = baud;
    state_->paceFromLine = false;
}

std::optional<LineObservation> Emulator::LastObservation() const
{
    std::lock_guard lock(state_->mutex);
    if (state_->observations.empty())
        return std::nullopt;
    return state_->observations.back();
}

std::vector<LineObservation> Emulator::Observations() const
{
    std::lock_guard lock(state_->mutex);
    return state_->observations;
}

bool Emulator::HungUp() const
{
    std::lock_guard lock(state_->mutex);
    return state_->hungUp;
}

bool Emulator::SlaveOpen() const
{
    std::lock_guard lock(state_->mutex);
    return state_->slaveOpen;
}

std::size_t Emulator::ExchangesStarted() const
{
    std::lock_guard lock(state_->mutex);
    return state_->started;
}

std::size_t Emulator::ExchangesCompleted() const
{
    std::lock_guard lock(state_->mutex);
    return state_->completed;
}

std::vector<LogEntry> Emulator::Log() const
{
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

std::vector<std::uint8_t> Emulator::Received() const
{
    std::vector<std::uint8_t> bytes;
    for (const auto& e : Log())
        if (!e.sent)
            bytes.push_back(e.byte);
    return bytes;
}

std::vector<std::uint8_t> Emulator::Sent() const
{
    std::vector<std::uint8_t> bytes;
    for (const auto& e : Log())
        if (e.sent)
            bytes.push_back(e.byte);
    return bytes;
}

void Emulator::ClearLog()
{
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

bool Emulator::WaitForExchanges(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&]() { return state_->started >= n; });
}

bool Emulator::WaitForCompleted(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&]() { return state_->completed >= n; });
}

} // namespace kelvor::emu
