// The fiscal memory of the old layout, as held in a dump, and its reader.
//
// Layout (offsets from 0, numbers most significant byte first):
//   0      format byte, 7
//   1      factory number, 12 characters
//   33     five fiscalization slots of 88 bytes (first byte 0xFF: empty)
//   2075   up to 3000 shift total records of 10 bytes (day 0xFF ends the list)
// Texts are 8-bit strings in code page 1251.
#pragma once

#include "LocaleFormats.h"

#include <ByteBuffer.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvor {

constexpr std::uint8_t kOldDumpFormat = 7;
constexpr int kFiscalSlots = 5;
constexpr int kFiscalSlotSize = 88;
constexpr std::size_t kFiscalAreaOffset = 33;
constexpr std::size_t kShiftAreaOffset = 2075;
constexpr int kShiftRecords = 3000;
constexpr int kShiftRecordSize = 10;
// Texts per record in the two lists.
constexpr int kFiscalTexts = 9;
constexpr int kShiftTexts = 5;

// Reads the dump from offset 0 (its position is neither used nor moved).
// False when the format byte is not 7, or when the dump ends before the reader
// is done (a cut-short dump gives no records at all): the out-parameters are
// then left as they were. True: serialNumber holds the 12 characters and the
// records' texts are appended to the lists (9 per fiscalization record, 5 per
// shift total record). An impossible date or time throws Failure
// ("Invalid argument to date encode", "Invalid argument to time encode"),
// leaving the out-parameters as they were.
bool ParseDump(const ByteBuffer& dump, const LocaleFormats& formats, std::string& serialNumber,
    std::vector<std::string>& fiscalizationList, std::vector<std::string>& shiftTotalList);

// The total's text: the 48-bit integer divided by 10^places, in the general
// number format (15 significant digits, no grouping, scientific below 0.0001),
// built from the integer's digits with the given decimal separator.
std::string TotalText(std::uint64_t total, int places, char decimalPoint);

// The checksum verdicts, code page 1251.
const std::string& VerdictGood(); // " _верна_"
const std::string& VerdictBad(); // " неверна"

} // namespace kelvor
