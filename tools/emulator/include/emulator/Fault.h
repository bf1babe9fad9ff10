// The faults a register can be told to commit, and their command line form.
// Plain C++: the register model that applies them builds for Windows too.
//
// Faults are queued; each exchange (each 0x05 that starts one) takes the
// first queued fault and uses it up, whether or not the exchange reaches the
// fault's point. Blocks are counted from 0 within an exchange.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvor::emu {

// The register's own error statuses (its answers to a malformed exchange).
inline constexpr std::uint8_t kStatusUnknownObject = 0x15; // object byte other than 0, 1, 2
inline constexpr std::uint8_t kStatusBadCommand = 0x16; // neither 0x03 nor 0x02 after the object
inline constexpr std::uint8_t kStatusBeyondEnd = 0x17; // written block past the memory's end

// Where in an exchange a fault strikes.
enum class Where {
    Start, // the answer to 0x05
    Object, // the answer to the object byte
    ReadBlock, // the answer to the 0x03 of read block `block`
    WriteBlock, // the answer to write block `block` (0x02 + 32 bytes)
};

enum class FaultKind {
    Status, // answers `status` instead of 0x00 (no data follows), then waits for a new 0x05;
            // 0x0A at Start, Object or WriteBlock is "0x0A in the wrong place"
    Silence, // no answer at all; everything up to the next 0x05 is ignored
    ShortBlock, // ReadBlock only: 0x00 and `count` (< 32) data bytes, then silence
    Trickle, // ReadBlock only: 0x00 and the 32 data bytes, one byte every `interval`
    Flip, // ReadBlock only: data byte `count` of the block sent with its lowest bit flipped, as a
          // noisy line would; the exchange goes on
    HangUp, // the line is closed after `count` bytes of the answer (ReadBlock: status + data)
            // were sent or, at WriteBlock, after `count` bytes of the block (0x02 + data) arrived;
            // at Start/Object the line is closed instead of answering. The register is dead then.
    Stall, // answers as usual, then takes no byte from the program for `interval` (0: for good),
           // as a stuck adapter holds the line: the program's next write waits. The exchange goes on
           // once the line moves again
    Stale, // not an exchange fault but the line's: `bytes` are put on the line at once, before the
           // program opens the port, and wait in its input queue as on a real line (a program that
           // purges after opening never sees them). They pass the line settings of that moment (the
           // cooked ones of a fresh pty: use no control characters such as 0x03 or 0x15).
};

struct Fault {
    FaultKind kind = FaultKind::Status;
    Where where = Where::Start;
    std::size_t block = 0;
    std::uint8_t status = kStatusUnknownObject;
    std::size_t count = 0;
    std::chrono::milliseconds interval { 400 };
    std::vector<std::uint8_t> bytes;

    static Fault StatusAt(Where where, std::uint8_t status, std::size_t block = 0);
    static Fault SilenceAt(Where where, std::size_t block = 0);
    static Fault ShortBlock(std::size_t block, std::size_t dataBytes);
    static Fault Trickle(
        std::size_t block, std::chrono::milliseconds interval = std::chrono::milliseconds(400));
    static Fault HangUpAt(Where where, std::size_t block = 0, std::size_t count = 0);
    static Fault StallAt(Where where, std::size_t block = 0,
        std::chrono::milliseconds interval = std::chrono::milliseconds(0));
    static Fault Stale(std::vector<std::uint8_t> bytes);
    static Fault Flip(std::size_t block, std::size_t byte);
};

// Parses the command line form of a fault; throws std::invalid_argument with
// a message that names the fault and what is wrong in it.
//   status:start:S  status:object:S  status:read:B:S  status:write:B:S
//   silence:start  silence:object  silence:read:B  silence:write:B
//   short:read:B:N  trickle:read:B[:MS]  flip:read:B:N  hangup:start|object  hangup:read:B:N hangup:write:B:N
//   stall:start|object[:MS]  stall:read:B[:MS]  stall:write:B[:MS] (MS 0 or none: for good)
//   stale:XX[,XX...] (hex bytes)
// Numbers S, B, N, MS are decimal, or hex with 0x.
Fault ParseFault(const std::string& text);

// A whole non-negative number, decimal or 0x-hex, at most maximum; throws
// std::invalid_argument naming `what` ("--fiscal-size", "block in fault
// 'status:read:x:1'") and the text, never a bare library word.
unsigned long long ParseNumber(const std::string& text, unsigned long long maximum, const std::string& what);

} // namespace kelvor::emu
