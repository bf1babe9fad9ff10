#include "images/OldDump.h"

#include "images/Cp1251.h"

#include <core/Failure.h>

#include <QDate>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>

namespace kelvor {

namespace {

    std::string TwoDigits(int v)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%02d", v);
        return text;
    }

    void CheckDate(int year, int month, int day, std::string& why, const std::string& record)
    {
        if (!QDate::isValid(year, month, day)) {
            why = record + ", дата " + TwoDigits(day) + "." + TwoDigits(month) + "." + std::to_string(year);
            throw Failure("Invalid argument to date encode");
        }
    }

    void CheckTime(int hour, int minute, std::string& why, const std::string& record)
    {
        if (hour > 23 || minute > 59) {
            why = record + ", время " + TwoDigits(hour) + ":" + TwoDigits(minute);
            throw Failure("Invalid argument to time encode");
        }
    }

    std::string HexByte(std::uint8_t b)
    {
        char text[8];
        std::snprintf(text, sizeof text, "0x%02X", b);
        return text;
    }

    std::uint32_t BigEndian(const std::uint8_t* at, std::size_t count)
    {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < count; ++i)
            v = (v << 8) | at[i];
        return v;
    }

    std::uint8_t Sum(const std::uint8_t* at, std::size_t count)
    {
        unsigned sum = 0;
        for (std::size_t i = 0; i < count; ++i)
            sum += at[i];
        return static_cast<std::uint8_t>(sum);
    }

    std::string TaxpayerText(const std::uint8_t* field)
    {
        using namespace old_dump::fiscal;
        const char* rest = reinterpret_cast<const char*>(field) + kTaxpayerSkip;
        std::size_t first = 0;
        std::size_t last = kTextSize - kTaxpayerSkip;
        auto blank = [rest](std::size_t i) { return static_cast<std::uint8_t>(rest[i]) <= 32; };
        while (first < last && blank(first))
            ++first;
        while (last > first && blank(last - 1))
            --last;
        return std::string(rest + first, last - first);
    }

    // The fields of a used slot; its date and time are already checked.
    OldFiscalization DecodeSlot(const std::uint8_t* s, int slot)
    {
        using namespace old_dump::fiscal;
        OldFiscalization r;
        r.slot = slot;
        r.day = s[kDay];
        r.month = s[kMonth];
        r.year = 2000 + s[kYear];
        r.hour = s[kHour];
        r.minute = s[kMinute];
        r.shift = static_cast<std::uint16_t>(BigEndian(s + kShift, kShiftSize));
        r.registration = static_cast<std::int32_t>(BigEndian(s + kRegistration, kRegistrationSize));
        std::copy(s + kFlags, s + kFlags + kFlagsSize, r.flags.begin());
        r.taxpayer = TaxpayerText(s + kText);
        r.password = static_cast<std::int32_t>(BigEndian(s + kPassword, kPasswordSize));
        r.checksumGood = Sum(s, kChecksum) == s[kChecksum];
        return r;
    }

    OldShiftTotal DecodeShift(const std::uint8_t* s)
    {
        using namespace old_dump::shift;
        OldShiftTotal r;
        r.day = s[kDay];
        r.month = s[kPlacesAndMonth] & 0x0F;
        r.places = s[kPlacesAndMonth] >> 4;
        r.year = 2000 + s[kYear];
        for (std::size_t i = 0; i < kTotalSize; ++i)
            r.total = (r.total << 8) | s[kTotal + i];
        r.checksumGood = Sum(s, kChecksum) == s[kChecksum];
        return r;
    }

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

std::optional<OldMemory> ReadOldDump(const std::uint8_t* data, std::size_t size)
{
    std::string why;
    return ReadOldDump(data, size, why);
}

