// A write into a pipe or FIFO whose reader has gone raises SIGPIPE, which
// ends the program, in the middle of a transfer if one is running. While a
// NoBrokenPipeSignal lives, such a write fails with EPIPE instead: the signal
// is blocked for this thread, and one raised meanwhile is taken off again.
// Nothing to do on Windows, where there is no such signal (Signals_posix.cpp,
// Signals_win32.cpp).
#pragma once

#include <memory>

namespace kelvor {

class NoBrokenPipeSignal {
public:
    // User-provided, so that a guard is never taken for an unused variable.
    NoBrokenPipeSignal();
    ~NoBrokenPipeSignal();
    NoBrokenPipeSignal(const NoBrokenPipeSignal&) = delete;
    NoBrokenPipeSignal& operator=(const NoBrokenPipeSignal&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace kelvor
