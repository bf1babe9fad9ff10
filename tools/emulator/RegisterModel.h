// The cash register's side of the dump exchange, as a plain state machine:
// it takes the bytes the program sends, one at a time, and says what the
// register answers. It holds the three memories and the queued faults. No
// threads, no descriptors, no clock: the pty emulator, the in-memory protocol
// tests and the protocol fuzzer all drive this one model.
//
// The register answers 0x05 with 0x00, the object byte (0, 1 or 2) with 0x00,
// each 0x03 with 0x00 and the next 32 bytes of the memory or, past its end,
// with 0x0A, and each 0x02 + 32 bytes with 0x00 once stored. Anything but
// 0x05 between exchanges goes unanswered; 0x05 in place of the object byte or
// of a command starts a new exchange. The wire bytes are link/Protocol.h's.
#pragma once

#include "core/MemoryObject.h"
#include "emulator/Fault.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace kelvor::emu {

// What the register does on one byte from the program.
struct Answer {
    std::vector<std::uint8_t> bytes; // sent back, in this order
    std::chrono::milliseconds gap { 0 }; // not zero: one byte every gap (a trickling block)
    bool hangUp = false; // the line is closed after the bytes
    // The line takes no byte from the program from before these bytes on,
    // for this long (0: for good).
    std::optional<std::chrono::milliseconds> stall;
    std::optional<std::size_t> storedBlock; // this byte completed a written block, stored here
};

class RegisterModel {
public:
    // Every memory starts empty. SetMemory pads with 0xFF to whole blocks.
    void SetMemory(MemoryObject object, std::vector<std::uint8_t> bytes);
    const std::vector<std::uint8_t>& Memory(MemoryObject object) const;
    std::vector<std::uint8_t>& Memory(MemoryObject object);

    // Exchange faults; a Stale fault is the line's and is refused here
    // (std::invalid_argument).
    void InjectFault(Fault fault);
    void ClearFaults();
    std::size_t PendingFaults() const;

    // One byte from the program and the register's answer to it (often none).
    Answer Take(std::uint8_t byte);
    // The program closed the port: the exchange ends (a write with every
    // block accepted counts as completed).
    void LineClosed();
    // The register is in the middle of a written block's 32 bytes; the line
    // gives up a block whose bytes stop coming with AbandonBlock (the torn
    // block is dropped and the register waits for a new 0x05).
    bool AwaitingBlockData() const;
    void AbandonBlock();

    MemoryObject Object() const; // of the current or last exchange
    std::size_t ExchangesStarted() const; // 0x05 that started one
    // Exchanges that ran to their end: a read answered 0x0A to a 0x03 (counted
    // before the answer leaves), or a write with every block accepted was
    // followed by a new 0x05 or a close.
    std::size_t ExchangesCompleted() const;
    bool HungUp() const; // a HangUp fault struck; the register answers nothing more

private:
    enum class State { Idle, Object, Command, BlockData, Dead };

    // What a fault makes of the answer due at a point of the exchange.
    struct Strike {
        bool struck = false; // the fault changed the answer
        bool ends = false; // the exchange is over (the register waits for a new 0x05)
        Answer answer;
    };

    void Begin();
    Strike Apply(Where where, std::size_t block, std::size_t arrived, Answer normal);
    Answer ReadBlock();
    Answer BlockByte(std::uint8_t byte);
    void FinishWrite();

    std::vector<std::uint8_t> memory_[3];
    std::deque<Fault> faults_;
    std::optional<Fault> fault_; // of the running exchange
    State state_ = State::Idle;
    MemoryObject object_ = FiscalMemory;
    std::size_t readBlock_ = 0, writeBlock_ = 0;
    std::vector<std::uint8_t> blockData_;
    bool reading_ = false, finished_ = false;
    std::size_t started_ = 0, completed_ = 0;
};

} // namespace kelvor::emu
