// kelvor-golden old|new FILE: writes the golden old dump or its golden image
// (tests/data) into FILE, for the tests that run programs (the demo, the
// Windows build under wine).
#include "GoldenBytes.h"

#include <cstdio>
#include <cstring>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "old") != 0 && std::strcmp(argv[1], "new") != 0)) {
        std::fprintf(stderr, "usage: kelvor-golden old|new FILE\n");
        return 2;
    }
    const std::vector<std::uint8_t>& bytes
        = std::strcmp(argv[1], "old") == 0 ? kelvor::test::GoldenOldDump() : kelvor::test::GoldenNewImage();
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "kelvor-golden: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
