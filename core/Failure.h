// The one failure type of Kelvor: an exception that carries the message the
// engineer is shown, and nothing else (no code). Messages are UTF-8 text.
#pragma once

#include <stdexcept>
#include <string>

namespace kelvor {

class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

} // namespace kelvor
