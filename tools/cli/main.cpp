#include "Cli.h"

#include "Console.h"
#include "Help.h"

#include "core/Failure.h"
#include "core/FileIo.h"
#include "jobs/Jobs.h"
#include "jobs/Settings.h"

#include <CLI/CLI.hpp>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

namespace kelvor::cli {

void PrintText(std::FILE* stream, const std::string& text)
{
    WriteText(stream, text);
}

QJsonValue JsonText(const std::string& bytes)
{
    // The length of the UTF-8 character at i, 0 when none starts there
    // (overlong forms and surrogates are none).
    const auto character = [&bytes](std::size_t i) -> std::size_t {
        const auto at = [&bytes](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
        const unsigned lead = at(i);
        if (lead < 0x80)
            return 1;
        std::size_t length = 0;
        unsigned low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else
            return 0;
        if (i + length > bytes.size() || at(i + 1) < low || at(i + 1) > high)
            return 0;
        for (std::size_t k = 2; k < length; ++k)
            if (at(i + k) < 0x80 || at(i + k) > 0xBF)
                return 0;
        return length;
    };
    std::string text;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = character(i);
        if (length == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(bytes[i]));
            text += escaped;
            ++i;
        } else {
            text.append(bytes, i, length);
            i += length;
        }
    }
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

void PrintJson(const QJsonObject& object)
{
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    PrintText(stdout, json.toStdString() + "\n");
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

namespace {

    // The command whose arguments are being parsed: usage errors point to its help.
    std::string& CurrentCommand()
    {
        static std::string command;
        return command;
    }

    // The key of an option: its first long name ("--memory" of "-m,--memory,--object").
    std::string KeyOf(const OptionHelp& option)
    {
        std::string rest = option.names;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string name = rest.substr(0, comma);
            if (name.rfind("--", 0) == 0)
                return name;
            rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        }
        return option.names;
    }

    std::string OptionList(const CommandHelp& command)
    {
        std::string names;
        for (const OptionHelp& option : command.options)
            names += (names.empty() ? "" : ", ") + KeyOf(option);
        return names.empty() ? "нет, кроме --help" : names + ", --help";
    }

} // namespace

int UsageError(const std::string& problem)
{
    const std::string help
        = CurrentCommand().empty() ? "kelvor-cli --help" : "kelvor-cli " + CurrentCommand() + " --help";
    PrintText(stderr, "kelvor-cli: " + problem + "; справка: " + help + "\n");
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

std::optional<int> ParseArgs(int argc, char** argv, Args& args)
{
    const CommandHelp* command = FindCommand(argv[0]);
    if (command == nullptr)
        return UsageError(
            std::string("неизвестная команда ") + argv[0] + " (команды: " + CommandNames() + ")");
    CurrentCommand() = command->name;
    CLI::App app(command->summary, command->name);
    app.set_help_flag("-h,--help");
    // Unknown options are told below, in the engineer's words.
    app.allow_extras();
    std::vector<std::pair<std::string, CLI::Option*>> options;
    std::map<std::string, std::vector<std::string>> values;
    for (const OptionHelp& option : command->options) {
        const std::string key = KeyOf(option);
        CLI::Option* made = option.value.empty() ? app.add_flag(option.names)
                                                 : app.add_option(option.names, values[key])
                                                       ->expected(1)
                                                       ->allow_extra_args(false)
                                                       ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        options.emplace_back(key, made);
    }
    std::vector<std::string> operands;
    app.add_option("operands", operands);
    const auto unknown = [&]() -> std::optional<int> {
        for (const std::string& extra : app.remaining())
            if (extra.size() > 1 && extra[0] == '-' && extra != "--")
                return UsageError("неизвестный параметр " + extra + " (параметры " + command->name + ": "
                    + OptionList(*command) + ")");
        return std::nullopt;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        PrintText(stdout, CommandHelpText(*command));
        return kExitDone;
    } catch (const CLI::ArgumentMismatch& mismatch) {
        if (const auto status = unknown())
            return status;
        const std::string what = mismatch.what();
        return UsageError("не указано значение " + what.substr(0, what.find(':')));
    } catch (const CLI::ParseError& error) {
        if (const auto status = unknown())
            return status;
        return UsageError(error.what());
    }
    if (const auto status = unknown())
        return status;
    for (const OptionHelp& option : command->options) {
        const std::string key = KeyOf(option);
        CLI::Option* made = nullptr;
        for (const auto& [name, o] : options)
            if (name == key)
                made = o;
        if (made->count() == 0)
            continue;
        if (made->count() > 1 && !option.repeated)
            return UsageError("параметр " + key + " указан больше одного раза");
        if (option.value.empty())
            args.flags.insert(key);
        else if (option.repeated)
            args.lists[key] = values[key];
        else
            args.values[key] = values[key].front();
    }
    if (operands.size() < command->minOperands || operands.size() > command->maxOperands)
        return UsageError(command->name + ": неверное число аргументов (" + std::to_string(operands.size())
            + "), нужно: " + (command->operands.empty() ? std::string("ни одного") : command->operands));
    args.operands = std::move(operands);
    return std::nullopt;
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
            return UsageError("не указана команда (команды: " + CommandNames() + ")");
        const std::string verb = argv[1];
        if (verb == "--help" || verb == "-h" || (verb == "help" && argc == 2)) {
            PrintText(stdout, ProgramHelpText());
            return kExitDone;
        }
        if (verb == "--version" || verb == "-V") {
            if (argc > 2)
                return UsageError(verb + " не принимает аргументов");
            PrintText(stdout, VersionText());
            return kExitDone;
        }
        if (verb == "help") {
            if (argc > 3)
                return UsageError(
                    std::string("help: лишний аргумент ") + argv[3] + " (kelvor-cli help КОМАНДА)");
            const CommandHelp* command = FindCommand(argv[2]);
            if (command == nullptr)
                return UsageError(
                    std::string("help: нет такой команды ") + argv[2] + " (команды: " + CommandNames() + ")");
            PrintText(stdout, CommandHelpText(*command));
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
        return UsageError("неизвестная команда " + verb + " (команды: " + CommandNames() + ")");
    }

} // namespace

} // namespace kelvor::cli

int main(int argc, char** argv)
{
    // On Windows the arguments as the system holds them (UTF-16), in UTF-8.
    std::vector<std::string> arguments = kelvor::cli::Utf8Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return kelvor::cli::FinishOutput(kelvor::cli::Run(int(arguments.size()), pointers.data()));
}
