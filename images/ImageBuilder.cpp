#include "images/ImageBuilder.h"

#include "images/Cp1251.h"
#include "images/OldDump.h"

#include "images/NewImageLayout.h"

#include <core/Failure.h>

#include <algorithm>
#include <array>

namespace kelvor {

namespace {

    std::string NotAnIntegerMessage(const std::string& text)
    {
        return "'" + Cp1251ToUtf8(text) + "' is not a valid integer value";
    }

    [[noreturn]] void NotAnInteger(const std::string& text)
    {
        throw Failure(NotAnIntegerMessage(text));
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

    // Builds the image in memory, every field at its offset in
    // NewImageLayout.h. A conversion error hands over the bytes before the
    // field that failed: the fields are filled in layout order, so these are
    // the bytes the byte-by-byte writer left.
    class ImageWriter {
    public:
        explicit ImageWriter(ByteBuffer& image)
            : image_(image)
        {
            bytes_.fill(new_image::kBlank);
        }

        // The packed decimal byte of v at the offset; answers it.
        std::uint8_t PutBcd(std::size_t offset, std::int32_t v) { return PutByte(offset, BcdByte(v)); }
        std::uint8_t PutByte(std::size_t offset, std::uint8_t b)
        {
            bytes_.at(offset) = b;
            return b;
        }
        // v in count packed decimal bytes from the offset, lowest pair first,
        // the last byte taking what is left; answers the sum of the bytes.
        template <class T> unsigned PutNumber(std::size_t offset, std::size_t count, T v)
        {
            unsigned sum = 0;
            for (std::size_t i = 0; i + 1 < count; ++i) {
                sum += PutBcd(offset + i, static_cast<std::int32_t>(v % 100));
                v /= 100;
            }
            return sum + PutBcd(offset + count - 1, static_cast<std::int32_t>(v));
        }

        // Characters from..from+1 of text read as a decimal whole number, as
        // its packed decimal byte at the offset. Anything else stops the
        // conversion, naming where.
        void PutPair(std::size_t offset, const std::string& text, std::size_t from, const std::string& where)
        {
            const std::size_t length = from < text.size() ? std::min<std::size_t>(2, text.size() - from) : 0;
            const char* c = text.data() + std::min(from, text.size());
            if (length == 2 && IsDigit(c[0]) && IsDigit(c[1])) {
                PutBcd(offset, (c[0] - '0') * 10 + (c[1] - '0'));
                return;
            }
            try {
                PutBcd(offset, TextToInt(std::string(c, length)));
            } catch (const Failure& failure) {
                Stop(offset, failure.Message(), PairPlace(where, from));
            }
        }

        [[noreturn]] void Stop(std::size_t offset, const std::string& message, const std::string& where)
        {
            image_.Write(bytes_.data(), offset);
            throw ConversionStopped(message, where);
        }

        void Finish()
        {
            bytes_[new_image::kEndMarkOffset] = new_image::kEndMark;
            image_.Write(bytes_.data(), bytes_.size());
        }

    private:
        static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
        static std::string PairPlace(const std::string& where, std::size_t from)
        {
            return where + ", знаки " + std::to_string(from + 1) + "-" + std::to_string(from + 2);
        }

        ByteBuffer& image_;
        std::array<std::uint8_t, new_image::kSize> bytes_;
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

void ConvertDump(const OldMemory& memory, ByteBuffer& image)
{
    namespace N = new_image;
    ImageWriter out(image);

    // Fiscalization area: filled slots first, then empty ones.
    for (std::size_t r = 0; r < memory.fiscalizations.size() && r < N::kFiscalSlots; ++r) {
        using namespace N::fiscal;
        const OldFiscalization& f = memory.fiscalizations[r];
        const std::size_t slot = N::kFiscalAreaOffset + r * N::kFiscalSlotSize;
        out.PutBcd(slot + kDay, f.day);
        out.PutBcd(slot + kMonth, f.month);
        out.PutBcd(slot + kYear, f.year - 2000);
        out.PutNumber(slot + kRegistration, kRegistrationSize, f.registration);
        // Character pairs 11-12, 9-10 ... 1-2 of the taxpayer number.
        const std::string where = "Фискализация №" + std::to_string(f.slot) + ", ИНН";
        for (std::size_t i = 0; i < kTaxpayerSize; ++i)
            out.PutPair(slot + kTaxpayer + i, f.taxpayer, 2 * (kTaxpayerSize - 1 - i), where);
        out.PutNumber(slot + kShift, kShiftSize, static_cast<std::int32_t>(f.shift));
        out.PutNumber(slot + kPassword, kPasswordSize, f.password);
    }

    // Serial number field: c3c4, c1c2 (hexadecimal), c11c12, c9c10, c7c8, c5c6.
    {
        using namespace N::serial;
        const std::string& serial = memory.serialNumber;
        const std::string where = "Заводской номер";
        const std::size_t field = N::kSerialOffset;
        out.PutPair(field + kPair34, serial, 2, where);
        const int high = serial.size() >= 2 ? HexDigit(serial[0]) : -1;
        const int low = serial.size() >= 2 ? HexDigit(serial[1]) : -1;
        if (high < 0 || low < 0)
            out.Stop(
                field + kPair12Hex, NotAnIntegerMessage("$" + serial.substr(0, 2)), where + ", знаки 1-2");
        out.PutByte(field + kPair12Hex, static_cast<std::uint8_t>(high * 16 + low));
        out.PutPair(field + kPair1112, serial, 10, where);
        out.PutPair(field + kPair910, serial, 8, where);
        out.PutPair(field + kPair78, serial, 6, where);
        out.PutPair(field + kPair56, serial, 4, where);
    }

    // Shift area: the total in hundredths, digits below them dropped.
    static constexpr std::int64_t kPower10[] = { 1, 10, 100, 1000, 10000, 100000, 1000000, 10000000,
        100000000, 1000000000, 10000000000, 100000000000, 1000000000000, 10000000000000 };
    for (std::size_t r = 0; r < memory.shifts.size() && r < N::kShiftSlots; ++r) {
        using namespace N::shift;
        const OldShiftTotal& s = memory.shifts[r];
        const std::size_t slot = N::kShiftAreaOffset + r * N::kShiftSlotSize;
        const auto total = static_cast<std::int64_t>(s.total);
        const std::int64_t t
            = s.places <= 2 ? total * kPower10[2 - s.places] : total / kPower10[s.places - 2];
        unsigned sum = 0;
        sum += out.PutBcd(slot + kDay, s.day);
        sum += out.PutBcd(slot + kMonth, s.month);
        sum += out.PutBcd(slot + kYear, s.year - 2000);
        sum += out.PutNumber(slot + kTotal, kTotalSize, t);
        out.PutByte(slot + kChecksum, static_cast<std::uint8_t>((sum + kChecksumBias) & 0xFF));
    }
    out.Finish();
}

} // namespace kelvor
