/*
 * Carries out the work on a register's memories: reading, keeping a copy before a write, writing
 * with verification, converting a dump, and remembering an unfinished conversion. Transfers go
 * through the Exchange in JobContext; an inner wrapper adds port details to a failure, and for
 * reads an outer one journals the blocks received before it. A failed journal record is reported
 * but does not stop the job. The unfinished conversion lives in a marker file beside the journal
 * folder, and its image is accepted again only after it passes a chain of checks.
 */
#include "jobs/Jobs.h"
#include "core/FileIo.h"

#include "core/Failure.h"
#include "core/Numbers.h"
#include "images/Cp1251.h"
#include "images/FiscalReport.h"
#include "images/ImageBuilder.h"
#include "images/LayoutCheck.h"
#include "images/NewImage.h"
#include "images/NewImageLayout.h"
#include "images/OldDump.h"
#include "images/VerifyWrite.h"
#include "jobs/JournalView.h"
#include "jobs/Settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelvor {

namespace {

    class SerialExchangeImpl final : public Exchange {
    public:
        explicit SerialExchangeImpl(ProgressFactory& progress)
            : progress_(progress)
        {
        }
        TransferResult ReadDump(
            const std::string& device, int baudCode, MemoryObject object, ByteBuffer& buffer) override
        {
            // The kelvor:: prefix picks the free function; without it the name would mean this
            // member, which hides it.
            return kelvor::ReadDump(device, baudCode, object, buffer, progress_);
        }
        TransferResult WriteDump(
            const std::string& device, int baudCode, MemoryObject object, ByteBuffer& buffer) override
        {
            return kelvor::WriteDump(device, baudCode, object, buffer, progress_);
        }

    private:
        ProgressFactory& progress_;
    };

    // Runs a clean-up when the scope ends, however it ends.
    template <typename F> class ScopeExit {
    public:
        explicit ScopeExit(F f)
            : f_(std::move(f))
        {
        }
        ~ScopeExit() { f_(); }
        ScopeExit(const ScopeExit&) = delete;
        ScopeExit& operator=(const ScopeExit&) = delete;

    private:
        F f_;
    };

    void KeepCopy(const JobContext& jobs, const ByteBuffer& bytes, MemoryObject object, JournalWhat what,
        bool cancelled, const std::string& factoryNumber, bool failed = false)
    {
        if (jobs.journal != nullptr)
            jobs.journal->Keep(bytes, object, what, cancelled, factoryNumber, failed);
    }

    // A read into buffer (emptied first); when it fails, the whole blocks it
    // received are journaled, marked failed, and the failure passes on.
    template <typename F>
    TransferResult KeepingFailed(
        const JobContext& jobs, ByteBuffer& buffer, MemoryObject object, JournalWhat what, F transfer)
    {
        // Without this a read that fails at once would journal bytes left in the buffer by an
        // earlier one.
        buffer.Clear();
        try {
            return transfer();
        } catch (...) {
            if (!buffer.Empty())
                KeepCopy(jobs, buffer, object, what, false, std::string(), true);
            throw;
        }
    }

    // A port that cannot be opened is named by its COM number too; a register
    // that does not answer, or a port that fails under the exchange, gets a
    // second line naming the line and what to check.
    template <typename F> TransferResult NamingThePort(const Line& line, F transfer)
    {
        try {
            return transfer();
        } catch (const Failure& failure) {
            // These two messages get the check list only while Detail is empty, so a more exact
            // explanation already there is kept.
            if ((failure.Message() == kNoConnection || failure.Message() == kPortFailed)
                && failure.Detail().empty())
                throw Failure(failure.Message(), failure.Reason(), LineCheckText(line));
            if (line.port.empty())
                throw;
            throw WithPortName(failure, line.port, line.device);
        }
    }

} // namespace

std::unique_ptr<Exchange> SerialExchange(ProgressFactory& progress)
{
    return std::make_unique<SerialExchangeImpl>(progress);
}

