// The byte layout of the old fiscal memory, as held in a dump. The one place
// that names its offsets: the reader, the sample-dump maker and the tests all
// use these. Numbers are unsigned, most significant byte first; characters are
// single bytes in code page 1251.
//
//   0      format byte, 7
//   1      factory number, 12 characters
//   13     20 bytes not used
//   33     five fiscalization slots of 88 bytes (first byte 0xFF: empty)
//   473    1602 bytes not used
//   2075   up to 3000 shift total records of 10 bytes (day 0xFF ends the list)
//   32075  nothing after the 3000th record is read
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvor::old_dump {

inline constexpr std::uint8_t kFormat = 7;
inline constexpr std::uint8_t kEmpty = 0xFF; // first byte of an empty slot, day byte ending the shifts

inline constexpr std::size_t kFormatOffset = 0;
inline constexpr std::size_t kSerialOffset = 1;
inline constexpr std::size_t kSerialSize = 12;
inline constexpr std::size_t kGapAfterSerial = 20;

inline constexpr std::size_t kFiscalAreaOffset = 33;
inline constexpr std::size_t kFiscalSlots = 5;
inline constexpr std::size_t kFiscalSlotSize = 88;
inline constexpr std::size_t kFiscalAreaEnd = kFiscalAreaOffset + kFiscalSlots * kFiscalSlotSize; // 473

inline constexpr std::size_t kShiftAreaOffset = 2075;
inline constexpr std::size_t kShiftRecords = 3000;
inline constexpr std::size_t kShiftRecordSize = 10;
inline constexpr std::size_t kShiftAreaEnd = kShiftAreaOffset + kShiftRecords * kShiftRecordSize; // 32075

// Where slot k (1 to 5) and shift record n (1 to 3000) start.
constexpr std::size_t FiscalSlotOffset(std::size_t slot)
{
    return kFiscalAreaOffset + kFiscalSlotSize * (slot - 1);
}
constexpr std::size_t ShiftRecordOffset(std::size_t n)
{
    return kShiftAreaOffset + kShiftRecordSize * (n - 1);
}

// Fields of a fiscalization slot, offsets within the slot.
namespace fiscal {
    inline constexpr std::size_t kDay = 0; // never 0xFF in a used slot
    inline constexpr std::size_t kMonth = 1;
    inline constexpr std::size_t kYear = 2; // year minus 2000
    inline constexpr std::size_t kHour = 3;
    inline constexpr std::size_t kMinute = 4;
    inline constexpr std::size_t kShift = 5; // 2 bytes, unsigned
    inline constexpr std::size_t kShiftSize = 2;
    inline constexpr std::size_t kRegistration = 7; // 4 bytes, signed
    inline constexpr std::size_t kRegistrationSize = 4;
    inline constexpr std::size_t kFlags = 11; // carried without interpretation
    inline constexpr std::size_t kFlagsSize = 48;
    inline constexpr std::size_t kText = 59; // its characters 8 to 24 hold the taxpayer number
    inline constexpr std::size_t kTextSize = 24;
    inline constexpr std::size_t kTaxpayerSkip = 7; // characters of the text before the taxpayer number
    inline constexpr std::size_t kPassword = 83; // 4 bytes, signed
    inline constexpr std::size_t kPasswordSize = 4;
    inline constexpr std::size_t kChecksum = 87; // sum of bytes 0 to 86, modulo 256
} // namespace fiscal

// Fields of a shift total record, offsets within the record.
namespace shift {
    inline constexpr std::size_t kDay = 0; // 0xFF ends the list
    inline constexpr std::size_t kPlacesAndMonth = 1; // high four bits: decimal places; low four: month
    inline constexpr std::size_t kYear = 2; // year minus 2000
    inline constexpr std::size_t kTotal = 3; // 6 bytes, unsigned 48-bit integer
    inline constexpr std::size_t kTotalSize = 6;
    inline constexpr std::size_t kChecksum = 9; // sum of bytes 0 to 8, modulo 256
} // namespace shift

} // namespace kelvor::old_dump
