// kelvor-cli's usage text: the commands and operands as Windows has them
// (the parts UsageText in main.cpp takes from the system).
#include "Cli.h"

namespace kelvor::cli {

SystemUsage SystemUsageParts()
{
    return {
        "  kelvor-cli journal\n"
        "      lists the journal's copies of every memory read and image built, newest\n"
        "      first (%LOCALAPPDATA%\\OMRY\\Kelvor\\journal)\n"
        "  kelvor-cli ports\n"
        "      lists the COM ports present (the registry's SERIALCOMM) with their names,\n"
        "      and where the settings are kept (HKEY_CURRENT_USER\\Software\\OMRY\\Utils\\Kelvor)\n"
        "  kelvor-cli find [--port PORT]... [--rate BAUD]... [--json]\n",
        "  PORT    COMn or n, n from 1 to 255 (opened as \\\\.\\COMn), or a device name\n",
        "ends the options. Ctrl+C stops a transfer after the current block.\n",
    };
}

} // namespace kelvor::cli