std::string PortDevice(int comNumber)
{
    if (comNumber <= 0)
        return DeviceName(comNumber, {});
    const StoredPorts ports = ReadStoredPorts();
    // An unread mapping stops the job instead of passing for an empty one, which could lead to
    // another device.
    if (!ports.known) {
        const std::string why
            = "the COM mapping is unknown, the settings could not be read: " + ports.problem;
        throw Failure(kOpenPortFailed, why, why);
    }
    return DeviceName(comNumber, ports.map);
}

std::string LineCheckText(const Line& line)
{
    const unsigned rate = BaudRateOf(line.baudCode);
    std::string where = PortTitle(line.port, line.device);
    if (where.empty())
        where = "порт не выбран";
    const std::string speed = rate != 0 ? std::to_string(rate) + " бит/с" : "скорость не выбрана";
    return where + ", " + speed + ": проверьте кабель (первый порт ККМ), что ККМ включена с процессором "
        + "чтения-записи (шаг 2) и что на ней выбрана "
        + (rate != 0 ? "та же скорость " + std::to_string(rate) : std::string("та же скорость, что здесь"))
        + ".";
}

std::optional<int> ComNumberOf(const std::string& text)
{
    // "COM3", "com3" and "3" all give 3. "Com3" keeps its letters and so is no number; neither is
    // "COM" alone, which is not longer than the prefix.
    const bool named = text.size() > 3 && (text.compare(0, 3, "COM") == 0 || text.compare(0, 3, "com") == 0);
    constexpr std::uint64_t kLargest = 1000000;
    std::uint64_t number = 0;
    switch (ReadWholeNumber(std::string_view(text).substr(named ? 3 : 0), 0, kLargest, number)) {
    case NumberVerdict::Number:
        return static_cast<int>(number);
    case NumberVerdict::OutOfRange:
        return static_cast<int>(kLargest);
    case NumberVerdict::NotDigits:
    default:
        return std::nullopt;
    }
}

std::optional<std::string> ResolvePort(const std::string& text)
{
    // A number decides the matter alone: out of range it yields nothing and is not tried as a
    // path. A text that is no number counts as a device only if it holds a separator, so
    // "/dev/ttyS0" is returned unchanged and "ttyS0" is refused.
    if (const auto number = ComNumberOf(text))
        return *number >= kFirstComPort && *number <= kMaxComPort
            ? std::optional<std::string>(PortDevice(*number))
            : std::nullopt;
#ifdef _WIN32
    if (text.find('\\') != std::string::npos || text.find('/') != std::string::npos)
        return text;
#else
    if (text.find('/') != std::string::npos)
        return text;
#endif
    return std::nullopt;
}

JournalKeeper::JournalKeeper(std::string folder, std::function<void(const std::string&)> warn,
    std::function<void(const std::string&)> notice)
    : journal_(std::move(folder))
    , warn_(std::move(warn))
    , notice_(std::move(notice))
{
}

std::string SkippedLinksText(const std::string& folder, const std::vector<std::string>& links)
{
    std::string text = "the journal skips links it did not make: " + folder + ":";
    for (std::size_t i = 0; i < links.size(); ++i)
        text += (i == 0 ? " " : ", ") + links[i];
    return text;
}

// Unlike Keep, it hands the failure back each time and leaves the warned flag alone; an empty
// answer means the copy was made.
std::string JournalKeeper::KeepOrSay(const ByteBuffer& bytes, MemoryObject object, JournalWhat what,
    bool cancelled, const std::string& factoryNumber) noexcept
{
    // Cleared first, so that after a failure no earlier copy's path is left behind.
    lastPath_.clear();
    try {
        lastPath_ = journal_.Record(bytes, object, what, cancelled, factoryNumber);
        return {};
    } catch (const std::exception& failure) {
        try {
            return FailureText(failure, true);
        } catch (...) {
            return "the journal cannot be written";
        }
    }
}

