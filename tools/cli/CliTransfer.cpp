#include "CliTransfer.h"

#include "ByteBuffer.h"
#include "Failure.h"
#include "Link.h"
#include "MemoryObject.h"
#include "Protocol.h"
#include "StoredSettings.h"
#include "VerifyWrite.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kelvor::cli {

namespace {

    constexpr int kExitFailure = 1;
    constexpr int kExitUsage = 2;
    constexpr int kExitInterrupted = 130;

    volatile std::sig_atomic_t interrupted = 0;

    extern "C" void OnInterrupt(int)
    {
        interrupted = 1;
    }

    // Ctrl+C asks the transfer to stop after the current block.
    class InterruptGuard {
    public:
        InterruptGuard()
        {
            interrupted = 0;
#ifdef _WIN32
            previous_ = std::signal(SIGINT, OnInterrupt);
#else
            struct sigaction action { };
            action.sa_handler = OnInterrupt;
            sigemptyset(&action.sa_mask);
            action.sa_flags = 0; // a waiting poll wakes up and the read goes on to its deadline
            sigaction(SIGINT, &action, &previous_);
#endif
        }
        ~InterruptGuard()
        {
#ifdef _WIN32
            std::signal(SIGINT, previous_);
#else
            sigaction(SIGINT, &previous_, nullptr);
#endif
        }

    private:
#ifdef _WIN32
        void (*previous_)(int);
#else
        struct sigaction previous_ { };
#endif
    };

    bool StderrIsTerminal()
    {
#ifdef _WIN32
        return false;
#else
        return isatty(STDERR_FILENO) != 0;
#endif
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
        bool Cancelled() override { return interrupted != 0; }

    private:
        void Draw()
        {
            if (!show_)
                return;
            const int shown = blocks_ < maximum_ ? blocks_ : maximum_;
            const int percent = maximum_ > 0 ? shown * 100 / maximum_ : 0;
            std::fprintf(stderr, "\r%s: %d блоков, %d%%", status_.c_str(), blocks_, percent);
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
            return std::make_unique<TerminalProgress>(maximum, StderrIsTerminal());
        }
    };

    int Usage(const char* problem)
    {
        if (problem != nullptr)
            std::fprintf(stderr, "kelvor-cli: %s\n", problem);
        std::fprintf(stderr,
            "Usage: kelvor-cli read|write --port PORT --rate BAUD --object fp|fl|clk FILE\n"
            "  PORT    COMn, n (the device assigned to COMn in [Ports] of the settings, else\n"
            "          /dev/ttyS(n-1)) or a device path\n"
            "  BAUD    1200, 2400, 4800, 9600, 14400, 38400, 57600 or 115200\n"
            "  FILE    read: receives the memory, replaced only after a complete read;\n"
            "          write: is written, then the memory is read back and compared\n"
            "Ctrl+C stops after the current block (exit 130); a read then writes no FILE.\n");
        return kExitUsage;
    }

    std::optional<int> ParseNumber(const std::string& text)
    {
        if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return std::stoi(text);
    }

    std::optional<int> BaudCodeOf(const std::string& text)
    {
        const auto rate = ParseNumber(text);
        if (!rate)
            return std::nullopt;
        for (int code = 1; code <= 8; ++code)
            if (BaudRateOf(code) == static_cast<unsigned>(*rate))
                return code;
        return std::nullopt;
    }

    std::optional<MemoryObject> ObjectOf(const std::string& text)
    {
        for (const MemoryObject object : { FiscalMemory, SettingsMemory, Clock })
            if (text == DumpExtension(object))
                return object;
        return std::nullopt;
    }

    // A port given as COMn or n: its number; a device path: nullopt.
    std::optional<int> PortNumberOf(const std::string& text)
    {
        if (text.size() > 3 && (text.compare(0, 3, "COM") == 0 || text.compare(0, 3, "com") == 0))
            return ParseNumber(text.substr(3));
        return ParseNumber(text);
    }

    struct TransferArgs {
        std::string port, file;
        std::optional<int> portNumber; // COMn or n; none: a device path
        int baudCode = 0;
        MemoryObject object = FiscalMemory;
    };

