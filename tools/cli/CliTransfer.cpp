// kelvor-cli read, write and ports: the register on a serial port.
#include "Cli.h"
#include "Console.h"
#include "Ports.h"

#include "core/ByteBuffer.h"
#include "core/Failure.h"
#include "core/FileIo.h"
#include "core/Numbers.h"
#include "core/StopSignals.h"
#include "jobs/Jobs.h"
#include "jobs/PortChoices.h"
#include "jobs/Settings.h"
#include "link/SerialDevices.h"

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

    // How the stop was asked for, for the messages: "interrupted" (Ctrl+C),
    // "stopped by SIGTERM", "stopped by SIGHUP".
    std::string StopName()
    {
        const int signal = StopSignals::Caught();
        if (signal == 0 || signal == SIGINT)
            return "interrupted";
        return std::string("stopped by ") + StopSignalName(signal);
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
                "\r" + status_ + ": " + std::to_string(blocks_) + " блоков, " + std::to_string(percent)
                    + "%");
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
    };

    std::optional<MemoryObject> ObjectOf(const std::string& text)
    {
        for (const MemoryObject object : { FiscalMemory, SettingsMemory, Clock })
            if (text == DumpExtension(object))
                return object;
        return std::nullopt;
    }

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
                UsageError(std::string(argv[0]) + " needs --port, --rate, --object and FILE");
                return false;
            }
        }
        const std::string rate = args.Value("--rate");
        const auto baud = WholeNumber(rate, 1, 999999999);
        transfer.line.baudCode = baud ? BaudCodeOf(static_cast<unsigned>(*baud)) : 0;
        if (transfer.line.baudCode == 0) {
            UsageError("unsupported rate " + rate);
            return false;
        }
        const auto object = ObjectOf(args.Value("--object"));
        if (!object) {
            UsageError("unknown object " + args.Value("--object"));
            return false;
        }
        transfer.object = *object;
        const std::string port = args.Value("--port");
        const auto number = ComNumberOf(port);
        if (number && (*number < kFirstComPort || *number > kMaxComPort)) {
            UsageError(
                "no such port: " + port + " (the ports are COM1 to COM" + std::to_string(kMaxComPort) + ")");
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
            UsageError("not a port: " + port);
            return false;
        }
        transfer.line.device = *device;
        if (number)
            transfer.line.port = "COM" + std::to_string(*number);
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
    int status = 0;
    if (!ParseTransfer(argc, argv, transfer, status))
        return status;
    TerminalProgressFactory progress;
    const std::unique_ptr<Exchange> exchange = SerialExchange(progress);
    JournalKeeper journal = CliJournal();
    ByteBuffer buffer;
    InterruptGuard guard;
    try {
        if (ReadMemory({ *exchange, &journal }, transfer.line, transfer.object, buffer)
            == TransferResult::Cancelled) {
            PrintText(stderr, "kelvor-cli: " + StopName() + ", " + transfer.file + " not written\n");
            return InterruptedStatus();
        }
        SaveOutput(transfer.file, buffer.Data(), buffer.Size());
    } catch (const FileInterrupted&) {
        PrintText(stderr, "kelvor-cli: " + StopName() + ", " + transfer.file + " not written whole\n");
        return InterruptedStatus();
    } catch (const std::exception& failure) {
        if (Interrupted() && transfer.file == "-") {
            PrintText(stderr, "kelvor-cli: " + StopName() + ", standard output not written whole\n");
            return InterruptedStatus();
        }
        return Failed(failure);
    }
    return kExitDone;
}

