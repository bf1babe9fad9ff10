// The old dump's records as the texts of the first reader: the factory
// number and two lists of texts, 9 per fiscalization record and 5 per shift
// total record, in the user's locale. The product reads typed records
// (ParseDump) and never these lists; the tests and the fuzzers keep them as
// a second, independent view of the same bytes.
#pragma once

#include <core/ByteBuffer.h>
#include <images/LocaleFormats.h>
#include <images/OldDump.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvor {

// Texts per record in the two lists.
constexpr int kFiscalTexts = 9;
constexpr int kShiftTexts = 5;

// The texts of the records in the user's locale: serialNumber set, 9 texts per
// fiscalization record and 5 per shift total record appended.
void AppendTexts(const OldMemory& memory, const LocaleFormats& formats, std::string& serialNumber,
    std::vector<std::string>& fiscalizationList, std::vector<std::string>& shiftTotalList);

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

} // namespace kelvor