    // Parses --port, --rate, --object and FILE; answers the exit status of a
    // usage error, or nothing when the arguments are good.
    std::optional<int> ParseTransferArgs(int argc, char** argv, TransferArgs& args)
    {
        const std::string verb = argv[0];
        std::string rate, object;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            std::string* option = arg == "--port" ? &args.port
                : arg == "--rate"                 ? &rate
                : arg == "--object"               ? &object
                                                  : nullptr;
            if (option != nullptr) {
                if (i + 1 >= argc)
                    return Usage(("missing value of " + arg).c_str());
                *option = argv[++i];
            } else if (arg.size() > 1 && arg[0] == '-') {
                return Usage(("unknown option " + arg).c_str());
            } else if (args.file.empty()) {
                args.file = arg;
            } else {
                return Usage("more than one FILE");
            }
        }
        if (args.port.empty() || rate.empty() || object.empty() || args.file.empty())
            return Usage((verb + " needs --port, --rate, --object and FILE").c_str());
        const auto baudCode = BaudCodeOf(rate);
        if (!baudCode)
            return Usage(("unsupported rate " + rate).c_str());
        args.baudCode = *baudCode;
        const auto memory = ObjectOf(object);
        if (!memory)
            return Usage(("unknown object " + object).c_str());
        args.object = *memory;
        args.portNumber = PortNumberOf(args.port);
        if (!args.portNumber && args.port.find('/') == std::string::npos)
            return Usage(("not a port: " + args.port).c_str());
        return std::nullopt;
    }

    // One transfer in the direction given, on the port of the arguments.
    void Transfer(const TransferArgs& args, bool write, ByteBuffer& buffer, ProgressFactory& progress)
    {
        if (args.portNumber) {
            const ComMap map = StoredPortMap();
            const LinkContext context { map, progress };
            if (write)
                WriteDump(context, *args.portNumber, args.baudCode, args.object, buffer);
            else
                ReadDump(context, *args.portNumber, args.baudCode, args.object, buffer);
        } else if (write) {
            WriteDumpToDevice(args.port, args.baudCode, args.object, buffer, progress);
        } else {
            ReadDumpFromDevice(args.port, args.baudCode, args.object, buffer, progress);
        }
    }

    int RunRead(int argc, char** argv)
    {
        TransferArgs args;
        if (const auto usage = ParseTransferArgs(argc, argv, args))
            return *usage;
        TerminalProgressFactory progress;
        ByteBuffer buffer;
        InterruptGuard guard;
        try {
            Transfer(args, false, buffer, progress);
            if (interrupted) {
                std::fprintf(stderr, "kelvor-cli: interrupted, %s not written\n", args.file.c_str());
                return kExitInterrupted;
            }
            buffer.SaveToFile(args.file);
        } catch (const Failure& failure) {
            std::fwrite(failure.Message().data(), 1, failure.Message().size(), stderr);
            std::fputc('\n', stderr);
            return kExitFailure;
        }
        return 0;
    }

    // Writes the file, reads the memory back and compares, as the window does.
    int RunWrite(int argc, char** argv)
    {
        TransferArgs args;
        if (const auto usage = ParseTransferArgs(argc, argv, args))
            return *usage;
        TerminalProgressFactory progress;
        ByteBuffer image, readBack;
        InterruptGuard guard;
        try {
            image.LoadFromFile(args.file);
            Transfer(args, true, image, progress);
            if (interrupted) {
                std::fprintf(
                    stderr, "kelvor-cli: interrupted, the memory may hold part of %s\n", args.file.c_str());
                return kExitInterrupted;
            }
            Transfer(args, false, readBack, progress);
            if (interrupted) {
                std::fprintf(
                    stderr, "kelvor-cli: interrupted, %s written but not verified\n", args.file.c_str());
                return kExitInterrupted;
            }
            VerifyWrite(image, readBack, args.object);
        } catch (const Failure& failure) {
            std::fwrite(failure.Message().data(), 1, failure.Message().size(), stderr);
            std::fputc('\n', stderr);
            return kExitFailure;
        }
        return 0;
    }

} // namespace

int RunTransferCommand(int argc, char** argv)
{
    const std::string verb = argc > 0 ? argv[0] : "";
    if (verb == "read")
        return RunRead(argc, argv);
    if (verb == "write")
        return RunWrite(argc, argv);
    return Usage(("unknown command " + verb).c_str());
}

} // namespace kelvor::cli
