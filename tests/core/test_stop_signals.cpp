// The stop signals as a transfer sees them.
#include "core/StopSignals.h"

#include <gtest/gtest.h>

#include <csignal>

namespace kelvor {
namespace {

#ifndef _WIN32
    // The signal that stopped a job is the first that came: a SIGHUP after
    // a SIGTERM (a service manager, then the terminal closed) does not take
    // its place in what the engineer is told, nor in the exit status.
    TEST(StopSignals, TheFirstSignalThatCameIsTheOneTold)
    {
        const struct {
            const char* name;
            int first, second;
        } cases[] = {
            { "SIGTERM then SIGHUP", SIGTERM, SIGHUP },
            { "SIGHUP then SIGTERM", SIGHUP, SIGTERM },
            { "SIGINT then SIGTERM", SIGINT, SIGTERM },
            { "SIGTERM then SIGINT", SIGTERM, SIGINT },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const StopSignals guard(StopSignals::kCtrlC | StopSignals::kEnding);
            EXPECT_EQ(StopSignals::Caught(), 0);
            std::raise(c.first);
            std::raise(c.second);
            EXPECT_EQ(StopSignals::Caught(), c.first);
            StopSignals::Clear();
            std::raise(c.second);
            EXPECT_EQ(StopSignals::Caught(), c.second) << "after Clear the next one is noted again";
        }
    }
#endif

} // namespace
} // namespace kelvor