// Reads the memory first and keeps it in the journal, so that the write can
// be undone; refuses a file that cannot be meant for the memory before any
// block is sent; then writes the file, reads the memory back and compares,
// as the window does. Ctrl+C stops the job where it is.
int RunWrite(int argc, char** argv)
{
    Transfer transfer;
    Args args;
    int status = 0;
    if (!ParseTransfer(argc, argv, transfer, status, { "--force" }, &args))
        return status;
    TerminalProgressFactory progress;
    const std::unique_ptr<Exchange> exchange = SerialExchange(progress);
    JournalKeeper journal = CliJournal();
    ByteBuffer image, before, readBack;
    InterruptGuard guard;
    try {
        LoadFromFile(image, transfer.file);
        CheckWriteFile(image, transfer.file);
        const JobContext jobs { *exchange, &journal };
        // No block goes to the register until the memory as it is now is
        // kept in the journal, or --force says to write without a copy.
        KeptCopy kept;
        bool read = false;
        try {
            if (ReadBeforeWrite(jobs, transfer.line, transfer.object, before, &kept)
                == TransferResult::Cancelled) {
                PrintText(stderr,
                    "kelvor-cli: " + StopName()
                        + " while reading the memory before the write, nothing written\n");
                return InterruptedStatus();
            }
            read = true;
        } catch (const std::exception& failure) {
            if (Interrupted())
                throw;
            kept.problem = "the memory before the write could not be read: " + FailureText(failure, true);
        }
        if (!kept.problem.empty()) {
            if (!args.Has("--force"))
                throw Failure("the memory before the write cannot be kept, nothing written: " + kept.problem
                    + " (--force writes without a copy)");
            PrintText(stderr,
                "kelvor-cli: --force: writing without a copy of the memory before the write: " + kept.problem
                    + "\n");
        }
        if (read && !CheckWriteSize(image.Size(), before.Size(), transfer.object, transfer.file)
            && !args.Has("--force"))
            throw Failure(OtherSizeText(image.Size(), before.Size(), transfer.object)
                + ": запись отменена (--force записывает всё равно)!");
        if (!kept.path.empty())
            PrintText(stderr, "kelvor-cli: the memory before the write is kept in " + kept.path + "\n");
        WriteReport report;
        if (WriteAndVerify(
                jobs, transfer.line, transfer.object, image, readBack, AfterCancel::Stop, &report, kept.path)
            == TransferResult::Cancelled) {
            PrintText(stderr,
                report.writeCancelled
                    ? "kelvor-cli: " + StopName() + ", the memory may be partly written, "
                        + std::to_string(report.sent) + " of " + std::to_string(image.Size()) + " bytes of "
                        + transfer.file + " sent; "
                        + (kept.path.empty() ? std::string("no copy of the memory before the write")
                                             : "the memory before the write is in " + kept.path)
                        + "\n"
                    : "kelvor-cli: " + StopName() + " during the read-back, the write is not verified\n");
            return InterruptedStatus();
        }
        PrintText(stdout, "Запись проверена: " + std::to_string(image.Size()) + " байт совпадают\n");
    } catch (const FileInterrupted&) {
        PrintText(
            stderr, "kelvor-cli: " + StopName() + " while loading " + transfer.file + ", nothing written\n");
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
            SettingsStore store = SettingsStore::Open();
            const ComMap map = store.Ports();
            std::size_t adapters = 0;
            for (const SerialDevice& d : devices)
                adapters += d.usbVendor.empty() ? 0 : 1;
            const std::vector<SerialDevice> unmapped = UnmappedAdapters(map, devices, sysRoot);
            if (unmapped.empty() || unmapped.size() < adapters) {
                PrintText(stdout,
                    adapters == 0 ? "No USB serial adapter found.\n"
                                  : "The USB serial adapter is mapped already; nothing changed.\n");
                return kExitDone;
            }
            if (unmapped.size() > 1) {
                std::string text = "Several USB serial adapters found; choose the register's in the settings "
                                   "window (Настройки):\n";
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
                "USB serial adapter " + path + " (" + AboutDevice(adapter) + ") mapped to COM"
                    + std::to_string(number) + " in " + PortsLocation() + " and chosen as the port in "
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
