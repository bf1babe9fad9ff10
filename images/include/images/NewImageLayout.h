// The byte layout of the converted fiscal memory (the new firmware's), 65536
// bytes. Numbers are packed decimal bytes, lowest two digits first; every
// byte no field fills is 0xFF.
//
//   0      five fiscalization slots of 20 bytes (all 0xFF: empty)
//   100    28 bytes reserved, 0xFF
//   128    serial number field, 6 bytes
//   134    122 bytes reserved, 0xFF
//   256    3000 shift slots of 11 bytes (all 0xFF: empty)
//   33256  32279 bytes reserved, 0xFF
//   65535  the byte 0x55
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvor::new_image {

inline constexpr std::size_t kSize = 65536;
inline constexpr std::uint8_t kBlank = 0xFF;
inline constexpr std::size_t kEndMarkOffset = 65535;
inline constexpr std::uint8_t kEndMark = 0x55;

inline constexpr std::size_t kFiscalAreaOffset = 0;
inline constexpr std::size_t kFiscalSlots = 5;
inline constexpr std::size_t kFiscalSlotSize = 20;
inline constexpr std::size_t kFiscalAreaEnd = kFiscalAreaOffset + kFiscalSlots * kFiscalSlotSize; // 100

inline constexpr std::size_t kSerialOffset = 128;
inline constexpr std::size_t kSerialSize = 6;
inline constexpr std::size_t kSerialEnd = kSerialOffset + kSerialSize; // 134

inline constexpr std::size_t kShiftAreaOffset = 256;
inline constexpr std::size_t kShiftSlots = 3000;
inline constexpr std::size_t kShiftSlotSize = 11;
inline constexpr std::size_t kShiftAreaEnd = kShiftAreaOffset + kShiftSlots * kShiftSlotSize; // 33256

// Fields of a fiscalization slot, offsets within the slot. No checksum.
namespace fiscal {
    inline constexpr std::size_t kDay = 0;
    inline constexpr std::size_t kMonth = 1;
    inline constexpr std::size_t kYear = 2; // year minus 2000
    inline constexpr std::size_t kRegistration = 3; // 5 bytes, 10 digits
    inline constexpr std::size_t kRegistrationSize = 5;
    inline constexpr std::size_t kTaxpayer = 8; // 6 bytes: character pairs 11-12, 9-10 ... 1-2
    inline constexpr std::size_t kTaxpayerSize = 6;
    inline constexpr std::size_t kShift = 14; // 2 bytes, 4 digits
    inline constexpr std::size_t kShiftSize = 2;
    inline constexpr std::size_t kPassword = 16; // 4 bytes, 8 digits
    inline constexpr std::size_t kPasswordSize = 4;
} // namespace fiscal

// Bytes of the serial number field, by the factory number's character pairs
// c1c2 ... c11c12: c3c4, c1c2 (its hexadecimal value, not packed), c11c12,
// c9c10, c7c8, c5c6.
namespace serial {
    inline constexpr std::size_t kPair34 = 0;
    inline constexpr std::size_t kPair12Hex = 1;
    inline constexpr std::size_t kPair1112 = 2;
    inline constexpr std::size_t kPair910 = 3;
    inline constexpr std::size_t kPair78 = 4;
    inline constexpr std::size_t kPair56 = 5;
} // namespace serial

// Fields of a shift slot, offsets within the slot.
namespace shift {
    inline constexpr std::size_t kDay = 0;
    inline constexpr std::size_t kMonth = 1;
    inline constexpr std::size_t kYear = 2; // year minus 2000
    inline constexpr std::size_t kTotal = 3; // 7 bytes, the total in hundredths, 14 digits
    inline constexpr std::size_t kTotalSize = 7;
    inline constexpr std::size_t kChecksum = 10; // (sum of bytes 0 to 9 + 0xAA) mod 256, a plain byte
    inline constexpr std::uint8_t kChecksumBias = 0xAA;
} // namespace shift

} // namespace kelvor::new_image
