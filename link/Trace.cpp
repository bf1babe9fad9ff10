#include "Trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kelvor::trace {

namespace {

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
                file = std::fopen(target, "a");
                ownsFile = file != nullptr;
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
