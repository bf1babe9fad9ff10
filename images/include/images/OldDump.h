// The fiscal memory of the old layout, as held in a dump, and its reader.
//
// The layout's offsets are named in OldDumpLayout.h. The reader decodes the
// bytes once into typed records (ParseDump); the viewer's rows (InfoRows.h),
// the converted image (ConvertDump) and the loss report are all made from
// them. Texts are 8-bit strings in code page 1251.
#pragma once

#include "images/OldDumpLayout.h"
#include "images/ReadResult.h"

#include <core/ByteBuffer.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvor {

// The failure every reader of a dump gives when the bytes are not a whole old
// dump (the engineer sees it as it stands).
inline constexpr char kWrongFormatMessage[] = "Считанная прошивка имеет несоответствующий формат!";

// One used fiscalization slot, decoded. The date and time are valid.
struct OldFiscalization {
    int slot = 1; // 1 to 5
    int year = 2000, month = 1, day = 1; // year: 2000 to 2255
    int hour = 0, minute = 0;
    std::uint16_t shift = 0;
    std::int32_t registration = 0;
    std::array<std::uint8_t, old_dump::fiscal::kFlagsSize> flags {};
    std::string taxpayer; // the text's characters 8 to 24, blanks (codes 0 to 32) trimmed at both ends
    std::int32_t password = 0;
    bool checksumGood = false;
};

// One shift total record, decoded. The date is valid.
struct OldShiftTotal {
    int year = 2000, month = 1, day = 1;
    int places = 0; // decimal places of the total, 0 to 15
    std::uint64_t total = 0; // the 48-bit integer; the value is total / 10^places
    bool checksumGood = false;
};

struct OldMemory {
    std::string serialNumber; // the 12 factory number bytes, nothing trimmed
    std::vector<OldFiscalization> fiscalizations; // used slots in slot order
    std::vector<OldShiftTotal> shifts; // in record order, record n at index n - 1
    // Shift records after the one whose day byte is 0xFF that hold anything
    // but 0xFF: the layout ends the list there, so they are never read.
    std::size_t recordsAfterEnd = 0;
};

// Reads the dump from offset 0 (its position is neither used nor moved) into
// records. Refused (NotOldDump) when the format byte is not 7 or the dump ends
// before the reader is done; refused (ImpossibleDate, ImpossibleTime) at the
// first date or time in reading order that is none. The reason names the
// place: "первый байт 0x00, а не 0x07", "смена 5, дата 31.02.2005".
ReadResult<OldMemory> ParseDump(const ByteBuffer& dump);

// The records whose checksum is wrong, by name, in record order:
// "Фискализация 2: КС неверна", "Смена 93: КС неверна" (UTF-8).
std::vector<std::string> WrongChecksums(const OldMemory& memory);
ReadResult<OldMemory> ParseDump(const std::uint8_t* data, std::size_t size);

// The checksum verdicts, code page 1251.
const std::string& VerdictGood(); // " _верна_"
const std::string& VerdictBad(); // " неверна"

} // namespace kelvor
