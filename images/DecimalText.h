// Exact reading of number texts such as "1234,56", "0.125" or "1,5E-5":
// the value is kept as its decimal digits and a power of ten, never as a
// binary floating-point number.
#pragma once

#include <string>

namespace kelvor {

struct DecimalNumber {
    bool negative = false;
    std::string digits; // ASCII digits, no leading zeros, "0" for zero
    int exponent = 0; // value = digits * 10^exponent
};

// Blanks around the text, an optional sign, digits with at most one decimal
// separator, and an optional exponent (E or e, optional sign, digits).
// False for anything else.
bool ParseDecimalText(const std::string& text, char decimalPoint, DecimalNumber& number);

// The value rounded to two decimals (a remainder of one half or more rounds
// away from zero), with a period: "0.13" for 0.125, "-1.50" for -1.5.
std::string TwoDecimals(const DecimalNumber& number);

} // namespace kelvor
