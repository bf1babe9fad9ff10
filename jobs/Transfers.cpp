#include "jobs/Transfers.h"
// The exchange, the port resolution and the text of a failure are declared in
// headers of their own (Exchange.h, PortDevice.h, FailureText.h).
#include "TransferSteps.h"
#include "jobs/Convert.h"
#include "jobs/FailureText.h"
#include "jobs/PortDevice.h"
#include "jobs/ProvenRead.h"

#include "core/Failure.h"
#include "core/Numbers.h"
#include "core/RussianWords.h"
#include "core/System.h"
#include "images/VerifyWrite.h"
#include "jobs/Settings.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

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

        TransferResult ReadDumpAs(const std::string& device, int baudCode, MemoryObject object,
            ByteBuffer& buffer, const std::string& status) override
        {
            Relabelling relabelling(progress_, status);
            return kelvor::ReadDump(device, baudCode, object, buffer, relabelling);
        }
        TransferResult ReadBack(
            const std::string& device, int baudCode, MemoryObject object, ByteBuffer& buffer) override
        {
            AsWrite guarded(progress_);
            return kelvor::ReadDump(device, baudCode, object, buffer, guarded);
        }
        TransferResult ReadStart(const std::string& device, int baudCode, MemoryObject object,
            ByteBuffer& buffer, std::size_t blocks) override
        {
            StoppingProgress stopping(progress_, blocks);
            const TransferResult result = kelvor::ReadDump(device, baudCode, object, buffer, stopping);
            return stopping.ByTheEngineer() ? result : TransferResult::Completed;
        }

    private:
        // The window of a write for a read, its keys guarded: the read-back
        // after a write.
        class AsWrite final : public ProgressFactory {
        public:
            explicit AsWrite(ProgressFactory& inner)
                : inner_(inner)
            {
            }
            std::unique_ptr<Progress> CreateShown(
                int minimum, int maximum, const std::string& buttonCaption) override
            {
                return inner_.CreateShown(minimum, maximum, buttonCaption);
            }
            std::unique_ptr<Progress> CreateTransfer(TransferKind, int minimum, int maximum) override
            {
                std::unique_ptr<Progress> window
                    = inner_.CreateTransfer(TransferKind::Write, minimum, maximum);
                window->SetStatus("Чтение после записи");
                return window;
            }

        private:
            ProgressFactory& inner_;
        };

        // The read's window with a status of the job's own.
        class Relabelling final : public ProgressFactory {
        public:
            Relabelling(ProgressFactory& inner, std::string status)
                : inner_(inner)
                , status_(std::move(status))
            {
            }
            std::unique_ptr<Progress> CreateShown(
                int minimum, int maximum, const std::string& buttonCaption) override
            {
                return inner_.CreateShown(minimum, maximum, buttonCaption);
            }
            std::unique_ptr<Progress> CreateTransfer(TransferKind kind, int minimum, int maximum) override
            {
                std::unique_ptr<Progress> window = inner_.CreateTransfer(kind, minimum, maximum);
                window->SetStatus(status_);
                return window;
            }

        private:
            ProgressFactory& inner_;
            std::string status_;
        };

        // The read's own window, which answers Cancel once the blocks wanted
        // are in: the register is left as after the engineer's cancel.
        class StoppingProgress final : public ProgressFactory {
        public:
            StoppingProgress(ProgressFactory& inner, std::size_t blocks)
                : inner_(inner)
                , blocks_(blocks)
            {
            }
            std::unique_ptr<Progress> CreateShown(
                int minimum, int maximum, const std::string& buttonCaption) override
            {
                return std::make_unique<Window>(*this,
                    inner_.CreateShown(
                        minimum, int(std::min<std::size_t>(blocks_, std::size_t(maximum))), buttonCaption));
            }
            std::unique_ptr<Progress> CreateTransfer(TransferKind kind, int minimum, int maximum) override
            {
                return std::make_unique<Window>(*this,
                    inner_.CreateTransfer(
                        kind, minimum, int(std::min<std::size_t>(blocks_, std::size_t(maximum)))));
            }
            bool ByTheEngineer() const { return byTheEngineer_; }

        private:
            class Window final : public Progress {
            public:
                Window(StoppingProgress& owner, std::unique_ptr<Progress> inner)
                    : owner_(owner)
                    , inner_(std::move(inner))
                {
                }
                void SetStatus(const std::string& text) override { inner_->SetStatus(text); }
                bool StepIt() override
                {
                    ++steps_;
                    return inner_->StepIt();
                }
                bool Cancelled() override
                {
                    if (inner_->Cancelled()) {
                        owner_.byTheEngineer_ = true;
                        return true;
                    }
                    return steps_ >= owner_.blocks_;
                }

            private:
                StoppingProgress& owner_;
                std::unique_ptr<Progress> inner_;
                std::size_t steps_ = 0;
            };
            ProgressFactory& inner_;
            std::size_t blocks_;
            bool byTheEngineer_ = false;
        };

        ProgressFactory& progress_;
    };

} // namespace

