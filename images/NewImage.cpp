#include "images/NewImage.h"

#include <core/RussianWords.h>

#include <optional>
#include <string>

namespace kelvor {

namespace {

    namespace N = new_image;

    const char kHex[] = "0123456789ABCDEF";

    std::string HexByte(std::uint8_t b)
    {
        return std::string("0x") + kHex[b >> 4] + kHex[b & 0x0F];
    }

    // count bytes from at, lowest pair first.
    PackedNumber Packed(const std::uint8_t* at, std::size_t count)
    {
        PackedNumber n;
        n.digits.reserve(2 * count);
        bool decimal = true;
        std::int64_t value = 0;
        for (std::size_t i = count; i-- > 0;) {
            for (const int half : { at[i] >> 4, at[i] & 0x0F }) {
                n.digits.push_back(kHex[half]);
                decimal = decimal && half <= 9;
                value = value * 10 + half;
            }
        }
        if (decimal)
            n.value = value;
        return n;
    }

    PackedNumber Year(std::uint8_t b)
    {
        PackedNumber year = Packed(&b, 1);
        year.digits.insert(0, "20");
        if (year.value)
            *year.value += 2000;
        return year;
    }

    bool Blank(const std::uint8_t* at, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            if (at[i] != N::kBlank)
                return false;
        return true;
    }

    Refusal NotAnImage(std::string why)
    {
        return Refusal { ReadFault::NotNewImage, std::move(why) };
    }

    // A packed decimal byte of a used slot from lowest to highest, or -1.
    int PackedField(std::uint8_t b, int lowest, int highest)
    {
        const int value = PackedByteValue(b);
        return value < lowest || value > highest ? -1 : value;
    }

    // The checked day (1 to 31) and month (1 to 12) of a used slot: the
    // first two bytes of either kind of slot. Any other byte refuses the
    // image, naming the record and the field.
    std::optional<Refusal> DayAndMonth(
        const std::uint8_t* slot, const std::string& record, int& day, int& month)
    {
        static_assert(N::fiscal::kDay == N::shift::kDay && N::fiscal::kMonth == N::shift::kMonth);
        day = PackedField(slot[N::fiscal::kDay], 1, 31);
        if (day < 0)
            return NotAnImage(record + ", день " + HexByte(slot[N::fiscal::kDay]));
        month = PackedField(slot[N::fiscal::kMonth], 1, 12);
        if (month < 0)
            return NotAnImage(record + ", месяц " + HexByte(slot[N::fiscal::kMonth]));
        return std::nullopt;
    }

} // namespace

std::string PackedNumber::Text() const
{
    return value ? std::to_string(*value) : digits;
}

std::string PackedNumber::Pairs() const
{
    std::string pairs;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        pairs += (i ? " " : "") + digits.substr(i, 2);
    return pairs;
}

int PackedByteValue(std::uint8_t b)
{
    const int high = b >> 4;
    const int low = b & 0x0F;
    return high <= 9 && low <= 9 ? high * 10 + low : -1;
}

std::string NewFactoryNumber(const std::uint8_t* serial)
{
    const std::uint8_t hex = serial[N::serial::kPair12Hex];
    std::string number = { kHex[hex >> 4], kHex[hex & 0x0F] };
    for (const std::size_t pair : { N::serial::kPair34, N::serial::kPair56, N::serial::kPair78,
             N::serial::kPair910, N::serial::kPair1112 })
        number += Packed(serial + pair, 1).digits;
    return number;
}

ReadResult<NewImage> ReadNewImage(const std::uint8_t* data, std::size_t size)
{
    if (size != N::kSize)
        return NotAnImage("в нём " + BytesText(size) + " вместо 65536");
    if (data[N::kEndMarkOffset] != N::kEndMark)
        return NotAnImage("в его последнем байте нет 55h");
    if (!Blank(data + N::kFiscalAreaEnd, N::kSerialOffset - N::kFiscalAreaEnd)
        || !Blank(data + N::kSerialEnd, N::kShiftAreaOffset - N::kSerialEnd))
        return NotAnImage("его резервные байты перед итогами смен заняты");

    NewImage image;
    image.factoryNumber = NewFactoryNumber(data + N::kSerialOffset);

    for (std::size_t slot = 1; slot <= N::kFiscalSlots; ++slot) {
        const std::uint8_t* s = data + N::kFiscalAreaOffset + (slot - 1) * N::kFiscalSlotSize;
        if (Blank(s, N::kFiscalSlotSize))
            continue;
        using namespace N::fiscal;
        NewFiscalization r;
        r.slot = static_cast<int>(slot);
        if (auto refused = DayAndMonth(s, "фискализация " + std::to_string(slot), r.day, r.month))
            return std::move(*refused);
        r.year = Year(s[kYear]);
        r.registration = Packed(s + kRegistration, kRegistrationSize);
        r.taxpayer = Packed(s + kTaxpayer, kTaxpayerSize);
        r.shift = Packed(s + kShift, kShiftSize);
        r.password = Packed(s + kPassword, kPasswordSize);
        image.fiscalizations.push_back(std::move(r));
    }

    for (std::size_t slot = 1; slot <= N::kShiftSlots; ++slot) {
        const std::uint8_t* s = data + N::kShiftAreaOffset + (slot - 1) * N::kShiftSlotSize;
        if (Blank(s, N::kShiftSlotSize))
            continue;
        using namespace N::shift;
        NewShiftTotal r;
        r.slot = static_cast<int>(slot);
        if (auto refused = DayAndMonth(s, "смена " + std::to_string(slot), r.day, r.month))
            return std::move(*refused);
        r.year = Year(s[kYear]);
        r.total = Packed(s + kTotal, kTotalSize);
        unsigned sum = kChecksumBias;
        for (std::size_t i = 0; i < kChecksum; ++i)
            sum += s[i];
        r.checksumGood = static_cast<std::uint8_t>(sum) == s[kChecksum];
        image.shifts.push_back(std::move(r));
    }
    return image;
}

ReadResult<NewImage> ReadNewImage(const ByteBuffer& image)
{
    return ReadNewImage(image.Data(), image.Size());
}

} // namespace kelvor
