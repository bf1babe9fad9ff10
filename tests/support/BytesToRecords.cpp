/*
 * Chains the reading of raw bytes with the work on the records they hold, so a caller needs one
 * call and keeps no decoded memory. The dump and image functions first run the matching reader,
 * turn its refusal into a Failure carrying the refusal's message, and pass the records to a
 * function that takes them typed; IsNewImage alone answers a refusal with false. The decimal
 * functions work on text: TotalHundredths has ParseDecimalText split a total into sign, digits and
 * power of ten, then moves the point by adding or cutting digit characters, so no binary rounding
 * enters.
 */
#include "BytesToRecords.h"

#include <core/Failure.h>
#include <images/Cp1251.h>
#include <images/ImageBuilder.h>
#include <images/NewImage.h>
#include <images/OldDump.h>

namespace kelvor {

namespace {

    // Compares with the ASCII digits directly, so the locale plays no part and a negative char
    // from a CP1251 text is simply no digit.
    bool IsDigit(char c)
    {
        return c >= '0' && c <= '9';
    }

    bool IsBlank(char c)
    {
        return c == ' ' || c == '\t';
    }

} // namespace

void ConvertDump(const ByteBuffer& dump, ByteBuffer& image)
{
    const ReadResult<OldMemory> memory = ParseDump(dump);
    if (!memory)
        throw Failure(RefusalMessage(memory.Refused()));
    // The argument is an OldMemory, so this picks the typed overload and does not call itself.
    ConvertDump(*memory, image);
}

std::vector<LossEntry> FindLosses(
    const ByteBuffer& dump, const ByteBuffer& image, const LocaleFormats& formats)
{
    // The dump is read before the image, so when neither can be read the dump's refusal is the one
    // thrown.
    const ReadResult<OldMemory> old = ParseDump(dump);
    if (!old)
        throw Failure(RefusalMessage(old.Refused()));
    const ReadResult<NewImage> converted = ReadNewImage(image);
    if (!converted)
        throw Failure(RefusalMessage(converted.Refused()));
    return FindLosses(*old, *converted, formats);
}

InfoView ReadInfo(const ByteBuffer& dump, const LocaleFormats& formats)
{
    const ReadResult<OldMemory> memory = ParseDump(dump);
    if (!memory)
        throw Failure(RefusalMessage(memory.Refused()));
    return OldDumpInfo(*memory, formats);
}

InfoView ReadNewImageInfo(const ByteBuffer& image, const LocaleFormats& formats)
{
    const ReadResult<NewImage> read = ReadNewImage(image);
    if (!read)
        throw Failure(RefusalMessage(read.Refused()));
    return NewImageInfo(*read, formats);
}

// Walks the line once with a flag for being inside quotes, where a semicolon is plain text. For
// example, "a;""b""";c gives the two cells a;"b" and c.
QStringList CsvCells(const QString& line)
{
    QStringList cells;
    QString cell;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            // A doubled quote stands for one quote character. This test must come before the
            // closing one, or the first of the pair would end the quoted part.
            if (c == u'"' && i + 1 < line.size() && line[i + 1] == u'"') {
                cell += c;
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u';') {
            cells.append(cell);
            cell.clear();
        } else {
            cell += c;
        }
    }
    // The last cell has no semicolon after it, so it is added here; an empty line therefore gives
    // one empty cell.
    cells.append(cell);
    return cells;
}

namespace {

    OldMemory OldMemoryOf(const ByteBuffer& dump)
    {
        ReadResult<OldMemory> memory = ParseDump(dump);
        if (!memory)
            throw Failure(RefusalMessage(memory.Refused()));
        return std::move(*memory);
    }

} // namespace

ConversionAct MakeConversionAct(const ByteBuffer& oldDump, const ByteBuffer& image, const ActRequest& request,
    const LocaleFormats& formats)
{
    // The act takes the dump both as bytes and as records, so the dump is decoded here and also
    // passed on as it is.
    return MakeConversionAct(oldDump, OldMemoryOf(oldDump), image, request, formats);
}

