// The register's end of a serial line, on a fresh pseudo-terminal: bytes in
// and out, pacing at a line rate, answers held back, stale bytes waiting
// before the program opens the port, and hang-ups. Knows nothing of the
// exchange; the emulator feeds what arrives to the register model.
//
// The slave starts with echo off but otherwise cooked settings (ICANON, ICRNL,
// IXON, ISTRIP, OPOST), so a program that forgets raw mode trips over them.
// Reads on the master while no slave is open fail with EIO: the line waits
// and looks again rather than give up.
#pragma once

#include "emulator/LineReadback.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::emu {

struct LogEntry {
    bool sent; // true: register to program; false: program to register
    std::uint8_t byte;
    std::chrono::steady_clock::time_point at;
};

class PtyLine {
public:
    using Clock = std::chrono::steady_clock;
    // Thrown out of Next and Send once Stop() was called.
    struct Stopped { };
    enum class Got { Byte, Timeout, Closed };

    PtyLine(); // throws std::runtime_error when no pty can be made
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    const std::string& SlavePath() const { return slavePath_; }

    // Wakes whoever waits in Next or Send; from then on both throw Stopped.
    // Any thread.
    void Stop();

    // One byte from the program, waiting at most until the deadline (none:
    // forever). Closed when the program closed the port. Paced, a byte is
    // given only once it would have wholly arrived on the line: ten bits at
    // the rate after the one before it, or after it came off the pty.
    Got Next(std::uint8_t& byte, std::optional<Clock::time_point> deadline);
    // Sends bytes to the program after the answer delay, at the pace rate
    // (10 bits a byte: each byte handed over once it would have wholly left,
    // the first ten bits after the start, none before the one sent last has
    // gone) or, when gap is given, one byte every gap. False when the program
    // has gone (the bytes are lost).
    bool Send(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds gap = {});
    // Closes the master: the program sees a hang-up, the line stays dead.
    void HangUp();
    // Puts bytes in the program's input queue now, holding the slave open
    // until the program's first byte arrives so that they wait there. Any
    // thread.
    void PutStale(const std::vector<std::uint8_t>& bytes);
    // Stops the line towards the register (the slave's output, as tcflow
    // TCOOFF from another program or a stuck adapter would): the program's
    // writes take no byte until ReleaseHold. Serving thread only.
    void HoldProgramOutput();
    void ReleaseHold();
    // What the program has set on the line (also the rate that PaceFromLine
    // follows); nothing when the line is dead.
    std::optional<LineObservation> Observe();

    // Any thread.
    void SetPaceBaud(unsigned baud); // 0: no pacing; otherwise send at this rate
    void PaceFromLine(); // send at the rate the program set
    void SetAnswerDelay(std::chrono::milliseconds delay); // before each answer's first byte
    bool HungUp() const;
    bool SlaveOpen() const; // as last seen by Next
    std::vector<LogEntry> Log() const;
    void ClearLog();

private:
    void Nap(std::chrono::milliseconds duration);
    void CheckStop() const;
    void NoteSlave(bool open);
    bool StaleHolderFree() const;
    void ReleaseStaleHolder();
    unsigned PaceRate() const;

    std::string slavePath_;
    int wake_ = -1; // eventfd: Stop wakes the waits
    std::deque<std::uint8_t> input_; // serving thread only
    std::deque<Clock::time_point> arrived_; // when each byte of input_ came off the pty
    Clock::time_point heard_ {}; // paced: when the last byte taken had wholly arrived on the line
    Clock::time_point lineFree_ {}; // paced: when the last byte sent has wholly left

    mutable std::mutex mutex_;
    int master_ = -1; // -1 after a hang-up
    int staleHolder_ = -1; // our own slave descriptor while stale bytes wait
    int outputHolder_ = -1; // our own slave descriptor while the program's output is stopped
    bool stop_ = false;
    bool hungUp_ = false;
    bool slaveOpen_ = false;
    unsigned paceBaud_ = 0;
    bool paceFromLine_ = false;
    unsigned lineRate_ = 0;
    std::chrono::milliseconds answerDelay_ { 0 };
    std::vector<LogEntry> log_;
};

} // namespace kelvor::emu
