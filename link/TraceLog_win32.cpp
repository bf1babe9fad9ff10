// The exchange log on Windows: a C stream, appended to (TraceLog.h).
#include "TraceLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelvor::trace {

struct LogFile::State {
    std::FILE* file = nullptr;
    // Set only for a stream that came from fopen, so Close leaves stderr open.
    bool ownsFile = false;
};

LogFile::LogFile()
    : state_(std::make_unique<State>())
{
}

LogFile::~LogFile()
{
    Close();
}

bool LogFile::Open(const std::string& target, std::string& reason)
{
    if (target == "-") {
        state_->file = stderr;
    } else {
        state_->file = std::fopen(target.c_str(), "a");
        state_->ownsFile = state_->file != nullptr;
        if (state_->file == nullptr)
            reason = std::strerror(errno);
    }
    return state_->file != nullptr;
}

bool LogFile::Write(std::string& pending, int& error)
{
    if (pending.empty())
        return true;
    const bool written = std::fwrite(pending.data(), 1, pending.size(), state_->file) == pending.size();
    // The stream has already taken these bytes; leaving them queued would log the same lines again
    // on the next call.
    pending.clear();
    // Flushing on every call brings out a full disk here, since Close ignores the result of
    // fclose.
    if (!written || std::fflush(state_->file) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool LogFile::Close() noexcept
{
    const bool owned = state_->ownsFile;
    if (owned)
        std::fclose(state_->file);
    // The reset lets Close run twice: Sink's destructor calls it, then ~LogFile does, which finds
    // ownsFile false.
    state_->file = nullptr;
    state_->ownsFile = false;
    return owned;
}

} // namespace kelvor::trace
