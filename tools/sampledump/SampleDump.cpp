#include "sampledump/SampleDump.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kelvor::sample {

namespace {

    // A small fixed generator, so a seed always gives the same dump.
    class Random {
    public:
        explicit Random(std::uint32_t seed)
            : state_(seed * 2654435761u + 12345u)
        {
        }
        std::uint32_t Next()
        {
            state_ ^= state_ << 13;
            state_ ^= state_ >> 17;
            state_ ^= state_ << 5;
            return state_;
        }
        std::uint32_t Below(std::uint32_t n) { return Next() % n; }

    private:
        std::uint32_t state_;
    };

    struct Date {
        int year, month, day;
    };

    int DaysIn(int year, int month)
    {
        static const int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return month == 2 && leap ? 29 : days[month - 1];
    }

    Date AddDays(Date d, int n)
    {
        while (n-- > 0) {
            if (++d.day > DaysIn(d.year, d.month)) {
                d.day = 1;
                if (++d.month > 12) {
                    d.month = 1;
                    ++d.year;
                }
            }
        }
        return d;
    }

    void PutBigEndian(std::uint8_t* at, std::uint64_t value, std::size_t bytes)
    {
        for (std::size_t i = bytes; i-- > 0;) {
            at[i] = static_cast<std::uint8_t>(value & 0xFF);
            value >>= 8;
        }
    }

    std::uint8_t Sum(const std::uint8_t* bytes, std::size_t count)
    {
        unsigned sum = 0;
        for (std::size_t i = 0; i < count; ++i)
            sum += bytes[i];
        return static_cast<std::uint8_t>(sum & 0xFF);
    }

    std::uint64_t Power10(unsigned n)
    {
        std::uint64_t p = 1;
        while (n--)
            p *= 10;
        return p;
    }

    // Days from the first shift at which the fiscalization records were made.
    int RecordDay(std::size_t record, std::size_t shifts)
    {
        return record == 0 ? 0 : static_cast<int>(shifts * record / 5) + static_cast<int>(record);
    }

} // namespace

std::vector<int> UsedSlots(std::size_t records)
{
    static const int order[] = { 1, 3, 5, 2, 4 };
    std::vector<int> slots(order, order + std::min<std::size_t>(records, old_dump::kFiscalSlots));
    std::sort(slots.begin(), slots.end());
    return slots;
}

std::vector<std::uint8_t> MakeSampleDump(const SampleOptions& options)
{
    if (options.shifts > old_dump::kShiftRecords)
        throw std::invalid_argument("at most 3000 shift records");
    if (options.records > old_dump::kFiscalSlots)
        throw std::invalid_argument("at most 5 fiscalization records");
    Random random(options.seed);
    std::vector<std::uint8_t> dump(kDumpSize, 0xFF);
    dump[old_dump::kFormatOffset] = old_dump::kFormat;
    const char factory[] = "004810273645";
    std::memcpy(&dump[old_dump::kSerialOffset], factory, old_dump::kSerialSize);

    const Date first { 2004, 2, 27 };
    const auto slots = UsedSlots(options.records);
    // Taxpayer numbers as twelve digits: a company's ten-digit number is held
    // with two leading zeros, which is what the converter expects.
    static const char* const inns[]
        = { "007707083893", "500100732259", "007728168971", "781100086674", "006671034020" };
    for (std::size_t r = 0; r < slots.size(); ++r) {
        namespace F = old_dump::fiscal;
        std::uint8_t* slot = &dump[old_dump::FiscalSlotOffset(static_cast<std::size_t>(slots[r]))];
        std::memset(slot, 0x00, old_dump::kFiscalSlotSize);
        const int day = RecordDay(r, options.shifts);
        const Date d = AddDays(first, day);
        slot[F::kDay] = static_cast<std::uint8_t>(d.day);
        slot[F::kMonth] = static_cast<std::uint8_t>(d.month);
        slot[F::kYear] = static_cast<std::uint8_t>(d.year - 2000);
        slot[F::kHour] = static_cast<std::uint8_t>(9 + random.Below(9));
        slot[F::kMinute] = static_cast<std::uint8_t>(random.Below(60));
        PutBigEndian(
            slot + F::kShift, static_cast<std::uint64_t>(day), F::kShiftSize); // shifts closed before it
        PutBigEndian(
            slot + F::kRegistration, 10234567u + 1000u * r + random.Below(1000), F::kRegistrationSize);
        for (std::size_t i = 0; i < F::kFlagsSize; ++i) // flags: a few set bits, mostly zero
            slot[F::kFlags + i]
                = i % 7 == 0 ? static_cast<std::uint8_t>(random.Below(256)) : (i == 1 ? 0x01 : 0x00);
        // Text field: seven characters of heading, then the taxpayer number,
        // padded with spaces or, in every other record, zero bytes.
        std::uint8_t* text = slot + F::kText;
        std::memcpy(text, "INN No ", F::kTaxpayerSkip);
        const std::string inn = inns[r];
        std::memset(text + F::kTaxpayerSkip, r % 2 ? 0x00 : ' ', F::kTextSize - F::kTaxpayerSkip);
        std::memcpy(text + F::kTaxpayerSkip, inn.data(), inn.size());
        PutBigEndian(
            slot + F::kPassword, r == 0 ? 0u : 30u + r, F::kPasswordSize); // password: 0, then 31, 32 ...
        slot[F::kChecksum] = Sum(slot, F::kChecksum);
    }

    for (std::size_t n = 0; n < options.shifts; ++n) {
        namespace S = old_dump::shift;
        std::uint8_t* rec = &dump[old_dump::ShiftRecordOffset(n + 1)];
        const Date d = AddDays(first, static_cast<int>(n) + 1);
        // Mostly kopecks (2 places), some whole roubles, a few 3 places; the
        // totals grow, with a few empty shifts and one very large one.
        const unsigned roll = random.Below(20);
        const unsigned places = roll < 14 ? 2 : (roll < 18 ? 0 : 3);
        std::uint64_t whole = 500 + random.Below(250000);
        if (n % 13 == 5)
            whole = 0;
        if (n == 17)
            whole = 98765432109ull;
        std::uint64_t total = whole * Power10(places);
        if (places)
            total += random.Below(static_cast<std::uint32_t>(Power10(places)));
        if (n == 23) // a total that needs all six bytes
            total = 281474976710655ull;
        rec[S::kDay] = static_cast<std::uint8_t>(d.day);
        rec[S::kPlacesAndMonth] = static_cast<std::uint8_t>(places << 4 | static_cast<unsigned>(d.month));
        rec[S::kYear] = static_cast<std::uint8_t>(d.year - 2000);
        PutBigEndian(rec + S::kTotal, total, S::kTotalSize);
        rec[S::kChecksum] = Sum(rec, S::kChecksum);
    }
    // The list ends at the first day byte of 0xFF: the padding already is.
    return dump;
}

} // namespace kelvor::sample
