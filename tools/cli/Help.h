// kelvor-cli's words about itself, in one place: every command with its
// synopsis, its text and its options. The parser (ParseArgs), the help
// ("kelvor-cli help CMD", "kelvor-cli CMD --help", "kelvor-cli --help") and
// the usage errors all take them from here; the manual page is written to
// match these texts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelvor::cli {

struct OptionHelp {
    std::string names; // "-p,--port": the short and long names; the first long name is the key
    std::string value; // "ПОРТ"; empty for a flag
    std::string text;
    bool repeated = false; // may be given more than once (find --port ...)
};

struct CommandHelp {
    std::string name; // "read"
    std::string synopsis; // "[-p ПОРТ] [-b СКОРОСТЬ] -m fp|fl|clk ФАЙЛ"
    std::string summary; // one line for the list of commands
    std::string text; // paragraphs, separated by "\n"
    std::vector<OptionHelp> options;
    std::size_t minOperands = 0, maxOperands = 0;
    std::string operands; // "ФАЙЛ": named in the error of a wrong count
};

// Every command, in the order the help lists them.
const std::vector<CommandHelp>& Commands();
// The command of that name; nullptr for none.
const CommandHelp* FindCommand(const std::string& name);
// "info, convert, read, ...".
std::string CommandNames();

// The help of one command, wrapped for an 80-column console.
std::string CommandHelpText(const CommandHelp& command);
// The help of the program: the commands, the operands, the exit statuses.
std::string ProgramHelpText();
// What "-V" prints: the version, the commit and Qt's version.
std::string VersionText();

// The parts of the help that differ by system (Usage_posix.cpp,
// Usage_win32.cpp): the journal, ports and find commands and what PORT is.
std::vector<CommandHelp> SystemCommands();
std::string PortHelpText();
std::string StoppingHelpText(); // what Ctrl+C stops

// head as it stands, then text wrapped at width columns (counted in
// characters, not bytes) without breaking a word, each line after the first
// indented by indent spaces.
std::string Wrapped(
    const std::string& head, const std::string& text, std::size_t indent, std::size_t width = 79);

} // namespace kelvor::cli
