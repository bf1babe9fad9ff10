// Reads the line settings back through the pty master. Kept apart from the
// rest because <asm/termbits.h> (termios2, the exact rate) clashes with
// <termios.h>.
#include "emulator/LineReadback.h"

#include <asm/termbits.h>
#include <sstream>
#include <sys/ioctl.h>

namespace kelvor::emu {

// On Linux this ioctl on a pty master reports the settings of the slave side, so the slave need
// not be opened here. On failure out is left as it was.
bool ReadLineSettings(int masterFd, LineObservation& out)
{
    struct termios2 t { };
    if (ioctl(masterFd, TCGETS2, &t) != 0)
        return false;
    out.iflag = t.c_iflag;
    out.oflag = t.c_oflag;
    out.cflag = t.c_cflag;
    out.lflag = t.c_lflag;
    out.rate = t.c_ospeed;
    out.inputRate = t.c_ispeed;
    // Raw needs all three groups clear; a single flag left on, such as ICRNL, makes it false.
    const bool rawLocal = (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0;
    const bool rawInput = (t.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP | INPCK | PARMRK)) == 0;
    const bool rawOutput = (t.c_oflag & OPOST) == 0;
    out.raw = rawLocal && rawInput && rawOutput;
    // CSIZE is a mask of several bits and CS7 shares one with CS8, so the whole field is compared.
    out.cs8 = (t.c_cflag & CSIZE) == CS8;
    out.parity = (t.c_cflag & PARENB) != 0;
    out.twoStopBits = (t.c_cflag & CSTOPB) != 0;
    out.clocal = (t.c_cflag & CLOCAL) != 0;
    out.cread = (t.c_cflag & CREAD) != 0;
    out.crtscts = (t.c_cflag & CRTSCTS) != 0;
    out.softwareFlow = (t.c_iflag & (IXON | IXOFF)) != 0;
    return true;
}

// Missing CS8, CLOCAL or CREAD is spelled out, while the other flags appear only when set. The
// rate is written before std::hex, which stays in force for the flag words after it.
std::string LineObservation::Describe() const
{
    std::ostringstream out;
    out << rate << " bit/s" << (raw ? " raw" : " NOT-raw") << (cs8 ? " CS8" : " not-CS8")
        << (parity ? " PARENB" : "") << (twoStopBits ? " CSTOPB" : "") << (clocal ? " CLOCAL" : " no-CLOCAL")
        << (cread ? " CREAD" : " no-CREAD") << (crtscts ? " CRTSCTS" : "")
        << (softwareFlow ? " IXON/IXOFF" : "") << std::hex << " (iflag 0x" << iflag << " oflag 0x" << oflag
        << " cflag 0x" << cflag << " lflag 0x" << lflag << ")";
    return out.str();
}

} // namespace kelvor::emu
