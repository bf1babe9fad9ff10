// What the program had set on the line, read back through the pty master
// (termios ioctls on the master act on the slave).
#pragma once

#include <cstdint>
#include <string>

namespace kelvor::emu {

struct LineObservation {
    unsigned rate = 0; // output rate in bit/s (termios2 c_ospeed, exact)
    unsigned inputRate = 0;
    bool raw = false; // no ICANON/ECHO/ISIG/IEXTEN, no ICRNL/IXON/IXOFF/ISTRIP/INPCK/PARMRK, no OPOST
    bool cs8 = false;
    bool parity = false; // PARENB
    bool twoStopBits = false; // CSTOPB
    bool clocal = false;
    bool cread = false;
    bool crtscts = false;
    bool softwareFlow = false; // IXON or IXOFF
    // The raw flags, for messages.
    std::uint32_t iflag = 0, oflag = 0, cflag = 0, lflag = 0;
    std::string Describe() const;
};

// Fills every field of out from the line's termios2; false when the ioctl fails.
bool ReadLineSettings(int masterFd, LineObservation& out);

} // namespace kelvor::emu
