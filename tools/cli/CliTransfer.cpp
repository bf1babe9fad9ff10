#include "CliTransfer.h"

#include <cstdio>

namespace kelvor::cli {

int RunTransferCommand(int, char** argv)
{
    std::fprintf(stderr, "kelvor-cli: %s is not available in this build\n", argv[0]);
    return 2;
}

} // namespace kelvor::cli
