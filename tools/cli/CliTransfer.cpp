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
#include "images/FiscalReport.h"
#include "jobs/Jobs.h"
#include "jobs/PortChoices.h"
#include "jobs/Session.h"
#include "jobs/Settings.h"
#include "link/Protocol.h"
#include "link/SerialDevices.h"

#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <chrono>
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

    // The folder a read will save its file in exists and takes new files:
    // checked before the memory is read, so that a long read does not end on
    // a file that cannot be created. Throws "Cannot create file <name>", as
    // the save itself would.
    void CheckOutputFolder(const std::string& file)
    {
        if (file == "-")
            return;
        const QString name = QString::fromUtf8(file.c_str());
        if (QFileInfo(name).isDir())
            throw Failure("Cannot create file " + file, "это папка");
        const std::string folder = FolderOfPath(file);
        const QFileInfo folderInfo(QString::fromUtf8(folder.c_str()));
        if (!folderInfo.exists())
            throw Failure("Cannot create file " + file, "нет папки " + folder);
        if (!folderInfo.isDir())
            throw Failure("Cannot create file " + file, folder + " — не папка");
        if (!MayCreateIn(folder))
            throw Failure("Cannot create file " + file, "нет права записи в папку " + folder);
    }

    // The progress of a transfer on the terminal, redrawn on one line (each
    // redraw clears the line first): the bytes moved of the memory's size
    // where it is known (else the bytes and the blocks), the rate and the time
    // left. Cancel is Ctrl+C.
    class TerminalProgress final : public Progress {
    public:
        TerminalProgress(std::size_t expected, bool show)
            : expected_(expected)
            , show_(show)
            , start_(std::chrono::steady_clock::now())
        {
        }
        ~TerminalProgress() override
        {
            if (show_ && drawn_) {
                Draw();
                std::fputc('\n', stderr);
            }
        }
        void SetStatus(const std::string& text) override
        {
            status_ = text;
            Draw();
        }
        bool StepIt() override
        {
            ++blocks_;
            const auto now = std::chrono::steady_clock::now();
            if (now - drawnAt_ >= std::chrono::milliseconds(200)) {
                Draw();
                drawnAt_ = now;
            }
            return expected_ == 0 || blocks_ * kBlockSize < expected_;
        }
        bool Cancelled() override { return StopSignals::Asked(); }

    private:
        void Draw()
        {
            if (!show_)
                return;
            PrintText(stderr,
                "\r\033[K"
                    + ProgressLine(
                        status_, blocks_ * kBlockSize, expected_, std::chrono::steady_clock::now() - start_));
            std::fflush(stderr);
            drawn_ = true;
        }

        std::size_t expected_;
        bool show_;
        bool drawn_ = false;
        std::size_t blocks_ = 0;
        std::string status_;
        std::chrono::steady_clock::time_point start_;
        std::chrono::steady_clock::time_point drawnAt_ {};
    };

    // A read's gauge counts to the memory's size when it is known (set by
    // the command before the read); a write's counts the file's whole blocks.
    class TerminalProgressFactory final : public ProgressFactory {
    public:
        std::size_t readSize = 0; // the bytes a read is expected to bring; 0 when unknown
        std::unique_ptr<Progress> CreateShown(int, int, const std::string&) override
        {
            return std::make_unique<TerminalProgress>(readSize, IsTerminal(stderr));
        }
        // A transfer says its direction in the terminal's words.
        std::unique_ptr<Progress> CreateTransfer(TransferKind kind, int, int maximum) override
        {
            const std::size_t expected = kind == TransferKind::Write
                ? std::size_t(maximum < 0 ? 0 : maximum) * kBlockSize
                : readSize;
            auto progress = std::make_unique<TerminalProgress>(expected, IsTerminal(stderr));
            progress->SetStatus(kind == TransferKind::Write ? "Запись" : "Чтение");
            return progress;
        }
    };

    // The size of the newest whole read of the memory in the journal (a
    // register's memory keeps its size); 0 when there is none.
    std::size_t KnownSize(MemoryObject object)
    {
        try {
            for (const JournalEntry& entry : Journal(JournalFolder()).Scan().entries)
                if (entry.object == object && !entry.cancelled && !entry.failed
                    && (entry.what == JournalWhat::Read || entry.what == JournalWhat::BeforeWrite
                        || entry.what == JournalWhat::ReadBack))
                    return std::size_t(entry.size);
        } catch (const std::exception&) {
            // No journal to ask: the size stays unknown.
        }
        return 0;
    }

    struct Transfer {
        Line line;
        MemoryObject object = FiscalMemory;
        std::string file;
    };

    const char* const kRates = "1200, 2400, 4800, 9600, 14400, 38400, 57600, 115200";

    // --port, --rate, --memory and FILE; the port and the rate not given are
    // the ones kept in the settings, and the engineer is told which were
    // taken. Nothing when the transfer is to go on, else the exit status.
    std::optional<int> ParseTransfer(int argc, char** argv, Transfer& transfer, Args& args)
    {
        if (const auto stop = ParseArgs(argc, argv, args))
            return stop;
        if (args.values.count("--memory") == 0)
            return UsageError(std::string(argv[0]) + ": не указана память: -m fp|fl|clk");
        const auto object = MemoryOfExtension(args.Value("--memory"));
        if (!object)
            return UsageError("неизвестная память " + args.Value("--memory") + " (память: fp, fl или clk)");
        transfer.object = *object;
        std::string rate = args.Value("--rate");
        std::string port = args.Value("--port");
        const bool storedRate = args.values.count("--rate") == 0;
        const bool storedPort = args.values.count("--port") == 0;
        if (storedRate || storedPort) {
            try {
                const SettingsStore store = SettingsStore::Open(SettingsStore::Access::ReadOnly);
                if (storedPort) {
                    const auto number = StoredComPort(store);
                    if (!number)
                        return UsageError(std::string(argv[0]) + ": порт не указан и не выбран в настройках "
                            + SettingsLocation() + " (укажите -p ПОРТ)");
                    port = "COM" + std::to_string(*number);
                }
                if (storedRate) {
                    const auto stored = store.Int(kBaudRateKey);
                    if (!stored || BaudCodeOf(unsigned(*stored)) == 0)
                        return UsageError(std::string(argv[0])
                            + ": скорость не указана и не выбрана в настройках " + SettingsLocation()
                            + " (укажите -b СКОРОСТЬ: " + kRates + ")");
                    rate = std::to_string(*stored);
                }
            } catch (const std::exception& failure) {
                return Failed(failure);
            }
        }
        const auto baud = WholeNumber(rate, 1, 999999999);
        transfer.line.baudCode = baud ? BaudCodeOf(static_cast<unsigned>(*baud)) : 0;
        if (transfer.line.baudCode == 0)
            return UsageError("неподдерживаемая скорость " + rate + " (скорости: " + kRates + ")");
        const auto number = ComNumberOf(port);
        if (number && (*number < kFirstComPort || *number > kMaxComPort))
            return UsageError(
                "нет такого порта: " + port + " (порты: от COM1 до COM" + std::to_string(kMaxComPort) + ")");
        std::optional<std::string> device;
        try {
            device = ResolvePort(port);
        } catch (const std::exception& failure) {
            return Failed(failure);
        }
        if (!device)
            return UsageError("это не порт: " + port + " (порт: COMn, n от 1 до "
                + std::to_string(kMaxComPort) + ", или путь устройства)");
        transfer.line.device = *device;
        if (number)
            transfer.line.port = ComName(*number);
        transfer.file = args.operands[0];
        if (storedPort || storedRate) {
            const std::string where = transfer.line.port.empty()
                ? transfer.line.device
                : transfer.line.port + " (" + transfer.line.device + ")";
            PrintText(stderr,
                "kelvor-cli: порт " + where + (storedPort ? " — из настроек" : "") + ", "
                    + std::to_string(BaudRateOf(transfer.line.baudCode)) + " бит/с"
                    + (storedRate ? " — из настроек" : "") + "\n");
        }
        return std::nullopt;
    }

} // namespace

