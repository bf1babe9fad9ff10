// The golden memories of tests/data: an old fiscal memory dump and the image
// it converts into, written byte by byte by hand from the two layouts and
// their worked examples, never built by the product's code (not from
// OldDumpLayout.h, not from ConvertDump). The texts are built into the test
// programs, so that they need no path at run time (wine included).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvor::test {

// The bytes a golden text describes: "size N" and "fill XX" first, then
// lines "OFFSET: XX XX ..." (offset in decimal, bytes in hexadecimal, "XX*N"
// for N bytes XX), "#" to the end of a line a comment. Throws
// std::invalid_argument naming the line for anything else, for a byte past
// the size and for a byte given twice.
std::vector<std::uint8_t> GoldenBytesFromText(const std::string& text);

// tests/data/golden-old-dump.txt and tests/data/golden-new-image.txt.
const std::vector<std::uint8_t>& GoldenOldDump();
const std::vector<std::uint8_t>& GoldenNewImage();

} // namespace kelvor::test