std::optional<OldMemory> ReadOldDump(const std::uint8_t* data, std::size_t size, std::string& why)
{
    namespace L = old_dump;
    // The fields are checked in the order the bytes lie, so a dump that ends
    // early is refused unless an impossible date or time comes before its end.
    const auto have = [size, &why](std::size_t end) {
        if (end > size)
            why = size == 0 ? std::string("файл пуст")
                            : "файл обрывается на " + std::to_string(size) + "-м байте";
        return end <= size;
    };
    if (!have(L::kFormatOffset + 1))
        return std::nullopt;
    if (data[L::kFormatOffset] != L::kFormat) {
        why = "первый байт " + HexByte(data[L::kFormatOffset]) + ", а не " + HexByte(L::kFormat);
        return std::nullopt;
    }
    OldMemory memory;
    if (!have(L::kSerialOffset + L::kSerialSize))
        return std::nullopt;
    memory.serialNumber.assign(reinterpret_cast<const char*>(data) + L::kSerialOffset, L::kSerialSize);
    if (!have(L::kFiscalAreaOffset))
        return std::nullopt;

    for (std::size_t slot = 1; slot <= L::kFiscalSlots; ++slot) {
        const std::size_t at = L::FiscalSlotOffset(slot);
        if (!have(at + 1))
            return std::nullopt;
        const std::uint8_t* s = data + at;
        if (s[L::fiscal::kDay] != L::kEmpty) {
            if (!have(at + L::fiscal::kYear + 1))
                return std::nullopt;
            const std::string record = "фискализация №" + std::to_string(slot);
            CheckDate(2000 + s[L::fiscal::kYear], s[L::fiscal::kMonth], s[L::fiscal::kDay], why, record);
            if (!have(at + L::fiscal::kMinute + 1))
                return std::nullopt;
            CheckTime(s[L::fiscal::kHour], s[L::fiscal::kMinute], why, record);
        }
        if (!have(at + L::kFiscalSlotSize))
            return std::nullopt;
        if (s[L::fiscal::kDay] != L::kEmpty)
            memory.fiscalizations.push_back(DecodeSlot(s, static_cast<int>(slot)));
    }
    if (!have(L::kShiftAreaOffset))
        return std::nullopt;

    memory.shifts.reserve(L::kShiftRecords);
    for (std::size_t n = 1; n <= L::kShiftRecords; ++n) {
        const std::size_t at = L::ShiftRecordOffset(n);
        if (!have(at + 1))
            return std::nullopt;
        const std::uint8_t* s = data + at;
        if (s[L::shift::kDay] == L::kEmpty) {
            // What lies after the end of the list is never read; only
            // counted, for the engineer, within the dump.
            for (std::size_t after = n + 1; after <= L::kShiftRecords; ++after) {
                const std::size_t from = L::ShiftRecordOffset(after);
                const std::size_t to = std::min(from + L::kShiftRecordSize, size);
                if (from >= size)
                    break;
                if (std::any_of(data + from, data + to, [](std::uint8_t b) { return b != L::kEmpty; }))
                    ++memory.recordsAfterEnd;
            }
            break;
        }
        if (!have(at + L::shift::kYear + 1))
            return std::nullopt;
        CheckDate(2000 + s[L::shift::kYear], s[L::shift::kPlacesAndMonth] & 0x0F, s[L::shift::kDay], why,
            "смена " + std::to_string(n));
        if (!have(at + L::kShiftRecordSize))
            return std::nullopt;
        memory.shifts.push_back(DecodeShift(s));
    }
    return memory;
}

std::optional<OldMemory> ReadOldDump(const ByteBuffer& dump)
{
    return ReadOldDump(dump.Data(), dump.Size());
}

const std::string& VerdictGood()
{
    static const std::string text = Utf8ToCp1251(" _верна_");
    return text;
}

const std::string& VerdictBad()
{
    static const std::string text = Utf8ToCp1251(" неверна");
    return text;
}

std::string TotalText(std::uint64_t total, int places, char decimalPoint)
{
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
    const std::optional<OldMemory> memory = ReadOldDump(dump);
    if (!memory)
        return false;
    AppendTexts(*memory, formats, serialNumber, fiscalizationList, shiftTotalList);
    return true;
}

} // namespace kelvor
