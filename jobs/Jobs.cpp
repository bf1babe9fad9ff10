#include "Jobs.h"

#include "Failure.h"
#include "ImageBuilder.h"
#include "OldDump.h"
#include "Settings.h"
#include "VerifyWrite.h"

#include <algorithm>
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

    // A port that cannot be opened is named by its COM number too.
    template <typename F> TransferResult NamingThePort(const Line& line, F transfer)
    {
        try {
            return transfer();
        } catch (const Failure& failure) {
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
    return DeviceName(comNumber, StoredPortMap());
}

std::optional<int> ComNumberOf(const std::string& text)
{
    const bool named = text.size() > 3 && (text.compare(0, 3, "COM") == 0 || text.compare(0, 3, "com") == 0);
    const std::string digits = named ? text.substr(3) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    long long number = 0;
    for (const char c : digits)
        number = std::min(number * 10 + (c - '0'), 1000000LL); // any number of digits: no overflow
    return static_cast<int>(number);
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
    const TransferResult result = NamingThePort(
        line, [&] { return jobs.exchange.ReadDump(line.device, line.baudCode, object, buffer); });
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
    const TransferResult written = NamingThePort(
        now, [&] { return jobs.exchange.WriteDump(now.device, now.baudCode, object, image); });
    if (written == TransferResult::Cancelled && afterCancel == AfterCancel::Stop)
        return written;
    now = line();
    const TransferResult read = NamingThePort(
        now, [&] { return jobs.exchange.ReadDump(now.device, now.baudCode, object, readBack); });
    KeepCopy(jobs, readBack, object, JournalWhat::ReadBack, read == TransferResult::Cancelled, std::string());
    VerifyWrite(image, readBack, object);
    return written == TransferResult::Cancelled || read == TransferResult::Cancelled
        ? TransferResult::Cancelled
        : TransferResult::Completed;
}

std::vector<LossEntry> ConvertMemory(
    JournalKeeper* journal, const ByteBuffer& dump, ByteBuffer& image, const LocaleFormats& formats)
{
    ConvertDump(dump, image, formats);
    if (journal != nullptr)
        journal->Keep(image, FiscalMemory, JournalWhat::Image, false, FactoryNumberOf(dump));
    return FindLosses(dump, image);
}

std::string LossReportText(const std::vector<LossEntry>& losses, std::size_t maxLines)
{
    std::string text = "Новая фискальная память не сможет хранить точно эти значения:\n";
    for (std::size_t i = 0; i < losses.size() && i < maxLines; ++i)
        text += LossLine(losses[i]) + "\n";
    if (losses.size() > maxLines)
        text += "и ещё " + std::to_string(losses.size() - maxLines) + "\n";
    return text;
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
