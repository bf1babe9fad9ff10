#include "Cli.h"

#include "Console.h"
#include "core/Version.h"

#include "core/Failure.h"
#include "core/FileIo.h"
#include "jobs/Jobs.h"
#include "jobs/Settings.h"

#include <cerrno>
#include <cstring>

namespace kelvor::cli {

// The usage after "report --act": the journal, ports and find commands and
// the operands, with what differs by system between the shared lines.
std::string SystemUsageText()
{
    const SystemUsage system = SystemUsageParts();
    return std::string(system.commands)
        + "      finds the port and rate the register answers on by reading its clock (it\n"
          "      writes nothing): the ports given, else the port kept in the settings and\n"
          "      then every port present; the rates given, else the rate kept in the\n"
          "      settings and then the others from 115200 down. Prints \"COMn DEVICE BAUD\"\n"
          "      (- for a device no COM number reaches), or with --json an object; exit 1\n"
          "      with what was tried on stderr when nothing answered\n"
          "  kelvor-cli --help | --version\n"
        + system.portOperand
        + "  BAUD    1200, 2400, 4800, 9600, 14400, 38400, 57600 or 115200\n"
          "Options go before or after the operands, as --name VALUE or --name=VALUE; --\n"
        + system.stopping;
}

std::string UsageText()
{
    return std::string(
               "Usage:\n"
               "  kelvor-cli info FILE [--layout old|new] [--show-passwords]\n"
               "      (FILE - is standard input) the factory number, the fiscalization records and the shift "
               "totals of an\n"
               "      old fiscal memory dump or of a new-layout image (the layout is found from\n"
               "      the file unless --layout says it); passwords are masked unless\n"
               "      --show-passwords\n"
               "  kelvor-cli convert DUMP IMAGE [--strict]\n"
               "      converts an old fiscal memory dump (- for standard input) into the\n"
               "      65536-byte image IMAGE (- for standard output); every value the new layout cannot hold "
               "exactly is listed\n"
               "      on stderr; with --strict such a value fails the conversion (exit 3) and no\n"
               "      IMAGE is written\n"
               "  kelvor-cli read --port PORT --rate BAUD --object fp|fl|clk [--once] FILE\n"
               "      reads a memory of the register into FILE (replaced only after a complete\n"
               "      read; - for standard output), twice and compared (up to four reads until\n"
               "      two in a row agree) unless --once; the clock is read once\n"
               "  kelvor-cli write --port PORT --rate BAUD --object fp|fl|clk [--force] FILE\n"
               "      reads the memory and keeps it in the journal (to undo the write), then\n"
               "      writes FILE into it, reads it back and compares; a FILE of another size\n"
               "      than the memory is refused unless --force, a larger one always; so is a\n"
               "      new-layout image over a fiscal memory not cleared, and a fiscal memory\n"
               "      over another register's (another factory number)\n"
               "  kelvor-cli report [--show-passwords] [--old DUMP] INPUT OUTPUT.pdf|OUTPUT.csv\n"
               "      the report of an old fiscal memory dump or a new-layout image INPUT (- for\n"
               "      standard input): a PDF with the factory number, the SHA-256 of the bytes,\n"
               "      the records and the shift totals (passwords masked unless\n"
               "      --show-passwords; with --old, INPUT is the image converted from DUMP and\n"
               "      the conversion's losses are listed), or the shift totals as CSV\n"
               "  kelvor-cli report --act OLD IMAGE OUTPUT.pdf\n"
               "      the act of the conversion of the old fiscal memory dump OLD into IMAGE\n"
               "      (refused when IMAGE is not what OLD converts to)\n")
        + SystemUsageText()
        + "Exit status: 0 done, 1 failed (the message on stderr; also when standard\n"
          "output could not be written), 2 wrong usage,\n"
          "3 convert --strict met a value the new layout cannot hold, 130 interrupted.\n";
}

void PrintText(std::FILE* stream, const std::string& text)
{
    WriteText(stream, text);
}

void SaveOutput(const std::string& file, const std::uint8_t* data, std::size_t size)
{
    if (file != "-") {
        SaveFileBytes(file, data, size);
        return;
    }
    UseBinary(stdout); // the bytes as they are, no CR added
    errno = 0;
    if (std::fwrite(data, 1, size, stdout) != size || std::fflush(stdout) != 0)
        throw Failure(
            "Не удалось записать стандартный вывод", errno != 0 ? std::strerror(errno) : "ошибка записи");
}

void LoadInput(ByteBuffer& buffer, const std::string& file)
{
    if (file != "-") {
        LoadFromFile(buffer, file);
        return;
    }
    UseBinary(stdin); // the bytes as they are, no CR taken out
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, stdin);
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > kMaxFileSize)
            throw Failure("Cannot open file -", "файл больше 16 МиБ");
        if (got < sizeof chunk) {
            if (std::ferror(stdin))
                throw Failure("Cannot open file -", "стандартный ввод не читается");
            break;
        }
    }
    buffer = ByteBuffer(std::move(bytes));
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

