// Text of kelvor-cli on its way out. UTF-8 inside; on Windows a console gets
// it through the console's wide-character call, readable in cmd whatever its
// code page (866 in a Russian one) and in PowerShell, and a file or a pipe
// gets the UTF-8 bytes. Elsewhere the bytes go out as they are.
#pragma once

#include <cstdio>
#include <string>

namespace kelvor::cli {

// Writes UTF-8 text to stdout or stderr (or any stream).
void WriteText(std::FILE* stream, const std::string& text);

} // namespace kelvor::cli
