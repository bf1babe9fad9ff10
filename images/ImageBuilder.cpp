#include "ImageBuilder.h"

#include "Cp1251.h"
#include "DecimalText.h"
#include "OldDump.h"

#include <Failure.h>

#include <QDate>
#include <QHash>

#include <array>
#include <vector>

namespace kelvor {

namespace {

    [[noreturn]] void NotAnInteger(const std::string& text)
    {
        throw Failure("'" + Cp1251ToUtf8(text) + "' is not a valid integer value");
    }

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
            const QByteArray key(text.data(), static_cast<qsizetype>(text.size()));
            const auto found = cache_.constFind(key);
            if (found != cache_.constEnd())
                return *found;
            // The format's year fields are four digits wide, so the century is
            // read back as written.
            const QDate date = formats_.locale.toDate(FromCp1251(text), formats_.shortDate);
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

std::uint8_t BcdByte(std::int32_t v)
{
    const std::int32_t packed = (v / 10) * 16 + v % 10;
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(packed) & 0xFF);
}

std::int32_t TextToInt(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        NotAnInteger(text);
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            NotAnInteger(text);
        value = value * 10 + (c - '0');
        if (value > std::int64_t(INT32_MAX) + 1)
            NotAnInteger(text);
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        NotAnInteger(text);
    return static_cast<std::int32_t>(value);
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
    const int shift = number.exponent + 2;
    if (shift >= 0) {
        if (whole != "0")
            whole.append(static_cast<std::size_t>(shift), '0');
    } else if (static_cast<std::size_t>(-shift) >= whole.size()) {
        whole = "0";
    } else {
        whole.resize(whole.size() - static_cast<std::size_t>(-shift));
    }
    if (whole.size() > 18)
        throw invalid();
    const std::int64_t magnitude = std::stoll(whole);
    return number.negative ? -magnitude : magnitude;
}

void ConvertDump(const ByteBuffer& dump, ByteBuffer& image, const LocaleFormats& formats)
{
    std::string serial;
    std::vector<std::string> fiscal;
    std::vector<std::string> shifts;
    if (!ParseDump(dump, formats, serial, fiscal, shifts))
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
        const std::int32_t registration = TextToInt(item[4]);
        out.PutBcd(registration % 100);
        out.PutBcd(registration / 100 % 100);
        out.PutBcd(registration / 10000 % 100);
        out.PutBcd(registration / 1000000 % 100);
        out.PutBcd(registration / 100000000);
        const std::string& taxpayer = item[6];
        for (const std::size_t pair : { 10, 8, 6, 4, 2, 0 }) {
            const std::string text = pair < taxpayer.size() ? taxpayer.substr(pair, 2) : std::string();
            out.PutBcd(TextToInt(text));
        }
        const std::int32_t shift = TextToInt(item[3]);
        out.PutBcd(shift % 100);
        out.PutBcd(shift / 100);
        const std::int32_t password = TextToInt(item[7]);
        out.PutBcd(password % 100);
        out.PutBcd(password / 100 % 100);
        out.PutBcd(password / 10000 % 100);
        out.PutBcd(password / 1000000);
    }
    out.PutBlank((kFiscalSlots - records) * 20);
    out.PutBlank(28);

    // Serial number field: c3c4, c1c2 (hexadecimal), c11c12, c9c10, c7c8, c5c6.
    out.PutBcd(TextToInt(serial.substr(2, 2)));
    const std::string hex = serial.substr(0, 2);
    const int high = hex.size() == 2 ? HexDigit(hex[0]) : -1;
    const int low = hex.size() == 2 ? HexDigit(hex[1]) : -1;
    if (high < 0 || low < 0)
        NotAnInteger("$" + hex);
    out.PutByte(static_cast<std::uint8_t>(high * 16 + low));
    for (const std::size_t pair : { 10, 8, 6, 4 })
        out.PutBcd(TextToInt(serial.substr(pair, 2)));
    out.PutBlank(122);

    // Shift area.
    const std::size_t totals = shifts.size() / kShiftTexts;
    for (std::size_t r = 0; r < totals; ++r) {
        const std::string* item = &shifts[r * kShiftTexts];
        const QDate date = dates.Read(item[2]);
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
        sum += out.PutBcd(static_cast<std::int32_t>(rest));
        out.PutByte(static_cast<std::uint8_t>((sum + 0xAA) & 0xFF));
    }
    out.PutBlank((kShiftRecords - totals) * 11);

    out.PutBlank(32279);
    out.PutByte(0x55);
}

} // namespace kelvor
