#include "Jobs.h"

#include "Cp1251.h"
#include "Failure.h"
#include "ImageBuilder.h"
#include "LayoutCheck.h"
#include "OldDump.h"
#include "Settings.h"
#include "VerifyWrite.h"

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

    std::optional<int> Number(const std::string& text)
    {
        if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return std::stoi(text);
    }

} // namespace

std::unique_ptr<Exchange> SerialExchange(ProgressFactory& progress)
{
    return std::make_unique<SerialExchangeImpl>(progress);
}

std::string PortDevice(int comNumber)
{
    return DeviceName(comNumber, StoredPortMap());
}

std::optional<std::string> ResolvePort(const std::string& text)
{
    std::optional<int> number;
    if (text.size() > 3 && (text.compare(0, 3, "COM") == 0 || text.compare(0, 3, "com") == 0))
        number = Number(text.substr(3));
    else
        number = Number(text);
    if (number)
        return *number > 0 ? std::optional<std::string>(PortDevice(*number)) : std::nullopt;
#ifdef _WIN32
    if (text.find('\\') != std::string::npos || text.find('/') != std::string::npos)
        return text;
#else
    if (text.find('/') != std::string::npos)
        return text;
#endif
    return std::nullopt;
}

JournalKeeper::JournalKeeper(std::string folder, std::function<void(const std::string&)> warn)
    : journal_(std::move(folder))
    , warn_(std::move(warn))
{
}

void JournalKeeper::Keep(const ByteBuffer& bytes, MemoryObject object, JournalWhat what, bool cancelled,
    const std::string& factoryNumber) noexcept
{
    try {
        journal_.Record(bytes, object, what, cancelled, factoryNumber);
    } catch (const std::exception& failure) {
        if (warned_ || !warn_)
            return;
        warned_ = true;
        try {
            warn_(FailureText(failure, true));
        } catch (...) {
        }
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
    const TransferResult result = jobs.exchange.ReadDump(line.device, line.baudCode, object, buffer);
    const bool cancelled = result == TransferResult::Cancelled;
    KeepCopy(jobs, buffer, object, JournalWhat::Read, cancelled,
        object == FiscalMemory && !cancelled ? FactoryNumberOf(buffer) : std::string());
    return result;
}

TransferResult WriteAndVerify(const JobContext& jobs, const std::function<Line()>& line, MemoryObject object,
    ByteBuffer& image, ByteBuffer& readBack, AfterCancel afterCancel)
{
    image.SetPosition(0);
    const ScopeExit emptyReadBack([&readBack] { readBack.Clear(); });
    Line now = line();
    const TransferResult written = jobs.exchange.WriteDump(now.device, now.baudCode, object, image);
    if (written == TransferResult::Cancelled && afterCancel == AfterCancel::Stop)
        return written;
    now = line();
    const TransferResult read = jobs.exchange.ReadDump(now.device, now.baudCode, object, readBack);
    KeepCopy(jobs, readBack, object, JournalWhat::ReadBack, read == TransferResult::Cancelled, std::string());
    VerifyWrite(image, readBack, object);
    return written == TransferResult::Cancelled || read == TransferResult::Cancelled
        ? TransferResult::Cancelled
        : TransferResult::Completed;
}

namespace {

    const char* const kWrongFormat = "Считанная прошивка имеет несоответствующий формат!";
    const char* const kAlreadyNew
        = "Это уже образ фискальной памяти нового формата, его не нужно конвертировать.";

} // namespace

void RefuseNewImage(const ByteBuffer& dump)
{
    if (CheckLayout(dump).layout == DumpLayout::New)
        throw Failure(std::string(kWrongFormat) + "\n" + kAlreadyNew);
}

std::vector<LossEntry> ConvertMemory(JournalKeeper* journal, const ByteBuffer& dump, ByteBuffer& image,
    const LocaleFormats& formats, bool refuseLosses)
{
    const LayoutCheck check = CheckLayout(dump);
    if (check.layout == DumpLayout::New)
        throw Failure(std::string(kWrongFormat) + "\n" + kAlreadyNew);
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
        if (withReason && !own->Reason().empty())
            return own->Message() + ": " + own->Reason();
        return own->Message();
    }
    return failure.what();
}

} // namespace kelvor