std::string ProgressLine(
    const std::string& status, std::size_t done, std::size_t expected, std::chrono::nanoseconds elapsed)
{
    std::string line = status + ": ";
    if (expected > 0) {
        const std::size_t shown = done < expected ? done : expected;
        line += std::to_string(done) + " из " + BytesText(expected) + " ("
            + std::to_string(shown * 100 / expected) + "%)";
    } else {
        const std::size_t blocks = done / kBlockSize;
        line += BytesText(done) + ", " + std::to_string(blocks) + " "
            + RussianPlural(blocks, "блок", "блока", "блоков");
    }
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (done == 0 || seconds < 0.5)
        return line;
    const double rate = double(done) / seconds;
    line += ", " + std::to_string(static_cast<std::size_t>(rate)) + " байт/с";
    if (expected > done) {
        const auto left = static_cast<std::size_t>(double(expected - done) / rate + 0.5);
        const std::string secs = std::to_string(left % 60);
        line += ", осталось " + std::to_string(left / 60) + ":" + (secs.size() < 2 ? "0" : "") + secs;
    }
    return line;
}

bool Interrupted()
{
    return StopSignals::Asked();
}

int RunRead(int argc, char** argv)
{
    Transfer transfer;
    Args args;
    if (const auto stop = ParseTransfer(argc, argv, transfer, args))
        return *stop;
    // A file that cannot be saved is found before the memory is read.
    try {
        CheckOutputFolder(transfer.file);
    } catch (const std::exception& failure) {
        return Failed(failure);
    }
    TerminalProgressFactory progress;
    progress.readSize = KnownSize(transfer.object);
    const std::unique_ptr<Exchange> exchange = SerialExchange(progress);
    JobSession session(*exchange);
    session.UseJournal(std::make_unique<JournalKeeper>(CliJournal()), std::string());
    InterruptGuard guard;
    try {
        // Read twice and compared unless --once (the clock always once).
        if (session.Read(transfer.line, transfer.object, nullptr, args.Has("--once"))
            == TransferResult::Cancelled) {
            PrintText(stderr, "kelvor-cli: " + StopName() + ", " + transfer.file + " не записан\n");
            if (!session.DumpProof().keptWhole.empty())
                PrintText(stderr, "kelvor-cli: " + session.DumpProof().keptWhole + "\n");
            return InterruptedStatus();
        }
    } catch (const std::exception& failure) {
        return Failed(failure);
    }
    const ByteBuffer& buffer = *session.DumpBuffer();
    try {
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
        Failed(failure);
        PrintText(
            stderr, "kelvor-cli: " + JournalCopyText(session.DumpEntry(), KeptMemory::Read, false) + "\n");
        return kExitFailed;
    }
    PrintText(transfer.file == "-" ? stderr : stdout,
        "Считано " + BytesText(buffer.Size()) + " → "
            + (transfer.file == "-" ? "стандартный вывод" : transfer.file) + ", SHA-256 "
            + Sha256Text(buffer).toStdString() + "\n");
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
                throw Failure(OtherSizeText(plan.size, plan.memorySize, plan.object) + ": " + plan.fileKind
                    + "; запись отменена (--force записывает всё равно)!");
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
    if (const auto stop = ParseTransfer(argc, argv, transfer, args))
        return *stop;
    TerminalProgressFactory progress;
    // The reads before and after the write count to the memory's size as
    // the journal knows it; the write counts the file's blocks.
    progress.readSize = KnownSize(transfer.object);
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
    if (const auto stop = ParseArgs(argc, argv, args))
        return *stop;
    const std::string sysRoot = args.values.count("--sys") ? args.Value("--sys") : "/sys";
    const std::string devRoot = args.values.count("--dev") ? args.Value("--dev") : "/dev";
    const std::vector<SerialDevice> devices = ListSerialDevices(sysRoot, devRoot);
    if (args.Has("--map-adapter"))
        return MapTheAdapter(devices, sysRoot);
    if (args.Has("--json"))
        PrintJson(PortsJson(devices));
    else
        PrintText(stdout, PortsListing(devices));
    return kExitDone;
}

} // namespace kelvor::cli
