// The signals that ask a running transfer to stop: Ctrl+C (SIGINT), and
// SIGTERM and SIGHUP (a logout, a closed terminal, a service manager). The
// handler only notes which signal came; the transfer asks between blocks and
// ends itself as its Cancel does. Windows has no SIGHUP: there SIGINT and
// SIGTERM are caught. Each system's calls are in Signals_posix.cpp and
// Signals_win32.cpp.
#pragma once

#include <memory>

namespace kelvor {

class StopSignals {
public:
    // Which signals a guard catches (or-ed together).
    enum Which : unsigned {
        kCtrlC = 1, // SIGINT
        kEnding = 2, // SIGTERM, and SIGHUP where the system has it
    };
    // Catches the signals asked for and clears the note of an earlier one.
    explicit StopSignals(unsigned which);
    // Puts back the handlers there were before.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The signal that came since the guard began (or since Clear), 0 when none.
    static int Caught() noexcept;
    static bool Asked() noexcept { return Caught() != 0; }
    // Forgets the signal that came: the next one is noted again.
    static void Clear() noexcept;

private:
    struct Previous;
    std::unique_ptr<Previous> previous_;
};

// The name of a signal StopSignals catches: "SIGINT", "SIGTERM", "SIGHUP";
// "" for any other number.
const char* StopSignalName(int signal) noexcept;

} // namespace kelvor
