// The signals of Windows: the C run time's SIGINT (Ctrl+C) and SIGTERM
// through signal(); there is no SIGHUP and no SIGPIPE.
#include "core/NoBrokenPipe.h"
#include "core/StopSignals.h"

#include <csignal>
#include <cstddef>

namespace kelvor {

namespace {

    volatile std::sig_atomic_t caught = 0;

    // The first signal stays the one told, as on POSIX.
    extern "C" void OnStopSignal(int signal)
    {
        if (caught == 0)
            caught = signal;
    }

    constexpr int kSignals[] = { SIGINT, SIGTERM };
    constexpr unsigned kSignalGroup[] = { StopSignals::kCtrlC, StopSignals::kEnding };
    constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

} // namespace

struct StopSignals::Previous {
    unsigned which = 0;
    void (*handlers[kSignalCount])(int) {};
};

StopSignals::StopSignals(unsigned which)
    : previous_(std::make_unique<Previous>())
{
    caught = 0;
    previous_->which = which;
    for (std::size_t i = 0; i < kSignalCount; ++i)
        if ((which & kSignalGroup[i]) != 0)
            previous_->handlers[i] = std::signal(kSignals[i], OnStopSignal);
}

StopSignals::~StopSignals()
{
    for (std::size_t i = 0; i < kSignalCount; ++i)
        if ((previous_->which & kSignalGroup[i]) != 0)
            std::signal(kSignals[i], previous_->handlers[i]);
}

int StopSignals::Caught() noexcept
{
    return caught;
}

void StopSignals::Clear() noexcept
{
    caught = 0;
}

const char* StopSignalName(int signal) noexcept
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "";
    }
}

// Nothing to block: Windows raises no signal for a pipe whose reader has gone.
struct NoBrokenPipeSignal::State { };

NoBrokenPipeSignal::NoBrokenPipeSignal() = default;
NoBrokenPipeSignal::~NoBrokenPipeSignal() = default;

} // namespace kelvor
