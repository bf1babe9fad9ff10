// libFuzzer target: the old fiscal memory reader and the image builder on
// arbitrary bytes of any length, in three locales (see LLVMFuzzerTestOneInput
// for which inputs are read in all three).
//
// Every input must end in one of two ways, the same in every locale:
//   - a 65536-byte image (identical bytes whatever the locale), or
//   - one of the builder's and reader's own messages:
//       "Считанная прошивка имеет несоответствующий формат!"
//       "Invalid argument to date encode" / "Invalid argument to time encode"
//       "'<text>' is not a valid integer value"
// The reader's lists are checked for whole records, and every text that does
// not follow the locale is compared across the locales.
#include "BytesToRecords.h"
#include "FuzzCheck.h"
#include "OldDumpTexts.h"
#include <core/Failure.h>
#include <images/ImageBuilder.h>
#include <images/OldDump.h>

#include <QLocale>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using kelvor::ByteBuffer;
using kelvor::LocaleFormats;

const std::array<LocaleFormats, 3>& Locales()
{
    static const std::array<LocaleFormats, 3> locales { LocaleFormats::For(QLocale("ru_RU")),
        LocaleFormats::For(QLocale("en_US")), LocaleFormats::For(QLocale("de_DE")) };
    return locales;
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool KnownMessage(const std::string& message)
{
    if (message == "Считанная прошивка имеет несоответствующий формат!"
        || message == "Invalid argument to date encode" || message == "Invalid argument to time encode")
        return true;
    return message.size() >= 1 && message[0] == '\'' && EndsWith(message, "' is not a valid integer value");
}

// What ParseDump gave in one locale. The lists keep the marker each reading
// starts with at index 0; they are reused from input to input, so a full-size
// dump does not allocate them afresh every time.
struct Parsed {
    std::optional<std::string> failure;
    bool result = false;
    std::string serial;
    std::vector<std::string> fiscal, shifts;

    std::size_t FiscalTexts() const { return fiscal.size() - 1; }
    std::size_t ShiftTexts() const { return shifts.size() - 1; }
};

void Parse(const ByteBuffer& dump, const LocaleFormats& formats, Parsed& p)
{
    p.failure.reset();
    p.result = false;
    p.serial = "untouched";
    p.fiscal.assign(1, "x");
    p.shifts.assign(1, "y");
    try {
        p.result = kelvor::ParseDump(dump, formats, p.serial, p.fiscal, p.shifts);
    } catch (const kelvor::Failure& f) {
        p.failure = f.Message();
    }
    Require(p.fiscal.front() == "x" && p.shifts.front() == "y", "ParseDump replaced what its lists held");
    if (p.failure || !p.result) {
        // A failed or refused reading leaves the out-parameters as they were.
        Require(p.serial == "untouched" && p.fiscal.size() == 1 && p.shifts.size() == 1,
            "out-parameters changed by a refused reading");
        if (p.failure)
            Require(*p.failure == "Invalid argument to date encode"
                    || *p.failure == "Invalid argument to time encode",
                "unknown reader failure", *p.failure);
        return;
    }
    Require(p.serial.size() == 12, "serial number not 12 characters");
    Require(
        p.FiscalTexts() % kelvor::kFiscalTexts == 0 && p.FiscalTexts() <= 45, "fiscalization list not whole");
    Require(p.ShiftTexts() % kelvor::kShiftTexts == 0 && p.ShiftTexts() <= 15000, "shift list not whole");
}

// The texts of a shift record that do not depend on the locale; the total
// with its separator made a period.
std::string Neutral(std::string total, char point)
{
    for (char& c : total)
        if (c == point)
            c = '.';
    return total;
}

void CompareParsed(const Parsed& a, const Parsed& b, char pointA, char pointB)
{
    Require(a.failure == b.failure && a.result == b.result, "reader outcome depends on the locale");
    if (a.failure || !a.result)
        return;
    Require(a.serial == b.serial, "serial depends on the locale");
    Require(a.fiscal.size() == b.fiscal.size() && a.shifts.size() == b.shifts.size(),
        "list sizes depend on the locale");
    for (std::size_t i = 1; i < a.fiscal.size(); ++i) {
        const std::size_t index = (i - 1) % kelvor::kFiscalTexts;
        if (index != 1 && index != 2) // date and time follow the locale
            Require(a.fiscal[i] == b.fiscal[i], "fiscalization text depends on the locale", a.fiscal[i]);
    }
    for (std::size_t i = 1; i < a.shifts.size(); ++i) {
        const std::size_t index = (i - 1) % kelvor::kShiftTexts;
        if (index == 3)
            Require(
                Neutral(a.shifts[i], pointA) == Neutral(b.shifts[i], pointB), "total differs", a.shifts[i]);
        else if (index != 2)
            Require(a.shifts[i] == b.shifts[i], "shift text depends on the locale", a.shifts[i]);
    }
}

struct Built {
    std::optional<std::string> failure;
    std::vector<std::uint8_t> image;
};

void Build(const ByteBuffer& dump, const LocaleFormats&, Built& b)
{
    b.failure.reset();
    ByteBuffer image;
    try {
        kelvor::ConvertDump(dump, image);
    } catch (const kelvor::Failure& f) {
        b.failure = f.Message();
    }
    b.image = image.Bytes();
}

void CheckImage(const std::vector<std::uint8_t>& image, const Parsed& parsed)
{
    Require(image.size() == kelvor::kImageSize, "image not 65536 bytes", std::to_string(image.size()));
    Require(image[65535] == 0x55, "last byte not 0x55");
    auto blank = [&image](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (image[i] != 0xFF)
                return false;
        return true;
    };
    Require(blank(100, 128) && blank(134, 256) && blank(33256, 65535), "reserved bytes not 0xFF");
    const std::size_t records = parsed.FiscalTexts() / kelvor::kFiscalTexts;
    Require(blank(records * 20, 100), "unused fiscalization slots not empty");
    const std::size_t shifts = parsed.ShiftTexts() / kelvor::kShiftTexts;
    for (std::size_t s = 0; s < shifts; ++s) {
        const std::uint8_t* slot = image.data() + 256 + 11 * s;
        unsigned sum = 170;
        for (int i = 0; i < 10; ++i)
            sum += slot[i];
        Require(slot[10] == static_cast<std::uint8_t>(sum), "shift slot checksum");
    }
    Require(blank(256 + 11 * shifts, 33256), "unused shift slots not empty");
}

// Reading and texts cost most on full-size dumps (3000 shifts). Every input
// is read, converted and checked in one locale, chosen by its size; inputs up
// to kAllLocalesUpTo bytes are also read and converted in the other two and
// compared, the image byte for byte. (The image is built from the decoded
// records, never from the texts, so converting a big dump again in another
// locale would only repeat the same work.)
constexpr std::size_t kAllLocalesUpTo = 4096;

void CheckOne(const ByteBuffer& dump, const LocaleFormats& formats, Parsed& parsed, Built& built)
{
    Parse(dump, formats, parsed);
    Build(dump, formats, built);
    if (built.failure) {
        Require(KnownMessage(*built.failure), "unknown message", *built.failure);
        // A refused or failed reading leaves the image untouched.
        if (parsed.failure) {
            Require(*built.failure == *parsed.failure && built.image.empty(), "reader failure not passed on");
        } else if (!parsed.result) {
            Require(
                *built.failure == "Считанная прошивка имеет несоответствующий формат!" && built.image.empty(),
                "wrong format not reported");
        } else {
            Require(built.image.size() < kelvor::kImageSize, "failure after a whole image");
        }
    } else {
        Require(parsed.result && !parsed.failure, "image built from a refused dump");
        CheckImage(built.image, parsed);
    }
}

void SameConversion(const Built& a, const Built& b)
{
    Require(a.failure == b.failure, "conversion outcome depends on the locale",
        a.failure.value_or("image") + " / " + b.failure.value_or("image"));
    if (!a.failure)
        Require(a.image == b.image, "image depends on the locale");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The dump holds exactly the input: a read past its end is a heap overflow.
    const ByteBuffer dump(std::vector<std::uint8_t>(data, data + size));
    const auto& locales = Locales();
    const std::size_t first = size % locales.size();

    static Parsed parsed, otherParsed;
    static Built built, otherBuilt;
    CheckOne(dump, locales[first], parsed, built);
    const char point = locales[first].decimalPoint.toLatin1();
    for (std::size_t k = 1; k < locales.size(); ++k) {
        const LocaleFormats& other = locales[(first + k) % locales.size()];
        if (size <= kAllLocalesUpTo) {
            CheckOne(dump, other, otherParsed, otherBuilt);
            CompareParsed(parsed, otherParsed, point, other.decimalPoint.toLatin1());
            SameConversion(built, otherBuilt);
        }
    }
    return 0;
}

// Full-size dumps allocate many small texts: a small quarantine and no
// allocation stacks keep AddressSanitizer's bookkeeping from dominating.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=4:malloc_context_size=0";
}
