#include "jobs/FindRegister.h"

#include "core/ByteBuffer.h"
#include "core/Failure.h"
#include "jobs/Jobs.h"
#include "jobs/PortChoices.h"
#include "jobs/Settings.h"
#include "link/Protocol.h"
#include "link/SerialDevices.h"

#include <algorithm>

namespace kelvor {

namespace {

    // A clock read reaches no further than this many blocks: more is no
    // clock, and the try ends there.
    class BoundedTransport final : public Transport {
    public:
        explicit BoundedTransport(Transport& inner)
            : inner_(inner)
        {
        }
        void Write(const std::uint8_t* data, std::size_t count) override { inner_.Write(data, count); }
        void Read(std::uint8_t* data, std::size_t count) override
        {
            if (count == kBlockSize && ++blocks_ > kProbeMostBlocks)
                throw Failure("память часов длиннее " + std::to_string(kProbeMostBlocks) + " блоков");
            inner_.Read(data, count);
        }

    private:
        Transport& inner_;
        int blocks_ = 0;
    };

    // The transfer's window during a try: no window of its own, the search's
    // window asked between blocks so that its events go on. A press of
    // Cancel is kept for the search, which stops after the try.
    class TryWindow final : public Progress {
    public:
        TryWindow(Progress& search, bool& cancelPressed)
            : search_(search)
            , cancelPressed_(cancelPressed)
        {
        }
        void SetStatus(const std::string&) override { }
        bool StepIt() override
        {
            Ask();
            return true;
        }
        bool Cancelled() override
        {
            Ask();
            return false;
        }

    private:
        void Ask()
        {
            if (search_.Cancelled())
                cancelPressed_ = true;
        }
        Progress& search_;
        bool& cancelPressed_;
    };

    class TryWindows final : public ProgressFactory {
    public:
        TryWindows(Progress& search, bool& cancelPressed)
            : search_(search)
            , cancelPressed_(cancelPressed)
        {
        }
        std::unique_ptr<Progress> CreateShown(int, int, const std::string&) override
        {
            return std::make_unique<TryWindow>(search_, cancelPressed_);
        }

    private:
        Progress& search_;
        bool& cancelPressed_;
    };

    class SerialProberImpl final : public Prober {
    public:
        ProbeOutcome Probe(const SearchPort& port, int baudCode, ProgressFactory& events) override
        {
            PortHandle handle {};
            try {
                handle = OpenDevice(port.device);
            } catch (const Failure& failure) {
                const std::string prefix = port.device + ": ";
                std::string why = failure.Detail();
                if (why.compare(0, prefix.size(), prefix) == 0)
                    why.erase(0, prefix.size());
                return { ProbeOutcome::Kind::CannotOpen, why.empty() ? failure.Reason() : why };
            }
            struct Closer {
                PortHandle handle;
                ~Closer() { ClosePort(handle); }
            } closer { handle };
            try {
                ConfigurePort(handle, baudCode);
                PortTransport port(handle);
                BoundedTransport bounded(port);
                ByteBuffer clock;
                if (ReceiveDump(clock, bounded, Clock, events) != TransferResult::Completed)
                    return { ProbeOutcome::Kind::NoAnswer, "прервано" };
                if (clock.Size() < kBlockSize)
                    return { ProbeOutcome::Kind::NoAnswer, "часы пусты" };
                return { ProbeOutcome::Kind::Answered };
            } catch (const Failure& failure) {
                return { ProbeOutcome::Kind::NoAnswer, failure.Message() };
            }
        }
    };