TransferResult Exchange::ReadStart(
    const std::string& device, int baudCode, MemoryObject object, ByteBuffer& buffer, std::size_t blocks)
{
    const TransferResult result = ReadDump(device, baudCode, object, buffer);
    if (buffer.Size() > blocks * kBlockSize) {
        std::vector<std::uint8_t> start(buffer.Data(), buffer.Data() + blocks * kBlockSize);
        buffer.Clear();
        buffer.Append(start.data(), start.size());
    }
    return result;
}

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
            = "COM-порты не сопоставлены с устройствами: настройки не прочитаны: " + ports.problem;
        throw Failure(FailureKind::PortNotOpened, kOpenPortFailed, why, why);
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

namespace {

    // "COM1 (/dev/ttyUSB0), 9600 бит/с".
    std::string LineTitle(const Line& line)
    {
        const unsigned rate = BaudRateOf(line.baudCode);
        std::string where = PortTitle(line.port, line.device);
        if (where.empty())
            where = "порт не выбран";
        return where + ", " + (rate != 0 ? std::to_string(rate) + " бит/с" : "скорость не выбрана");
    }

} // namespace

std::string StalledLineText(const Line& line)
{
    return LineTitle(line) + ": линия не принимает данные " + std::to_string(kWriteStallMs / 1000)
        + " с: передача остановлена другой программой на этом порту или адаптер завис; закройте её или "
          "переподключите адаптер.";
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

TransferResult ReadMemory(const JobContext& jobs, const Line& line, MemoryObject object, ByteBuffer& buffer,
    LayoutCheck* decoded, bool once, ReadProof* proof)
{
    if (decoded != nullptr)
        *decoded = LayoutCheck {};
    const TransferResult result = ReadProven(jobs, line, object, buffer, JournalWhat::Read, once, proof);
    const bool cancelled = result == TransferResult::Cancelled;
    LayoutCheck check;
    if (object == FiscalMemory && !cancelled)
        check = CheckLayout(buffer);
    KeepCopy(jobs, buffer, object, JournalWhat::Read, cancelled, FactoryNumberOf(check));
    if (decoded != nullptr)
        *decoded = std::move(check);
    return result;
}

std::string VerificationDetail(
    const ByteBuffer& image, const ByteBuffer& readBack, MemoryObject object, const std::string& kept)
{
    std::string detail;
    for (const std::string& text : ExplainDifference(CompareWrite(image, readBack, object)))
        detail += text + "\n";
    detail += kept.empty() ? std::string("Прочитанное после записи не сохранено (журнал не ведётся).")
                           : "Прочитанное после записи — в журнале: " + kept;
    return detail
        + "\nЗапишите снова; если расхождения повторяются — проверьте кабель, скорость и процессор "
          "чтения-записи.";
}

std::string PartlyWrittenText(std::size_t sent, std::size_t size, const std::string& keptBefore)
{
    return "Память ККМ может быть записана частично: отправлено " + BytesText(sent) + " из "
        + std::to_string(size) + "."
        + (keptBefore.empty() ? std::string(" Копии памяти до записи нет.")
                              : " Память до записи сохранена в журнале: " + keptBefore);
}

namespace {

    // WriteAndVerify but for emptying the read-back.
    TransferResult WriteThenVerify(const JobContext& jobs, const Line& line, MemoryObject object,
        ByteBuffer& image, ByteBuffer& readBack, AfterCancel afterCancel, WriteReport* report,
        const std::string& keptBefore)
    {
        WriteReport own;
        WriteReport& done = report != nullptr ? *report : own;
        done = WriteReport {};
        image.SetPosition(0);
        TransferResult written = TransferResult::Completed;
        try {
            written = NamingThePort(
                line, [&] { return jobs.exchange.WriteDump(line.device, line.baudCode, object, image); });
        } catch (const Failure& failure) {
            // A port that never opened took nothing; any later failure may have
            // left part of the image in the memory.
            if (failure.Kind() == FailureKind::PortNotOpened)
                throw;
            done.sent = image.Position();
            const std::string more = PartlyWrittenText(done.sent, image.Size(), keptBefore);
            throw failure.WithDetail(failure.Detail().empty() ? more : failure.Detail() + "\n" + more);
        }
        done.writeCancelled = written == TransferResult::Cancelled;
        done.sent = written == TransferResult::Cancelled ? image.Position()
                                                         : image.Size() / kBlockSize * kBlockSize;
        if (written == TransferResult::Cancelled && afterCancel == AfterCancel::Stop)
            return written;
        const bool whole = written == TransferResult::Completed;
        TransferResult read = TransferResult::Completed;
        try {
            read = KeepingFailed(jobs, readBack, object, JournalWhat::ReadBack, [&] {
                return NamingThePort(line,
                    [&] { return jobs.exchange.ReadBack(line.device, line.baudCode, object, readBack); });
            });
        } catch (const Failure& failure) {
            // Written in full: the memory holds the image, only unproven.
            if (!whole)
                throw;
            const std::string more = "Память записана полностью (" + BytesText(done.sent)
                + "), но не проверена: чтение после записи не удалось. Запишите снова.";
            throw failure.WithDetail(failure.Detail().empty() ? more : failure.Detail() + "\n" + more);
        }
        done.readBackCancelled = read == TransferResult::Cancelled;
        done.readBack = readBack.Size();
        // A fiscal memory read back whole is named by its factory number.
        KeepCopy(jobs, readBack, object, JournalWhat::ReadBack, read == TransferResult::Cancelled,
            object == FiscalMemory && read != TransferResult::Cancelled
                ? FactoryNumberOf(CheckLayout(readBack))
                : std::string());
        // A read-back cancelled part way holds too little to tell anything.
        if (read == TransferResult::Cancelled && afterCancel == AfterCancel::Stop)
            return read;
        try {
            VerifyWrite(image, readBack, object);
        } catch (const Failure& failure) {
            throw failure.WithDetail(VerificationDetail(
                image, readBack, object, jobs.journal != nullptr ? jobs.journal->LastPath() : std::string()));
        }
        return written == TransferResult::Cancelled || read == TransferResult::Cancelled
            ? TransferResult::Cancelled
            : TransferResult::Completed;
    }

} // namespace

TransferResult WriteAndVerify(const JobContext& jobs, const Line& line, MemoryObject object,
    ByteBuffer& image, ByteBuffer& readBack, AfterCancel afterCancel, WriteReport* report,
    const std::string& keptBefore)
{
    try {
        const TransferResult result
            = WriteThenVerify(jobs, line, object, image, readBack, afterCancel, report, keptBefore);
        readBack.Clear();
        return result;
    } catch (...) {
        readBack.Clear();
        throw;
    }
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
