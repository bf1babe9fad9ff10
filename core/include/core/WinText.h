// Texts of the Windows API: UTF-8 to UTF-16 and back, and a system error's
// text. Windows only (WinText_win32.cpp, built for Windows alone); no Qt.
#pragma once

#include <string>
#include <string_view>

namespace kelvor {

// UTF-8 as the wide calls take it, and back. Bytes that are not UTF-8 become
// U+FFFD; a wide text that is not UTF-16 gives U+FFFD the same way.
std::wstring WideText(std::string_view utf8);
std::string Utf8Text(std::wstring_view wide);

// What GetLastError's number means, in English where the system has it, with
// no line break or full stop at the end ("Access is denied"); "Windows error
// N" when the system has no text for it.
std::string WinErrorText(unsigned long error);

} // namespace kelvor