void JournalKeeper::Keep(const ByteBuffer& bytes, MemoryObject object, JournalWhat what, bool cancelled,
    const std::string& factoryNumber, bool failed) noexcept
{
    lastPath_.clear();
    try {
        lastPath_ = journal_.Record(
            bytes, object, what, cancelled, factoryNumber, std::chrono::system_clock::now(), failed);
    } catch (const std::exception& failure) {
        // One warning per keeper: later failures are silent, and the job goes on without its
        // journal.
        if (warned_ || !warn_)
            return;
        warned_ = true;
        try {
            warn_(FailureText(failure, true));
        } catch (...) {
        }
        return;
    }
    if (noticed_ || journal_.SkippedLinks().empty())
        return;
    noticed_ = true;
    try {
        const std::string text = SkippedLinksText(journal_.Folder(), journal_.SkippedLinks());
        if (notice_)
            notice_(text);
        else
            std::fprintf(stderr, "kelvor: %s\n", text.c_str());
    } catch (...) {
    }
}

std::string FactoryNumberOf(const ByteBuffer& dump)
{
    // A dump that is not of the old layout, or whose reading throws, gives an empty number: the
    // copy is journaled without one and the job goes on.
    try {
        if (const auto memory = ReadOldDump(dump))
            return memory->serialNumber;
    } catch (const std::exception&) {
    }
    return {};
}

TransferResult ReadMemory(const JobContext& jobs, const Line& line, MemoryObject object, ByteBuffer& buffer)
{
    const TransferResult result = KeepingFailed(jobs, buffer, object, JournalWhat::Read, [&] {
        return NamingThePort(
            line, [&] { return jobs.exchange.ReadDump(line.device, line.baudCode, object, buffer); });
    });
    const bool cancelled = result == TransferResult::Cancelled;
    // A cancelled read is journaled too, but without a factory number, since only part of the
    // memory may be there.
    KeepCopy(jobs, buffer, object, JournalWhat::Read, cancelled,
        object == FiscalMemory && !cancelled ? FactoryNumberOf(buffer) : std::string());
    return result;
}

std::string MemoryTitle(MemoryObject object)
{
    switch (object) {
    case SettingsMemory:
        return "Память настроек";
    case Clock:
        return "Часы";
    case FiscalMemory:
    default:
        return "Фискальная память";
    }
}

std::string MemoryOfText(MemoryObject object)
{
    switch (object) {
    case SettingsMemory:
        return "памяти настроек";
    case Clock:
        return "часов";
    case FiscalMemory:
    default:
        return "фискальной памяти";
    }
}

void CheckWriteFile(const ByteBuffer& image, const std::string& file)
{
    if (image.Empty())
        throw Failure("Файл " + file + " пуст: записывать нечего!");
    if (image.Size() < kBlockSize)
        throw Failure("Файл " + file + " (" + std::to_string(image.Size()) + " байт) короче одного блока ("
            + std::to_string(kBlockSize) + " байт): это не дамп памяти!");
}

// A larger file is refused outright; a smaller one returns false and leaves the choice to the
// caller. With a memory of 65536 bytes, a file of 65536 gives true, 32768 gives false and 65537
// throws.
bool CheckWriteSize(
    std::size_t fileSize, std::size_t memorySize, MemoryObject object, const std::string& file)
{
    if (fileSize > memorySize)
        throw Failure("Файл " + file + " (" + std::to_string(fileSize) + " байт) больше памяти «"
            + MemoryTitle(object) + "» (" + std::to_string(memorySize) + " байт): запись отменена!");
    return fileSize == memorySize;
}

std::string OtherSizeText(std::size_t fileSize, std::size_t memorySize, MemoryObject object)
{
    return "Размер файла (" + std::to_string(fileSize) + " байт) не равен размеру памяти «"
        + MemoryTitle(object) + "» (" + std::to_string(memorySize) + " байт)";
}

TransferResult ReadBeforeWrite(
    const JobContext& jobs, const Line& line, MemoryObject object, ByteBuffer& before, KeptCopy* kept)
{
    const TransferResult result = KeepingFailed(jobs, before, object, JournalWhat::BeforeWrite, [&] {
        return NamingThePort(
            line, [&] { return jobs.exchange.ReadDump(line.device, line.baudCode, object, before); });
    });
    const bool cancelled = result == TransferResult::Cancelled;
    KeptCopy copy;
    if (jobs.journal == nullptr)
        copy.problem = "no journal is kept";
    else
        copy.problem = jobs.journal->KeepOrSay(before, object, JournalWhat::BeforeWrite, cancelled,
            object == FiscalMemory && !cancelled ? FactoryNumberOf(before) : std::string());
    // A cancelled read leaves its path here as well; ReadBeforeWriteOnce does not give one.
    if (copy.problem.empty())
        copy.path = jobs.journal->LastPath();
    if (kept != nullptr)
        *kept = copy;
    return result;
}

