// The exchange log: every byte sent and received, written when the engineer
// sets KELVOR_TRACE to a file path (appended to) or to "-" (standard error).
// Off by default; then each call costs one test of a flag.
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
