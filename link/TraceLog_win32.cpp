// The exchange log on Windows: a C stream, appended to (TraceLog.h), opened
// by its name in UTF-16 (a Cyrillic path whatever the code page).
#include "TraceLog.h"

#include "core/WinText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <stdlib.h>

namespace kelvor::trace {

std::optional<std::string> LogTarget()
{
    const wchar_t* value = _wgetenv(L"KELVOR_TRACE");
    if (value == nullptr)
        return std::nullopt;
    return Utf8Text(value);
}

struct LogFile::State {
    std::FILE* file = nullptr;
    // Set only for a file Open opened itself; it stays false for stderr, so Close leaves that
    // stream open.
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
        state_->file = _wfopen(WideText(target).c_str(), L"a");
        state_->ownsFile = state_->file != nullptr;
        if (state_->file == nullptr)
            reason = std::strerror(errno);
    }
    return state_->file != nullptr;
}

bool LogFile::Write(std::string& pending, int& error)
{
    // Sink::Put drains before it queues a line, so an empty queue is the usual case here and needs
    // no flush.
    if (pending.empty())
        return true;
    const bool written = std::fwrite(pending.data(), 1, pending.size(), state_->file) == pending.size();
    pending.clear();
    // Flushed on each call so that lines don't sit in the stream's buffer; a short fwrite skips
    // the flush, leaving errno as fwrite left it.
    if (!written || std::fflush(state_->file) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool LogFile::Close() noexcept
{
    // Read before the reset below, which makes a second Close, as from the destructor after
    // Sink's, do nothing and return false.
    const bool owned = state_->ownsFile;
    if (owned)
        std::fclose(state_->file);
    state_->file = nullptr;
    state_->ownsFile = false;
    return owned;
}

} // namespace kelvor::trace