TransferResult ReadBeforeWriteOnce(
    const JobContext& jobs, const Line& line, MemoryObject object, ByteBuffer& before, KeptCopy& kept)
{
    kept = KeptCopy {};
    const TransferResult result = KeepingFailed(jobs, before, object, JournalWhat::BeforeWrite, [&] {
        return NamingThePort(
            line, [&] { return jobs.exchange.ReadDump(line.device, line.baudCode, object, before); });
    });
    const bool cancelled = result == TransferResult::Cancelled;
    if (jobs.journal == nullptr) {
        kept.problem = "no journal is kept";
        return result;
    }
    if (!cancelled) {
        // If the newest kept copy holds the same bytes, its path is reused and no second entry is
        // made. Any difference, even one byte, leads to a new copy.
        if (const auto newest = NewestBeforeWrite(jobs.journal->GetJournal(), object)) {
            try {
                const std::vector<std::uint8_t> bytes = LoadFileBytes(newest->path);
                // The sizes must be compared first: std::equal takes its length from the file and
                // would run past the end of a shorter buffer.
                if (bytes.size() == before.Size() && std::equal(bytes.begin(), bytes.end(), before.Data())) {
                    kept.path = newest->path;
                    return result;
                }
            } catch (const Failure&) {
                // Unreadable: a new copy is kept instead.
            }
        }
    }
    kept.problem = jobs.journal->KeepOrSay(before, object, JournalWhat::BeforeWrite, cancelled,
        object == FiscalMemory && !cancelled ? FactoryNumberOf(before) : std::string());
    // A cancelled read is kept, marked, but stands for no memory state.
    if (kept.problem.empty() && !cancelled)
        kept.path = jobs.journal->LastPath();
    return result;
}

std::string PartlyWrittenText(std::size_t sent, std::size_t size, const std::string& keptBefore)
{
    return "Память ККМ может быть записана частично: отправлено " + std::to_string(sent) + " байт из "
        + std::to_string(size) + "."
        + (keptBefore.empty() ? std::string(" Копии памяти до записи нет.")
                              : " Память до записи сохранена в журнале: " + keptBefore);
}

// Writes the image, reads the memory back and compares the two. AfterCancel::Stop ends the job at
// a cancelled step; otherwise read-back and comparison still follow. The result is Completed only
// if neither transfer was cancelled and the comparison passed, and a difference throws. The report
// is filled step by step, so it tells how far things got even when an exception leaves the method.
TransferResult WriteAndVerify(const JobContext& jobs, const Line& line, MemoryObject object,
    ByteBuffer& image, ByteBuffer& readBack, AfterCancel afterCancel, WriteReport* report,
    const std::string& keptBefore)
{
    WriteReport own;
    WriteReport& done = report != nullptr ? *report : own;
    done = WriteReport {};
    // The position is read below as the number of bytes sent, so it has to start from zero.
    image.SetPosition(0);
    // Runs on each way out, so the caller gets an empty readBack even after success; its size is
    // in the report.
    const ScopeExit emptyReadBack([&readBack] { readBack.Clear(); });
    TransferResult written = TransferResult::Completed;
    try {
        written = NamingThePort(
            line, [&] { return jobs.exchange.WriteDump(line.device, line.baudCode, object, image); });
    } catch (const Failure& failure) {
        // A port that never opened took nothing; any later failure may have
        // left part of the image in the memory.
        if (failure.Message() == kOpenPortFailed)
            throw;
        done.sent = image.Position();
        const std::string more = PartlyWrittenText(done.sent, image.Size(), keptBefore);
        // The warning about a partial write goes into Detail, after any text already there, where
        // FailureText shows it.
        throw Failure(failure.Message(), failure.Reason(),
            failure.Detail().empty() ? more : failure.Detail() + "\n" + more);
    }
    done.writeCancelled = written == TransferResult::Cancelled;
    // A completed write counts whole blocks only: with 256-byte blocks an image of 1000 bytes
    // would give 3 * 256 = 768. After a cancel the position tells the count.
    done.sent
        = written == TransferResult::Cancelled ? image.Position() : image.Size() / kBlockSize * kBlockSize;
    if (written == TransferResult::Cancelled && afterCancel == AfterCancel::Stop)
        return written;
    const TransferResult read = KeepingFailed(jobs, readBack, object, JournalWhat::ReadBack, [&] {
        return NamingThePort(
            line, [&] { return jobs.exchange.ReadDump(line.device, line.baudCode, object, readBack); });
    });
    done.readBackCancelled = read == TransferResult::Cancelled;
    done.readBack = readBack.Size();
    // Journaled before the comparison, so a read-back that differs is on record when VerifyWrite
    // throws.
    KeepCopy(jobs, readBack, object, JournalWhat::ReadBack, read == TransferResult::Cancelled, std::string());
    // A read-back cancelled part way holds too little to tell anything.
    if (read == TransferResult::Cancelled && afterCancel == AfterCancel::Stop)
        return read;
    // After a cancel that was not to stop the job, this still compares the whole image: bytes
    // missing from a short read-back are a difference and throw.
    VerifyWrite(image, readBack, object);
    return written == TransferResult::Cancelled || read == TransferResult::Cancelled
        ? TransferResult::Cancelled
        : TransferResult::Completed;
}

