// Where the exchange log goes (Trace.cpp), each system's way:
// TraceLog_posix.cpp writes a non-blocking descriptor (and standard error
// only when it has room), TraceLog_win32.cpp a C stream.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kelvor::trace {

// The log's name from KELVOR_TRACE, in UTF-8 (on Windows read as the system
// holds it, in UTF-16, so a Cyrillic path survives any code page); nothing
// when it is not set.
std::optional<std::string> LogTarget();

class LogFile {
public:
    LogFile();
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens target for appending ("-" is standard error, which stays open),
    // without waiting on it. False with the reason when it cannot be opened.
    bool Open(const std::string& target, std::string& reason);
    // Hands the log as much of pending as it takes now, never waiting, and
    // takes that off pending. False with the system's error number when the
    // log can no longer be written (a FIFO whose reader has gone, a full disk).
    bool Write(std::string& pending, int& error);
    // Closes the log; true when it was a file of its own (not standard error).
    bool Close() noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace kelvor::trace
