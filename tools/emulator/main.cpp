// kelvor-emulator: a register on a pseudo-terminal for demos and manual runs.
// Prints the slave's path, serves until SIGINT/SIGTERM, saves on SIGUSR1 and
// at the end (with --save-dir), and removes its link.
//
// Exit status: 0 after SIGINT/SIGTERM, 1 when it cannot make its pty or link,
// read a memory file, print the slave's path or write its saves, 2 for a bad
// command line.
#include "emulator/Emulator.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

// The handlers only set these flags, and the loop in main does the work, since saving files or
// printing is not allowed inside a signal handler. volatile sig_atomic_t is the type a handler may
// write.
volatile std::sig_atomic_t endRequested = 0;
volatile std::sig_atomic_t saveRequested = 0;

void OnEnd(int)
{
    endRequested = 1;
}
void OnSave(int)
{
    saveRequested = 1;
}

const char* const kHelp = R"(Usage: kelvor-emulator [options]
A cash register on a pseudo-terminal: answers the dump exchange for the
fiscal memory (object 0), the settings memory (1) and the clock (2).
Prints the slave's path on one line, then serves until SIGINT or SIGTERM.

  --link PATH         also make a symlink to the slave at PATH (removed at the end)
  --fiscal FILE       fiscal memory from a dump file (size: the file's, in whole blocks)
  --fiscal-size N     fiscal memory size in bytes (default 65536; cuts or pads a --fiscal file with 0xFF)
  --settings FILE     settings memory from a dump file (default 4096 bytes of 0xFF)
  --clock FILE        clock block from a file (32 bytes; byte 0 is BCD seconds and ticks)
  --pace              send at the rate the program set on the line (10 bits a byte)
  --rate N            the rate chosen on the register (bit/s): bytes sent while the
                      line is set to another rate go unanswered, as a register at
                      another rate would not understand them (default: any rate)
  --answer-delay MS   hold every answer back MS milliseconds (a slow register)
  --save-dir DIR      on SIGUSR1 and at the end write DIR/fiscal.fp, settings.fl, clock.clk
  --clear-when FILE   when FILE appears, clear the fiscal memory to 0xFF (as the
                      initialisation processor does) and remove FILE: a program
                      that cannot signal the emulator (one under wine) asks so
  --fault FAULT       queue a fault for the next exchange (repeatable, one exchange each):
                        status:start:S  status:object:S  status:read:B:S  status:write:B:S
                        silence:start|object  silence:read:B  silence:write:B
                        short:read:B:N  trickle:read:B[:MS]  flip:read:B:N
                        hangup:start|object  hangup:read:B:N  hangup:write:B:N
                        stall:start|object[:MS]  stall:read:B[:MS]  stall:write:B[:MS]
                          (answers, then takes no byte for MS ms, or for good: the
                          program's next write waits, as on a stuck adapter)
                        stale:XX[,XX...]   (hex bytes, waiting on the line before the start)
                      B counts blocks from 0; numbers are decimal or 0x-hex.
  --help              this text
)";

} // namespace

int main(int argc, char** argv)
{
    using namespace kelvor;
    using namespace kelvor::emu;
    // Far more than any register holds, and small enough to allocate.
    constexpr unsigned long long kMaxMemory = 16ull << 20;
    Options options;
    std::string fiscalFile, settingsFile, clockFile, clearWhen;
    bool fiscalSizeGiven = false;
    std::vector<Fault> faults;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc)
                    throw std::invalid_argument(arg + " needs a value");
                return argv[++i];
            };
            if (arg == "--help" || arg == "-h") {
                std::cout << kHelp;
                return 0;
            } else if (arg == "--link")
                options.linkPath = value();
            else if (arg == "--fiscal")
                fiscalFile = value();
            else if (arg == "--fiscal-size") {
                options.fiscalSize = ParseNumber(value(), kMaxMemory, arg);
                if (options.fiscalSize == 0)
                    throw std::invalid_argument(arg + ": the fiscal memory needs at least one byte");
                fiscalSizeGiven = true;
            } else if (arg == "--answer-delay")
                options.answerDelay = std::chrono::milliseconds(ParseNumber(value(), 60000, arg));
            else if (arg == "--rate") {
                options.rate = static_cast<unsigned>(ParseNumber(value(), 4000000, arg));
            } else if (arg == "--settings")
                settingsFile = value();
            else if (arg == "--clock")
                clockFile = value();
            else if (arg == "--pace")
                options.pace = true;
            else if (arg == "--save-dir")
                options.saveDir = value();
            else if (arg == "--clear-when")
                clearWhen = value();
            else if (arg == "--fault")
                faults.push_back(ParseFault(value()));
            else
                throw std::invalid_argument("unknown argument " + arg + " (see --help)");
        }
    } catch (const std::exception& e) {
        std::cerr << "kelvor-emulator: " << e.what() << "\n";
        return 2;
    }

    struct sigaction action { };
    action.sa_handler = OnEnd;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = OnSave;
    sigaction(SIGUSR1, &action, nullptr);

    try {
        if (!options.saveDir.empty()) {
            // Fail now, not after a whole session, when the saves cannot go there.
            std::error_code ec;
            std::filesystem::create_directories(options.saveDir, ec);
            if (ec || !std::filesystem::is_directory(options.saveDir))
                throw std::runtime_error("cannot make the folder " + options.saveDir
                    + (ec ? ": " + ec.message() : std::string(": not a folder")));
        }
        Emulator emulator(options);
        if (!fiscalFile.empty()) {
            emulator.LoadMemory(FiscalMemory, fiscalFile);
            if (fiscalSizeGiven) {
                auto bytes = emulator.Memory(FiscalMemory);
                bytes.resize(options.fiscalSize, 0xFF);
                emulator.SetMemory(FiscalMemory, std::move(bytes));
            }
        }
        if (!settingsFile.empty())
            emulator.LoadMemory(SettingsMemory, settingsFile);
        if (!clockFile.empty())
            emulator.LoadMemory(Clock, clockFile);
        for (auto& fault : faults)
            emulator.InjectFault(std::move(fault));

        std::printf("%s\n", emulator.SlavePath().c_str());
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            throw std::runtime_error(
                std::string("cannot print the slave's path on standard output: ") + std::strerror(errno));

        bool reportedHangUp = false;
        while (!endRequested) {
            usleep(50 * 1000);
            if (saveRequested) {
                saveRequested = 0;
                try {
                    emulator.SaveAll();
                } catch (const std::exception& e) {
                    std::cerr << "kelvor-emulator: " << e.what() << "\n";
                }
            }
            // Removed first, so that a second request while the memory is
            // cleared is seen as a request of its own.
            if (!clearWhen.empty() && unlink(clearWhen.c_str()) == 0) {
                emulator.ClearFiscal();
                std::cerr << "kelvor-emulator: fiscal memory cleared as asked\n";
            }
            if (emulator.HungUp() && !reportedHangUp) {
                reportedHangUp = true;
                std::cerr << "kelvor-emulator: hung up the line as asked\n";
            }
        }
        emulator.SaveAll();
    } catch (const std::exception& e) {
        std::cerr << "kelvor-emulator: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
