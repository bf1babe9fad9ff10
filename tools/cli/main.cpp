#include "Cli.h"

#include "Jobs.h"

#include <cstring>

namespace kelvor::cli {

const char* UsageText()
{
    return "Usage:\n"
           "  kelvor-cli info FILE [--layout old|new] [--show-passwords]\n"
           "      the factory number, the fiscalization records and the shift totals of an\n"
           "      old fiscal memory dump or of a new-layout image (the layout is found from\n"
           "      the file unless --layout says it); passwords are masked unless\n"
           "      --show-passwords\n"
           "  kelvor-cli convert DUMP IMAGE [--strict]\n"
           "      converts an old fiscal memory dump into the 65536-byte image IMAGE; every\n"
           "      value the new layout cannot hold exactly is listed on stderr; with --strict\n"
           "      such a value fails the conversion (exit 3) and no IMAGE is written\n"
           "  kelvor-cli read --port PORT --rate BAUD --object fp|fl|clk FILE\n"
           "      reads a memory of the register into FILE (replaced only after a complete read)\n"
           "  kelvor-cli write --port PORT --rate BAUD --object fp|fl|clk FILE\n"
           "      writes FILE into a memory of the register, reads it back and compares\n"
           "  kelvor-cli journal\n"
           "      lists the journal's copies of every memory read and image built, newest first\n"
           "  kelvor-cli ports [--map-adapter] [--sys DIR --dev DIR]\n"
           "      lists the serial devices present and the COM mapping in use (on Windows:\n"
           "      the COM ports present, with their names); --map-adapter: when exactly one\n"
           "      USB serial adapter is present and no COM number reaches it, maps it to the\n"
           "      first free COM number from 17 in the settings and chooses that port; --sys\n"
           "      and --dev name other sysfs and /dev trees to look in\n"
           "  kelvor-cli --help\n"
           "  PORT    COMn or n, n from 1 to 255 (the device assigned to COMn in [Ports] of\n"
           "          the settings, else the system's COMn) or a device path\n"
           "  BAUD    1200, 2400, 4800, 9600, 14400, 38400, 57600 or 115200\n"
           "Options go before or after the operands, as --name VALUE or --name=VALUE; --\n"
           "ends the options. Ctrl+C stops a transfer after the current block.\n"
           "Exit status: 0 done, 1 failed (the message on stderr), 2 wrong usage,\n"
           "3 convert --strict met a value the new layout cannot hold, 130 interrupted.\n";
}

void PrintText(std::FILE* stream, const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

int UsageError(const std::string& problem)
{
    PrintText(stderr, "kelvor-cli: " + problem + "\n\n" + UsageText());
    return kExitUsage;
}

int Failed(const std::exception& failure)
{
    PrintText(stderr, FailureText(failure, true) + "\n");
    return kExitFailed;
}

bool ParseArgs(int argc, char** argv, const ArgRules& rules, Args& args)
{
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (options && arg.size() > 1 && arg[0] == '-') {
            const auto eq = arg.find('=');
            const std::string name = arg.substr(0, eq);
            if (rules.valueOptions.count(name) != 0) {
                if (eq != std::string::npos) {
                    args.values[name] = arg.substr(eq + 1);
                } else if (i + 1 < argc) {
                    args.values[name] = argv[++i];
                } else {
                    UsageError("missing value of " + name);
                    return false;
                }
            } else if (rules.flagOptions.count(name) != 0 && eq == std::string::npos) {
                args.flags.insert(name);
            } else {
                UsageError("unknown option " + arg);
                return false;
            }
            continue;
        }
        args.operands.push_back(arg);
    }
    if (args.operands.size() < rules.minOperands || args.operands.size() > rules.maxOperands) {
        UsageError(std::string(argv[0]) + ": wrong number of operands");
        return false;
    }
    return true;
}

} // namespace kelvor::cli

int main(int argc, char** argv)
{
    using namespace kelvor::cli;
    if (argc < 2)
        return UsageError("no command");
    const std::string verb = argv[1];
    if (verb == "--help" || verb == "-h") {
        PrintText(stdout, UsageText());
        return kExitDone;
    }
    struct Command {
        const char* verb;
        int (*run)(int, char**);
    };
    static const Command commands[] = { { "info", RunInfo }, { "convert", RunConvert }, { "read", RunRead },
        { "write", RunWrite }, { "journal", RunJournal }, { "ports", RunPorts } };
    for (const Command& command : commands)
        if (verb == command.verb)
            return command.run(argc - 1, argv + 1);
    return UsageError("unknown command " + verb);
}
