#include "jobs/Transfers.h"
// The exchange, the port resolution and the text of a failure are declared in
// headers of their own (Exchange.h, PortDevice.h, FailureText.h).
#include "TransferSteps.h"
#include "jobs/Convert.h"
#include "jobs/FailureText.h"
#include "jobs/PortDevice.h"

#include "core/Failure.h"
#include "core/Numbers.h"
#include "core/RussianWords.h"
#include "core/System.h"
#include "images/VerifyWrite.h"
#include "jobs/Settings.h"

#include <string>
#include <utility>

namespace kelvor {

using namespace steps;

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
    if (!ports.known) {
        const std::string why
            = "COM-порты не сопоставлены устройствам: настройки не прочитаны: " + ports.problem;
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
    if (HasPathSeparator(text))
        return text;
    return std::nullopt;
}

TransferResult ReadMemory(
    const JobContext& jobs, const Line& line, MemoryObject object, ByteBuffer& buffer, LayoutCheck* decoded)
{
    if (decoded != nullptr)
        *decoded = LayoutCheck {};
    const TransferResult result = KeepingFailed(jobs, buffer, object, JournalWhat::Read, [&] {
        return NamingThePort(
            line, [&] { return jobs.exchange.ReadDump(line.device, line.baudCode, object, buffer); });
    });
    const bool cancelled = result == TransferResult::Cancelled;
    LayoutCheck check;
    if (object == FiscalMemory && !cancelled)
        check = CheckLayout(buffer);
    KeepCopy(jobs, buffer, object, JournalWhat::Read, cancelled, FactoryNumberOf(check));
    if (decoded != nullptr)
        *decoded = std::move(check);
    return result;
}

std::string PartlyWrittenText(std::size_t sent, std::size_t size, const std::string& keptBefore)
{
    return "Память ККМ может быть записана частично: отправлено " + BytesText(sent) + " из "
        + std::to_string(size) + "."
        + (keptBefore.empty() ? std::string(" Копии памяти до записи нет.")
                              : " Память до записи сохранена в журнале: " + keptBefore);
}

TransferResult WriteAndVerify(const JobContext& jobs, const Line& line, MemoryObject object,
    ByteBuffer& image, ByteBuffer& readBack, AfterCancel afterCancel, WriteReport* report,
    const std::string& keptBefore)
{
    WriteReport own;
    WriteReport& done = report != nullptr ? *report : own;
    done = WriteReport {};
    image.SetPosition(0);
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
        throw Failure(failure.Message(), failure.Reason(),
            failure.Detail().empty() ? more : failure.Detail() + "\n" + more);
    }
    done.writeCancelled = written == TransferResult::Cancelled;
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
    KeepCopy(jobs, readBack, object, JournalWhat::ReadBack, read == TransferResult::Cancelled, std::string());
    // A read-back cancelled part way holds too little to tell anything.
    if (read == TransferResult::Cancelled && afterCancel == AfterCancel::Stop)
        return read;
    VerifyWrite(image, readBack, object);
    return written == TransferResult::Cancelled || read == TransferResult::Cancelled
        ? TransferResult::Cancelled
        : TransferResult::Completed;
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
