// Texts of the register are 8-bit strings in code page 1251, one byte one
// character. These helpers carry them to and from QString and UTF-8.
#pragma once

#include <QString>

#include <string>

namespace kelvor {

// Every byte becomes one character; the unassigned byte 0x98 becomes U+0098.
QString FromCp1251(const std::string& text);
// Every character becomes one byte; a character the code page lacks becomes '?'.
std::string ToCp1251(const QString& text);
// Shortcuts for messages, which are UTF-8.
std::string Cp1251ToUtf8(const std::string& text);
std::string Utf8ToCp1251(const char* utf8);

// The text with every control character (codes 0 to 31, 127 and 128 to 159)
// shown as a visible escape, "\x0A": no output line is split, no terminal
// driven and no zero byte written by a text taken from a memory.
QString VisibleText(const QString& text);
std::string VisibleUtf8(const std::string& utf8);

} // namespace kelvor