    std::string RateText(int baudCode)
    {
        return std::to_string(BaudRateOf(baudCode));
    }

} // namespace

std::unique_ptr<Prober> SerialProber()
{
    return std::make_unique<SerialProberImpl>();
}

std::string SearchPortName(const SearchPort& port)
{
    return port.comNumber > 0 ? ComName(port.comNumber) : port.device;
}

std::vector<int> SearchRates(int chosenBaudCode)
{
    std::vector<int> codes;
    if (BaudRateOf(chosenBaudCode) != 0)
        codes.push_back(chosenBaudCode);
    for (int code = kBaudCodeCount; code >= 1; --code)
        if (code != chosenBaudCode)
            codes.push_back(code);
    return codes;
}

std::vector<SearchPort> SearchPorts(
    int chosenComNumber, const std::string& sysRoot, const std::string& devRoot)
{
    const StoredPorts stored = ReadStoredPorts();
    if (!stored.known)
        throw Failure(kOpenPortFailed,
            "COM-порты не сопоставлены устройствам: настройки не прочитаны: " + stored.problem);
    std::vector<SearchPort> ports;
    if (chosenComNumber >= kFirstComPort && chosenComNumber <= kMaxComPort)
        ports.push_back({ chosenComNumber, DeviceName(chosenComNumber, stored.map) });
    const auto present = ListSerialDevices(sysRoot, devRoot);
    for (const PortChoice& choice : PortChoices(stored.map, present, chosenComNumber, sysRoot)) {
        if (!choice.present || (choice.number > 0 && choice.number == chosenComNumber))
            continue;
        ports.push_back({ choice.number, choice.device, choice.mapPath });
    }
    return ports;
}

SearchResult FindRegister(const std::vector<SearchPort>& ports, const std::vector<int>& baudCodes,
    Prober& prober, ProgressFactory& progress)
{
    SearchResult result;
    const int tryCount = static_cast<int>(ports.size() * baudCodes.size());
    const std::unique_ptr<Progress> window = progress.CreateShown(0, tryCount, "Отмена");
    bool cancelPressed = false;
    TryWindows tryWindows(*window, cancelPressed);
    for (const SearchPort& port : ports) {
        PortTried& tried = result.tried.emplace_back();
        tried.port = port;
        for (std::size_t i = 0; i < baudCodes.size(); ++i) {
            const int code = baudCodes[i];
            ++result.tries;
            window->SetStatus(SearchStatusText(port, code, result.tries, tryCount));
            const ProbeOutcome outcome = prober.Probe(port, code, tryWindows);
            window->StepIt();
            if (outcome.kind == ProbeOutcome::Kind::Answered) {
                result.port = port;
                result.baudCode = code;
                return result;
            }
            if (outcome.kind == ProbeOutcome::Kind::CannotOpen) {
                tried.cannotOpen = outcome.reason;
                // The port's other rates are passed over: the gauge moves on.
                for (std::size_t rest = i + 1; rest < baudCodes.size(); ++rest)
                    window->StepIt();
                break;
            }
            tried.baudCodes.push_back(code);
            tried.lastReason = outcome.reason;
            if (window->Cancelled() || cancelPressed) {
                result.cancelled = true;
                return result;
            }
        }
        if (window->Cancelled() || cancelPressed) {
            result.cancelled = true;
            return result;
        }
    }
    return result;
}

std::string SearchStatusText(const SearchPort& port, int baudCode, int tryNumber, int tryCount)
{
    return "Поиск ККМ: " + SearchPortName(port) + ", " + RateText(baudCode) + " бит/с (попытка "
        + std::to_string(tryNumber) + " из " + std::to_string(tryCount) + ")";
}

std::string FoundText(const SearchResult& result)
{
    if (!result.port)
        return {};
    return "ККМ отвечает на " + SearchPortName(*result.port) + " на скорости " + RateText(result.baudCode)
        + ".";
}

std::string TriedText(const SearchResult& result)
{
    std::string text;
    for (const PortTried& tried : result.tried) {
        if (result.port && tried.port.device == result.port->device && tried.baudCodes.empty())
            continue;
        std::string line = PortTitle(tried.port.comNumber > 0 ? SearchPortName(tried.port) : std::string(),
                               tried.port.device)
            + ": ";
        if (!tried.cannotOpen.empty())
            line += "не открывается: " + tried.cannotOpen;
        else if (tried.baudCodes.empty())
            line += "не опрошен";
        else {
            line += "нет ответа на ";
            for (std::size_t i = 0; i < tried.baudCodes.size(); ++i)
                line += (i == 0 ? "" : ", ") + RateText(tried.baudCodes[i]);
            line += " бит/с";
            if (!tried.lastReason.empty())
                line += " (" + tried.lastReason + ")";
        }
        text += line + "\n";
    }
    return text;
}

std::string NotFoundText(const SearchResult& result)
{
    std::string text
        = result.cancelled ? "Поиск ККМ прерван: ККМ не найдена.\n" : "Ни одна ККМ не ответила.\n";
    if (result.tried.empty())
        text += "Нет ни одного порта для поиска.\n";
    else
        text += "Опрошено:\n" + TriedText(result);
    text += "ККМ должна быть включена, с процессором чтения-записи и кабелем на первом порту, "
            "скорость выбрана клавишами \"+\" и \"-\" (шаг 2).";
    return text;
}

} // namespace kelvor
