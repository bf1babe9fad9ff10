// Test data that shows where every byte came from: byte i of a pattern is
// seed + 7 i + i / 251, so byte 0 is the seed, neighbours differ, and a block
// moved by any whole number of blocks (even 256 bytes) no longer matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvor::test {

inline std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed = 1)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
    return bytes;
}

} // namespace kelvor::test
