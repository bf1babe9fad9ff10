// Reading the slave's line settings through the pty master.
#pragma once

#include "Emulator.h"

namespace kelvor::emu {

// Fills every field of out from the line's termios2; false when the ioctl fails.
bool ReadLineSettings(int masterFd, LineObservation& out);

} // namespace kelvor::emu
