#include "Trace.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelvor::trace {

namespace {

    // Opens the log for appending without waiting on it: a FIFO with no
    // reader would otherwise hold the program (and the port it may already
    // hold) until one comes. nullptr and the reason when it cannot be opened.
    std::FILE* OpenLog(const char* path, std::string& reason)
    {
#ifndef _WIN32
        const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int error = errno;
            struct stat st { };
            if (error == ENXIO && ::stat(path, &st) == 0 && S_ISFIFO(st.st_mode))
                reason = "no program reads from the FIFO";
            else
                reason = std::strerror(error);
            return nullptr;
        }
        // Open: from here on the log is written like any file, each line whole.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        std::FILE* file = ::fdopen(fd, "a");
        if (file == nullptr) {
            reason = std::strerror(errno);
            ::close(fd);
        }
        return file;
#else
        std::FILE* file = std::fopen(path, "a");
        if (file == nullptr)
            reason = std::strerror(errno);
        return file;
#endif
    }

    struct Sink {
        std::FILE* file = nullptr;
        bool ownsFile = false;
        std::mutex mutex;
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

        Sink()
        {
            const char* target = std::getenv("KELVOR_TRACE");
            if (target == nullptr || *target == '\0')
                return;
            if (std::strcmp(target, "-") == 0) {
                file = stderr;
            } else {
                std::string reason;
                file = OpenLog(target, reason);
                ownsFile = file != nullptr;
                if (file == nullptr)
                    std::fprintf(stderr, "KELVOR_TRACE: cannot open %s: %s; the exchange is not logged\n",
                        target, reason.c_str());
            }
        }
        ~Sink()
        {
            if (ownsFile)
                std::fclose(file);
        }

        void Stamp()
        {
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - start)
                                .count();
            std::fprintf(file, "%10.3f ms ", static_cast<double>(us) / 1000.0);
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
    return TheSink().file != nullptr;
}

void Bytes(const char* direction, const std::uint8_t* data, std::size_t count)
{
    Sink& sink = TheSink();
    if (sink.file == nullptr)
        return;
    std::lock_guard lock(sink.mutex);
    sink.Stamp();
    std::fprintf(sink.file, "%s %zu:", direction, count);
    for (std::size_t i = 0; i < count; ++i)
        std::fprintf(sink.file, " %02X", static_cast<unsigned>(data[i]));
    std::fputc('\n', sink.file);
    std::fflush(sink.file);
}

void Note(const std::string& text)
{
    Sink& sink = TheSink();
    if (sink.file == nullptr)
        return;
    std::lock_guard lock(sink.mutex);
    sink.Stamp();
    std::fprintf(sink.file, "%s\n", text.c_str());
    std::fflush(sink.file);
}

} // namespace kelvor::trace
