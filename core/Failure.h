// The one failure type of Kelvor: an exception that carries the message the
// engineer is shown, and nothing else (no code). Messages are UTF-8 text.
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
    // The whole message, also when it holds a zero byte (a number text taken
    // from a dump may), where what() would end.
    const std::string& Message() const { return message_; }

private:
    std::string message_;
};

} // namespace kelvor
