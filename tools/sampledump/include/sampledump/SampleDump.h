// A made-up fiscal memory of the old firmware, for demos and tests: format
// byte 7, the factory number, five 88-byte fiscalization slots (some used),
// shift total records from offset 2075 ended by a 0xFF day byte, everything
// else 0xFF, 65536 bytes in all.
#pragma once

#include <images/OldDumpLayout.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvor::sample {

inline constexpr std::size_t kDumpSize = 65536; // a whole fiscal memory as the register sends it

struct SampleOptions {
    std::size_t shifts = 40; // 0 to 3000
    std::size_t records = 2; // fiscalization records, 0 to 5: slots 1, 3, 5, 2, 4 are used in that order
    std::uint32_t seed = 1; // the same seed gives the same dump
};

// The slot numbers (1 to 5) that hold records, ascending.
std::vector<int> UsedSlots(std::size_t records);

// Throws std::invalid_argument for counts out of range.
std::vector<std::uint8_t> MakeSampleDump(const SampleOptions& options);

} // namespace kelvor::sample
