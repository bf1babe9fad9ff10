// kelvor-cli: the service tool's work on the command line. One argument
// style for every command (CLI11): options before or after the operands,
// "--name value", "--name=value" or "-n value", each once unless it may be
// repeated, "--" ends the options. File names go from the arguments to the
// file layer as UTF-8 (on Windows taken from the system's UTF-16).
#pragma once

#include "jobs/Jobs.h"

#include <QJsonObject>
#include <QJsonValue>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvor::cli {

// The exit statuses.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitLoss = 3; // convert --strict: a value the new layout cannot hold
inline constexpr int kExitInterrupted = 130;

// A command's arguments after the verb.
struct Args {
    std::map<std::string, std::string> values; // "--port" -> "COM1"
    std::set<std::string> flags; // "--strict"
    std::vector<std::string> operands;
    std::map<std::string, std::vector<std::string>> lists; // repeated options: "--port" -> {"COM1", "COM3"}
    bool Has(const std::string& flag) const { return flags.count(flag) != 0; }
    std::string Value(const std::string& option) const
    {
        const auto found = values.find(option);
        return found == values.end() ? std::string() : found->second;
    }
    std::vector<std::string> List(const std::string& option) const
    {
        const auto found = lists.find(option);
        return found == lists.end() ? std::vector<std::string>() : found->second;
    }
};

// Parses argv[1..argc) (argv[0] is the command) against the command's
// options and operands in Help.h. Nothing when the command is to run;
// otherwise the status to exit with: 0 after its help was printed (-h,
// --help), 2 after a usage error was told.
std::optional<int> ParseArgs(int argc, char** argv, Args& args);

// "kelvor-cli: <problem>; справка: kelvor-cli CMD --help", one line on
// stderr; answers 2.
int UsageError(const std::string& problem);

// Prints a failure on stderr (with its system reason) and answers 1.
int Failed(const std::exception& failure);
void PrintText(std::FILE* stream, const std::string& text);

// Saves the bytes to the file, "-" meaning standard output (written as it
// stands, checked). Throws Failure.
void SaveOutput(const std::string& file, const std::uint8_t* data, std::size_t size);

// Loads the whole file into the buffer, "-" meaning standard input (read as
// it stands, at most kMaxFileSize bytes). Throws Failure.
void LoadInput(ByteBuffer& buffer, const std::string& file);

// The journal of the settings' folder. A copy it cannot keep, and whatever
// else it has to say, go to stderr as "kelvor-cli: ..." lines; the command
// goes on.
JournalKeeper CliJournal();

// The progress line of a transfer: "Чтение: 2048 из 4096 байт (50%), 1024
// байт/с, осталось 0:02" when the size is known (expected > 0), else
// "Чтение: 2048 байт, 64 блока, 1024 байт/с"; the rate and the time left
// once half a second has passed.
std::string ProgressLine(
    const std::string& status, std::size_t done, std::size_t expected, std::chrono::nanoseconds elapsed);

// Bytes as a JSON string: UTF-8 as it stands, every byte that is not part of
// a UTF-8 character as the text \xNN.
QJsonValue JsonText(const std::string& bytes);
// The object as one line of JSON on standard output.
void PrintJson(const QJsonObject& object);

// Whether Ctrl+C was pressed since the last transfer began.
bool Interrupted();

int RunInfo(int argc, char** argv);
int RunConvert(int argc, char** argv);
int RunJournal(int argc, char** argv);
int RunRead(int argc, char** argv);
int RunWrite(int argc, char** argv);
int RunPorts(int argc, char** argv);
int RunFind(int argc, char** argv);
int RunReport(int argc, char** argv);

} // namespace kelvor::cli
