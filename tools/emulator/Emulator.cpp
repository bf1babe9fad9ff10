#include "emulator/Emulator.h"

#include "RegisterModel.h"
#include "link/Protocol.h"

#include "core/Descriptor.h"
#include "core/Links.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kelvor::emu {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

    // How long the register waits for the 32 bytes of a written block.
    constexpr milliseconds kBlockDataTimeout { 2000 };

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

    const char* SaveName(MemoryObject object)
    {
        switch (object) {
        case SettingsMemory:
            return "settings.fl";
        case Clock:
            return "clock.clk";
        case FiscalMemory:
        default:
            return "fiscal.fp";
        }
    }

} // namespace

struct Emulator::State {
    Options options;
    PtyLine line;
    std::thread thread;

    mutable std::mutex mutex; // the model and everything below
    mutable std::condition_variable changed;
    RegisterModel model;
    SteadyClock::time_point clockTicked;
    std::vector<LineObservation> observations;
    unsigned rate = 0; // the register's rate; 0: any
    std::size_t notUnderstood = 0;

    // Whether a byte arriving now is understood: the line is set to the
    // register's rate (read back through the master, as the program set it).
    bool Understood()
    {
        if (rate == 0)
            return true;
        const auto seen = line.Observe();
        return seen && seen->rate == rate;
    }

    // The clock's seconds move on with real time (caller holds the mutex).
    void TickClock()
    {
        const auto now = SteadyClock::now();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - clockTicked).count();
        if (seconds <= 0)
            return;
        clockTicked += std::chrono::seconds(seconds);
        auto& clock = model.Memory(Clock);
        if (!clock.empty())
            clock[0] = ToBcd(static_cast<unsigned>((FromBcdSeconds(clock[0]) + seconds) % 60));
    }

    void Serve()
    {
        try {
            std::optional<SteadyClock::time_point> blockDeadline;
            std::optional<SteadyClock::time_point> holdEnds; // a stall held for a while
            for (;;) {
                std::uint8_t byte = 0;
                std::optional<SteadyClock::time_point> deadline = blockDeadline;
                if (holdEnds && (!deadline || *holdEnds < *deadline))
                    deadline = holdEnds;
                const PtyLine::Got got = line.Next(byte, deadline);
                if (holdEnds && SteadyClock::now() >= *holdEnds) {
                    line.ReleaseHold();
                    holdEnds.reset();
                }
                Answer answer;
                {
                    std::lock_guard lock(mutex);
                    if (got == PtyLine::Got::Timeout && deadline != blockDeadline) {
                        // only the stall's time ended
                    } else if (got == PtyLine::Got::Closed)
                        model.LineClosed();
                    else if (got == PtyLine::Got::Timeout)
                        model.AbandonBlock(); // a torn block is dropped
                    else if (!Understood())
                        ++notUnderstood;
                    else {
                        TickClock();
                        const std::size_t started = model.ExchangesStarted();
                        const bool inBlock = model.AwaitingBlockData();
                        answer = model.Take(byte);
                        if (model.ExchangesStarted() != started)
                            if (auto seen = line.Observe())
                                observations.push_back(*seen);
                        if (!inBlock && model.AwaitingBlockData())
                            blockDeadline = SteadyClock::now() + kBlockDataTimeout;
                        if (answer.storedBlock == 0 && model.Object() == Clock)
                            clockTicked = SteadyClock::now();
                    }
                    if (!model.AwaitingBlockData())
                        blockDeadline.reset();
                    changed.notify_all();
                }
                if (answer.stall) {
                    line.HoldProgramOutput();
                    if (answer.stall->count() > 0)
                        holdEnds = SteadyClock::now() + *answer.stall;
                }
                line.Send(answer.bytes, answer.gap);
                if (answer.hangUp) {
                    line.HangUp();
                    std::lock_guard lock(mutex);
                    changed.notify_all();
                }
            }
        } catch (const PtyLine::Stopped&) {
        }
    }
};

Emulator::Emulator(Options options)
    : state_(std::make_unique<State>())
{
    State& s = *state_;
    s.options = std::move(options);
    s.model.SetMemory(FiscalMemory, std::vector<std::uint8_t>(s.options.fiscalSize, 0xFF));
    s.model.SetMemory(SettingsMemory, std::vector<std::uint8_t>(s.options.settingsSize, 0xFF));
    s.model.SetMemory(Clock, std::vector<std::uint8_t>(kBlockSize, 0x00));
    s.clockTicked = SteadyClock::now();
    s.rate = s.options.rate;
    if (s.options.pace && s.options.paceBaud)
        s.line.SetPaceBaud(s.options.paceBaud);
    else if (s.options.pace)
        s.line.PaceFromLine();
    s.line.SetAnswerDelay(s.options.answerDelay);

    if (!s.options.linkPath.empty()) {
        std::error_code ec;
        if (std::filesystem::is_symlink(s.options.linkPath, ec))
            std::filesystem::remove(s.options.linkPath, ec);
        std::filesystem::create_symlink(s.line.SlavePath(), s.options.linkPath, ec);
        if (ec)
            throw std::runtime_error("cannot make the link " + s.options.linkPath + ": " + ec.message());
    }
    s.thread = std::thread([&s]() { s.Serve(); });
}

