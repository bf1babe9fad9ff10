// kelvor-sampledump OUT [--shifts N] [--records N] [--seed N]: writes a sample
// fiscal memory dump of the old layout (65536 bytes).
#include "SampleDump.h"

#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    using namespace kelvor::sample;
    SampleOptions options;
    std::string out;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            auto number = [&]() {
                if (i + 1 >= argc)
                    throw std::invalid_argument(arg + " needs a value");
                const std::string v = argv[++i];
                std::size_t used = 0;
                const unsigned long n = std::stoul(v, &used);
                if (used != v.size() || v[0] == '-')
                    throw std::invalid_argument("bad number " + v);
                return n;
            };
            if (arg == "--help" || arg == "-h") {
                std::cout << "Usage: kelvor-sampledump OUT [--shifts N] [--records N] [--seed N]\n"
                             "Writes a fiscal memory dump of the old layout, 65536 bytes:\n"
                             "  --shifts N   shift total records, 0 to 3000 (default 40)\n"
                             "  --records N  fiscalization records, 0 to 5 (default 2, in slots 1 and 3)\n"
                             "  --seed N     another variety of dates and totals (default 1)\n";
                return 0;
            } else if (arg == "--shifts")
                options.shifts = number();
            else if (arg == "--records")
                options.records = number();
            else if (arg == "--seed")
                options.seed = static_cast<std::uint32_t>(number());
            else if (!arg.empty() && arg[0] == '-')
                throw std::invalid_argument("unknown argument " + arg);
            else if (out.empty())
                out = arg;
            else
                throw std::invalid_argument("one output file only");
        }
        if (out.empty())
            throw std::invalid_argument("no output file (see --help)");
        const auto dump = MakeSampleDump(options);
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(dump.data()), static_cast<std::streamsize>(dump.size()));
        file.close();
        if (!file)
            throw std::runtime_error("cannot write " + out);
    } catch (const std::exception& e) {
        std::cerr << "kelvor-sampledump: " << e.what() << "\n";
        return 2;
    }
    return 0;
}
