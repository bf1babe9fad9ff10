#include "Trace.h"

#include <NoBrokenPipe.h>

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
        std::string target;
        std::mutex mutex;
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

        Sink()
        {
            const char* name = std::getenv("KELVOR_TRACE");
            if (name == nullptr || *name == '\0')
                return;
            target = name;
            if (target == "-") {
                file = stderr;
            } else {
                std::string reason;
                file = OpenLog(name, reason);
                ownsFile = file != nullptr;
                if (file == nullptr)
                    std::fprintf(stderr, "KELVOR_TRACE: cannot open %s: %s; the exchange is not logged\n",
                        name, reason.c_str());
            }
        }
        ~Sink()
        {
            if (ownsFile)
                std::fclose(file);
        }

        // Sends a line on. A log that can no longer be written (a FIFO whose
        // reader has gone, a full disk) is given up with one warning; the
        // exchange goes on unlogged.
        void Flush()
        {
            if (std::fflush(file) == 0 && std::ferror(file) == 0)
                return;
            const int error = errno;
            if (ownsFile) {
                std::fclose(file);
                std::fprintf(stderr, "KELVOR_TRACE: cannot write %s: %s; the exchange is no longer logged\n",
                    target.c_str(), std::strerror(error));
            }
            file = nullptr;
            ownsFile = false;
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
    Sink& sink = TheSink();
    std::lock_guard lock(sink.mutex);
    return sink.file != nullptr;
}

void Bytes(const char* direction, const std::uint8_t* data, std::size_t count)
{
    Sink& sink = TheSink();
    std::lock_guard lock(sink.mutex);
    if (sink.file == nullptr)
        return;
    const NoBrokenPipeSignal noSignal;
    sink.Stamp();
    std::fprintf(sink.file, "%s %zu:", direction, count);
    for (std::size_t i = 0; i < count; ++i)
        std::fprintf(sink.file, " %02X", static_cast<unsigned>(data[i]));
    std::fputc('\n', sink.file);
    sink.Flush();
}

void Note(const std::string& text)
{
    Sink& sink = TheSink();
    std::lock_guard lock(sink.mutex);
    if (sink.file == nullptr)
        return;
    const NoBrokenPipeSignal noSignal;
    sink.Stamp();
    std::fprintf(sink.file, "%s\n", text.c_str());
    sink.Flush();
}

} // namespace kelvor::trace
