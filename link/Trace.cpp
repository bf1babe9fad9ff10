#include "Trace.h"

#include "TraceLog.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace kelvor::trace {

namespace {

    // Lines wait here while the log's reader is slow; beyond this, new lines
    // are dropped rather than let the exchange wait.
    constexpr std::size_t kPendingLimit = 256 * 1024;

    struct Sink {
        bool on = false;
        std::string target;
        std::mutex mutex;
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        std::string pending; // lines not yet taken by the log
        std::size_t dropped = 0; // lines dropped since the last that went in
        bool warnedSlow = false;
        LogFile log;

        Sink()
        {
            const std::optional<std::string> name = LogTarget();
            if (!name || name->empty())
                return;
            target = *name;
            std::string reason;
            on = log.Open(target, reason);
            if (!on)
                std::fprintf(stderr, "KELVOR_TRACE: cannot open %s: %s; the exchange is not logged\n",
                    target.c_str(), reason.c_str());
        }
        ~Sink()
        {
            if (on)
                Drain();
            log.Close();
        }

        // A log that can no longer be written (a FIFO whose reader has gone, a
        // full disk) is given up with one warning; the exchange goes on.
        void GiveUp(int error)
        {
            if (log.Close())
                std::fprintf(stderr, "KELVOR_TRACE: cannot write %s: %s; the exchange is no longer logged\n",
                    target.c_str(), std::strerror(error));
            on = false;
            pending.clear();
        }

        // Hands the log as much of what waits as it takes now, never waiting.
        void Drain()
        {
            int error = 0;
            if (on && !log.Write(pending, error))
                GiveUp(error);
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