namespace {

    const char* const kAlreadyNew
        = "Это уже образ фискальной памяти нового формата, его не нужно конвертировать.";

} // namespace

void RefuseNewImage(const ByteBuffer& dump)
{
    if (CheckLayout(dump).layout == DumpLayout::New)
        throw Failure(std::string(kWrongFormatMessage) + "\n" + kAlreadyNew);
}

std::string UnfinishedConversionPath(const std::string& journalFolder)
{
    // The marker stands beside the folder, not in it: "/data/journal//" gives
    // "/data/journal.unfinished". Without the trimming it would be a file named ".unfinished"
    // inside the folder. The length test leaves a lone "/" as it is.
    std::string folder = journalFolder;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return folder + ".unfinished";
}

std::string Sha256Hex(const ByteBuffer& bytes)
{
    return Sha256Text(bytes).toStdString();
}

namespace {

    // The marker is a few short lines: anything longer is no marker.
    constexpr std::size_t kMarkerLimit = 64 * 1024;

    // The marker's text; nothing when there is none. Never waits and never
    // follows a link: a FIFO, a folder, a device or a link is refused.
    std::optional<std::string> ReadMarker(const std::string& path)
    {
#ifndef _WIN32
        // O_NONBLOCK lets the open of a FIFO return at once, and O_NOFOLLOW makes a link as the
        // last path part fail with ELOOP. O_CLOEXEC keeps the descriptor from programs started
        // meanwhile.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            // Only a missing file means no marker; a file that exists but cannot be opened is a
            // failure, so it does not pass for a finished conversion.
            if (errno == ENOENT)
                return std::nullopt;
            throw Failure(errno == ELOOP ? "это ссылка" : std::string(std::strerror(errno)));
        }
        struct stat st { };
        // The open descriptor is examined, not the path, so the file tested is the file read even
        // if the name is changed meanwhile.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw Failure("это не обычный файл");
        }
        if (std::size_t(st.st_size) > kMarkerLimit) {
            ::close(fd);
            throw Failure("он слишком велик (" + std::to_string(st.st_size) + " байт)");
        }
        std::string text;
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            // The limit is tested again because the file may grow after fstat. End of file, an
            // error and too much text share this exit.
            if (got <= 0 || text.size() + std::size_t(got) > kMarkerLimit) {
                // Saved before close, which may change errno.
                const int error = got < 0 ? errno : 0;
                ::close(fd);
                if (got == 0)
                    return text;
                throw Failure(error != 0 ? std::string(std::strerror(error)) : "он слишком велик");
            }
            text.append(chunk, std::size_t(got));
        }
