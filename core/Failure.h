// The one failure type of Kelvor: an exception that carries the message the
// engineer is shown, and nothing else (no code). Messages are UTF-8 text.
//
// A failure of the system underneath (a file, a device) may carry the
// system's reason beside the message ("Is a directory", "permission denied:
// /dev/ttyUSB0 belongs to group dialout; add yourself to it"). The windows
// show the message alone; the command line prints both on one line.
#pragma once

#include <stdexcept>
#include <string>

namespace kelvor {

class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message)
        : std::runtime_error(message)
        , message_(message)
    {
    }
    Failure(const std::string& message, const std::string& reason)
        : std::runtime_error(message)
        , message_(message)
        , reason_(reason)
    {
    }
    // The whole message, also when it holds a zero byte (a number text taken
    // from a dump may), where what() would end.
    const std::string& Message() const { return message_; }
    // The system's reason, "" when there is none. Never part of Message().
    const std::string& Reason() const { return reason_; }

private:
    std::string message_;
    std::string reason_;
};

} // namespace kelvor
