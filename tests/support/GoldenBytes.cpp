/*
 * Turns the hand-written text of a memory into bytes and keeps the two golden memories made that
 * way. The parser goes line by line: a short header gives size and fill, the first offset line
 * allocates the buffer, and from then on words are put at their offsets. Every refusal goes
 * through one throwing helper with the line's number, so a caller gets a whole memory or none. The
 * two accessors parse on their first call and hand out the same vector afterwards.
 */
#include "GoldenBytes.h"

#include "GoldenData.h"

#include <sstream>
#include <stdexcept>

namespace kelvor::test {

namespace {

    [[noreturn]] void Bad(int line, const std::string& why)
    {
        throw std::invalid_argument("golden text, line " + std::to_string(line) + ": " + why);
    }

    unsigned long Number(const std::string& word, int base, int line)
    {
        std::size_t used = 0;
        unsigned long value = 0;
        try {
            value = std::stoul(word, &used, base);
        } catch (const std::exception&) {
            used = 0;
        }
        // stoul stops at the first character it cannot use, so its count is held against the
        // word's length: "12x" uses 2 of 3 and is refused.
        if (word.empty() || used != word.size())
            Bad(line, "not a number: " + word);
        return value;
    }

} // namespace

std::vector<std::uint8_t> GoldenBytesFromText(const std::string& text)
{
    std::istringstream lines(text);
    std::string raw;
    std::size_t size = 0;
    bool sized = false;
    std::uint8_t fill = 0xFF;
    std::vector<std::uint8_t> bytes;
    std::vector<bool> given;
    int number = 0;
    while (std::getline(lines, raw)) {
        ++number;
        const std::string line = raw.substr(0, raw.find('#'));
        std::istringstream words(line);
        std::string first;
        if (!(words >> first))
            continue;
        if (first == "size" || first == "fill") {
            std::string value;
            if (!(words >> value) || sized)
                Bad(number, "size and fill come first");
            if (first == "size")
                size = Number(value, 10, number);
            else
                fill = std::uint8_t(Number(value, 16, number));
            continue;
        }
        if (!sized) {
            if (size == 0)
                Bad(number, "no size");
            // Closes the header: after this a size or fill line is refused.
            bytes.assign(size, fill);
            given.assign(size, false);
            sized = true;
        }
        if (first.back() != ':')
            Bad(number, "no offset");
        std::size_t at = Number(first.substr(0, first.size() - 1), 10, number);
        for (std::string word; words >> word;) {
            const auto star = word.find('*');
            const unsigned long value = Number(word.substr(0, star), 16, number);
            // "FF*3" at offset 10 fills 10, 11 and 12; a word without a star is one byte.
            const unsigned long count
                = star == std::string::npos ? 1 : Number(word.substr(star + 1), 10, number);
            if (value > 0xFF || word.substr(0, star).size() != 2)
                Bad(number, "not a byte: " + word);
            for (unsigned long i = 0; i < count; ++i, ++at) {
                if (at >= size)
                    Bad(number, "past the size");
                if (given[at])
                    Bad(number, "offset " + std::to_string(at) + " given twice");
                // A byte given may equal the fill, so only this flag tells the two apart.
                given[at] = true;
                bytes[at] = std::uint8_t(value);
            }
        }
    }
    if (!sized)
        Bad(number, "no bytes");
    return bytes;
}

const std::vector<std::uint8_t>& GoldenOldDump()
{
    static const std::vector<std::uint8_t> bytes = GoldenBytesFromText(golden_data::kOldDump);
    return bytes;
}

const std::vector<std::uint8_t>& GoldenNewImage()
{
    static const std::vector<std::uint8_t> bytes = GoldenBytesFromText(golden_data::kNewImage);
    return bytes;
}

} // namespace kelvor::test
