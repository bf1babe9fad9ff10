/*
 * Sets, reads back and restores a port's line settings through the kernel's termios2 calls, which
 * carry the speed as a plain number. Each change starts from the current settings, and a false
 * return leaves the reason in errno. SaveLine has to run before SetRawLine, or RestoreLine would
 * bring back the raw mode.
 */
#include "Termios2.h"

#include <asm/termbits.h>
#include <cstring>
#include <sys/ioctl.h>

namespace kelvor::termios2 {

bool SetRawLine(int fd, unsigned rate)
{
    struct termios2 tio { };
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;

    tio.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON
        | IXANY | IXOFF | IMAXBEL | IUTF8);
    tio.c_oflag &= ~(OPOST | OLCUC | ONLCR | OCRNL | ONOCR | ONLRET | OFILL);
    tio.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | NOFLSH
        | TOSTOP | IEXTEN | XCASE);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CLOCAL ignores the carrier line, so a cable without it does not count as hung up.
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;

    // Rate 0 keeps the current speed. Otherwise the old speed codes are cleared first, since bits
    // left beside BOTHER would select another speed; 9600 then goes in as 9600.
    if (rate != 0) {
        tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
        tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
        tio.c_ispeed = rate;
        tio.c_ospeed = rate;
    }
    return ioctl(fd, TCSETS2, &tio) == 0;
}

bool GetRates(int fd, unsigned& inputRate, unsigned& outputRate)
{
    struct termios2 tio { };
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    inputRate = tio.c_ispeed;
    outputRate = tio.c_ospeed;
    return true;
}

} // namespace kelvor::termios2

namespace kelvor::termios2 {

// LineState holds the kernel's struct as raw bytes, so it must be large enough.
static_assert(sizeof(struct termios2) <= sizeof(LineState::bytes));
static_assert(alignof(struct termios2) <= alignof(LineState));

bool SaveLine(int fd, LineState& state)
{
    struct termios2 tio { };
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    std::memcpy(state.bytes, &tio, sizeof tio);
    return true;
}

// Needs a state that SaveLine filled successfully.
bool RestoreLine(int fd, const LineState& state)
{
    struct termios2 tio { };
    std::memcpy(&tio, state.bytes, sizeof tio);
    return ioctl(fd, TCSETS2, &tio) == 0;
}

} // namespace kelvor::termios2
