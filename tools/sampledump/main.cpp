// kelvor-sampledump OUT [--shifts N] [--records N] [--seed N]: writes a sample
// fiscal memory dump of the old layout (65536 bytes). Exit status 0 done, 1
// the file could not be written, 2 bad arguments.
#include "sampledump/SampleDump.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// Exit status: 0 done, 1 the dump could not be written, 2 bad arguments.
constexpr int kCannotWrite = 1;
constexpr int kUsage = 2;

// A type of its own lets main tell a failed write, status 1, from bad arguments, status 2. It
// derives from std::exception through std::runtime_error, so its catch must stay ahead of the
// general one.
struct WriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A count given on the command line: decimal digits only, within max.
unsigned long Count(const std::string& option, const std::string& text, unsigned long max)
{
    if (!text.empty() && text[0] == '-')
        throw std::invalid_argument(option + " cannot be negative: " + text);
    // Empty text needs its own test: find_first_not_of returns npos for it, and it would otherwise
    // count as 0. Signs, spaces and points fail the second test, so "+5" and "4.0" are refused.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument(option + " needs a whole number, not \"" + text + "\"");
    unsigned long value = 0;
    for (const char c : text) {
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (value > (max - digit) / 10)
            throw std::invalid_argument(
                option + " is too large: " + text + " (at most " + std::to_string(max) + ")");
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace kelvor::sample;
    SampleOptions options;
    std::string out;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // Takes the argument after the option as its value. The ++i moves the loop's own index
            // past it, so the value isn't read again as the output file; an option in last place
            // throws instead.
            auto number = [&](unsigned long max) {
                if (i + 1 >= argc)
                    throw std::invalid_argument(arg + " needs a value");
                return Count(arg, argv[++i], max);
            };
            if (arg == "--help" || arg == "-h") {
                std::cout << "Usage: kelvor-sampledump OUT [--shifts N] [--records N] [--seed N]\n"
                             "Writes a fiscal memory dump of the old layout, 65536 bytes:\n"
                             "  --shifts N   shift total records, 0 to 3000 (default 40)\n"
                             "  --records N  fiscalization records, 0 to 5 (default 2, in slots 1 and 3)\n"
                             "  --seed N     another variety of dates and totals (default 1)\n"
                             "Exit status: 0 written, 1 the file cannot be written, 2 bad arguments.\n";
                return 0;
            } else if (arg == "--shifts")
                options.shifts = number(kelvor::old_dump::kShiftRecords);
            else if (arg == "--records")
                options.records = number(kelvor::old_dump::kFiscalSlots);
            else if (arg == "--seed")
                options.seed = static_cast<std::uint32_t>(number(std::numeric_limits<std::uint32_t>::max()));
            else if (!arg.empty() && arg[0] == '-')
                throw std::invalid_argument("unknown argument " + arg);
            else if (out.empty())
                out = arg;
            else
                throw std::invalid_argument("one output file only");
        }
        // Tested after the loop, so the file name may stand before or after the options. An empty
        // argument leaves out empty and ends here too.
        if (out.empty())
            throw std::invalid_argument("no output file (see --help)");
        // Made before the file is opened, so counts that MakeSampleDump refuses don't truncate an
        // existing file.
        const auto dump = MakeSampleDump(options);
        // Cleared so that the message below can't carry an error left by an earlier call.
        errno = 0;
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(dump.data()), static_cast<std::streamsize>(dump.size()));
        // Closing flushes what the stream still buffers, so the one test below covers opening,
        // writing and the last flush; without it a full disk could go unnoticed.
        file.close();
        if (!file)
            throw WriteError(
                "cannot write " + out + (errno ? std::string(": ") + std::strerror(errno) : std::string()));
    } catch (const WriteError& e) {
        std::cerr << "kelvor-sampledump: " << e.what() << "\n";
        return kCannotWrite;
    } catch (const std::exception& e) {
        // Any other standard exception ends here with status 2, a count refused by MakeSampleDump
        // included.
        std::cerr << "kelvor-sampledump: " << e.what() << "\n";
        return kUsage;
    }
    return 0;
}
