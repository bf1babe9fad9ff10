// The one failure type of Kelvor: an exception that carries the message the
// engineer is shown, and nothing else (no code). Messages are UTF-8 text.
//
// A failure of the system underneath (a file, a device) may carry the
// system's reason beside the message ("Is a directory", "permission denied:
// /dev/ttyUSB0 belongs to group dialout; add yourself to it"). The windows
// show the message alone; the command line prints both on one line.
//
// A failure may also carry a detail: a second line in the engineer's language
// that both the windows and the command line show under the message
// ("COM23 (\\.\COM23): занят другой программой").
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
    Failure(const std::string& message, const std::string& reason, const std::string& detail)
        : std::runtime_error(message)
        , message_(message)
        , reason_(reason)
        , detail_(detail)
    {
    }
    // The whole message, also when it holds a zero byte (a number text taken
    // from a dump may), where what() would end.
    const std::string& Message() const { return message_; }
    // The system's reason, "" when there is none. Never part of Message().
    const std::string& Reason() const { return reason_; }
    // The second line shown under the message, "" when there is none.
    const std::string& Detail() const { return detail_; }

private:
    std::string message_;
    std::string reason_;
    std::string detail_;
};

} // namespace kelvor
