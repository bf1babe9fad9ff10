// The byte-for-byte comparison after a write and its read-back.
#pragma once

#include <core/ByteBuffer.h>
#include <core/MemoryObject.h>

namespace kelvor {

// Compares the image with the read-back from their starts, over exactly the
// image's size (bytes read back beyond it are ignored; positions are neither
// used nor moved). Throws "Верификация не пройдена! (<position>)" with the
// 1-based position of the first difference. For the clock the first byte
// (the running seconds) passes whatever it holds. A position the read-back
// does not reach counts as a difference, the clock's first byte included.
void VerifyWrite(const ByteBuffer& image, const ByteBuffer& readBack, MemoryObject object);

} // namespace kelvor

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvor {

// One run of consecutive differing bytes.
struct DifferingRange {
    std::size_t offset = 0; // from 0
    std::size_t length = 0;
    std::vector<std::uint8_t> expected; // the image's bytes, at most kShownBytes
    std::vector<std::uint8_t> read; // what was read back there (fewer when the read-back ended)
    std::string field; // what the range holds in a fiscal memory ("смена 93, итог"), "" otherwise
};

// How a read-back differs from the image written.
struct WriteDifference {
    std::size_t first = 0; // 1-based position of the first difference; 0: none
    std::size_t differing = 0; // bytes that differ, those the read-back lacks included
    std::size_t compared = 0; // the image's size
    std::vector<DifferingRange> ranges; // the first ones, at most kShownRanges
};

inline constexpr std::size_t kShownRanges = 3;
inline constexpr std::size_t kShownBytes = 8;

// The comparison of VerifyWrite told in full.
WriteDifference CompareWrite(const ByteBuffer& image, const ByteBuffer& readBack, MemoryObject object);

// What the byte at offset holds in a fiscal memory laid out as image is (the
// new layout: 65536 bytes ending in 55h; the old: format byte 7): "фискализация
// 2, ИНН", "заводской номер", "смена 93, КС", "резерв"; "" for another layout.
std::string FiscalFieldAt(const ByteBuffer& image, std::size_t offset);

// The lines under "Верификация не пройдена! (N)": how many bytes differ and
// the first ranges with their offsets, the bytes expected and read in hex and
// (for a fiscal memory) the record and field.
std::vector<std::string> ExplainDifference(const WriteDifference& difference);

} // namespace kelvor
