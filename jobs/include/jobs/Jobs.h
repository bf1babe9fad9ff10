// The jobs that the main window and kelvor-cli share: read a memory, write
// one and verify it, convert an old fiscal memory; the way from a port the
// engineer names to the device opened; the text of a failure. One path for
// each job, whoever starts it. Every memory read from the register and every
// image built is also kept in the journal.
#pragma once

#include "core/ByteBuffer.h"
#include "core/MemoryObject.h"
#include "images/LocaleFormats.h"
#include "images/LossReport.h"
#include "jobs/Journal.h"
#include "link/Link.h"
#include "link/Protocol.h"

#include <cstddef>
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

// The journal as the jobs use it: an entry never stops or changes a job.
// When one cannot be written, warn is called once (with the reason) for the
// keeper's whole life, which is the program's run. Links found in the folder
// under entries' names are skipped; notice is told so once (standard error
// when none is given).
class JournalKeeper {
public:
    JournalKeeper(std::string folder, std::function<void(const std::string&)> warn,
        std::function<void(const std::string&)> notice = {});
    void Keep(const ByteBuffer& bytes, MemoryObject object, JournalWhat what, bool cancelled,
        const std::string& factoryNumber, bool failed = false) noexcept;
    // Keeps the bytes durably (written, synced, linked in) and answers ""; or
    // answers why they could not be kept, warning nobody: the caller decides.
    std::string KeepOrSay(const ByteBuffer& bytes, MemoryObject object, JournalWhat what, bool cancelled,
        const std::string& factoryNumber) noexcept;
    const Journal& GetJournal() const { return journal_; }
    // The path of the entry the last Keep wrote; empty when it wrote none.
    const std::string& LastPath() const { return lastPath_; }

private:
    Journal journal_;
    std::string lastPath_;
    std::function<void(const std::string&)> warn_;
    std::function<void(const std::string&)> notice_;
    bool warned_ = false;
    bool noticed_ = false;
};

// The one warning about links found in the journal's folder: "the journal
// skips links it did not make: <folder>: a, b".
std::string SkippedLinksText(const std::string& folder, const std::vector<std::string>& links);

// What a job needs: the register and, when there is one, the journal.
struct JobContext {
    Exchange& exchange;
    JournalKeeper* journal = nullptr;
};

// Reads the whole memory into buffer (see ReceiveDump for what a cancel or a
// failure leaves there). A read that raised nothing is journaled, a
// cancelled one marked as such; the blocks a failed one received before its
// failure are journaled marked failed, and the failure passes on.
TransferResult ReadMemory(const JobContext& jobs, const Line& line, MemoryObject object, ByteBuffer& buffer);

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

// The memory's name as the main window's object choice gives it: "Фискальная
// память", "Память настроек", "Часы".
std::string MemoryTitle(MemoryObject object);
// In the genitive: "фискальной памяти", "памяти настроек", "часов".
std::string MemoryOfText(MemoryObject object);

// A file that cannot be a memory: empty or shorter than one block. Throws
// Failure naming the file and its size.
void CheckWriteFile(const ByteBuffer& image, const std::string& file);

// The file against the memory just read from the register: a file larger
// than the memory throws Failure naming the file's size, the memory and its
// size. Answers whether the two are of one size.
bool CheckWriteSize(
    std::size_t fileSize, std::size_t memorySize, MemoryObject object, const std::string& file);

// "Размер файла (N байт) не равен размеру памяти «...» (M байт)".
std::string OtherSizeText(std::size_t fileSize, std::size_t memorySize, MemoryObject object);

// Where the memory before a write is kept: the journal's entry, or why none
// could be kept (no journal, a journal that cannot be written, the read that
// failed). A write goes ahead only with a path, or when the engineer says to
// write without a copy.
struct KeptCopy {
    std::string path;
    std::string problem;
};

// Reads the memory about to be written, so that the write can be undone, and
// keeps it durably in the journal as the memory before the write (marked
// cancelled when the read was cancelled); kept tells where, or why not.
// Raises what the read raises.
TransferResult ReadBeforeWrite(const JobContext& jobs, const Line& line, MemoryObject object,
    ByteBuffer& before, KeptCopy* kept = nullptr);

// As ReadBeforeWrite, with one copy per state of the memory: a memory read
// whole that equals the newest "до записи" copy of that memory adds no other
// copy, that one stands for it. kept tells the copy's path, or why none could
// be kept (no journal, a journal that cannot be written, the read that failed).
TransferResult ReadBeforeWriteOnce(
    const JobContext& jobs, const Line& line, MemoryObject object, ByteBuffer& before, KeptCopy& kept);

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

// An unfinished conversion: the fiscal memory was cleared and the image built
// for it is not yet written and verified. Kept in a small file beside the
// journal's folder, so that the next start can offer to go on.
struct UnfinishedConversion {
    std::string image; // the image's journal entry
    std::string factoryNumber;
    std::string time; // when the memory was cleared, "2026-12-16 14:25"
    std::string sha256 = {}; // of the image, 64 lower-case hex digits
    // Found: why the marker cannot be used ("" when it can): the image is no
    // entry of kind image in this journal, not of 65536 bytes, no new-layout
    // image, or not of the factory number and SHA-256 recorded; the marker
    // itself unreadable, no regular file, too long or garbled.
    std::string unusable = {};
};

// The SHA-256 of the bytes, 64 lower-case hex digits (as the report gives it).
std::string Sha256Hex(const ByteBuffer& bytes);

// The marker's file for the journal in folder.
std::string UnfinishedConversionPath(const std::string& journalFolder);
// Writes the marker: private (0600), through a new file of its own replacing
// the marker whole, never through a link. Throws Failure when it cannot.
void KeepUnfinishedConversion(const std::string& journalFolder, const UnfinishedConversion& conversion);
// The marker, when there is one; unusable says why it cannot be offered.
// Read without waiting: only a regular file, opened without blocking, of at
// most 64 KiB. With image set, the image checked is loaded into it.
std::optional<UnfinishedConversion> FindUnfinishedConversion(
    const std::string& journalFolder, ByteBuffer* image = nullptr);
// Deletes the marker; no marker is no failure.
void ForgetUnfinishedConversion(const std::string& journalFolder);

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
// its detail on a second line when it has one (both the windows and the
// command line), else with its system reason after it when withReason is set
// (the command line); or the library's text of any other exception.
std::string FailureText(const std::exception& failure, bool withReason);

} // namespace kelvor