Emulator::~Emulator()
{
    State& s = *state_;
    s.line.Stop();
    if (s.thread.joinable())
        s.thread.join();
    if (!s.options.linkPath.empty()) {
        std::error_code ec;
        if (std::filesystem::is_symlink(s.options.linkPath, ec)
            && std::filesystem::read_symlink(s.options.linkPath, ec) == s.line.SlavePath())
            std::filesystem::remove(s.options.linkPath, ec);
    }
}

const std::string& Emulator::SlavePath() const
{
    return state_->line.SlavePath();
}

const std::string& Emulator::LinkPath() const
{
    return state_->options.linkPath;
}

void Emulator::SetMemory(MemoryObject object, std::vector<std::uint8_t> bytes)
{
    if (object == Clock)
        bytes.resize(kBlockSize, 0xFF);
    std::lock_guard lock(state_->mutex);
    state_->model.SetMemory(object, std::move(bytes));
    if (object == Clock)
        state_->clockTicked = SteadyClock::now();
}

std::vector<std::uint8_t> Emulator::Memory(MemoryObject object) const
{
    std::lock_guard lock(state_->mutex);
    if (object == Clock)
        state_->TickClock();
    return state_->model.Memory(object);
}

void Emulator::LoadMemory(MemoryObject object, const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + fileName);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::runtime_error("cannot read " + fileName);
    SetMemory(object, std::move(bytes));
}

void Emulator::SaveMemory(MemoryObject object, const std::string& fileName) const
{
    const auto bytes = Memory(object);
    // Links as for every file Kelvor writes: none of another user's in a
    // shared folder, none to nothing; the target found is opened as it is.
    if (const std::string why = OutputLinkWhy(fileName); !why.empty())
        throw std::runtime_error("cannot write " + fileName + ": " + why);
    const LinkWalk walk = WalkLinks(fileName, LinkRule::Output);
    const Descriptor fd(::open((walk.exists ? walk.target : fileName).c_str(),
        O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC
            | (walk.exists || !walk.throughLink ? O_NOFOLLOW : 0),
        0600));
    std::size_t done = 0;
    while (fd.Get() >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (fd.Get() < 0 || done != bytes.size())
        throw std::runtime_error("cannot write " + fileName);
}

void Emulator::SaveAll() const
{
    const auto& dir = state_->options.saveDir;
    if (dir.empty())
        return;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        throw std::runtime_error("cannot make the folder " + dir + ": " + ec.message());
    for (const MemoryObject object : { FiscalMemory, SettingsMemory, Clock })
        SaveMemory(object, (std::filesystem::path(dir) / SaveName(object)).string());
}

void Emulator::ClearFiscal()
{
    std::lock_guard lock(state_->mutex);
    auto& fiscal = state_->model.Memory(FiscalMemory);
    std::fill(fiscal.begin(), fiscal.end(), 0xFF);
}

void Emulator::InjectFault(Fault fault)
{
    if (fault.kind == FaultKind::Stale) {
        state_->line.PutStale(fault.bytes);
        return;
    }
    std::lock_guard lock(state_->mutex);
    state_->model.InjectFault(std::move(fault));
}

void Emulator::ClearFaults()
{
    std::lock_guard lock(state_->mutex);
    state_->model.ClearFaults();
}

std::size_t Emulator::PendingFaults() const
{
    std::lock_guard lock(state_->mutex);
    return state_->model.PendingFaults();
}

void Emulator::SetPaceBaud(unsigned baud)
{
    state_->line.SetPaceBaud(baud);
}

void Emulator::SetAnswerDelay(std::chrono::milliseconds delay)
{
    state_->line.SetAnswerDelay(delay);
}

void Emulator::SetRate(unsigned rate)
{
    std::lock_guard lock(state_->mutex);
    state_->rate = rate;
}

std::size_t Emulator::NotUnderstood() const
{
    std::lock_guard lock(state_->mutex);
    return state_->notUnderstood;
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
    return state_->line.HungUp();
}

bool Emulator::SlaveOpen() const
{
    return state_->line.SlaveOpen();
}

std::size_t Emulator::ExchangesStarted() const
{
    std::lock_guard lock(state_->mutex);
    return state_->model.ExchangesStarted();
}

std::size_t Emulator::ExchangesCompleted() const
{
    std::lock_guard lock(state_->mutex);
    return state_->model.ExchangesCompleted();
}

std::vector<LogEntry> Emulator::Log() const
{
    return state_->line.Log();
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
    state_->line.ClearLog();
}

bool Emulator::WaitForExchanges(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&]() { return state_->model.ExchangesStarted() >= n; });
}

bool Emulator::WaitForCompleted(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&]() { return state_->model.ExchangesCompleted() >= n; });
}

} // namespace kelvor::emu
