// A text from outside (a device path, a line of the COM map) as a terminal
// or a message may show it.
#pragma once

#include <string>

namespace kelvor {

// Control bytes as \xNN, every other byte as it is.
std::string ShownOnTerminal(const std::string& text);

} // namespace kelvor
