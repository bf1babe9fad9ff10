// kelvor-cli read, write and ports: the register on a serial port.
#include "Cli.h"
#include "Console.h"
#include "Ports.h"

#include "core/ByteBuffer.h"
#include "core/Failure.h"
#include "core/FileIo.h"
#include "core/Numbers.h"
#include "core/RussianWords.h"
#include "core/StopSignals.h"
#include "core/System.h"
#include "jobs/Jobs.h"
#include "jobs/PortChoices.h"
#include "jobs/Session.h"
#include "jobs/Settings.h"
#include "link/SerialDevices.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace kelvor::cli {

namespace {

    // Ctrl+C, SIGTERM and SIGHUP ask the transfer to stop after the current
    // block (the port is then closed, its line settings restored and its
    // exclusive hold released), and a file load or save that waits on a FIFO
    // or a device to stop at once.
    class InterruptGuard {
    public:
        InterruptGuard()
            : signals_(StopSignals::kCtrlC | StopSignals::kEnding)
        {
            SetFileStopCheck(StopSignals::Asked);
        }
        ~InterruptGuard() { SetFileStopCheck(nullptr); }

    private:
        StopSignals signals_;
    };

    // How the stop was asked for, for the messages: "прервано" (Ctrl+C),
    // "остановлено сигналом SIGTERM", "остановлено сигналом SIGHUP".
    std::string StopName()
    {
        const int signal = StopSignals::Caught();
        if (signal == 0 || signal == SIGINT)
            return "прервано";
        return std::string("остановлено сигналом ") + StopSignalName(signal);
    }

    // 128 plus the signal, as a shell reports a program the signal ended.
    int InterruptedStatus()
    {
        const int signal = StopSignals::Caught();
        return signal == SIGINT || signal == 0 ? kExitInterrupted : 128 + signal;
    }

    // The progress of a transfer on the terminal: the status and the blocks
    // moved, redrawn on one line. Cancel is Ctrl+C.
    class TerminalProgress final : public Progress {
    public:
        TerminalProgress(int maximum, bool show)
            : maximum_(maximum)
            , show_(show)
        {
        }
        ~TerminalProgress() override
        {
            if (show_ && drawn_)
                std::fputc('\n', stderr);
        }
        void SetStatus(const std::string& text) override
        {
            status_ = text;
            Draw();
        }
        bool StepIt() override
        {
            ++blocks_;
            if (blocks_ % 16 == 0)
                Draw();
            return blocks_ < maximum_;
        }
        bool Cancelled() override { return StopSignals::Asked(); }

    private:
        void Draw()
        {
            if (!show_)
                return;
            const int shown = blocks_ < maximum_ ? blocks_ : maximum_;
            const int percent = maximum_ > 0 ? shown * 100 / maximum_ : 0;
            PrintText(stderr,
                "\r" + status_ + ": " + std::to_string(blocks_) + " "
                    + RussianPlural(std::size_t(blocks_), "блок", "блока", "блоков") + ", "
                    + std::to_string(percent) + "%");
            std::fflush(stderr);
            drawn_ = true;
        }

        int maximum_;
        bool show_;
        bool drawn_ = false;
        int blocks_ = 0;
        std::string status_;
    };

    class TerminalProgressFactory final : public ProgressFactory {
    public:
        std::unique_ptr<Progress> CreateShown(int, int maximum, const std::string&) override
        {
            return std::make_unique<TerminalProgress>(maximum, IsTerminal(stderr));
        }
        // A transfer says its direction in the terminal's words.
        std::unique_ptr<Progress> CreateTransfer(TransferKind kind, int minimum, int maximum) override
        {
            auto progress = CreateShown(minimum, maximum, {});
            progress->SetStatus(kind == TransferKind::Write ? "Запись" : "Чтение");
            return progress;
        }
    };

    struct Transfer {
        Line line;
        MemoryObject object = FiscalMemory;
        std::string file;
    };

