// Line settings through termios2 (Linux): the only way to set rates with no
// B-constant such as 14400. Kept apart because <asm/termbits.h> clashes with
// <termios.h>.
#pragma once

namespace kelvor::termios2 {

// The whole of a line's settings (struct termios2, rates included), kept as
// bytes so that code which includes <termios.h> can hold it.
struct LineState {
    alignas(8) unsigned char bytes[64];
};

// Raw 8N1, receiver on, modem status lines ignored, no flow control of any
// kind, reads return at once (VMIN 0, VTIME 0). rate 0 keeps the current
// rate, any other value is set exactly for both directions.
// Answers false when reading or writing the settings fails.
bool SetRawLine(int fd, unsigned rate);

// The rates the line is set to; false when they cannot be read.
bool GetRates(int fd, unsigned& inputRate, unsigned& outputRate);

// Reads the line's settings; false when they cannot be read.
bool SaveLine(int fd, LineState& state);
// Puts settings read by SaveLine back at once; false when refused.
bool RestoreLine(int fd, const LineState& state);

} // namespace kelvor::termios2