#else
        std::error_code error;
        const std::filesystem::path file(std::u8string(path.begin(), path.end()));
        if (!std::filesystem::exists(file, error))
            return std::nullopt;
        if (!std::filesystem::is_regular_file(file, error))
            throw Failure("это не обычный файл");
        if (std::filesystem::file_size(file, error) > kMarkerLimit)
            throw Failure("он слишком велик");
        const std::vector<std::uint8_t> bytes = LoadFileBytes(path);
        return std::string(bytes.begin(), bytes.end());
#endif
    }

    // Why the marker's image cannot be written, "" when it can; the image is
    // loaded into image.
    std::string ImageProblem(
        const std::string& journalFolder, const UnfinishedConversion& marker, ByteBuffer& image)
    {
        // The checks go from the journal entry to the bytes: listed in this journal, a finished
        // image, the same factory number, then size, layout and digest of the loaded file. The
        // first that fails gives the text. From the load on, image may hold bytes even though a
        // problem is returned, so the caller must look at the text first.
        const std::vector<JournalEntry> entries = Journal(journalFolder).List();
        const auto entry = std::find_if(entries.begin(), entries.end(),
            [&](const JournalEntry& e) { return e.path == marker.image || SameFile(e.path, marker.image); });
        if (entry == entries.end() || !SameFile(entry->path, marker.image))
            return "образ " + marker.image + " — не запись журнала " + journalFolder;
        if (entry->what != JournalWhat::Image || entry->cancelled || entry->failed)
            return "запись журнала " + marker.image + " — не образ для новой прошивки";
        if (entry->factoryNumber != marker.factoryNumber)
            return "образ " + marker.image + " сделан не для заводского номера "
                + (marker.factoryNumber.empty() ? std::string("(не указан)") : marker.factoryNumber);
        try {
            LoadFromFile(image, entry->path);
        } catch (const std::exception& failure) {
            return FailureText(failure, true);
        }
        if (image.Size() != new_image::kSize)
            return "образ " + marker.image + " не 65536 байт, а " + std::to_string(image.Size());
        std::string why;
        if (!ReadNewImage(image.Data(), image.Size(), why))
            return "образ " + marker.image + " не читается как образ нового формата: " + why;
        // Taken over the bytes just loaded, so the digest vouches for the buffer the caller
        // receives, not for a file read again later.
        if (Sha256Hex(image) != marker.sha256)
            return "образ " + marker.image + " изменён после конвертации (SHA-256 не совпадает)";
        return {};
    }

} // namespace

void KeepUnfinishedConversion(const std::string& journalFolder, const UnfinishedConversion& conversion)
{
    // One key=value line each, without escaping: a value with a line break or another control
    // character would make FindUnfinishedConversion call the marker spoiled.
    const std::string text = "image=" + conversion.image + "\nfactory=" + conversion.factoryNumber
        + "\ntime=" + conversion.time + "\nsha256=" + conversion.sha256 + "\n";
    const std::string path = UnfinishedConversionPath(journalFolder);
#ifndef _WIN32
    // A new file of this process's own, replacing the marker's name (a link
    // planted there is replaced, never written through).
    const std::string temporary = path + ".new-" + std::to_string(::getpid());
    ::unlink(temporary.c_str()); // left by a killed run with this process id
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Failure(temporary + ": " + std::strerror(errno));
    std::size_t done = 0;
    int error = 0;
    // write may take only part of the text, so the loop goes on from done. An EINTR sets no error
    // and adds nothing, and the same piece is tried again.
    while (done < text.size() && error == 0) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno != EINTR)
            error = errno;
        else if (put > 0)
            done += std::size_t(put);
    }
    // The text is forced to disk before the rename, or a power loss could leave the marker's name
    // on an empty file.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    // The rename swaps the marker in one step: a reader finds the old text or the new one, not a
    // half. If an earlier step failed it is skipped, and the old marker is left as it was.
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        throw Failure(path + ": " + std::strerror(error));
    }
#else
    SaveFileBytes(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
#endif
}

