// The jobs that the main window and kelvor-cli share: read a memory, write
// one and verify it, convert an old fiscal memory; the way from a port the
// engineer names to the device opened; the text of a failure. One path for
// each job, whoever starts it. Every memory read from the register and every
// image built is also kept in the journal.
#pragma once

#include "ByteBuffer.h"
#include "Journal.h"
#include "Link.h"
#include "LocaleFormats.h"
#include "LossReport.h"
#include "MemoryObject.h"
#include "Protocol.h"

#include <exception>
#include <functional>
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
};

// The device of COM number n: the [Ports] mapping of the stored settings,
// read now, else the system's own name for the port (DeviceName).
std::string PortDevice(int comNumber);

// A port as the engineer names it on the command line: "COMn" or "n" (see
// PortDevice), or a device's path, taken as it stands. Nothing for a text
// that is neither.
std::optional<std::string> ResolvePort(const std::string& text);

// The journal as the jobs use it: an entry never stops or changes a job.
// When one cannot be written, warn is called once (with the reason) for the
// keeper's whole life, which is the program's run.
class JournalKeeper {
public:
    JournalKeeper(std::string folder, std::function<void(const std::string&)> warn);
    void Keep(const ByteBuffer& bytes, MemoryObject object, JournalWhat what, bool cancelled,
        const std::string& factoryNumber) noexcept;
    const Journal& GetJournal() const { return journal_; }

private:
    Journal journal_;
    std::function<void(const std::string&)> warn_;
    bool warned_ = false;
};

// What a job needs: the register and, when there is one, the journal.
struct JobContext {
    Exchange& exchange;
    JournalKeeper* journal = nullptr;
};

// Reads the whole memory into buffer (see ReceiveDump for what a cancel or a
// failure leaves there). A read that raised nothing is journaled, a
// cancelled one marked as such; a failed one is not.
TransferResult ReadMemory(const JobContext& jobs, const Line& line, MemoryObject object, ByteBuffer& buffer);

// What a write does after the engineer cancelled it: the window goes on
// with the read-back and the comparison; the command line stops there.
enum class AfterCancel { GoOn, Stop };

// Writes the image from its start, reads the memory back (the line is asked
// for again before each transfer) and compares byte for byte (VerifyWrite).
// The read-back is journaled; readBack is empty afterwards, whatever the
// outcome. Answers Cancelled when the write or the read-back was cancelled
// (and the comparison, when it ran, passed).
TransferResult WriteAndVerify(const JobContext& jobs, const std::function<Line()>& line, MemoryObject object,
    ByteBuffer& image, ByteBuffer& readBack, AfterCancel afterCancel);

// Builds the new-layout image from the old fiscal memory, read once: the
// image (EncodeImage), the losses (FindLosses against the image read back,
// values shown in the given formats) and the journal's copy all come from
// that reading. Answers every value of the old memory that the image holds
// differently (none: the conversion lost nothing). With refuseLosses (the
// command line's --strict) an image with losses is journaled as refused.
//
// A file that is already a new-layout image, or that neither reader reads
// cleanly (LayoutCheck), is refused: "Считанная прошивка имеет
// несоответствующий формат!" (or the old reader's date or time failure) and,
// on a second line, what was found. A character pair that is no number
// stops the conversion with its message and, on a second line, the record
// and field (ConversionStopped).
std::vector<LossEntry> ConvertMemory(JournalKeeper* journal, const ByteBuffer& dump, ByteBuffer& image,
    const LocaleFormats& formats, bool refuseLosses = false);

// A file loaded to be converted: refused when it is already a new-layout
// image, with a second line that says so.
void RefuseNewImage(const ByteBuffer& dump);

// The factory number of an old fiscal memory whose reader succeeds, else "".
std::string FactoryNumberOf(const ByteBuffer& dump);

// The engineer's text of a failure (UTF-8): a Failure's whole message, with
// its system reason after it when withReason is set (the command line), or
// the library's text of any other exception.
std::string FailureText(const std::exception& failure, bool withReason);

} // namespace kelvor
