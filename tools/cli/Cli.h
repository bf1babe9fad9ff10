// kelvor-cli: the service tool's work on the command line. One argument
// style for every command: options before or after the operands, "--name
// value" or "--name=value", "--" ends the options. File names go from argv to
// the file layer as bytes, untouched.
#pragma once

#include "jobs/Jobs.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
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

// What a command accepts.
struct ArgRules {
    std::set<std::string> valueOptions; // take a value
    std::set<std::string> flagOptions; // take none
    std::size_t minOperands = 0, maxOperands = 0;
    std::set<std::string> listOptions = {}; // take a value and may be repeated
};

// Parses argv[1..argc) (argv[0] is the verb). On a usage error prints it with
// the usage text and answers false.
bool ParseArgs(int argc, char** argv, const ArgRules& rules, Args& args);

// "kelvor-cli: <problem>", the usage text on stderr; answers 2.
int UsageError(const std::string& problem);
// The usage text of every command.
std::string UsageText();
// Its part after "report --act" (the journal, ports and find commands and
// the operands), and the pieces of that part that differ by system
// (Usage_posix.cpp, Usage_win32.cpp).
std::string SystemUsageText();
struct SystemUsage {
    const char* commands; // the journal and ports commands and find's own line
    const char* portOperand; // the PORT operand
    const char* stopping; // what Ctrl+C stops, after "--" ends the options
};
SystemUsage SystemUsageParts();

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
