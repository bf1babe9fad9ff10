// A write into a pipe or FIFO whose reader has gone raises SIGPIPE, which
// ends the program, in the middle of a transfer if one is running. While a
// NoBrokenPipeSignal lives, such a write fails with EPIPE instead: the signal
// is blocked for this thread, and one raised meanwhile is taken off again.
// Nothing to do on Windows, where there is no such signal.
#pragma once

#ifndef _WIN32
#include <csignal>
#include <pthread.h>
#include <time.h>
#endif

namespace kelvor {

class NoBrokenPipeSignal {
public:
#ifndef _WIN32
    NoBrokenPipeSignal()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        wasPending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~NoBrokenPipeSignal()
    {
        if (!wasPending_) {
            const timespec none {};
            while (::sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) { }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
#else
    // User-provided, so that a guard is never taken for an unused variable.
    NoBrokenPipeSignal() { }
    ~NoBrokenPipeSignal() { }
#endif
    NoBrokenPipeSignal(const NoBrokenPipeSignal&) = delete;
    NoBrokenPipeSignal& operator=(const NoBrokenPipeSignal&) = delete;

#ifndef _WIN32
private:
    sigset_t pipe_ {};
    sigset_t old_ {};
    bool wasPending_ = false;
#endif
};

} // namespace kelvor