std::optional<UnfinishedConversion> FindUnfinishedConversion(
    const std::string& journalFolder, ByteBuffer* image)
{
    // Three answers are possible: nothing when there is no marker, a conversion with unusable
    // filled when the marker or its image is unfit, and one with unusable empty when the image is
    // loaded and checked. Errors in reading the marker go into unusable too and are not thrown.
    UnfinishedConversion conversion;
    std::optional<std::string> text;
    try {
        text = ReadMarker(UnfinishedConversionPath(journalFolder));
    } catch (const std::exception& failure) {
        conversion.unusable
            = "файл " + UnfinishedConversionPath(journalFolder) + " не прочитан: " + failure.what();
        return conversion;
    }
    if (!text)
        return std::nullopt;
    std::set<std::string> seen;
    std::size_t from = 0;
    while (from < text->size()) {
        std::size_t end = text->find('\n', from);
        if (end == std::string::npos)
            end = text->size();
        const std::string line = text->substr(from, end - from);
        from = end + 1;
        const auto equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
        std::string* field = key == "image" ? &conversion.image
            : key == "factory"              ? &conversion.factoryNumber
            : key == "time"                 ? &conversion.time
            : key == "sha256"               ? &conversion.sha256
                                            : nullptr;
        // An unknown key, a line without an equals sign, a repeated key or a control character
        // spoils the whole marker; an empty line has an empty key and does so too. The cast
        // matters: where char is signed, UTF-8 bytes such as 0xD0 are negative and would count as
        // below 0x20.
        if (field == nullptr || equals == std::string::npos || !seen.insert(key).second
            || std::any_of(value.begin(), value.end(),
                [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
            conversion.unusable = "файл " + UnfinishedConversionPath(journalFolder) + " испорчен";
            return conversion;
        }
        *field = value;
    }
    // The factory number and the time may be missing or empty; the image and the digest may not. A
    // SHA-256 has 32 bytes, so 64 hex digits.
    if (conversion.image.empty() || conversion.sha256.size() != 64) {
        conversion.unusable = "файл " + UnfinishedConversionPath(journalFolder)
            + (conversion.image.empty() ? " не называет образ" : " не хранит SHA-256 образа");
        return conversion;
    }
    ByteBuffer own;
    conversion.unusable = ImageProblem(journalFolder, conversion, image != nullptr ? *image : own);
    return conversion;
}

void ForgetUnfinishedConversion(const std::string& journalFolder)
{
    const std::string path = UnfinishedConversionPath(journalFolder);
    std::error_code error;
    // The error is taken and dropped: a missing marker is fine, and a failed removal does not
    // throw.
    std::filesystem::remove(std::filesystem::path(std::u8string(path.begin(), path.end())), error);
}

std::vector<LossEntry> ConvertMemory(JournalKeeper* journal, const ByteBuffer& dump, ByteBuffer& image,
    const LocaleFormats& formats, bool refuseLosses)
{
    const LayoutCheck check = CheckLayout(dump);
    if (check.layout == DumpLayout::New)
        throw Failure(std::string(kWrongFormatMessage) + "\n" + kAlreadyNew);
    if (check.layout != DumpLayout::Old)
        RefuseLayout(check);
    const OldMemory& memory = *check.oldMemory;
    try {
        EncodeImage(memory, image);
    } catch (const ConversionStopped& stopped) {
        throw Failure(VisibleUtf8(stopped.Message()) + "\n" + stopped.Where());
    }
    std::vector<LossEntry> losses = FindLosses(memory, ReadNewImage(image), formats);
    // One loss with refuseLosses set is journaled as RefusedImage, an entry ImageProblem will not
    // accept for writing; without refuseLosses the same image is kept as Image.
    if (journal != nullptr)
        journal->Keep(image, FiscalMemory,
            refuseLosses && !losses.empty() ? JournalWhat::RefusedImage : JournalWhat::Image, false,
            memory.serialNumber);
    return losses;
}

std::string FailureText(const std::exception& failure, bool withReason)
{
    if (const auto* own = dynamic_cast<const Failure*>(&failure)) {
        // Detail comes before Reason even when the reason is asked for. With no Detail, message
        // "A" and reason "b" give "A: b", or just "A" without withReason. Exceptions of other
        // types give their what().
        if (!own->Detail().empty()) // says in Russian what the reason says
            return own->Message() + "\n" + own->Detail();
        if (withReason && !own->Reason().empty())
            return own->Message() + ": " + own->Reason();
        return own->Message();
    }
    return failure.what();
}

} // namespace kelvor
