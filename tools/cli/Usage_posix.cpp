// kelvor-cli's usage text: the commands and operands as Linux has them
// (the part after "report --act"; UsageText in main.cpp holds the rest).
#include "Cli.h"

namespace kelvor::cli {

const char* SystemUsageText()
{
    return "  kelvor-cli journal\n"
           "      lists the journal's copies of every memory read and image built, newest first\n"
           "  kelvor-cli ports [--map-adapter] [--sys DIR --dev DIR]\n"
           "      lists the serial devices present and the COM mapping in use (on Windows:\n"
           "      the COM ports present, with their names); --map-adapter: when exactly one\n"
           "      USB serial adapter is present and no COM number reaches it, maps it to the\n"
           "      first free COM number from 17 in the COM map and chooses that port; --sys\n"
           "      and --dev name other sysfs and /dev trees to look in\n"
           "  kelvor-cli find [--port PORT]... [--rate BAUD]... [--json] [--sys DIR --dev DIR]\n"
           "      finds the port and rate the register answers on by reading its clock (it\n"
           "      writes nothing): the ports given, else the port kept in the settings and\n"
           "      then every port present; the rates given, else the rate kept in the\n"
           "      settings and then the others from 115200 down. Prints \"COMn DEVICE BAUD\"\n"
           "      (- for a device no COM number reaches), or with --json an object; exit 1\n"
           "      with what was tried on stderr when nothing answered\n"
           "  kelvor-cli --help | --version\n"
           "  PORT    COMn or n, n from 1 to 255 (the device COMn is mapped to in the COM\n"
           "          map beside the settings, else the system's COMn) or a device path\n"
           "  BAUD    1200, 2400, 4800, 9600, 14400, 38400, 57600 or 115200\n"
           "Options go before or after the operands, as --name VALUE or --name=VALUE; --\n"
           "ends the options. Ctrl+C stops a transfer after the current block, and a file\n"
           "that waits (a FIFO) at once.\n";
}

} // namespace kelvor::cli
