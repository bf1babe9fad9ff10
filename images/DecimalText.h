// Exact decimal numbers: the value is kept as its decimal digits and a power
// of ten, never as a binary floating-point number.
#pragma once

#include <string>

namespace kelvor {

struct DecimalNumber {
    bool negative = false;
    std::string digits; // ASCII digits, no leading zeros, "0" for zero
    int exponent = 0; // value = digits * 10^exponent
};

// The value rounded to two decimals (a remainder of one half or more rounds
// away from zero), with a period: "0.13" for 0.125, "-1.50" for -1.5.
std::string TwoDecimals(const DecimalNumber& number);

} // namespace kelvor
