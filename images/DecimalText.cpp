#include "DecimalText.h"

namespace kelvor {

namespace {

    bool IsDigit(char c)
    {
        return c >= '0' && c <= '9';
    }

    bool IsBlank(char c)
    {
        return c == ' ' || c == '\t';
    }

    // Adds one to a string of decimal digits.
    void Increment(std::string& digits)
    {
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

bool ParseDecimalText(const std::string& text, char decimalPoint, DecimalNumber& number)
{
    std::size_t i = 0;
    std::size_t end = text.size();
    while (i < end && IsBlank(text[i]))
        ++i;
    while (end > i && IsBlank(text[end - 1]))
        --end;
    DecimalNumber result;
    if (i < end && (text[i] == '-' || text[i] == '+')) {
        result.negative = text[i] == '-';
        ++i;
    }
    std::string digits;
    int fractionDigits = 0;
    bool seenPoint = false;
    for (; i < end; ++i) {
        const char c = text[i];
        if (IsDigit(c)) {
            digits += c;
            if (seenPoint)
                ++fractionDigits;
        } else if (c == decimalPoint && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    if (digits.empty())
        return false;
    long exponent = 0;
    if (i < end && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < end && (text[i] == '-' || text[i] == '+')) {
            negativeExponent = text[i] == '-';
            ++i;
        }
        if (i == end)
            return false;
        for (; i < end; ++i) {
            if (!IsDigit(text[i]) || exponent > 100000)
                return false;
            exponent = exponent * 10 + (text[i] - '0');
        }
        if (negativeExponent)
            exponent = -exponent;
    }
    if (i != end)
        return false;
    const std::size_t first = digits.find_first_not_of('0');
    result.digits = first == std::string::npos ? std::string("0") : digits.substr(first);
    result.exponent = static_cast<int>(exponent) - fractionDigits;
    if (result.digits == "0") {
        result.exponent = 0;
        result.negative = false;
    }
    number = std::move(result);
    return true;
}

std::string TwoDecimals(const DecimalNumber& number)
{
    // Hundredths: digits * 10^(exponent + 2), rounded half up on the dropped digits.
    std::string hundredths = number.digits;
    const int shift = number.exponent + 2;
    if (shift >= 0) {
        hundredths.append(static_cast<std::size_t>(shift), '0');
    } else {
        const std::size_t drop = static_cast<std::size_t>(-shift);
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
    return number.negative && !zero ? "-" + text : text;
}

} // namespace kelvor