    // --port, --rate, --object and FILE (and the flags given); false after a
    // usage error.
    bool ParseTransfer(int argc, char** argv, Transfer& transfer, int& status,
        const std::set<std::string>& flags = {}, Args* parsed = nullptr)
    {
        Args own;
        Args& args = parsed != nullptr ? *parsed : own;
        status = kExitUsage;
        if (!ParseArgs(argc, argv, { { "--port", "--rate", "--object" }, flags, 1, 1 }, args))
            return false;
        for (const char* option : { "--port", "--rate", "--object" }) {
            if (args.values.count(option) == 0) {
                UsageError(std::string(argv[0]) + ": нужны --port, --rate, --object и FILE");
                return false;
            }
        }
        const std::string rate = args.Value("--rate");
        const auto baud = WholeNumber(rate, 1, 999999999);
        transfer.line.baudCode = baud ? BaudCodeOf(static_cast<unsigned>(*baud)) : 0;
        if (transfer.line.baudCode == 0) {
            UsageError("неподдерживаемая скорость " + rate);
            return false;
        }
        const auto object = MemoryOfExtension(args.Value("--object"));
        if (!object) {
            UsageError("неизвестный объект " + args.Value("--object"));
            return false;
        }
        transfer.object = *object;
        const std::string port = args.Value("--port");
        const auto number = ComNumberOf(port);
        if (number && (*number < kFirstComPort || *number > kMaxComPort)) {
            UsageError(
                "нет такого порта: " + port + " (порты: от COM1 до COM" + std::to_string(kMaxComPort) + ")");
            return false;
        }
        std::optional<std::string> device;
        try {
            device = ResolvePort(port);
        } catch (const std::exception& failure) {
            status = Failed(failure);
            return false;
        }
        if (!device) {
            UsageError("это не порт: " + port);
            return false;
        }
        transfer.line.device = *device;
        if (number)
            transfer.line.port = ComName(*number);
        transfer.file = args.operands[0];
        return true;
    }

} // namespace

bool Interrupted()
{
    return StopSignals::Asked();
}

int RunRead(int argc, char** argv)
{
    Transfer transfer;
    Args args;
    int status = 0;
    if (!ParseTransfer(argc, argv, transfer, status, { "--once" }, &args))
        return status;
    TerminalProgressFactory progress;
    const std::unique_ptr<Exchange> exchange = SerialExchange(progress);
    JobSession session(*exchange);
    session.UseJournal(std::make_unique<JournalKeeper>(CliJournal()), std::string());
    InterruptGuard guard;
    try {
        // Read twice and compared unless --once (the clock always once).
        if (session.Read(transfer.line, transfer.object, nullptr, args.Has("--once"))
            == TransferResult::Cancelled) {
            PrintText(stderr, "kelvor-cli: " + StopName() + ", " + transfer.file + " не записан\n");
            return InterruptedStatus();
        }
        const ByteBuffer& buffer = *session.DumpBuffer();
        SaveOutput(transfer.file, buffer.Data(), buffer.Size());
        const ReadProof& proof = session.DumpProof();
        PrintText(stderr,
            proof.once ? "kelvor-cli: прочитано один раз, без сравнения\n"
                       : "kelvor-cli: чтения " + std::to_string(proof.reads - 1) + " и "
                    + std::to_string(proof.reads) + " совпали (всего чтений: " + std::to_string(proof.reads)
                    + ")\n");
    } catch (const FileInterrupted&) {
        PrintText(stderr, "kelvor-cli: " + StopName() + ", " + transfer.file + " записан не полностью\n");
        return InterruptedStatus();
    } catch (const std::exception& failure) {
        if (Interrupted() && transfer.file == "-") {
            PrintText(stderr, "kelvor-cli: " + StopName() + ", стандартный вывод записан не полностью\n");
            return InterruptedStatus();
        }
        return Failed(failure);
    }
    return kExitDone;
}

namespace {

