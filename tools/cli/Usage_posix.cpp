// kelvor-cli's usage text: the commands and operands as Linux has them
// (the parts UsageText in main.cpp takes from the system).
#include "Cli.h"

namespace kelvor::cli {

SystemUsage SystemUsageParts()
{
    return {
        "  kelvor-cli journal\n"
        "      lists the journal's copies of every memory read and image built, newest first\n"
        "  kelvor-cli ports [--map-adapter] [--sys DIR --dev DIR]\n"
        "      lists the serial devices present and the COM mapping in use (on Windows:\n"
        "      the COM ports present, with their names); --map-adapter: when exactly one\n"
        "      USB serial adapter is present and no COM number reaches it, maps it to the\n"
        "      first free COM number from 17 in the COM map and chooses that port; --sys\n"
        "      and --dev name other sysfs and /dev trees to look in\n"
        "  kelvor-cli find [--port PORT]... [--rate BAUD]... [--json] [--sys DIR --dev DIR]\n",
        "  PORT    COMn or n, n from 1 to 255 (the device COMn is mapped to in the COM\n"
        "          map beside the settings, else the system's COMn) or a device path\n",
        "ends the options. Ctrl+C stops a transfer after the current block, and a file\n"
        "that waits (a FIFO) at once.\n",
    };
}

} // namespace kelvor::cli
