// Numbers in Kelvor's Russian texts: the noun after a number takes the form
// the number asks for ("1 байт", "32 байта", "65536 байт").
#pragma once

#include <cstddef>
#include <string>

namespace kelvor {

// The form after the number: one ("байт"), few ("байта") or many ("байт").
std::string RussianPlural(std::size_t count, const char* one, const char* few, const char* many);
// "32 байта", "1 байт", "65536 байт": the number and the word in its form.
std::string BytesText(std::size_t count);

} // namespace kelvor
