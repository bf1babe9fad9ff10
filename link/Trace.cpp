#include "Trace.h"

#include <core/NoBrokenPipe.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#ifndef _WIN32
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelvor::trace {

namespace {

    // Lines wait here while the log's reader is slow; beyond this, new lines
    // are dropped rather than let the exchange wait.
    constexpr std::size_t kPendingLimit = 256 * 1024;

#ifndef _WIN32

    // Opens the log for appending without waiting on it: a FIFO with no
    // reader would otherwise hold the program (and the port it may already
    // hold) until one comes. The descriptor stays non-blocking, so a reader
    // that stops reading never holds a write. -1 and the reason when it
    // cannot be opened.
    int OpenLog(const char* path, std::string& reason)
    {
        const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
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

#endif

    struct Sink {
        bool on = false;
        std::string target;
        std::mutex mutex;
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        std::string pending; // lines not yet taken by the log
        std::size_t dropped = 0; // lines dropped since the last that went in
        bool warnedSlow = false;
#ifndef _WIN32
        int fd = -1;
        bool ownsFd = false;
#else
        std::FILE* file = nullptr;
        bool ownsFile = false;
#endif

        Sink()
        {
            const char* name = std::getenv("KELVOR_TRACE");
            if (name == nullptr || *name == '\0')
                return;
            target = name;
#ifndef _WIN32
            if (target == "-") {
                fd = STDERR_FILENO;
            } else {
                std::string reason;
                fd = OpenLog(name, reason);
                ownsFd = fd >= 0;
                if (fd < 0)
                    std::fprintf(stderr, "KELVOR_TRACE: cannot open %s: %s; the exchange is not logged\n",
                        name, reason.c_str());
            }
            on = fd >= 0;
#else
            if (target == "-") {
                file = stderr;
            } else {
                file = std::fopen(name, "a");
                ownsFile = file != nullptr;
                if (file == nullptr)
                    std::fprintf(stderr, "KELVOR_TRACE: cannot open %s: %s; the exchange is not logged\n",
                        name, std::strerror(errno));
            }
            on = file != nullptr;
#endif
        }
        ~Sink()
        {
            if (on)
                Drain();
#ifndef _WIN32
            if (ownsFd)
                ::close(fd);
#else
            if (ownsFile)
                std::fclose(file);
#endif
        }

        // A log that can no longer be written (a FIFO whose reader has gone, a
        // full disk) is given up with one warning; the exchange goes on.
        void GiveUp(int error)
        {
#ifndef _WIN32
            if (ownsFd) {
                ::close(fd);
                std::fprintf(stderr, "KELVOR_TRACE: cannot write %s: %s; the exchange is no longer logged\n",
                    target.c_str(), std::strerror(error));
            }
            fd = -1;
            ownsFd = false;
#else
            if (ownsFile) {
                std::fclose(file);
                std::fprintf(stderr, "KELVOR_TRACE: cannot write %s: %s; the exchange is no longer logged\n",
                    target.c_str(), std::strerror(error));
            }
            file = nullptr;
            ownsFile = false;
#endif
            on = false;
            pending.clear();
        }

        // Hands the log as much of what waits as it takes now, never waiting.
        void Drain()
        {
            const NoBrokenPipeSignal noSignal;
#ifndef _WIN32
            while (on && !pending.empty()) {
                std::size_t chunk = pending.size();
                if (!ownsFd) {
                    // Standard error is shared with the shell: it stays as it
                    // is, and gets a piece only when it has room for one.
                    pollfd p { fd, POLLOUT, 0 };
                    if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLOUT) == 0)
                        return;
                    chunk = std::min<std::size_t>(chunk, PIPE_BUF);
                }
                const ssize_t n = ::write(fd, pending.data(), chunk);
                if (n > 0)
                    pending.erase(0, static_cast<std::size_t>(n));
                else if (n < 0 && errno == EINTR)
                    continue;
                else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return;
                else
                    GiveUp(n < 0 ? errno : EIO);
            }
#else
            if (on && !pending.empty()) {
                const bool written = std::fwrite(pending.data(), 1, pending.size(), file) == pending.size();
                pending.clear();
                if (!written || std::fflush(file) != 0)
                    GiveUp(errno);
            }
#endif
        }

        // Queues a line and hands on what the log takes. While the log's
        // reader stalls and the queue is full, lines are dropped (one
        // warning for the run); the count of those dropped goes in first
        // once there is room again.
        void Put(const std::string& line)
        {
            Drain();
            if (!on)
                return;
            std::string text;
            if (dropped > 0)
                text = "(" + std::to_string(dropped) + " lines dropped: the log was not read fast enough)\n";
            text += line;
            if (pending.size() + text.size() > kPendingLimit) {
                ++dropped;
                if (!warnedSlow) {
                    warnedSlow = true;
                    std::fprintf(stderr,
                        "KELVOR_TRACE: %s does not take the log fast enough; lines are dropped, the "
                        "exchange goes on\n",
                        target.c_str());
                }
                return;
            }
            dropped = 0;
            pending += text;
            Drain();
        }

        std::string Stamp() const
        {
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - start)
                                .count();
            char text[40];
            std::snprintf(text, sizeof text, "%10.3f ms ", static_cast<double>(us) / 1000.0);
            return text;
        }
    };

    Sink& TheSink()
    {
        static Sink sink;
        return sink;
    }

} // namespace

bool Enabled()
{
    Sink& sink = TheSink();
    std::lock_guard lock(sink.mutex);
    return sink.on;
}

void Bytes(const char* direction, const std::uint8_t* data, std::size_t count)
{
    Sink& sink = TheSink();
    std::lock_guard lock(sink.mutex);
    if (!sink.on)
        return;
    std::string line = sink.Stamp() + direction + " " + std::to_string(count) + ":";
    static constexpr char hex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
        line += ' ';
        line += hex[data[i] >> 4];
        line += hex[data[i] & 0x0F];
    }
    line += '\n';
    sink.Put(line);
}

void Note(const std::string& text)
{
    Sink& sink = TheSink();
    std::lock_guard lock(sink.mutex);
    if (!sink.on)
        return;
    sink.Put(sink.Stamp() + text + "\n");
}

} // namespace kelvor::trace
