// A whole-memory transfer as the jobs run it: the register behind an
// Exchange, the line a job talks over (one device for the whole job), a read
// that journals what it received, a write verified by reading it back, and
// the engineer's text of a failure.
#pragma once

#include "core/ByteBuffer.h"
#include "core/MemoryObject.h"
#include "images/LayoutCheck.h"
#include "jobs/JournalKeeper.h"
#include "link/Link.h"
#include "link/Protocol.h"

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace kelvor {

// The jobs' way to the register: one whole-memory transfer each, which opens,
// configures and closes the device itself, raises every failure and reports
// a cancel in its result. Tests put a register of their own behind it.
class Exchange {
public:
    virtual ~Exchange() = default;
    virtual TransferResult ReadDump(
        const std::string& device, int baudCode, MemoryObject object, ByteBuffer& buffer)
        = 0;
    virtual TransferResult WriteDump(
        const std::string& device, int baudCode, MemoryObject object, ByteBuffer& buffer)
        = 0;
};

// Over the serial link, with the given progress windows.
std::unique_ptr<Exchange> SerialExchange(ProgressFactory& progress);

// Where and how fast a transfer talks.
struct Line {
    std::string device;
    int baudCode = 0;
    std::string port = {}; // "COM23" when a COM number led to the device, else ""
};

// The device of COM number n: the [Ports] mapping of the stored settings,
// read now, else the system's own name for the port (DeviceName). While the
// settings exist but cannot be read, or cannot be trusted, or the map holds a
// line it cannot use, the mapping is unknown, and no COM number is taken for
// its default device: this throws Failure "Ошибка отрытия порта!" with the
// reason (the settings and why), also as its detail.
std::string PortDevice(int comNumber);

// The second line under "Нет cвязи!" and "Ошибка работы с портом!" from a
// transfer: the port, its device and the rate, and what to check ("COM1
// (/dev/ttyUSB0), 9600 бит/с: проверьте кабель ...").
std::string LineCheckText(const Line& line);

// The COM number a text names ("COM23", "com23", "23"), however many digits
// it has (numbers beyond 1000000 are given as 1000000); nothing for any other
// text. Whether such a port exists is the caller's question.
std::optional<int> ComNumberOf(const std::string& text);

// A port as the engineer names it on the command line: "COMn" or "n" with n
// from 1 to 255 (see PortDevice), or a device's path, taken as it stands.
// Nothing for any other text, a COM number outside 1..255 included.
std::optional<std::string> ResolvePort(const std::string& text);

// What a job needs: the register and, when there is one, the journal.
struct JobContext {
    Exchange& exchange;
    JournalKeeper* journal = nullptr;
};

// Reads the whole memory into buffer (see ReceiveDump for what a cancel or a
// failure leaves there). A read that raised nothing is journaled, a
// cancelled one marked as such; the blocks a failed one received before its
// failure are journaled marked failed, and the failure passes on. A fiscal
// memory read whole is read once (CheckLayout) for the journal's name, and
// that reading is handed on in decoded, when given; otherwise decoded is left
// empty.
TransferResult ReadMemory(const JobContext& jobs, const Line& line, MemoryObject object, ByteBuffer& buffer,
    LayoutCheck* decoded = nullptr);

// What a write does after the engineer cancelled it or its read-back: GoOn
// reads back and compares all the same; Stop ends there, with nothing
// compared (the window and the command line).
enum class AfterCancel { GoOn, Stop };

// How far a write and its read-back came.
struct WriteReport {
    bool writeCancelled = false;
    bool readBackCancelled = false;
    std::size_t sent = 0; // bytes of the image sent, in whole blocks
    std::size_t readBack = 0; // bytes read back
};

// "the memory may be partly written: 160 of 65536 bytes sent; the memory
// before the write is in <path>" in the engineer's language, said after a
// write that failed or was stopped part way.
std::string PartlyWrittenText(std::size_t sent, std::size_t size, const std::string& keptBefore);

// Writes the image from its start, reads the memory back over the same line
// (one device for the whole job, resolved once by the caller) and compares
// byte for byte (VerifyWrite). The read-back is journaled; readBack is empty
// afterwards, whatever the outcome. Answers Cancelled when the write or the
// read-back was cancelled (and the comparison, when it ran, passed). A write
// that fails once the port is open passes its failure on with a further line
// of detail (PartlyWrittenText, naming keptBefore, the copy before it).
TransferResult WriteAndVerify(const JobContext& jobs, const Line& line, MemoryObject object,
    ByteBuffer& image, ByteBuffer& readBack, AfterCancel afterCancel, WriteReport* report = nullptr,
    const std::string& keptBefore = {});

// The engineer's text of a failure (UTF-8): a Failure's whole message, with
// its detail on a second line when it has one (both the windows and the
// command line), else with its system reason after it when withReason is set
// (the command line); or the library's text of any other exception.
std::string FailureText(const std::exception& failure, bool withReason);

} // namespace kelvor
