#include "ImageBuilder.h"

#include "Cp1251.h"
#include "DecimalText.h"
#include "OldDump.h"

#include "NewImageLayout.h"

#include <Failure.h>

#include <algorithm>
#include <array>
#include <optional>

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

    // Builds the image in memory at named offsets; a conversion error hands
    // over the bytes written up to that point, in layout order, as the
    // byte-by-byte writer always left them.
    class ImageWriter {
    public:
        explicit ImageWriter(ByteBuffer& image)
            : image_(image)
        {
            bytes_.fill(new_image::kBlank);
        }

        // Writes the packed decimal byte of v at the position and answers it.
        std::uint8_t PutBcd(std::int32_t v) { return PutByte(BcdByte(v)); }
        std::uint8_t PutByte(std::uint8_t b)
        {
            bytes_[at_++] = b;
            return b;
        }
        void MoveTo(std::size_t offset) { at_ = offset; } // forward only: what lies between stays 0xFF

        // A pair of characters read as a decimal whole number, as its packed
        // decimal byte; the conversion error leaves the bytes written so far.
        std::uint8_t PutPair(const std::string& text, std::size_t from)
        {
            const std::size_t length = from < text.size() ? std::min<std::size_t>(2, text.size() - from) : 0;
            const char* c = text.data() + std::min(from, text.size());
            if (length == 2 && IsDigit(c[0]) && IsDigit(c[1]))
                return PutBcd((c[0] - '0') * 10 + (c[1] - '0'));
            return PutBcd(Checked([&] { return TextToInt(std::string(c, length)); }));
        }

        template <class F> auto Checked(F f) -> decltype(f())
        {
            try {
                return f();
            } catch (const Failure&) {
                image_.Write(bytes_.data(), at_);
                throw;
            }
        }
        [[noreturn]] void Fail(const std::string& text)
        {
            image_.Write(bytes_.data(), at_);
            NotAnInteger(text);
        }

        void Finish()
        {
            bytes_[new_image::kEndMarkOffset] = new_image::kEndMark;
            image_.Write(bytes_.data(), bytes_.size());
        }

    private:
        static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

        ByteBuffer& image_;
        std::array<std::uint8_t, new_image::kSize> bytes_;
        std::size_t at_ = 0;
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

void EncodeImage(const OldMemory& memory, ByteBuffer& image)
{
    namespace N = new_image;
    ImageWriter out(image);

    // Fiscalization area: filled slots first, then empty ones.
    for (std::size_t r = 0; r < memory.fiscalizations.size() && r < N::kFiscalSlots; ++r) {
        const OldFiscalization& f = memory.fiscalizations[r];
        out.MoveTo(N::kFiscalAreaOffset + r * N::kFiscalSlotSize);
        out.PutBcd(f.day);
        out.PutBcd(f.month);
        out.PutBcd(f.year - 2000);
        const std::int32_t registration = f.registration;
        out.PutBcd(registration % 100);
        out.PutBcd(registration / 100 % 100);
        out.PutBcd(registration / 10000 % 100);
        out.PutBcd(registration / 1000000 % 100);
        out.PutBcd(registration / 100000000);
        for (const std::size_t pair : { 10, 8, 6, 4, 2, 0 })
            out.PutPair(f.taxpayer, pair);
        out.PutBcd(f.shift % 100);
        out.PutBcd(f.shift / 100);
        const std::int32_t password = f.password;
        out.PutBcd(password % 100);
        out.PutBcd(password / 100 % 100);
        out.PutBcd(password / 10000 % 100);
        out.PutBcd(password / 1000000);
    }

    // Serial number field: c3c4, c1c2 (hexadecimal), c11c12, c9c10, c7c8, c5c6.
    const std::string& serial = memory.serialNumber;
    out.MoveTo(N::kSerialOffset);
    out.PutPair(serial, 2);
    const int high = serial.size() >= 2 ? HexDigit(serial[0]) : -1;
    const int low = serial.size() >= 2 ? HexDigit(serial[1]) : -1;
    if (high < 0 || low < 0)
        out.Fail("$" + serial.substr(0, 2));
    out.PutByte(static_cast<std::uint8_t>(high * 16 + low));
    for (const std::size_t pair : { 10, 8, 6, 4 })
        out.PutPair(serial, pair);

    // Shift area: the total in hundredths, digits below them dropped.
    static constexpr std::int64_t kPower10[] = { 1, 10, 100, 1000, 10000, 100000, 1000000, 10000000,
        100000000, 1000000000, 10000000000, 100000000000, 1000000000000, 10000000000000 };
    for (std::size_t r = 0; r < memory.shifts.size() && r < N::kShiftSlots; ++r) {
        const OldShiftTotal& s = memory.shifts[r];
        out.MoveTo(N::kShiftAreaOffset + r * N::kShiftSlotSize);
        const auto total = static_cast<std::int64_t>(s.total);
        const std::int64_t t
            = s.places <= 2 ? total * kPower10[2 - s.places] : total / kPower10[s.places - 2];
        unsigned sum = 0;
        sum += out.PutBcd(s.day);
        sum += out.PutBcd(s.month);
        sum += out.PutBcd(s.year - 2000);
        std::int64_t rest = t;
        for (int i = 0; i < 6; ++i) {
            sum += out.PutBcd(static_cast<std::int32_t>(rest % 100));
            rest /= 100;
        }
        sum += out.PutBcd(static_cast<std::int32_t>(rest));
        out.PutByte(static_cast<std::uint8_t>((sum + N::shift::kChecksumBias) & 0xFF));
    }
    out.Finish();
}

void ConvertDump(const ByteBuffer& dump, ByteBuffer& image)
{
    const std::optional<OldMemory> memory = ReadOldDump(dump);
    if (!memory)
        throw Failure("Считанная прошивка имеет несоответствующий формат!");
    EncodeImage(*memory, image);
}

void ConvertDump(const ByteBuffer& dump, ByteBuffer& image, const LocaleFormats&)
{
    ConvertDump(dump, image);
}

} // namespace kelvor
