// The record-based reader and converter against the text-based ones they
// replaced (the reference oracle): the same texts, the same 65536 bytes and
// the same failures with the same bytes left in the image, over many random
// dumps, friendly and hostile, in several locales.
#include "BytesToRecords.h"
#include "OldDumpTexts.h"
#include "RandomDump.h"
#include "ReferenceConverter.h"

#include <core/Failure.h>
#include <images/ImageBuilder.h>
#include <images/OldDump.h>

#include <gtest/gtest.h>

#include <map>

using namespace kelvor;
using namespace kelvor::test;

namespace {

// Holds what a caller can observe from one run, so two implementations are compared with a single
// ==. A run through Read leaves image empty and one through Build leaves the texts empty, so the
// unused fields compare equal.
struct Outcome {
    std::string failure; // empty: none
    bool result = false;
    std::string serial;
    std::vector<std::string> fiscal, shifts;
    std::vector<std::uint8_t> image;

    bool operator==(const Outcome&) const = default;
};

// The output arguments start with recognisable values. If a parse returns false or throws, the
// comparison then also shows whether both readers left those outputs alone or changed them in the
// same way. Exceptions other than Failure pass through and fail the test.
template <class Parse> Outcome Read(Parse parse, const ByteBuffer& dump, const LocaleFormats& formats)
{
    Outcome o;
    o.serial = "before";
    o.fiscal = { "kept" };
    try {
        o.result = parse(dump, formats, o.serial, o.fiscal, o.shifts);
    } catch (const Failure& f) {
        o.failure = f.Message();
    }
    return o;
}

template <class Convert> Outcome Build(Convert convert, const ByteBuffer& dump, const LocaleFormats& formats)
{
    Outcome o;
    ByteBuffer image;
    image.WriteByte(0xA5); // the image is written at its position, after what it holds
    try {
        convert(dump, image, formats);
    } catch (const Failure& f) {
        o.failure = f.Message();
    }
    // Copied after the catch, so a conversion that throws still gives the bytes it wrote before
    // the failure, with the leading 0xA5 in front.
    o.image = image.Bytes();
    return o;
}

// The order matters to the test: the first locale, ru_RU, supplies the image the others are held
// to and the one counted by kind. System() makes the last entry depend on the machine.
std::vector<LocaleFormats> Locales()
{
    std::vector<LocaleFormats> all;
    for (const char* name : { "ru_RU", "en_US", "de_DE", "ar_EG", "my_MM" })
        all.push_back(LocaleFormats::For(QLocale(QString::fromLatin1(name))));
    all.push_back(LocaleFormats::For(QLocale::c()));
    all.push_back(LocaleFormats::System());
    return all;
}

// Which kind of ending a conversion had, to show the dumps reach every one.
std::string Kind(const std::string& failure, std::size_t written)
{
    if (failure.empty())
        return "image";
    // Tested before the integer message, so a quoted text that starts with $ counts as hexadecimal
    // whatever the rest of the message says.
    if (failure.rfind("'$", 0) == 0)
        return "hex serial pair";
    // The size includes the 0xA5 that Build puts first, hence the minus one. A size of 100 means
    // 99 converted bytes and gives the taxpayer pair; 101 means 100 and gives the serial.
    if (failure.find("is not a valid integer value") != std::string::npos)
        return written - 1 < 100 ? "taxpayer pair" : "decimal serial pair";
    return failure;
}

} // namespace

TEST(Records, TextsBytesAndFailuresAreThoseOfTheTextBasedConverter)
{
    const std::vector<LocaleFormats> locales = Locales();
    RandomDumps dumps(20261216);
    std::map<std::string, int> kinds;
    const auto reference = [](auto&&... a) { return reference::ReferenceParseDump(a...); };
    const auto parse = [](auto&&... a) { return ParseDump(a...); };
    const auto referenceConvert = [](auto&&... a) { reference::ReferenceConvertDump(a...); };
    // ConvertDump takes no locale; the third parameter is there so that Build can call both
    // converters alike.
    const auto convert
        = [](const ByteBuffer& d, ByteBuffer& image, const LocaleFormats&) { ConvertDump(d, image); };
    for (int n = 0; n < 600; ++n) {
        // Drawn once per round, outside the locale loop, so every locale sees the same bytes.
        const ByteBuffer dump(dumps.Bytes());
        std::vector<std::uint8_t> firstImage;
        for (std::size_t l = 0; l < locales.size(); ++l) {
            const LocaleFormats& formats = locales[l];
            const std::string where
                = "dump " + std::to_string(n) + " in " + formats.locale.name().toStdString();
            const Outcome expectedTexts = Read(reference, dump, formats);
            ASSERT_EQ(Read(parse, dump, formats), expectedTexts) << where;
            const Outcome expected = Build(referenceConvert, dump, formats);
            const Outcome built = Build(convert, dump, formats);
            ASSERT_EQ(built.failure, expected.failure) << where;
            ASSERT_EQ(built.image, expected.image) << where << ": " << built.failure;
            // Counting in one locale makes each dump count once, not once per locale.
            if (l == 0) {
                firstImage = built.image;
                ++kinds[Kind(built.failure, built.image.size())];
            }
            // As the image already equals the reference's, this also holds the reference to one
            // image in all the locales.
            ASSERT_EQ(built.image, firstImage) << "the image depends on the locale: " << where;
        }
    }
    // A kind that never occurred is created by the map with a count of 0 and so fails here.
    for (const char* kind :
        { "image", "Считанная прошивка имеет несоответствующий формат!", "Invalid argument to date encode",
            "Invalid argument to time encode", "taxpayer pair", "hex serial pair", "decimal serial pair" })
        EXPECT_GT(kinds[kind], 0) << "no dump ended with: " << kind;
}
