// The reference oracle: the text-based reader and converter as they were
// before the records, kept verbatim (but for the Latin digits of locales with
// digits of their own) to show that the record-based ones give the same
// texts, the same bytes and the same failures.
#include "ReferenceConverter.h"
#include "BytesToRecords.h"
#include "OldDumpTexts.h"

#include <core/Failure.h>
#include <images/Cp1251.h>
#include <images/DecimalText.h>
#include <images/ImageBuilder.h>

#include <QDate>
#include <QHash>
#include <QTime>

#include <array>
#include <cstdio>
#include <vector>

namespace kelvor::reference {

namespace {

    // The one change to the texts since: a locale with digits of its own writes
    // Latin ones.
    std::string LocaleText(const LocaleFormats& formats, const QString& text)
    {
        // Only a locale whose digits are not Latin takes the detour, and the digits are replaced
        // before the code page conversion, which works on the finished text.
        return ToCp1251(formats.latinDigits ? text : WithLatinDigits(text));
    }

    // Thrown inside the reader when the dump has no more bytes.
    struct EndOfDump { };

    // A cursor over the dump that throws EndOfDump instead of reading past the end, so the parsing
    // loops need no length checks of their own; ReferenceParseDump catches it in one place.
    class Reader {
    public:
        // Keeps a pointer into the dump, not a copy, so the buffer must outlive the reader and
        // stay unchanged. Reading starts at the first byte.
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
            // pos_ never exceeds size_, so the subtraction cannot wrap, while pos_ + count could
            // for a huge count.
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
        // The caller has already read the record's first byte to see whether the record is used,
        // so that byte comes in as the starting sum.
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
        // Failure is not EndOfDump, so an impossible date leaves ReferenceParseDump as an
        // exception instead of becoming a false result.
        if (!QDate::isValid(year, month, day))
            throw Failure("Invalid argument to date encode");
        return LocaleText(formats, formats.locale.toString(QDate(year, month, day), formats.shortDate));
    }

    std::string TimeText(const LocaleFormats& formats, int hour, int minute)
    {
        if (hour > 23 || minute > 59)
            throw Failure("Invalid argument to time encode");
        return LocaleText(formats, formats.locale.toString(QTime(hour, minute, 0), formats.longTime));
    }

    std::string Signed32(std::uint32_t raw)
    {
        // The four bytes are taken as a signed number, so FF FF FF FF becomes "-1".
        return std::to_string(static_cast<std::int32_t>(raw));
    }

