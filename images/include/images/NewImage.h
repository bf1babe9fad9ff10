// The reader of the converted fiscal memory, the new firmware's 65536-byte
// layout (NewImageLayout.h): the factory number, the fiscalization records
// and the shift records, with empty slots (all bytes 0xFF) skipped.
//
// The reader accepts exactly 65536 bytes that end in the byte 0x55, hold
// 0xFF in both reserved ranges before the shift area (offsets 100 to 127 and
// 134 to 255) and have a packed decimal day (1 to 31) and month (1 to 12) in
// every used slot. Which layout a file holds is told by both readers
// together (LayoutCheck.h).
#pragma once

#include "images/NewImageLayout.h"
#include "images/ReadResult.h"

#include <core/ByteBuffer.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {

// A number held in packed decimal bytes (several bytes: lowest pair first).
// The converter writes what packed decimal cannot hold too (a shift number of
// 12345 leaves 0xC3 in its high byte): such a number has no value, only its
// half-bytes.
struct PackedNumber {
    std::string digits; // every half-byte, most significant first, as a hexadecimal digit ("0012", "C345")
    std::optional<std::int64_t> value; // when every half-byte is a decimal digit

    // The value in decimal; without one, the half-bytes as they are.
    std::string Text() const;
    // The half-bytes in pairs, most significant first: "C3 45".
    std::string Pairs() const;
};

struct NewFiscalization {
    int slot = 1; // 1 to 5
    int day = 1, month = 1; // packed decimal, checked
    PackedNumber year; // the whole year: 2000 plus the byte's two digits
    PackedNumber registration; // 10 digits
    PackedNumber taxpayer; // 12 digits: the taxpayer number's text is its digits
    PackedNumber shift; // 4 digits
    PackedNumber password; // 8 digits
};

struct NewShiftTotal {
    int slot = 1; // 1 to 3000
    int day = 1, month = 1; // packed decimal, checked
    PackedNumber year; // the whole year
    PackedNumber total; // in hundredths, 14 digits
    bool checksumGood = false; // the slot's checksum byte holds
};

struct NewImage {
    std::string factoryNumber; // 12 characters: c1c2 as two upper-case hexadecimal digits, then the digits
    std::vector<NewFiscalization> fiscalizations; // used slots in slot order
    std::vector<NewShiftTotal> shifts; // used slots in slot order
};

// Reads an image of the new layout. Refused (NotNewImage) with the reason in
// Russian when the bytes are no such image: "в нём 100 байт вместо 65536", no
// 0x55 at the end, a reserved range before the shift area not 0xFF, or a used
// slot whose day or month is not a packed decimal day or month ("смена 2,
// месяц 0x1E").
ReadResult<NewImage> ReadNewImage(const ByteBuffer& image);
ReadResult<NewImage> ReadNewImage(const std::uint8_t* data, std::size_t size);

// The factory number held in the 6 bytes of a serial number field, as
// NewImage gives it.
std::string NewFactoryNumber(const std::uint8_t* serial);

// The value of one packed decimal byte read half-byte by half-byte, or -1
// when a half-byte is above 9.
int PackedByteValue(std::uint8_t b);

} // namespace kelvor
