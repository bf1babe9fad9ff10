// What the engineer reads of a failure, in the error box and on the terminal.
#pragma once

#include <exception>
#include <string>

namespace kelvor {

// The engineer's text of a failure (UTF-8): a Failure's whole message, with
// its detail on a second line when it has one (both the windows and the
// command line), else with its system reason after it when withReason is set
// (the command line); or the library's text of any other exception.
std::string FailureText(const std::exception& failure, bool withReason);

} // namespace kelvor