JournalKeeper CliJournal()
{
    return JournalKeeper(
        JournalFolder(),
        [](const std::string& reason) {
            PrintText(stderr, "kelvor-cli: журнал не может сохранить копию: " + reason + "\n");
        },
        [](const std::string& text) { PrintText(stderr, "kelvor-cli: " + text + "\n"); });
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
            if (rules.listOptions.count(name) != 0) {
                if (eq != std::string::npos) {
                    args.lists[name].push_back(arg.substr(eq + 1));
                } else if (i + 1 < argc) {
                    args.lists[name].push_back(argv[++i]);
                } else {
                    UsageError("не указано значение " + name);
                    return false;
                }
            } else if (rules.valueOptions.count(name) != 0) {
                if (eq != std::string::npos) {
                    args.values[name] = arg.substr(eq + 1);
                } else if (i + 1 < argc) {
                    args.values[name] = argv[++i];
                } else {
                    UsageError("не указано значение " + name);
                    return false;
                }
            } else if (rules.flagOptions.count(name) != 0 && eq == std::string::npos) {
                args.flags.insert(name);
            } else {
                UsageError("неизвестный параметр " + arg);
                return false;
            }
            continue;
        }
        args.operands.push_back(arg);
    }
    if (args.operands.size() < rules.minOperands || args.operands.size() > rules.maxOperands) {
        UsageError(std::string(argv[0]) + ": неверное число аргументов");
        return false;
    }
    return true;
}

namespace {

    // Output that could not be written is a failure, as in the system's own
    // tools: standard output is flushed and closed, and an error there turns
    // a done command into a failed one.
    int FinishOutput(int status)
    {
        errno = 0;
        bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
        int error = errno;
        if (std::fclose(stdout) != 0 && !failed) {
            failed = true;
            error = errno;
        }
        if (!failed)
            return status;
        PrintText(stderr,
            std::string("kelvor-cli: не удалось записать стандартный вывод: ")
                + (error != 0 ? std::strerror(error) : "ошибка записи") + "\n");
        return status == kExitDone ? kExitFailed : status;
    }

    int Run(int argc, char** argv)
    {
        if (argc < 2)
            return UsageError("не указана команда");
        const std::string verb = argv[1];
        if (verb == "--help" || verb == "-h") {
            PrintText(stdout, UsageText());
            return kExitDone;
        }
        if (verb == "--version") {
            PrintText(stdout, std::string("kelvor-cli ") + kVersion + "\n");
            return kExitDone;
        }
        struct Command {
            const char* verb;
            int (*run)(int, char**);
        };
        static const Command commands[] = { { "info", RunInfo }, { "convert", RunConvert },
            { "read", RunRead }, { "write", RunWrite }, { "journal", RunJournal }, { "ports", RunPorts },
            { "find", RunFind }, { "report", RunReport } };
        for (const Command& command : commands)
            if (verb == command.verb)
                return command.run(argc - 1, argv + 1);
        return UsageError("неизвестная команда " + verb);
    }

} // namespace

} // namespace kelvor::cli

int main(int argc, char** argv)
{
    return kelvor::cli::FinishOutput(kelvor::cli::Run(argc, argv));
}
