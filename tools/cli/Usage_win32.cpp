// kelvor-cli's usage text: the commands and operands as Windows has them
// (the part after "report --act"; UsageText in main.cpp holds the rest).
#include "Cli.h"

namespace kelvor::cli {

const char* SystemUsageText()
{
    return "  kelvor-cli journal\n"
           "      lists the journal's copies of every memory read and image built, newest\n"
           "      first (%LOCALAPPDATA%\\OMRY\\Kelvor\\journal)\n"
           "  kelvor-cli ports\n"
           "      lists the COM ports present (the registry's SERIALCOMM) with their names,\n"
           "      and where the settings are kept (HKEY_CURRENT_USER\\Software\\OMRY\\Utils\\Kelvor)\n"
           "  kelvor-cli find [--port PORT]... [--rate BAUD]... [--json]\n"
           "      finds the port and rate the register answers on by reading its clock (it\n"
           "      writes nothing): the ports given, else the port kept in the settings and\n"
           "      then every port present; the rates given, else the rate kept in the\n"
           "      settings and then the others from 115200 down. Prints \"COMn DEVICE BAUD\"\n"
           "      (- for a device no COM number reaches), or with --json an object; exit 1\n"
           "      with what was tried on stderr when nothing answered\n"
           "  kelvor-cli --help | --version\n"
           "  PORT    COMn or n, n from 1 to 255 (opened as \\\\.\\COMn), or a device name\n"
           "  BAUD    1200, 2400, 4800, 9600, 14400, 38400, 57600 or 115200\n"
           "Options go before or after the operands, as --name VALUE or --name=VALUE; --\n"
           "ends the options. Ctrl+C stops a transfer after the current block.\n";
}

} // namespace kelvor::cli
