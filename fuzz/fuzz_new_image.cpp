// libFuzzer target: the reader of the new layout, and the viewer's rows built
// from it, on arbitrary bytes of any length.
//
// Every input must end in one of two ways:
//   - refused with the reader's own message ("Это не образ фискальной памяти
//     нового формата: ...!"), exactly when the bytes break one of its rules, or
//   - read: whole records from used slots only, in slot order, each number's
//     half-bytes its bytes' and its value there exactly when they are digits,
//     the viewer's rows one per record with the old view's headings.
#include "FuzzCheck.h"
#include <images/InfoRows.h>
#include <images/NewImage.h>
#include <images/NewImageLayout.h>

#include <QLocale>

#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace N = kelvor::new_image;

bool Blank(const std::uint8_t* at, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (at[i] != 0xFF)
            return false;
    return true;
}

bool DayAndMonth(const std::uint8_t* slot)
{
    const int day = kelvor::PackedByteValue(slot[0]);
    const int month = kelvor::PackedByteValue(slot[1]);
    return day >= 1 && day <= 31 && month >= 1 && month <= 12;
}

// The rules of the layout, written out plainly.
bool Acceptable(const std::uint8_t* data, std::size_t size)
{
    if (size != N::kSize || data[N::kEndMarkOffset] != N::kEndMark)
        return false;
    if (!Blank(data + 100, 28) || !Blank(data + 134, 122))
        return false;
    for (std::size_t s = 0; s < N::kFiscalSlots; ++s) {
        const std::uint8_t* slot = data + 20 * s;
        if (!Blank(slot, 20) && !DayAndMonth(slot))
            return false;
    }
    for (std::size_t s = 0; s < N::kShiftSlots; ++s) {
        const std::uint8_t* slot = data + 256 + 11 * s;
        if (!Blank(slot, 11) && !DayAndMonth(slot))
            return false;
    }
    return true;
}

void CheckNumber(const kelvor::PackedNumber& n, const std::uint8_t* at, std::size_t count)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string digits;
    bool decimal = true;
    for (std::size_t i = count; i-- > 0;) {
        digits += hex[at[i] >> 4];
        digits += hex[at[i] & 0x0F];
        decimal = decimal && (at[i] >> 4) <= 9 && (at[i] & 0x0F) <= 9;
    }
    Require(n.digits == digits, "half-bytes", n.digits + " / " + digits);
    Require(n.value.has_value() == decimal, "value present exactly for decimal digits", digits);
    if (decimal)
        Require(
            std::to_string(*n.value) == std::to_string(std::stoll(digits)), "value of the digits", digits);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kelvor::ByteBuffer buffer(std::vector<std::uint8_t>(data, data + size));
    const bool acceptable = Acceptable(data, size);
    const kelvor::ReadResult<kelvor::NewImage> read = kelvor::ReadNewImage(buffer);
    if (!read) {
        const std::string message = kelvor::RefusalMessage(read.Refused());
        const std::string prefix = "Это не образ фискальной памяти нового формата: ";
        Require(
            read.Refused().fault == kelvor::ReadFault::NotNewImage, "refused for no image's reason", message);
        Require(message.rfind(prefix, 0) == 0 && message.back() == '!', "unknown message", message);
        Require(!acceptable, "an image by the rules refused", message);
        return 0;
    }
    const kelvor::NewImage& image = *read;
    Require(acceptable, "bytes against the rules read as an image");

    Require(image.factoryNumber.size() == 12, "factory number not 12 characters");
    int last = 0;
    for (const auto& r : image.fiscalizations) {
        Require(r.slot > last && r.slot <= 5, "fiscalization slots out of order");
        last = r.slot;
        const std::uint8_t* slot = data + 20 * static_cast<std::size_t>(r.slot - 1);
        Require(!Blank(slot, 20), "an empty slot read");
        CheckNumber(r.registration, slot + 3, 5);
        CheckNumber(r.taxpayer, slot + 8, 6);
        CheckNumber(r.shift, slot + 14, 2);
        CheckNumber(r.password, slot + 16, 4);
    }
    std::size_t used = 0;
    for (std::size_t s = 0; s < 5; ++s)
        used += Blank(data + 20 * s, 20) ? 0 : 1;
    Require(used == image.fiscalizations.size(), "used fiscalization slots skipped");
    last = 0;
    for (const auto& r : image.shifts) {
        Require(r.slot > last && r.slot <= 3000, "shift slots out of order");
        last = r.slot;
        const std::uint8_t* slot = data + 256 + 11 * static_cast<std::size_t>(r.slot - 1);
        CheckNumber(r.total, slot + 3, 7);
        unsigned sum = 0xAA;
        for (int i = 0; i < 10; ++i)
            sum += slot[i];
        Require(r.checksumGood == (static_cast<std::uint8_t>(sum) == slot[10]), "checksum verdict");
    }

    static const kelvor::LocaleFormats formats = kelvor::LocaleFormats::For(QLocale("ru_RU"));
    const kelvor::InfoView view = kelvor::NewImageInfo(image, formats);
    Require(view.fiscalization.rows.size() == static_cast<qsizetype>(image.fiscalizations.size())
            && view.shifts.rows.size() == static_cast<qsizetype>(image.shifts.size()),
        "viewer rows not one per record");
    for (const auto& row : view.fiscalization.rows)
        Require(row.size() == view.fiscalization.headers.size(), "fiscalization row width");
    for (const auto& row : view.shifts.rows)
        Require(row.size() == view.shifts.headers.size(), "shift row width");
    return 0;
}