std::size_t ImageDifference(const ByteBuffer& oldDump, const ByteBuffer& image)
{
    return ImageDifference(OldMemoryOf(oldDump), image);
}

bool IsNewImage(const ByteBuffer& image)
{
    return static_cast<bool>(ReadNewImage(image));
}

// Gathers the digits without the separator and counts those after it, so 1.5E-5 becomes digits 15
// with exponent -5 - 1 = -6. The result is built aside, and number stays unchanged when the answer
// is false.
bool ParseDecimalText(const std::string& text, char decimalPoint, DecimalNumber& number)
{
    std::size_t i = 0;
    std::size_t end = text.size();
    while (i < end && IsBlank(text[i]))
        ++i;
    while (end > i && IsBlank(text[end - 1]))
        --end;
    DecimalNumber result;
    if (i < end && (text[i] == '-' || text[i] == '+')) {
        result.negative = text[i] == '-';
        ++i;
    }
    std::string digits;
    int fractionDigits = 0;
    bool seenPoint = false;
    for (; i < end; ++i) {
        const char c = text[i];
        if (IsDigit(c)) {
            digits += c;
            if (seenPoint)
                ++fractionDigits;
        } else if (c == decimalPoint && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    // At least one digit is needed on either side of the separator: .5 and 5. pass, a lone
    // separator does not.
    if (digits.empty())
        return false;
    long exponent = 0;
    if (i < end && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < end && (text[i] == '-' || text[i] == '+')) {
            negativeExponent = text[i] == '-';
            ++i;
        }
        if (i == end)
            return false;
        for (; i < end; ++i) {
            // Checking before the multiplication keeps the exponent at 1000009 or less, so neither
            // the long nor the later cast to int can overflow.
            if (!IsDigit(text[i]) || exponent > 100000)
                return false;
            exponent = exponent * 10 + (text[i] - '0');
        }
        if (negativeExponent)
            exponent = -exponent;
    }
    if (i != end)
        return false;
    // Leading zeros go, so the length of digits tells the size of the number; TotalHundredths
    // relies on this for its limit.
    const std::size_t first = digits.find_first_not_of('0');
    result.digits = first == std::string::npos ? std::string("0") : digits.substr(first);
    result.exponent = static_cast<int>(exponent) - fractionDigits;
    // Zero has one form whatever its sign or exponent, so -0.00 and 0E5 give the same result.
    if (result.digits == "0") {
        result.exponent = 0;
        result.negative = false;
    }
    number = std::move(result);
    return true;
}

std::int64_t TotalHundredths(const std::string& text, char decimalPoint)
{
    DecimalNumber number;
    const auto invalid
        = [&text] { return Failure("'" + Cp1251ToUtf8(text) + "' is not a valid floating point value"); };
    if (!ParseDecimalText(text, decimalPoint, number))
        throw invalid();
    // value = digits * 10^exponent; T = trunc(value * 100).
    std::string whole = number.digits;
    // Two is added to the exponent for the factor of 100. 12.345 is 12345 with exponent -3, so
    // shift is -1 and one digit is cut, leaving 1234; 1.5 is 15 with exponent -1, so shift is 1
    // and the result is 150.
    const int shift = number.exponent + 2;
    if (shift >= 0) {
        if (whole != "0")
            whole.append(static_cast<std::size_t>(shift), '0');
    } else if (static_cast<std::size_t>(-shift) >= whole.size()) {
        whole = "0";
    } else {
        whole.resize(whole.size() - static_cast<std::size_t>(-shift));
    }
    // Any 18-digit number fits in 64 signed bits, so stoll cannot go out of range after this
    // check.
    if (whole.size() > 18)
        throw invalid();
    const std::int64_t magnitude = std::stoll(whole);
    return number.negative ? -magnitude : magnitude;
}

} // namespace kelvor
