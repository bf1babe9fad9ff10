/*
 * Turns the old dump's records into flat lists of display texts. ParseDump has the reader decode
 * the bytes, sorts its refusals into a false answer or a Failure, and only then calls AppendTexts,
 * which writes a fixed run of texts for each record. Callers find a field by its place in that
 * run, so the order of the appends matters. TotalText writes the totals from integer digits,
 * without floating point.
 */
#include "OldDumpTexts.h"

#include <core/Failure.h>
#include <images/Cp1251.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>

namespace kelvor {

namespace {

    // Zero counts as one digit, as it is written.
    int DecimalDigits(std::uint64_t v)
    {
        int n = 1;
        while (v >= 10) {
            v /= 10;
            ++n;
        }
        return n;
    }

} // namespace

// Places must lie between 0 and 39: the digits buffer takes the larger of places + 1 and the
// total's own length. For example, 123456 with 2 places gives 1234.56, and 5 with 2 places is led
// by two zeros to 005 and gives 0.05.
std::string TotalText(std::uint64_t total, int places, char decimalPoint)
{
    // Zero has no significant digit, so the loop that drops trailing zeros in the scientific form
    // would find nothing to stop at.
    if (total == 0)
        return "0";
    // The integer's digits, led by zeros up to one digit before the point;
    // the text is put together in place, as the viewer needs 3000 of them.
    char digits[40];
    const int lead = std::max(0, places + 1 - DecimalDigits(total));
    std::fill(digits, digits + lead, '0');
    const int count = static_cast<int>(std::to_chars(digits + lead, std::end(digits), total).ptr - digits);
    char text[64];
    char* out = text;
    // Leading zeros are not significant and are taken off. 1200 with 9 places has 6 of them in 10
    // digits, so the exponent is 10 - 6 - 1 - 9 = -6 and the text is 1.2E-6; with 7 places it is
    // -4 and the text stays plain, 0.00012.
    const int exponent = count - lead - 1 - places; // of the first significant digit
    if (exponent < -4) {
        const char* first = digits + lead;
        const char* end = digits + count;
        while (end[-1] == '0')
            --end;
        *out++ = *first;
        if (end - first > 1) {
            *out++ = decimalPoint;
            out = std::copy(first + 1, end, out);
        }
        *out++ = 'E';
        *out++ = '-';
        out = std::to_chars(out, std::end(text), -exponent).ptr;
        return std::string(text, out);
    }
    const int whole = count - places;
    // Stops at the point, so zeros of the whole part stay: 1000 with 2 places gives 10, with no
    // separator.
    int fractionEnd = count;
    while (fractionEnd > whole && digits[fractionEnd - 1] == '0')
        --fractionEnd;
    out = std::copy(digits, digits + whole, out);
    if (fractionEnd > whole) {
        *out++ = decimalPoint;
        out = std::copy(digits + whole, digits + fractionEnd, out);
    }
    return std::string(text, out);
}

void AppendTexts(const OldMemory& memory, const LocaleFormats& formats, std::string& serialNumber,
    std::vector<std::string>& fiscalizationList, std::vector<std::string>& shiftTotalList)
{
    // The titles do not depend on formats, so they are converted once and shared by later calls.
    static const std::string fiscalTitle = std::string(10, ' ') + Utf8ToCp1251("Фискализация №");
    static const std::string shiftTitle = std::string(10, ' ') + Utf8ToCp1251("Смена ");
    static const std::string flagsTitle = Utf8ToCp1251("Флаги: ");
    const char point = formats.DecimalPointChar();

    serialNumber = memory.serialNumber;
    fiscalizationList.reserve(fiscalizationList.size() + memory.fiscalizations.size() * kFiscalTexts);
    for (const OldFiscalization& r : memory.fiscalizations) {
        fiscalizationList.push_back(fiscalTitle + std::to_string(r.slot));
        fiscalizationList.push_back(formats.DateText(r.year, r.month, r.day));
        fiscalizationList.push_back(formats.TimeText(r.hour, r.minute));
        fiscalizationList.push_back(std::to_string(r.shift));
        fiscalizationList.push_back(std::to_string(r.registration));
        std::string flags = flagsTitle;
        for (const std::uint8_t b : r.flags) {
            char pair[8];
            // Each byte gives two hex digits, an h and a blank, so 10 becomes 0Ah and the text
            // ends with a blank.
            std::snprintf(pair, sizeof pair, "%02Xh ", b);
            flags += pair;
        }
        fiscalizationList.push_back(std::move(flags));
        fiscalizationList.push_back(r.taxpayer);
        fiscalizationList.push_back(std::to_string(r.password));
        fiscalizationList.push_back(r.checksumGood ? VerdictGood() : VerdictBad());
    }

    shiftTotalList.reserve(shiftTotalList.size() + memory.shifts.size() * kShiftTexts);
    std::size_t n = 0;
    for (const OldShiftTotal& r : memory.shifts) {
        std::string title;
        title.reserve(shiftTitle.size() + 5);
        title += shiftTitle;
        char number[8];
        // Shifts are numbered from 1 by their place in the list, while fiscalizations carry their
        // slot number. to_chars writes no terminator, so the end pointer bounds the append.
        title.append(number, std::to_chars(number, std::end(number), ++n).ptr);
        shiftTotalList.push_back(std::move(title));
        shiftTotalList.push_back(std::to_string(r.places));
        shiftTotalList.push_back(formats.DateText(r.year, r.month, r.day));
        shiftTotalList.push_back(TotalText(r.total, r.places, point));
        shiftTotalList.push_back(r.checksumGood ? VerdictGood() : VerdictBad());
    }
}

bool ParseDump(const ByteBuffer& dump, const LocaleFormats& formats, std::string& serialNumber,
    std::vector<std::string>& fiscalizationList, std::vector<std::string>& shiftTotalList)
{
    const ReadResult<OldMemory> memory = ParseDump(dump);
    if (!memory) {
        // Only this fault means the bytes are not an old dump; other refusals are thrown.
        if (memory.Refused().fault == ReadFault::NotOldDump)
            return false;
        throw Failure(RefusalMessage(memory.Refused()));
    }
    // The parameters are first touched here, after the whole dump has been read.
    AppendTexts(*memory, formats, serialNumber, fiscalizationList, shiftTotalList);
    return true;
}

} // namespace kelvor