    std::string TaxpayerText(const std::string& field)
    {
        // Drops the first seven characters and then trims both ends. The field must have at least
        // seven, or substr throws; the reader passes 24, which leaves 17 before trimming.
        std::string rest = field.substr(7);
        // The cast matters where char is signed: Cyrillic letters of code page 1251 lie above 127
        // and would compare as negative, hence as blanks.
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

namespace {

    [[noreturn]] void NotAnInteger(const std::string& text)
    {
        throw Failure("'" + Cp1251ToUtf8(text) + "' is not a valid integer value");
    }

    // Answers -1 for a character that is no hexadecimal digit; blanks and signs are refused too.
    int HexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Everything ConvertDump writes goes through here.
    class ImageWriter {
    public:
        explicit ImageWriter(ByteBuffer& image)
            : image_(image)
        {
        }

        // Writes the packed decimal byte of v and answers it.
        std::uint8_t PutBcd(std::int32_t v)
        {
            // A value outside 0 to 99 is not refused: the byte keeps the low eight bits of tens *
            // 16 + units. 123 gives 12 * 16 + 3 = 0xC3. The byte is returned because the shift
            // checksum adds up bytes as stored, not the values behind them.
            const std::uint8_t b = BcdByte(v);
            image_.WriteByte(b);
            return b;
        }
        void PutByte(std::uint8_t b) { image_.WriteByte(b); }
        void PutBlank(std::size_t count)
        {
            static const std::array<std::uint8_t, 1024> blank = [] {
                std::array<std::uint8_t, 1024> a {};
                a.fill(0xFF);
                return a;
            }();
            while (count > 0) {
                // Long runs go out in pieces of the table's size: 32279 bytes are 31 pieces of
                // 1024 and one of 535. A count of zero writes nothing.
                const std::size_t n = std::min(count, blank.size());
                image_.Write(blank.data(), n);
                count -= n;
            }
        }

    private:
        ByteBuffer& image_;
    };

    // Reads date texts back with the same format they were written in. Shift
    // dates repeat, so each distinct text is parsed once.
    class DateReader {
    public:
        explicit DateReader(const LocaleFormats& formats)
            : formats_(formats)
        {
        }

        QDate Read(const std::string& text)
        {
            // The text alone is enough as a key, because the format is fixed for the life of the
            // reader.
            const QByteArray key(text.data(), static_cast<qsizetype>(text.size()));
            const auto found = cache_.constFind(key);
            if (found != cache_.constEnd())
                return *found;
            // The format's year fields are four digits wide, so the century is
            // read back as written.
            const QDate date = formats_.locale.toDate(FromCp1251(text), formats_.shortDate);
            // An unreadable date throws before the insert, so the cache holds valid dates only.
            if (!date.isValid())
                throw Failure("'" + Cp1251ToUtf8(text) + "' is not a valid date");
            cache_.insert(key, date);
            return date;
        }

    private:
        const LocaleFormats& formats_;
        QHash<QByteArray, QDate> cache_;
    };

} // namespace

// Answers false for a wrong first byte or a dump that ends too early, and throws Failure for an
// impossible date or time. Either way the caller's serial number and lists stay as they were.
bool ReferenceParseDump(const ByteBuffer& dump, const LocaleFormats& formats, std::string& serialNumber,
    std::vector<std::string>& fiscalizationList, std::vector<std::string>& shiftTotalList)
{
    static const std::string fiscalTitle = std::string(10, ' ') + Utf8ToCp1251("Фискализация №");
    static const std::string shiftTitle = std::string(10, ' ') + Utf8ToCp1251("Смена ");
    const std::string point = ToCp1251(QString(formats.decimalPoint));

    // Everything is gathered in locals first and handed over only after the last read has
    // succeeded.
    std::string serial;
    std::vector<std::string> fiscal;
    std::vector<std::string> shifts;
    Reader in(dump);
    try {
        if (in.Byte() != old_dump::kFormat)
            return false;
        for (int i = 0; i < 12; ++i)
            serial.push_back(static_cast<char>(in.Byte()));
        in.Skip(20);

        for (std::size_t slot = 1; slot <= old_dump::kFiscalSlots; ++slot) {
            const std::uint8_t first = in.Byte();
            // The first byte of a used slot is the day, so 0xFF can mark an empty one. The rest of
            // the slot is skipped and the search goes on, since used slots may follow; slot still
            // counts, so titles keep the number of the physical slot.
            if (first == 0xFF) {
                in.Skip(old_dump::kFiscalSlotSize - 1);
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
            // The two bytes are read in separate statements because the operands of | have no
            // fixed order of evaluation. The high byte comes first.
            const int shift = rec.Byte() << 8;
            fiscal.push_back(std::to_string(shift | rec.Byte()));
            fiscal.push_back(Signed32(rec.Word32()));
            std::string flags = Utf8ToCp1251("Флаги: ");
            for (int i = 0; i < 48; ++i) {
                char pair[8];
                // Each byte takes four characters, such as "0Ah ", plus the closing zero, which
                // fits the eight of pair.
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
            // The stored checksum is read through in, not rec, so it does not enter the sum. A
            // mismatch changes only this last text; parsing goes on. The order of the nine texts
            // pushed for a slot is what ReferenceConvertDump indexes by.
            fiscal.push_back(in.Byte() == sum ? VerdictGood() : VerdictBad());
        }

        in.Skip(old_dump::kShiftAreaOffset - old_dump::kFiscalAreaEnd);

        for (std::size_t n = 1; n <= old_dump::kShiftRecords; ++n) {
            const std::uint8_t day = in.Byte();
            // Unlike an empty fiscal slot, the first 0xFF here ends the whole list, and nothing
            // after it is read.
            if (day == 0xFF)
                break;
            SummingReader rec(in, day);
            shifts.push_back(shiftTitle + std::to_string(n));
            const std::uint8_t pointAndMonth = rec.Byte();
            const int year = 2000 + rec.Byte();
            // One byte holds two values: 0x23 means two decimal places and month 3. Month 0 or 13
            // to 15 fits the low half and fails in DateText.
            const int places = pointAndMonth >> 4;
            shifts.push_back(std::to_string(places));
            shifts.push_back(DateText(formats, year, pointAndMonth & 0x0F, day));
            std::uint64_t total = 0;
            // Six bytes, most significant first, make a total of up to 48 bits.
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
    // The lists are appended to, while the serial number is replaced.
    fiscalizationList.insert(fiscalizationList.end(), std::make_move_iterator(fiscal.begin()),
        std::make_move_iterator(fiscal.end()));
    shiftTotalList.insert(
        shiftTotalList.end(), std::make_move_iterator(shifts.begin()), std::make_move_iterator(shifts.end()));
    return true;
}

// A dump that cannot be parsed throws before the first write. A text that fails to convert later
// leaves the bytes written up to then in the image.
void ReferenceConvertDump(const ByteBuffer& dump, ByteBuffer& image, const LocaleFormats& formats)
{
    std::string serial;
    std::vector<std::string> fiscal;
    std::vector<std::string> shifts;
    if (!ReferenceParseDump(dump, formats, serial, fiscal, shifts))
        throw Failure("Считанная прошивка имеет несоответствующий формат!");

    const char point = ToCp1251(QString(formats.decimalPoint)).front();
    ImageWriter out(image);
    DateReader dates(formats);

    // Fiscalization area: filled slots first, then empty ones.
    const std::size_t records = fiscal.size() / kFiscalTexts;
    for (std::size_t r = 0; r < records; ++r) {
        const std::string* item = &fiscal[r * kFiscalTexts];
        const QDate date = dates.Read(item[1]);
        out.PutBcd(date.day());
        out.PutBcd(date.month());
        out.PutBcd(date.year() - 2000);
        // Split into decimal pairs, lowest first: 12345 is written as 45 23 01 00 00. A negative
        // number keeps its sign in the remainders, so -1 gives FF 00 00 00 00.
        const std::int32_t registration = TextToInt(item[4]);
        out.PutBcd(registration % 100);
        out.PutBcd(registration / 100 % 100);
        out.PutBcd(registration / 10000 % 100);
        out.PutBcd(registration / 1000000 % 100);
        out.PutBcd(registration / 100000000);
        const std::string& taxpayer = item[6];
        // The pairs run from the end of the text to its start: "123456789012" becomes 12 90 78 56
        // 34 12.
        for (const std::size_t pair : { 10, 8, 6, 4, 2, 0 }) {
            // The check gives an empty text for a pair past the end, where substr could throw
            // out_of_range. With eleven characters the first pair is a single digit.
            const std::string text = pair < taxpayer.size() ? taxpayer.substr(pair, 2) : std::string();
            out.PutBcd(TextToInt(text));
        }
        const std::int32_t shift = TextToInt(item[3]);
        out.PutBcd(shift % 100);
        // The quotient can pass 99: shift 65535 leaves 655, stored as (65 * 16 + 5) & 0xFF = 0x15.
        out.PutBcd(shift / 100);
        const std::int32_t password = TextToInt(item[7]);
        out.PutBcd(password % 100);
        out.PutBcd(password / 100 % 100);
        out.PutBcd(password / 10000 % 100);
        out.PutBcd(password / 1000000);
    }
    // A record takes 20 bytes: 3 of date, 5 of registration, 6 of taxpayer, 2 of shift and 4 of
    // password.
    out.PutBlank((old_dump::kFiscalSlots - records) * 20);
    out.PutBlank(28);

    // Serial number field: c3c4, c1c2 (hexadecimal), c11c12, c9c10, c7c8, c5c6.
    out.PutBcd(TextToInt(serial.substr(2, 2)));
    const std::string hex = serial.substr(0, 2);
    const int high = hex.size() == 2 ? HexDigit(hex[0]) : -1;
    const int low = hex.size() == 2 ? HexDigit(hex[1]) : -1;
    if (high < 0 || low < 0)
        NotAnInteger("$" + hex);
    // This pair is written as it is, not as packed decimal, so letters are allowed: "AB" gives
    // 0xAB.
    out.PutByte(static_cast<std::uint8_t>(high * 16 + low));
    for (const std::size_t pair : { 10, 8, 6, 4 })
        out.PutBcd(TextToInt(serial.substr(pair, 2)));
    // Six bytes of serial number and these 122 fill offsets 128 to 255, so the shift area starts
    // at 256.
    out.PutBlank(122);

    // Shift area.
    const std::size_t totals = shifts.size() / kShiftTexts;
    for (std::size_t r = 0; r < totals; ++r) {
        const std::string* item = &shifts[r * kShiftTexts];
        const QDate date = dates.Read(item[2]);
        // The text must be read back with the decimal point it was written with.
        const std::int64_t t = TotalHundredths(item[3], point);
        unsigned sum = 0;
        sum += out.PutBcd(date.day());
        sum += out.PutBcd(date.month());
        sum += out.PutBcd(date.year() - 2000);
        std::int64_t rest = t;
        for (int i = 0; i < 6; ++i) {
            sum += out.PutBcd(static_cast<std::int32_t>(rest % 100));
            rest /= 100;
        }
        // What is left after six pairs goes into one byte, cut to eight bits. The largest 48-bit
        // total without decimal places leaves 28147, stored as 0xE7.
        sum += out.PutBcd(static_cast<std::int32_t>(rest));
        // Covers the ten bytes just written, three of date and seven of total, plus 0xAA; only the
        // low eight bits are kept.
        out.PutByte(static_cast<std::uint8_t>((sum + 0xAA) & 0xFF));
    }
    out.PutBlank((old_dump::kShiftRecords - totals) * 11);

    out.PutBlank(32279);
    // The end mark falls on the last byte of the 65536: 256 + 3000 * 11 + 32279 = 65535.
    out.PutByte(0x55);
}

} // namespace kelvor::reference
