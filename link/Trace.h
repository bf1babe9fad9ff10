// The exchange log: every byte sent and received, written when the engineer
// sets KELVOR_TRACE to a file path (appended to) or to "-" (standard error).
// Off by default; then each call costs one test of a flag. The log is opened
// at the first call, without waiting (a FIFO with no reader is refused at
// once); a log that cannot be opened gives one warning on standard error and
// no log. The log never holds up a transfer: it is written without waiting
// (a non-blocking descriptor; standard error only when it has room), lines
// the reader has not taken wait in a bounded queue, and while the reader
// stalls with the queue full new lines are dropped, with one warning on
// standard error for the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvor::trace {

bool Enabled();
// direction is "TX" or "RX"; the line carries a time stamp and the bytes in hex.
void Bytes(const char* direction, const std::uint8_t* data, std::size_t count);
void Note(const std::string& text);

} // namespace kelvor::trace
