// The one failure type of Kelvor: an exception that carries the message the
// engineer is shown and the kind of failure it is. Code that must tell
// failures apart asks Kind(), never the text. Messages are UTF-8 text.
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

// What went wrong, for the code that acts on it.
enum class FailureKind {
    Other, // anything the kinds below do not name (a refused input, a setting)
    PortNotOpened, // the port could not be opened or is held by another program: nothing was sent
    PortError, // a call on the open port failed, or the other end hung up
    LineStalled, // the open port took no byte of a write for the bound (flow stopped, a stuck adapter)
    NoAnswer, // the register sent fewer bytes than asked within the read time-out
    RegisterStatus, // the register answered with a status other than 0
    File, // a file could not be read or written
    Verification, // what was read back differs from what was written
};

class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message)
        : Failure(FailureKind::Other, message)
    {
    }
    Failure(const std::string& message, const std::string& reason)
        : Failure(FailureKind::Other, message, reason)
    {
    }
    Failure(const std::string& message, const std::string& reason, const std::string& detail)
        : Failure(FailureKind::Other, message, reason, detail)
    {
    }
    Failure(FailureKind kind, const std::string& message, const std::string& reason = {},
        const std::string& detail = {})
        : std::runtime_error(message)
        , kind_(kind)
        , message_(message)
        , reason_(reason)
        , detail_(detail)
    {
    }
    FailureKind Kind() const { return kind_; }
    // The whole message, also when it holds a zero byte (a number text taken
    // from a dump may), where what() would end.
    const std::string& Message() const { return message_; }
    // The system's reason, "" when there is none. Never part of Message().
    const std::string& Reason() const { return reason_; }
    // The second line shown under the message, "" when there is none.
    const std::string& Detail() const { return detail_; }
    // The same failure (kind, message, reason) with another second line.
    Failure WithDetail(const std::string& detail) const { return Failure(kind_, message_, reason_, detail); }

private:
    FailureKind kind_;
    std::string message_;
    std::string reason_;
    std::string detail_;
};

} // namespace kelvor
