// The signals of a POSIX system: the stop signals through sigaction, and
// SIGPIPE blocked for the thread while a NoBrokenPipeSignal lives.
#include "core/NoBrokenPipe.h"
#include "core/StopSignals.h"

#include <csignal>
#include <cstddef>
#include <pthread.h>
#include <time.h>

namespace kelvor {

namespace {

    // Shared by all StopSignals objects; a volatile sig_atomic_t is a type that a signal handler
    // may store to.
    volatile std::sig_atomic_t caught = 0;

    // The first signal stays the one told: a SIGHUP after a SIGTERM does not
    // take its place.
    extern "C" void OnStopSignal(int signal)
    {
        if (caught == 0)
            caught = signal;
    }

    constexpr int kSignals[] = { SIGINT, SIGTERM, SIGHUP };
    // Runs parallel to kSignals: entry i is the group bit that selects signal i, so both must keep
    // the same order and length.
    constexpr unsigned kSignalGroup[] = { StopSignals::kCtrlC, StopSignals::kEnding, StopSignals::kEnding };
    constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

} // namespace

// Only the actions of signals whose group is in which are filled in, and the destructor repeats
// that test before restoring one.
struct StopSignals::Previous {
    unsigned which = 0;
    struct sigaction actions[kSignalCount] { };
};

StopSignals::StopSignals(unsigned which)
    : previous_(std::make_unique<Previous>())
{
    // Cleared before the first handler goes in, so a signal that arrives during the loop is not
    // lost.
    caught = 0;
    previous_->which = which;
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if ((which & kSignalGroup[i]) == 0)
            continue;
        struct sigaction action { };
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // a waiting poll wakes up and the read goes on to its deadline
        sigaction(kSignals[i], &action, &previous_->actions[i]);
    }
}

// Puts back what the constructor found, so nested objects must end in reverse order of their
// creation.
StopSignals::~StopSignals()
{
    for (std::size_t i = 0; i < kSignalCount; ++i)
        if ((previous_->which & kSignalGroup[i]) != 0)
            sigaction(kSignals[i], &previous_->actions[i], nullptr);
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
    case SIGHUP:
        return "SIGHUP";
    default:
        return "";
    }
}

struct NoBrokenPipeSignal::State {
    sigset_t pipe {};
    sigset_t old {};
    bool wasPending = false;
};

// The mask changed is the calling thread's, so the object must be destroyed on the thread that
// made it.
NoBrokenPipeSignal::NoBrokenPipeSignal()
    : state_(std::make_unique<State>())
{
    sigemptyset(&state_->pipe);
    sigaddset(&state_->pipe, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    // Looked up before blocking, so that a SIGPIPE already waiting is told apart from one raised
    // during this object's life.
    state_->wasPending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &state_->pipe, &state_->old);
}

NoBrokenPipeSignal::~NoBrokenPipeSignal()
{
    // A SIGPIPE raised while blocked stays pending and would be delivered on unblocking, so it is
    // taken first; the zero timeout ends the loop at once when none is left.
    if (!state_->wasPending) {
        const timespec none {};
        while (::sigtimedwait(&state_->pipe, nullptr, &none) == SIGPIPE) { }
    }
    ::pthread_sigmask(SIG_SETMASK, &state_->old, nullptr);
}

} // namespace kelvor
