// The transfer commands of kelvor-cli ("read", "write"): they talk to the
// register through the serial link.
#pragma once

namespace kelvor::cli {

// argv[0] is the verb ("read" or "write"); answers the process exit status.
int RunTransferCommand(int argc, char** argv);

} // namespace kelvor::cli
