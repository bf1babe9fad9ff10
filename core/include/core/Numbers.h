// Whole numbers read from texts (a setting, a file name, an argument): digits
// and nothing else. No sign, no blank, no base prefix and no number too large
// to hold is ever taken for another number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvor {

enum class NumberVerdict {
    Number, // the value is set
    NotDigits, // empty, or anything but digits of the base
    OutOfRange, // digits, but below the minimum or above the maximum (however many)
};

// Reads text as a whole number in the base (10 or 16: digits 0-9, a-f, A-F)
// within [minimum, maximum]. value is set only for Number.
NumberVerdict ReadWholeNumber(
    std::string_view text, std::uint64_t minimum, std::uint64_t maximum, std::uint64_t& value, int base = 10);

// The decimal number within [minimum, maximum]; nothing for any other text.
std::optional<std::uint64_t> WholeNumber(std::string_view text, std::uint64_t minimum, std::uint64_t maximum);

} // namespace kelvor
