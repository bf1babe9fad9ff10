// The cash register on the far end of a pseudo-terminal, for tests, demos and
// manual runs: the register model (RegisterModel.h) served on a pty line
// (PtyLine.h) by a thread of its own from construction to destruction. What
// the program set on the line is read back through the master each time an
// exchange starts. The clock's first byte (BCD seconds) ticks in real time.
//
// Faults (Fault.h) can be queued; each exchange takes the first and uses it
// up. Stale bytes are put on the line at once.
#pragma once

#include "core/MemoryObject.h"
#include "emulator/Fault.h"
#include "emulator/LineReadback.h"
#include "emulator/PtyLine.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::emu {

struct Options {
    std::size_t fiscalSize = 65536; // bytes, rounded up to whole blocks
    std::size_t settingsSize = 4096;
    std::string linkPath; // when set, a symlink to the slave is made here and removed at the end
    bool pace = false; // send at the line's rate (10 bits a byte)
    unsigned paceBaud = 0; // with pace: this rate instead of the one the program set (0 = the line's)
    std::chrono::milliseconds answerDelay { 0 }; // each answer leaves this long after its command
    std::string saveDir; // where SaveAll() writes fiscal.fp, settings.fl, clock.clk
    // The rate chosen on the register (bit/s); 0: any. Bytes that arrive while
    // the program has set the line to another rate are not understood: the
    // register neither takes nor answers them (they are still logged).
    unsigned rate = 0;
};

class Emulator {
public:
    // Throws std::runtime_error when the pty or the symlink cannot be made.
    explicit Emulator(Options options = {});
    ~Emulator(); // stops the serving thread (within a few tens of ms), closes the pty, removes the link
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    const std::string& SlavePath() const;
    const std::string& LinkPath() const;

    // A memory given here takes the size of the bytes, padded with 0xFF to
    // whole blocks (the clock stays one block: cut or padded).
    void SetMemory(MemoryObject object, std::vector<std::uint8_t> bytes);
    std::vector<std::uint8_t> Memory(MemoryObject object) const;
    void LoadMemory(MemoryObject object, const std::string& fileName); // throws std::runtime_error
    void SaveMemory(MemoryObject object, const std::string& fileName) const; // throws std::runtime_error
    void SaveAll() const; // into options.saveDir (nothing when empty)
    void ClearFiscal(); // every byte of the fiscal memory becomes 0xFF, its size stays

    void InjectFault(Fault fault);
    void ClearFaults();
    std::size_t PendingFaults() const;

    void SetPaceBaud(unsigned baud); // 0: no pacing; otherwise send at this rate
    void SetAnswerDelay(std::chrono::milliseconds delay); // before every answer
    void SetRate(unsigned rate); // the register's rate (see Options::rate); 0: any
    std::size_t NotUnderstood() const; // bytes that came at another rate than the register's

    std::optional<LineObservation> LastObservation() const;
    std::vector<LineObservation> Observations() const; // one per exchange started
    bool HungUp() const; // a HangUp fault closed the master
    bool SlaveOpen() const; // as last seen by the serving loop
    std::size_t ExchangesStarted() const; // 0x05 received
    // Exchanges that ran to their end: a read answered 0x0A to a 0x03, or a
    // write with every block accepted was followed by a new 0x05 or a close.
    std::size_t ExchangesCompleted() const;

    std::vector<LogEntry> Log() const;
    std::vector<std::uint8_t> Received() const;
    std::vector<std::uint8_t> Sent() const;
    void ClearLog();

    // Waits until ExchangesStarted() reaches n; false on time-out.
    bool WaitForExchanges(std::size_t n, std::chrono::milliseconds timeout) const;
    // Waits until ExchangesCompleted() reaches n (a write counts only once the
    // emulator has seen the port closed or a new start); false on time-out.
    bool WaitForCompleted(std::size_t n, std::chrono::milliseconds timeout) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace kelvor::emu