    // kelvor-cli's answers to the session's questions: its flags. A write
    // without a copy of the memory before it, or of a file not of the
    // memory's size, is refused unless --force says to go on.
    class FlagAnswers final : public JobQuestions {
    public:
        explicit FlagAnswers(bool force)
            : force_(force)
        {
        }
        bool MayWrite(const WritePlan& plan) override
        {
            // No block goes to the register until the memory as it is now is
            // kept in the journal, or --force says to write without a copy.
            if (!plan.kept.problem.empty()) {
                const std::string problem = plan.readFailed
                    ? "память до записи не прочитана: " + plan.kept.problem
                    : plan.kept.problem;
                if (!force_)
                    throw Failure("память до записи не сохранить, ничего не записано: " + problem
                        + " (--force записывает без копии)");
                PrintText(
                    stderr, "kelvor-cli: --force: запись без копии памяти до записи: " + problem + "\n");
            }
            if (!plan.sameSize && !force_)
                throw Failure(OtherSizeText(plan.size, plan.memorySize, plan.object)
                    + ": запись отменена (--force записывает всё равно)!");
            // A new image over a fiscal memory not cleared, or over another
            // register's fiscal memory, only with --force.
            std::string overwrite = OverwriteText(plan.overwrite, false);
            if (!overwrite.empty()) {
                std::replace(overwrite.begin(), overwrite.end(), '\n', ' ');
                if (!force_)
                    throw Failure(overwrite + " Запись отменена (--force записывает всё равно)!");
                PrintText(stderr, "kelvor-cli: --force: " + overwrite + "\n");
            }
            if (!plan.kept.path.empty())
                PrintText(
                    stderr, "kelvor-cli: память до записи сохранена в журнале: " + plan.kept.path + "\n");
            return true;
        }
        bool StopAsked() override { return Interrupted(); }

    private:
        bool force_;
    };

} // namespace

// Reads the memory first and keeps it in the journal, so that the write can
// be undone; refuses a file that cannot be meant for the memory before any
// block is sent; then writes the file, reads the memory back and compares,
// and keeps the outcome beside the copy: the window's sequence, in the job
// session. Ctrl+C stops the job where it is.
int RunWrite(int argc, char** argv)
{
    Transfer transfer;
    Args args;
    int status = 0;
    if (!ParseTransfer(argc, argv, transfer, status, { "--force" }, &args))
        return status;
    TerminalProgressFactory progress;
    const std::unique_ptr<Exchange> exchange = SerialExchange(progress);
    JobSession session(*exchange);
    session.UseJournal(std::make_unique<JournalKeeper>(CliJournal()), std::string());
    FlagAnswers answers(args.Has("--force"));
    InterruptGuard guard;
    try {
        const WriteResult result
            = session.WriteFile({ transfer.file, transfer.object, transfer.line, false }, answers);
        const std::string& before = session.BeforeEntry();
        switch (result.outcome) {
        case WriteResult::Outcome::ReadCancelled:
            PrintText(
                stderr, "kelvor-cli: " + StopName() + " при чтении памяти до записи, ничего не записано\n");
            return InterruptedStatus();
        case WriteResult::Outcome::WriteCancelled:
            PrintText(stderr,
                "kelvor-cli: " + StopName() + ", память ККМ может быть записана частично: отправлено "
                    + BytesText(session.LastWrite().sent) + " из "
                    + std::to_string(session.ImageBuffer()->Size()) + " файла " + transfer.file + "; "
                    + (before.empty() ? std::string("копии памяти до записи нет")
                                      : "память до записи — в журнале: " + before)
                    + "\n");
            return InterruptedStatus();
        case WriteResult::Outcome::ReadBackCancelled:
            PrintText(
                stderr, "kelvor-cli: " + StopName() + " при чтении после записи, запись не проверена\n");
            return InterruptedStatus();
        case WriteResult::Outcome::Declined:
        case WriteResult::Outcome::Verified:
            break;
        }
        PrintText(stdout, "Запись проверена: " + BytesText(session.ImageBuffer()->Size()) + " совпадают\n");
    } catch (const FileInterrupted&) {
        PrintText(stderr,
            "kelvor-cli: " + StopName() + " при загрузке " + transfer.file + ", ничего не записано\n");
        return InterruptedStatus();
    } catch (const std::exception& failure) {
        return Failed(failure);
    }
    return kExitDone;
}

