#include "OldDump.h"

#include "Cp1251.h"

#include <Failure.h>

#include <QDate>
#include <QTime>

#include <cstdio>

namespace kelvor {

namespace {

    // Thrown inside the reader when the dump has no more bytes.
    struct EndOfDump { };

    class Reader {
    public:
        explicit Reader(const ByteBuffer& dump)
            : data_(dump.Data())
            , size_(dump.Size())
        {
        }

        std::uint8_t Byte()
        {
            if (pos_ >= size_)
                throw EndOfDump {};
            return data_[pos_++];
        }
        void Skip(std::size_t count)
        {
            if (count > size_ - pos_)
                throw EndOfDump {};
            pos_ += count;
        }

    private:
        const std::uint8_t* data_;
        std::size_t size_;
        std::size_t pos_ = 0;
    };

    // Reads bytes and adds each to a running checksum.
    class SummingReader {
    public:
        SummingReader(Reader& reader, unsigned sum)
            : reader_(reader)
            , sum_(sum)
        {
        }
        std::uint8_t Byte()
        {
            const std::uint8_t b = reader_.Byte();
            sum_ += b;
            return b;
        }
        std::uint32_t Word32()
        {
            std::uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
                v = (v << 8) | Byte();
            return v;
        }
        unsigned Sum() const { return sum_ & 0xFF; }

    private:
        Reader& reader_;
        unsigned sum_;
    };

    std::string DateText(const LocaleFormats& formats, int year, int month, int day)
    {
        if (!QDate::isValid(year, month, day))
            throw Failure("Invalid argument to date encode");
        return ToCp1251(formats.locale.toString(QDate(year, month, day), formats.shortDate));
    }

    std::string TimeText(const LocaleFormats& formats, int hour, int minute)
    {
        if (hour > 23 || minute > 59)
            throw Failure("Invalid argument to time encode");
        return ToCp1251(formats.locale.toString(QTime(hour, minute, 0), formats.longTime));
    }

    std::string Signed32(std::uint32_t raw)
    {
        return std::to_string(static_cast<std::int32_t>(raw));
    }

    std::string TaxpayerText(const std::string& field)
    {
        std::string rest = field.substr(7);
        auto blank = [](char c) { return static_cast<std::uint8_t>(c) <= 32; };
        std::size_t first = 0;
        while (first < rest.size() && blank(rest[first]))
            ++first;
        std::size_t last = rest.size();
        while (last > first && blank(rest[last - 1]))
            --last;
        return rest.substr(first, last - first);
    }

} // namespace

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
    std::string digits = std::to_string(total);
    const int exponent = static_cast<int>(digits.size()) - 1 - places; // of the first digit
    if (exponent < -4) {
        while (digits.back() == '0')
            digits.pop_back();
        std::string text(1, digits[0]);
        if (digits.size() > 1) {
            text += decimalPoint;
            text.append(digits, 1);
        }
        return text + "E-" + std::to_string(-exponent);
    }
    if (static_cast<int>(digits.size()) < places + 1)
        digits.insert(0, static_cast<std::size_t>(places + 1) - digits.size(), '0');
    const std::size_t whole = digits.size() - static_cast<std::size_t>(places);
    std::string fraction = digits.substr(whole);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    std::string text = digits.substr(0, whole);
    if (!fraction.empty())
        text += decimalPoint + fraction;
    return text;
}

bool ParseDump(const ByteBuffer& dump, const LocaleFormats& formats, std::string& serialNumber,
    std::vector<std::string>& fiscalizationList, std::vector<std::string>& shiftTotalList)
{
    static const std::string fiscalTitle = std::string(10, ' ') + Utf8ToCp1251("Фискализация №");
    static const std::string shiftTitle = std::string(10, ' ') + Utf8ToCp1251("Смена ");
    const std::string point = ToCp1251(QString(formats.decimalPoint));

    std::string serial;
    std::vector<std::string> fiscal;
    std::vector<std::string> shifts;
    Reader in(dump);
    try {
        if (in.Byte() != kOldDumpFormat)
            return false;
        for (int i = 0; i < 12; ++i)
            serial.push_back(static_cast<char>(in.Byte()));
        in.Skip(20);

        for (int slot = 1; slot <= kFiscalSlots; ++slot) {
            const std::uint8_t first = in.Byte();
            if (first == 0xFF) {
                in.Skip(kFiscalSlotSize - 1);
                continue;
            }
            SummingReader rec(in, first);
            fiscal.push_back(fiscalTitle + std::to_string(slot));
            const int day = first;
            const int month = rec.Byte();
            const int year = 2000 + rec.Byte();
            fiscal.push_back(DateText(formats, year, month, day));
            const int hour = rec.Byte();
            const int minute = rec.Byte();
            fiscal.push_back(TimeText(formats, hour, minute));
            const int shift = rec.Byte() << 8;
            fiscal.push_back(std::to_string(shift | rec.Byte()));
            fiscal.push_back(Signed32(rec.Word32()));
            std::string flags = Utf8ToCp1251("Флаги: ");
            for (int i = 0; i < 48; ++i) {
                char pair[8];
                std::snprintf(pair, sizeof pair, "%02Xh ", rec.Byte());
                flags += pair;
            }
            fiscal.push_back(std::move(flags));
            std::string field;
            for (int i = 0; i < 24; ++i)
                field.push_back(static_cast<char>(rec.Byte()));
            fiscal.push_back(TaxpayerText(field));
            fiscal.push_back(Signed32(rec.Word32()));
            const unsigned sum = rec.Sum();
            fiscal.push_back(in.Byte() == sum ? VerdictGood() : VerdictBad());
        }

        in.Skip(kShiftAreaOffset - kFiscalAreaOffset - kFiscalSlots * kFiscalSlotSize);

        for (int n = 1; n <= kShiftRecords; ++n) {
            const std::uint8_t day = in.Byte();
            if (day == 0xFF)
                break;
            SummingReader rec(in, day);
            shifts.push_back(shiftTitle + std::to_string(n));
            const std::uint8_t pointAndMonth = rec.Byte();
            const int year = 2000 + rec.Byte();
            const int places = pointAndMonth >> 4;
            shifts.push_back(std::to_string(places));
            shifts.push_back(DateText(formats, year, pointAndMonth & 0x0F, day));
            std::uint64_t total = 0;
            for (int i = 0; i < 6; ++i)
                total = (total << 8) | rec.Byte();
            shifts.push_back(TotalText(total, places, point.empty() ? '.' : point[0]));
            const unsigned sum = rec.Sum();
            shifts.push_back(in.Byte() == sum ? VerdictGood() : VerdictBad());
        }
    } catch (const EndOfDump&) {
        return false;
    }

    serialNumber = std::move(serial);
    fiscalizationList.insert(fiscalizationList.end(), std::make_move_iterator(fiscal.begin()),
        std::make_move_iterator(fiscal.end()));
    shiftTotalList.insert(
        shiftTotalList.end(), std::make_move_iterator(shifts.begin()), std::make_move_iterator(shifts.end()));
    return true;
}

} // namespace kelvor
