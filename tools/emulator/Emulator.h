// The cash register on the far end of a pseudo-terminal, for tests, demos and
// manual runs. It holds the register's three memories (fiscal memory, settings
// memory, clock) and answers the dump transfer exchange from the register's
// side: every byte the program sends is answered with one status byte, read
// blocks follow a zero status, writes are stored block by block.
//
// Each instance makes a fresh pty (openpty) and serves it on a thread of its
// own from construction to destruction. The slave starts with echo off but
// otherwise cooked settings (ICANON, ICRNL, IXON, ISTRIP, OPOST), so a program
// that forgets raw mode trips over them. What the program set on the line is
// read back through the master when an exchange starts.
//
// Faults can be queued; each exchange (each 0x05 that starts one) takes the
// first queued fault and uses it up, whether or not the exchange reaches the
// fault's point. Blocks are counted from 0 within an exchange.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::emu {

inline constexpr std::size_t kBlockSize = 32;

// The bytes of the exchange.
inline constexpr std::uint8_t kStart = 0x05;
inline constexpr std::uint8_t kReadBlock = 0x03;
inline constexpr std::uint8_t kWriteBlock = 0x02;
inline constexpr std::uint8_t kOk = 0x00;
inline constexpr std::uint8_t kEnd = 0x0A;

// The register's own error statuses.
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
    HangUp, // the master is closed after `count` bytes of the answer (ReadBlock: status + data)
            // were sent or, at WriteBlock, after `count` bytes of the block (0x02 + data) arrived;
            // at Start/Object the master is closed instead of answering. The instance is dead then.
    Stale, // not an exchange fault: `bytes` are put on the line at once, before the program opens
           // the port. The emulator holds the slave open itself meanwhile so that they wait in its
           // input queue as on a real line (a program that purges after opening never sees them)
           // and lets go of it when the first byte arrives. They pass the line settings of that
           // moment (the cooked ones of a fresh pty: use no control characters such as 0x03 or 0x15).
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
    static Fault Stale(std::vector<std::uint8_t> bytes);
};

// Parses the command line form of a fault; throws std::invalid_argument.
//   status:start:S  status:object:S  status:read:B:S  status:write:B:S
//   silence:start  silence:object  silence:read:B  silence:write:B
//   short:read:B:N  trickle:read:B[:MS]  hangup:start|object  hangup:read:B:N  hangup:write:B:N
//   stale:XX[,XX...] (hex bytes)
// Numbers S, B, N, MS are decimal, or hex with 0x.
Fault ParseFault(const std::string& text);

// What the program had set on the line when an exchange started.
struct LineObservation {
    unsigned rate = 0; // output rate in bit/s (termios2 c_ospeed, exact)
    unsigned inputRate = 0;
    bool raw = false; // no ICANON/ECHO/ISIG/IEXTEN, no ICRNL/IXON/IXOFF/ISTRIP/INPCK/PARMRK, no OPOST
    bool cs8 = false;
    bool parity = false; // PARENB
    bool twoStopBits = false; // CSTOPB
    bool clocal = false;
    bool cread = false;
    bool crtscts = false;
    bool softwareFlow = false; // IXON or IXOFF
    // The raw flags, for messages.
    std::uint32_t iflag = 0, oflag = 0, cflag = 0, lflag = 0;
    std::string Describe() const;
};

struct LogEntry {
    bool sent; // true: emulator to program; false: program to emulator
    std::uint8_t byte;
    std::chrono::steady_clock::time_point at;
};

struct Options {
    std::size_t fiscalSize = 65536; // bytes, rounded up to whole blocks
    std::size_t settingsSize = 4096;
    std::string linkPath; // when set, a symlink to the slave is made here and removed at the end
    bool pace = false; // send at the line's rate (10 bits a byte)
    unsigned paceBaud = 0; // with pace: this rate instead of the one the program set (0 = the line's)
    std::string saveDir; // where SaveAll() writes fiscal.fp, settings.fl, clock.clk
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

    // Memories by object byte: 0 fiscal, 1 settings, 2 clock. A memory given
    // here takes the size of the bytes, padded with 0xFF to whole blocks (the
    // clock stays one block: cut or padded).
    void SetMemory(int object, std::vector<std::uint8_t> bytes);
    std::vector<std::uint8_t> Memory(int object) const;
    void LoadMemory(int object, const std::string& fileName); // throws std::runtime_error
    void SaveMemory(int object, const std::string& fileName) const; // throws std::runtime_error
    void SaveAll() const; // into options.saveDir (nothing when empty)
    void ClearFiscal(); // every byte of the fiscal memory becomes 0xFF, its size stays

    void InjectFault(Fault fault);
    void ClearFaults();
    std::size_t PendingFaults() const;

    void SetPaceBaud(unsigned baud); // 0: no pacing; otherwise send at this rate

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
