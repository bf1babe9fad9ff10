#include "jobs/Jobs.h"
#include "core/FileIo.h"

#include "core/Failure.h"
#include "core/Numbers.h"
#include "images/Cp1251.h"
#include "images/ImageBuilder.h"
#include "images/LayoutCheck.h"
#include "images/OldDump.h"
#include "images/VerifyWrite.h"
#include "jobs/Settings.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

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
        bool cancelled, const std::string& factoryNumber)
    {
        if (jobs.journal != nullptr)
            jobs.journal->Keep(bytes, object, what, cancelled, factoryNumber);
    }

    // A port that cannot be opened is named by its COM number too; a register
    // that does not answer, or a port that fails under the exchange, gets a
    // second line naming the line and what to check.
    template <typename F> TransferResult NamingThePort(const Line& line, F transfer)
    {
        try {
            return transfer();
        } catch (const Failure& failure) {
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
    if (!ports.known)
        throw Failure(
            kOpenPortFailed, "the COM mapping is unknown, the settings could not be read: " + ports.problem);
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

void JournalKeeper::Keep(const ByteBuffer& bytes, MemoryObject object, JournalWhat what, bool cancelled,
    const std::string& factoryNumber) noexcept
{
    lastPath_.clear();
    try {
        lastPath_ = journal_.Record(bytes, object, what, cancelled, factoryNumber);
    } catch (const std::exception& failure) {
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
    try {
        if (const auto memory = ReadOldDump(dump))
            return memory->serialNumber;
    } catch (const std::exception&) {
    }
    return {};
}

TransferResult ReadMemory(const JobContext& jobs, const Line& line, MemoryObject object, ByteBuffer& buffer)
{
    const TransferResult result = NamingThePort(
        line, [&] { return jobs.exchange.ReadDump(line.device, line.baudCode, object, buffer); });
    const bool cancelled = result == TransferResult::Cancelled;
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
    const JobContext& jobs, const Line& line, MemoryObject object, ByteBuffer& before)
{
    const TransferResult result = NamingThePort(
        line, [&] { return jobs.exchange.ReadDump(line.device, line.baudCode, object, before); });
    const bool cancelled = result == TransferResult::Cancelled;
    KeepCopy(jobs, before, object, JournalWhat::BeforeWrite, cancelled,
        object == FiscalMemory && !cancelled ? FactoryNumberOf(before) : std::string());
    return result;
}

TransferResult WriteAndVerify(const JobContext& jobs, const std::function<Line()>& line, MemoryObject object,
    ByteBuffer& image, ByteBuffer& readBack, AfterCancel afterCancel, WriteReport* report)
{
    WriteReport own;
    WriteReport& done = report != nullptr ? *report : own;
    done = WriteReport {};
    image.SetPosition(0);
    const ScopeExit emptyReadBack([&readBack] { readBack.Clear(); });
    Line now = line();
    const TransferResult written = NamingThePort(
        now, [&] { return jobs.exchange.WriteDump(now.device, now.baudCode, object, image); });
    done.writeCancelled = written == TransferResult::Cancelled;
    done.sent
        = written == TransferResult::Cancelled ? image.Position() : image.Size() / kBlockSize * kBlockSize;
    if (written == TransferResult::Cancelled && afterCancel == AfterCancel::Stop)
        return written;
    now = line();
    const TransferResult read = NamingThePort(
        now, [&] { return jobs.exchange.ReadDump(now.device, now.baudCode, object, readBack); });
    done.readBackCancelled = read == TransferResult::Cancelled;
    done.readBack = readBack.Size();
    KeepCopy(jobs, readBack, object, JournalWhat::ReadBack, read == TransferResult::Cancelled, std::string());
    // A read-back cancelled part way holds too little to tell anything.
    if (read == TransferResult::Cancelled && afterCancel == AfterCancel::Stop)
        return read;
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
    std::string folder = journalFolder;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return folder + ".unfinished";
}

void KeepUnfinishedConversion(const std::string& journalFolder, const UnfinishedConversion& conversion)
{
    const std::string text = "image=" + conversion.image + "\nfactory=" + conversion.factoryNumber
        + "\ntime=" + conversion.time + "\n";
    SaveFileBytes(UnfinishedConversionPath(journalFolder), reinterpret_cast<const std::uint8_t*>(text.data()),
        text.size());
}

std::optional<UnfinishedConversion> FindUnfinishedConversion(const std::string& journalFolder)
{
    ByteBuffer bytes;
    try {
        LoadFromFile(bytes, UnfinishedConversionPath(journalFolder));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::string text(bytes.Bytes().begin(), bytes.Bytes().end());
    UnfinishedConversion conversion;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(from, end - from);
        from = end + 1;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "image")
            conversion.image = value;
        else if (key == "factory")
            conversion.factoryNumber = value;
        else if (key == "time")
            conversion.time = value;
    }
    if (conversion.image.empty())
        return std::nullopt;
    return conversion;
}

void ForgetUnfinishedConversion(const std::string& journalFolder)
{
    const std::string path = UnfinishedConversionPath(journalFolder);
    std::error_code error;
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
    if (journal != nullptr)
        journal->Keep(image, FiscalMemory,
            refuseLosses && !losses.empty() ? JournalWhat::RefusedImage : JournalWhat::Image, false,
            memory.serialNumber);
    return losses;
}

std::string FailureText(const std::exception& failure, bool withReason)
{
    if (const auto* own = dynamic_cast<const Failure*>(&failure)) {
        if (!own->Detail().empty()) // says in Russian what the reason says
            return own->Message() + "\n" + own->Detail();
        if (withReason && !own->Reason().empty())
            return own->Message() + ": " + own->Reason();
        return own->Message();
    }
    return failure.what();
}

} // namespace kelvor
