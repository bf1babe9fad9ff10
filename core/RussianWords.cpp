/*
 * Chooses the Russian noun form for a count from its last digits.
 */
#include "core/RussianWords.h"

namespace kelvor {

std::string RussianPlural(std::size_t count, const char* one, const char* few, const char* many)
{
    const std::size_t lastTwo = count % 100;
    const std::size_t last = count % 10;
    // Tested before the last digit: 112 takes many, though 122 takes few.
    if (lastTwo >= 11 && lastTwo <= 14)
        return many;
    if (last == 1)
        return one;
    if (last >= 2 && last <= 4)
        return few;
    return many;
}

std::string BytesText(std::size_t count)
{
    return std::to_string(count) + " " + RussianPlural(count, "байт", "байта", "байт");
}

} // namespace kelvor
