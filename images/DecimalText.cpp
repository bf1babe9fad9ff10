/*
 * Rounds a decimal number to two places on its digit string alone: the digits are cut or padded to
 * whole hundredths, a carry is added if needed, and the period goes in last.
 */
#include "DecimalText.h"

namespace kelvor {

namespace {

    // Adds one to a string of decimal digits.
    void Increment(std::string& digits)
    {
        // A nine becomes zero and passes the carry left, so 99 runs out of digits and grows to
        // 100.
        for (std::size_t i = digits.size(); i-- > 0;) {
            if (digits[i] != '9') {
                ++digits[i];
                return;
            }
            digits[i] = '0';
        }
        digits.insert(digits.begin(), '1');
    }

} // namespace

std::string TwoDecimals(const DecimalNumber& number)
{
    // Hundredths: digits * 10^(exponent + 2), rounded half up on the dropped digits.
    std::string hundredths = number.digits;
    const int shift = number.exponent + 2;
    if (shift >= 0) {
        hundredths.append(static_cast<std::size_t>(shift), '0');
    } else {
        const std::size_t drop = static_cast<std::size_t>(-shift);
        // Keeps the index of the first dropped digit in range: 4 with exponent -5 drops three
        // digits and becomes 004.
        if (hundredths.size() < drop)
            hundredths.insert(0, drop - hundredths.size(), '0');
        const bool roundUp = hundredths[hundredths.size() - drop] >= '5';
        hundredths.resize(hundredths.size() - drop);
        if (hundredths.empty())
            hundredths = "0";
        if (roundUp)
            Increment(hundredths);
    }
    const std::size_t first = hundredths.find_first_not_of('0');
    hundredths = first == std::string::npos ? std::string() : hundredths.substr(first);
    const bool zero = hundredths.empty();
    if (hundredths.size() < 3)
        hundredths.insert(0, 3 - hundredths.size(), '0');
    std::string text
        = hundredths.substr(0, hundredths.size() - 2) + "." + hundredths.substr(hundredths.size() - 2);
    // -0.004 rounds to zero and is shown without its sign.
    return number.negative && !zero ? "-" + text : text;
}

} // namespace kelvor
