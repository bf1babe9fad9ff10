// The exchange log on a POSIX system: a non-blocking descriptor (TraceLog.h).
#include "TraceLog.h"

#include <core/Links.h>
#include <core/NoBrokenPipe.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvor::trace {

std::optional<std::string> LogTarget()
{
    const char* value = std::getenv("KELVOR_TRACE");
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

namespace {

    // Opens the log for appending without waiting on it: a FIFO with no
    // reader would otherwise hold the program (and the port it may already
    // hold) until one comes. The descriptor stays non-blocking, so a reader
    // that stops reading never holds a write. -1 and the reason when it
    // cannot be opened.
    //
    // Links as for every file Kelvor writes (core/Links.h): another user's
    // link in a shared folder is not followed, a link to nothing not created
    // through. A file or FIFO of another user is not appended to: the log
    // holds whole memories.
    int OpenLog(const char* path, std::string& reason)
    {
        if (const std::string why = OutputLinkWhy(path); !why.empty()) {
            reason = why;
            return -1;
        }
        const LinkWalk walk = WalkLinks(path, LinkRule::Output);
        const int fd = ::open(walk.exists ? walk.target.c_str() : path,
            O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC
                | (walk.exists || !walk.throughLink ? O_NOFOLLOW : 0),
            0600);
        struct stat own { };
        if (fd >= 0 && ::fstat(fd, &own) == 0 && (S_ISREG(own.st_mode) || S_ISFIFO(own.st_mode))
            && own.st_uid != 0 && own.st_uid != ::geteuid()) {
            ::close(fd);
            reason = std::string(path) + " принадлежит пользователю " + UserName(own.st_uid)
                + ": журнал обмена в чужой файл не пишем";
            return -1;
        }
        if (fd < 0) {
            const int error = errno;
            struct stat st { };
            if (error == ENXIO && ::stat(path, &st) == 0 && S_ISFIFO(st.st_mode))
                reason = "no program reads from the FIFO";
            else
                reason = std::strerror(error);
        }
        return fd;
    }

} // namespace

struct LogFile::State {
    int fd = -1;
    bool ownsFd = false;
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
        state_->fd = STDERR_FILENO;
    } else {
        state_->fd = OpenLog(target.c_str(), reason);
        state_->ownsFd = state_->fd >= 0;
    }
    return state_->fd >= 0;
}

bool LogFile::Write(std::string& pending, int& error)
{
    const NoBrokenPipeSignal noSignal;
    while (!pending.empty()) {
        std::size_t chunk = pending.size();
        if (!state_->ownsFd) {
            // Standard error is shared with the shell: it stays as it
            // is, and gets a piece only when it has room for one.
            pollfd p { state_->fd, POLLOUT, 0 };
            if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLOUT) == 0)
                return true;
            chunk = std::min<std::size_t>(chunk, PIPE_BUF);
        }
        const ssize_t n = ::write(state_->fd, pending.data(), chunk);
        if (n > 0)
            pending.erase(0, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        else {
            error = n < 0 ? errno : EIO;
            return false;
        }
    }
    return true;
}

bool LogFile::Close() noexcept
{
    const bool owned = state_->ownsFd;
    if (owned)
        ::close(state_->fd);
    state_->fd = -1;
    state_->ownsFd = false;
    return owned;
}

} // namespace kelvor::trace
