#include "images/OldDump.h"

#include "images/Cp1251.h"

#include <QDate>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace kelvor {

namespace {

    std::string TwoDigits(int v)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%02d", v);
        return text;
    }

    // The refusal of an impossible date or time, naming the record.
    std::optional<Refusal> DateRefusal(int year, int month, int day, const std::string& record)
    {
        if (QDate::isValid(year, month, day))
            return std::nullopt;
        return Refusal { ReadFault::ImpossibleDate,
            record + ", дата " + TwoDigits(day) + "." + TwoDigits(month) + "." + std::to_string(year) };
    }

    std::optional<Refusal> TimeRefusal(int hour, int minute, const std::string& record)
    {
        if (hour <= 23 && minute <= 59)
            return std::nullopt;
        return Refusal { ReadFault::ImpossibleTime,
            record + ", время " + TwoDigits(hour) + ":" + TwoDigits(minute) };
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

} // namespace

ReadResult<OldMemory> ParseDump(const std::uint8_t* data, std::size_t size)
{
    namespace L = old_dump;
    // The fields are checked in the order the bytes lie, so a dump that ends
    // early is refused as cut short unless an impossible date or time comes
    // before its end.
    const auto have = [size](std::size_t end) { return end <= size; };
    const auto cutShort = [size] {
        return Refusal { ReadFault::NotOldDump,
            size == 0 ? std::string("файл пуст")
                      : "файл обрывается на " + std::to_string(size) + "-м байте" };
    };
    if (!have(L::kFormatOffset + 1))
        return cutShort();
    if (data[L::kFormatOffset] != L::kFormat)
        return Refusal { ReadFault::NotOldDump,
            "первый байт " + HexByte(data[L::kFormatOffset]) + ", а не " + HexByte(L::kFormat) };
    OldMemory memory;
    if (!have(L::kSerialOffset + L::kSerialSize))
        return cutShort();
    memory.serialNumber.assign(reinterpret_cast<const char*>(data) + L::kSerialOffset, L::kSerialSize);
    if (!have(L::kFiscalAreaOffset))
        return cutShort();

    for (std::size_t slot = 1; slot <= L::kFiscalSlots; ++slot) {
        const std::size_t at = L::FiscalSlotOffset(slot);
        if (!have(at + 1))
            return cutShort();
        const std::uint8_t* s = data + at;
        if (s[L::fiscal::kDay] != L::kEmpty) {
            if (!have(at + L::fiscal::kYear + 1))
                return cutShort();
            const std::string record = "фискализация №" + std::to_string(slot);
            if (auto refused
                = DateRefusal(2000 + s[L::fiscal::kYear], s[L::fiscal::kMonth], s[L::fiscal::kDay], record))
                return std::move(*refused);
            if (!have(at + L::fiscal::kMinute + 1))
                return cutShort();
            if (auto refused = TimeRefusal(s[L::fiscal::kHour], s[L::fiscal::kMinute], record))
                return std::move(*refused);
        }
        if (!have(at + L::kFiscalSlotSize))
            return cutShort();
        if (s[L::fiscal::kDay] != L::kEmpty)
            memory.fiscalizations.push_back(DecodeSlot(s, static_cast<int>(slot)));
    }
    if (!have(L::kShiftAreaOffset))
        return cutShort();

    memory.shifts.reserve(L::kShiftRecords);
    for (std::size_t n = 1; n <= L::kShiftRecords; ++n) {
        const std::size_t at = L::ShiftRecordOffset(n);
        if (!have(at + 1))
            return cutShort();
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
            return cutShort();
        if (auto refused = DateRefusal(2000 + s[L::shift::kYear], s[L::shift::kPlacesAndMonth] & 0x0F,
                s[L::shift::kDay], "смена " + std::to_string(n)))
            return std::move(*refused);
        if (!have(at + L::kShiftRecordSize))
            return cutShort();
        memory.shifts.push_back(DecodeShift(s));
    }
    return memory;
}

ReadResult<OldMemory> ParseDump(const ByteBuffer& dump)
{
    return ParseDump(dump.Data(), dump.Size());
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

std::vector<std::string> WrongChecksums(const OldMemory& memory)
{
    std::vector<std::string> wrong;
    for (const OldFiscalization& f : memory.fiscalizations)
        if (!f.checksumGood)
            wrong.push_back("Фискализация " + std::to_string(f.slot) + ": КС неверна");
    for (std::size_t n = 0; n < memory.shifts.size(); ++n)
        if (!memory.shifts[n].checksumGood)
            wrong.push_back("Смена " + std::to_string(n + 1) + ": КС неверна");
    return wrong;
}

} // namespace kelvor
