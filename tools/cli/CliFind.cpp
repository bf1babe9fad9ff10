// kelvor-cli find: which port and rate the register answers on.
#include "Cli.h"
#include "Console.h"

#include "core/Failure.h"
#include "core/StopSignals.h"
#include "jobs/FindRegister.h"
#include "jobs/Settings.h"

#include <QJsonArray>
#include <QJsonObject>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace kelvor::cli {

namespace {

    // Each try's status on one line of the terminal, redrawn.
    class FindProgress final : public Progress {
    public:
        explicit FindProgress(bool show)
            : show_(show)
        {
        }
        ~FindProgress() override
        {
            if (show_ && drawn_)
                PrintText(stderr, "\r\033[K");
        }
        void SetStatus(const std::string& text) override
        {
            if (!show_)
                return;
            PrintText(stderr, "\r\033[K" + text);
            std::fflush(stderr);
            drawn_ = true;
        }
        bool StepIt() override { return true; }
        bool Cancelled() override
        {
            const int signal = StopSignals::Caught();
            StopSignals::Clear();
            if (signal != 0 && stopSignal == 0)
                stopSignal = signal;
            return signal != 0;
        }

        // The first signal that stopped the search, 0 when none did.
        static inline int stopSignal = 0;

    private:
        bool show_;
        bool drawn_ = false;
    };

    class FindProgressFactory final : public ProgressFactory {
    public:
        std::unique_ptr<Progress> CreateShown(int, int, const std::string&) override
        {
            return std::make_unique<FindProgress>(IsTerminal(stderr));
        }
    };

} // namespace

int RunFind(int argc, char** argv)
{
    Args args;
    if (const auto stop = ParseArgs(argc, argv, args))
        return *stop;
    try {
        std::vector<int> baudCodes;
        for (const std::string& rate : args.List("--rate")) {
            const int code = BaudCodeOf(static_cast<unsigned>(std::strtoul(rate.c_str(), nullptr, 10)));
            if (code == 0 || rate.find_first_not_of("0123456789") != std::string::npos)
                return UsageError("нет такой скорости: " + rate
                    + " (скорости: 1200, 2400, 4800, 9600, 14400, 38400, 57600, 115200)");
            baudCodes.push_back(code);
        }
        std::vector<SearchPort> ports;
        for (const std::string& text : args.List("--port")) {
            const auto device = ResolvePort(text);
            if (!device)
                return UsageError(
                    "нет такого порта: " + text + " (порт: COMn, n от 1 до 255, или путь устройства)");
            const auto number = ComNumberOf(text);
            ports.push_back({ number ? *number : 0, *device });
        }
        if (!ports.empty() && baudCodes.empty()) {
            // Only the rate kept in the settings is wanted: settings that
            // cannot be read (or trusted) order nothing, every rate is tried.
            try {
                const SettingsStore store = SettingsStore::Open(SettingsStore::Access::ReadOnly);
                baudCodes
                    = SearchRates(BaudCodeOf(static_cast<unsigned>(store.Int(kBaudRateKey).value_or(0))));
            } catch (const std::exception& failure) {
                PrintText(stderr,
                    "kelvor-cli: настройки не прочитаны, скорости перебираются по порядку: "
                        + FailureText(failure, true) + "\n");
                baudCodes = SearchRates(0);
            }
        }
        if (ports.empty() || baudCodes.empty()) {
            // The choice kept in the settings goes first.
            const SettingsStore store = SettingsStore::Open(SettingsStore::Access::ReadOnly);
            if (ports.empty()) {
                const std::string sys = args.Value("--sys").empty() ? "/sys" : args.Value("--sys");
                const std::string dev = args.Value("--dev").empty() ? "/dev" : args.Value("--dev");
                ports = SearchPorts(StoredComPort(store).value_or(0), sys, dev);
            }
            if (baudCodes.empty())
                baudCodes
                    = SearchRates(BaudCodeOf(static_cast<unsigned>(store.Int(kBaudRateKey).value_or(0))));
        }

        // Ctrl+C, SIGTERM and SIGHUP stop the search after the try under way
        // (its line given back as it was), with the list of what was tried.
        const StopSignals guard(StopSignals::kCtrlC | StopSignals::kEnding);
        FindProgressFactory progress;
        const auto prober = SerialProber();
        PrintText(stderr, SearchBoundText(ports, baudCodes) + "\n");
        const SearchResult result = FindRegister(ports, baudCodes, *prober, progress);
        if (!result.port) {
            PrintText(stderr, "kelvor-cli: " + NotFoundText(result) + "\n");
            if (args.Has("--json")) {
                // Nothing answered: the object says so, and what was tried.
                QJsonArray tried;
                for (const PortTried& port : result.tried) {
                    QJsonArray rates;
                    for (const int code : port.baudCodes)
                        rates.append(qint64(BaudRateOf(code)));
                    tried.append(QJsonObject {
                        { "port",
                            port.port.comNumber > 0 ? JsonText(SearchPortName(port.port)) : QJsonValue() },
                        { "device", JsonText(port.port.device) },
                        { "cannotOpen", port.cannotOpen.empty() ? QJsonValue() : JsonText(port.cannotOpen) },
                        { "rates", rates },
                        { "lastReason",
                            port.lastReason.empty() ? QJsonValue() : JsonText(port.lastReason) } });
                }
                PrintJson({ { "port", QJsonValue() }, { "device", QJsonValue() }, { "rate", QJsonValue() },
                    { "tries", result.tries }, { "cancelled", result.cancelled }, { "tried", tried } });
            }
            if (!result.cancelled)
                return kExitFailed;
            const int signal
                = FindProgress::stopSignal != 0 ? FindProgress::stopSignal : StopSignals::Caught();
            return signal == SIGINT || signal == 0 ? kExitInterrupted : 128 + signal;
        }
        const SearchPort& port = *result.port;
        const unsigned rate = BaudRateOf(result.baudCode);
        if (args.Has("--json"))
            PrintJson({ { "port", port.comNumber > 0 ? JsonText(SearchPortName(port)) : QJsonValue() },
                { "device", JsonText(port.device) }, { "rate", qint64(rate) }, { "tries", result.tries } });
        else
            PrintText(stdout,
                (port.comNumber > 0 ? SearchPortName(port) : std::string("-")) + " " + port.device + " "
                    + std::to_string(rate) + "\n");
        return kExitDone;
    } catch (const std::exception& failure) {
        return Failed(failure);
    }
}

} // namespace kelvor::cli
