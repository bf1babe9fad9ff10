// Text of kelvor-cli on its way out. UTF-8 inside; on Windows a console gets
// it through the console's wide-character call, readable in cmd whatever its
// code page (866 in a Russian one) and in PowerShell, and a file or a pipe
// gets the UTF-8 bytes. Elsewhere the bytes go out as they are.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kelvor::cli {

// Writes UTF-8 text to stdout or stderr (or any stream).
void WriteText(std::FILE* stream, const std::string& text);

// Whether the stream goes to a terminal that a progress line can be redrawn
// on (with "\r" and "\033[K"): on Windows a console that takes those
// sequences once asked to (Windows 10 and later).
bool IsTerminal(std::FILE* stream);

// Standard input or output as bytes, as they are: on Windows the stream is
// put into binary mode (no CR added before LF, none taken out); elsewhere
// streams are bytes already.
void UseBinary(std::FILE* stream);

// Before Qt's GUI side starts for a document (no window is ever shown): on
// Linux the offscreen platform unless QT_QPA_PLATFORM names another, so that
// no display is needed; Windows draws without one anyway.
void UseNoDisplay();

// The program's arguments in UTF-8: on Windows those the system holds, in
// UTF-16 (CommandLineToArgvW), whatever the code page; elsewhere argv as it
// stands.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Whether this user may create files in the folder (it exists): access() on
// Linux; on Windows, whose folders' read-only mark does not keep files out,
// the save itself tells.
bool MayCreateIn(const std::string& folder);

} // namespace kelvor::cli
