#include "core/Numbers.h"

#include <charconv>
#include <system_error>

namespace kelvor {

NumberVerdict ReadWholeNumber(
    std::string_view text, std::uint64_t minimum, std::uint64_t maximum, std::uint64_t& value, int base)
{
    // from_chars takes no sign for an unsigned type and no blank; a "0x"
    // would stop it at the x, which the end check below refuses.
    const char* first = text.data();
    const char* last = first + text.size();
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(first, last, number, base);
    if (text.empty() || end != last)
        return NumberVerdict::NotDigits;
    if (error == std::errc::result_out_of_range)
        return NumberVerdict::OutOfRange;
    if (error != std::errc())
        return NumberVerdict::NotDigits;
    if (number < minimum || number > maximum)
        return NumberVerdict::OutOfRange;
    value = number;
    return NumberVerdict::Number;
}

std::optional<std::uint64_t> WholeNumber(std::string_view text, std::uint64_t minimum, std::uint64_t maximum)
{
    std::uint64_t value = 0;
    if (ReadWholeNumber(text, minimum, maximum, value) != NumberVerdict::Number)
        return std::nullopt;
    return value;
}

} // namespace kelvor