namespace {

    // The USB adapters present that no COM number reaches.
    std::vector<SerialDevice> UnmappedAdapters(
        const ComMap& map, const std::vector<SerialDevice>& devices, const std::string& sysRoot)
    {
        std::vector<SerialDevice> adapters;
        for (const PortChoice& choice : PortChoices(map, devices, 0, sysRoot)) {
            if (choice.number != 0)
                continue;
            for (const SerialDevice& d : devices)
                if (!d.usbVendor.empty() && (d.byId.empty() ? d.path : d.byId) == choice.mapPath)
                    adapters.push_back(d);
        }
        return adapters;
    }

    // ports --map-adapter: one USB adapter that no COM number reaches while
    // none is reached is mapped and chosen; several are left to the window.
    int MapTheAdapter(const std::vector<SerialDevice>& devices, const std::string& sysRoot)
    {
        try {
            // Under the settings folder's lock from the look at the map to
            // the settings saved: two runs at once never both take one
            // free number, nor lose each other's line.
            const std::optional<Folder> folder = [] {
                if (PortsLocation().empty())
                    return std::optional<Folder>();
                MakePrivateFolders(FolderOfPath(PortsLocation()));
                return Folder::Open(FolderOfPath(PortsLocation()));
            }();
            std::optional<Folder::Lock> lock;
            if (folder)
                lock.emplace(*folder);
            SettingsStore store = SettingsStore::Open();
            const ComMap map = store.Ports();
            std::size_t adapters = 0;
            for (const SerialDevice& d : devices)
                adapters += d.usbVendor.empty() ? 0 : 1;
            const std::vector<SerialDevice> unmapped = UnmappedAdapters(map, devices, sysRoot);
            if (unmapped.empty() || unmapped.size() < adapters) {
                PrintText(stdout,
                    adapters == 0 ? "USB-адаптер последовательного порта не найден.\n"
                                  : "USB-адаптер последовательного порта уже сопоставлен COM-порту; ничего "
                                    "не изменено.\n");
                return kExitDone;
            }
            if (unmapped.size() > 1) {
                std::string text
                    = "Найдено несколько USB-адаптеров последовательного порта; выберите адаптер ККМ в "
                      "окне настроек (Настройка):\n";
                for (const SerialDevice& d : unmapped)
                    text += "  " + (d.byId.empty() ? d.path : d.byId) + "  " + AboutDevice(d) + "\n";
                PrintText(stdout, text);
                return kExitDone;
            }
            const SerialDevice& adapter = unmapped.front();
            const std::string path = adapter.byId.empty() ? adapter.path : adapter.byId;
            const int number = store.MapNewPort(path);
            store.Set(kCommNKey, number);
            store.Save();
            PrintText(stdout,
                "USB-адаптер " + path + " (" + AboutDevice(adapter) + ") сопоставлен COM"
                    + std::to_string(number) + " в " + PortsLocation() + " и выбран портом в "
                    + SettingsLocation() + "\n");
            return kExitDone;
        } catch (const std::exception& failure) {
            return Failed(failure);
        }
    }

} // namespace

int RunPorts(int argc, char** argv)
{
    Args args;
    if (!ParseArgs(argc, argv, PortsArgRules(), args))
        return kExitUsage;
    const std::string sysRoot = args.values.count("--sys") ? args.Value("--sys") : "/sys";
    const std::string devRoot = args.values.count("--dev") ? args.Value("--dev") : "/dev";
    const std::vector<SerialDevice> devices = ListSerialDevices(sysRoot, devRoot);
    if (args.Has("--map-adapter"))
        return MapTheAdapter(devices, sysRoot);
    PrintText(stdout, PortsListing(devices));
    return kExitDone;
}

} // namespace kelvor::cli
