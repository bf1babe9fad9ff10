#include "jobs/FindRegister.h"

#include "core/ByteBuffer.h"
#include "core/Failure.h"
#include "core/RussianWords.h"
#include "jobs/Jobs.h"
#include "jobs/PortChoices.h"
#include "jobs/Settings.h"
#include "link/Protocol.h"
#include "link/SerialDevices.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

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
        void SetStopCheck(StopCheck stop) override { inner_.SetStopCheck(std::move(stop)); }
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

    // The transfer's window during a try: no window of its own (the try runs
    // on a thread of its own); it answers Cancelled once the search is to
    // stop, so that the try ends at its next block.
    class TryWindow final : public Progress {
    public:
        explicit TryWindow(const std::atomic<bool>& stop)
            : stop_(stop)
        {
        }
        void SetStatus(const std::string&) override { }
        bool StepIt() override { return true; }
        bool Cancelled() override { return stop_; }

    private:
        const std::atomic<bool>& stop_;
    };

    class TryWindows final : public ProgressFactory {
    public:
        explicit TryWindows(const std::atomic<bool>& stop)
            : stop_(stop)
        {
        }
        std::unique_ptr<Progress> CreateShown(int, int, const std::string&) override
        {
            return std::make_unique<TryWindow>(stop_);
        }

    private:
        const std::atomic<bool>& stop_;
    };

    class SerialProberImpl final : public Prober {
    public:
        ProbeOutcome Probe(const SearchPort& port, int baudCode, ProgressFactory& events) override
        {
            Port opened;
            try {
                opened = OpenDevice(port.device);
            } catch (const Failure& failure) {
                const std::string prefix = port.device + ": ";
                std::string why = failure.Detail();
                if (why.compare(0, prefix.size(), prefix) == 0)
                    why.erase(0, prefix.size());
                return { ProbeOutcome::Kind::CannotOpen, why.empty() ? failure.Reason() : why };
            }
            try {
                opened.Configure(baudCode);
                PortTransport transport(opened);
                BoundedTransport bounded(transport);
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
    // The chosen code goes first if it stands for a rate, then the rest follow from the highest
    // down: with five codes and 3 chosen the order is 3, 5, 4, 2, 1.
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
        throw Failure(FailureKind::PortNotOpened, kOpenPortFailed,
            "COM-порты не сопоставлены с устройствами: настройки не прочитаны: " + stored.problem);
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
    const int rateCount = static_cast<int>(baudCodes.size());
    const int tryCount = static_cast<int>(ports.size()) * rateCount;
    const std::unique_ptr<Progress> window = progress.CreateShown(0, tryCount, "Отмена");
    for (const SearchPort& port : ports)
        result.tried.push_back({ port, {}, {}, {} });
    std::atomic<bool> stop { false };
    TryWindows tryWindows(stop);
    for (int r = 0; r < rateCount; ++r) {
        const int code = baudCodes[std::size_t(r)];
        std::vector<std::size_t> active; // the ports that opened so far, in order
        for (std::size_t i = 0; i < ports.size(); ++i)
            if (result.tried[i].cannotOpen.empty())
                active.push_back(i);
        if (active.empty())
            break;
        window->SetStatus(
            SearchStatusText(ports[active.front()], int(active.size()), code, r + 1, rateCount));
        // Every port at this rate at once, each on a thread of its own with
        // its own descriptor: a pass takes as long as its slowest port.
        std::vector<ProbeOutcome> outcomes(active.size());
        std::mutex mutex;
        std::condition_variable ended;
        std::size_t running = active.size();
        std::vector<std::thread> tries;
        tries.reserve(active.size());
        for (std::size_t k = 0; k < active.size(); ++k)
            tries.emplace_back([&, k] {
                ProbeOutcome outcome;
                try {
                    outcome = prober.Probe(ports[active[k]], code, tryWindows);
                } catch (const std::exception& failure) {
                    outcome = { ProbeOutcome::Kind::NoAnswer, failure.what() };
                }
                const std::lock_guard lock(mutex);
                outcomes[k] = std::move(outcome);
                --running;
                ended.notify_one();
            });
        // The window's events go on while the tries run.
        for (;;) {
            {
                std::unique_lock lock(mutex);
                if (ended.wait_for(
                        lock, std::chrono::milliseconds(kStopCheckMs), [&] { return running == 0; }))
                    break;
            }
            if (!stop && window->Cancelled())
                stop = true;
        }
        for (std::thread& t : tries)
            t.join();
        if (!stop && window->Cancelled())
            stop = true;
        // The order of the ports decides between two that answer at one rate.
        for (std::size_t k = 0; k < active.size(); ++k) {
            const std::size_t i = active[k];
            const ProbeOutcome& outcome = outcomes[k];
            PortTried& tried = result.tried[i];
            ++result.tries;
            window->StepIt();
            if (outcome.kind == ProbeOutcome::Kind::Answered) {
                if (!result.port) {
                    result.port = ports[i];
                    result.baudCode = code;
                }
                continue;
            }
            if (outcome.kind == ProbeOutcome::Kind::CannotOpen) {
                tried.cannotOpen = outcome.reason;
                // The port's other rates are passed over: the gauge moves on.
                for (int rest = r + 1; rest < rateCount; ++rest)
                    window->StepIt();
                continue;
            }
            tried.baudCodes.push_back(code);
            tried.lastReason = outcome.reason;
        }
        if (result.port)
            return result;
        if (stop) {
            result.cancelled = true;
            return result;
        }
    }
    return result;
}

int SearchBoundSeconds(std::size_t rateCount)
{
    return static_cast<int>(rateCount) * kReadTimeoutMs / 1000;
}

std::string SearchBoundText(const std::vector<SearchPort>& ports, const std::vector<int>& baudCodes)
{
    const std::size_t n = ports.size();
    const std::size_t rates = baudCodes.size();
    return "Поиск ККМ: " + std::to_string(n) + " " + RussianPlural(n, "порт", "порта", "портов")
        + (n > 1 ? " сразу, " : ", ") + std::to_string(rates) + " "
        + RussianPlural(rates, "скорость", "скорости", "скоростей") + " по "
        + std::to_string(kReadTimeoutMs / 1000) + " с: около " + std::to_string(SearchBoundSeconds(rates))
        + " с.";
}

std::string SearchStatusText(
    const SearchPort& first, int portCount, int baudCode, int rateNumber, int rateCount)
{
    const std::string where = portCount > 1
        ? std::to_string(portCount) + " " + RussianPlural(std::size_t(portCount), "порт", "порта", "портов")
        : SearchPortName(first);
    const int left = SearchBoundSeconds(std::size_t(rateCount - rateNumber + 1));
    return "Поиск ККМ: " + where + ", " + RateText(baudCode) + " бит/с (" + std::to_string(rateNumber)
        + " из " + std::to_string(rateCount) + ", ещё около " + std::to_string(left) + " с)";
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
        // A port that answered at its first rate has nothing to report; one that answered at its
        // third still gets a line with the two that failed.
        if (result.port && tried.port.device == result.port->device && tried.baudCodes.empty())
            continue;
        // A port without a COM number passes an empty name, since SearchPortName would give the
        // device a second time.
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
