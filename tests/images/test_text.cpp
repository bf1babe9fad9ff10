// Code page, locale formats and the exact number texts.
#include "BytesToRecords.h"
#include "OldDumpTexts.h"
#include "images/Cp1251.h"
#include "images/DecimalText.h"
#include "images/ImageBuilder.h"
#include "images/LocaleFormats.h"
#include "images/OldDump.h"

#include <core/Failure.h>

#include <QDate>

#include <gtest/gtest.h>

using namespace kelvor;

TEST(Cp1251, EveryByteSurvivesTheWayThroughQString)
{
    std::string all;
    // The counter is an int because an 8-bit one would wrap before reaching 256 and the loop would
    // not end.
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const QString text = FromCp1251(all);
    // One UTF-16 unit per byte, so the index in the text is the byte value in the checks below.
    // The round trip includes 0x98, which the code page leaves unassigned.
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(ToCp1251(text), all);
    EXPECT_EQ(text.at(0xB9), QChar(0x2116)); // №
    EXPECT_EQ(text.at(0xC0), QChar(0x0410)); // А
    EXPECT_EQ(text.at(0xFF), QChar(0x044F)); // я
    EXPECT_EQ(text.at(0xA8), QChar(0x0401)); // Ё
    // A character the code page lacks becomes a question mark, while Ж before it keeps its byte
    // 0xC6.
    EXPECT_EQ(ToCp1251(QStringLiteral("Ж\u4E00")), std::string("\xC6?"));
}

TEST(LocaleFormats, YearFieldsAreWidenedOutsideQuotes)
{
    // A run of one or two y becomes four, and four stay four. Quoted text is left as it is, and
    // the doubled quote, a literal apostrophe, must not make the yy after it count as quoted.
    const std::pair<QString, QString> cases[] = {
        { "M/d/yy", "M/d/yyyy" },
        { "dd.MM.yy", "dd.MM.yyyy" },
        { "dd.MM.yyyy", "dd.MM.yyyy" },
        { "y-M-d", "yyyy-M-d" },
        { "d 'yy' yy", "d 'yy' yyyy" },
        { "d '' yy", "d '' yyyy" },
    };
    for (const auto& [format, expected] : cases)
        EXPECT_EQ(WidenYearFields(format), expected) << format.toStdString();
}

TEST(LocaleFormats, TimeZoneFieldIsDropped)
{
    // The blank next to the field goes with it, whether the field is first or last. The t inside
    // quotes is text and stays.
    const std::pair<QString, QString> cases[] = {
        { "HH:mm:ss t", "HH:mm:ss" },
        { "h:mm:ss AP t", "h:mm:ss AP" },
        { "t HH:mm:ss", "HH:mm:ss" },
        { "HH:mm:ss", "HH:mm:ss" },
        { "HH 'at' mm", "HH 'at' mm" },
    };
    for (const auto& [format, expected] : cases)
        EXPECT_EQ(DropTimeZoneField(format), expected) << format.toStdString();
}

// Every date the old memory can hold comes back from its text unchanged.
TEST(LocaleFormats, EveryDateFrom2000To2255SurvivesItsText)
{
    for (const char* name : { "ru_RU", "en_US", "de_DE" }) {
        const LocaleFormats formats = LocaleFormats::For(QLocale(QString::fromLatin1(name)));
        EXPECT_FALSE(formats.longTime.contains(u't')) << name;
        int failures = 0;
        // With two year digits 2004 and 2104 would have the same text, so this range needs the
        // widened format. The loop gives up after five failures, since a broken format could
        // otherwise report some 93,500 days.
        for (QDate d(2000, 1, 1); d <= QDate(2255, 12, 31) && failures < 5; d = d.addDays(1)) {
            const QString text = formats.locale.toString(d, formats.shortDate);
            if (formats.locale.toDate(text, formats.shortDate) != d) {
                ADD_FAILURE() << name << " " << text.toStdString();
                ++failures;
            }
        }
        // A time after noon, so a 12-hour format must keep its AM/PM mark to bring back 23 and not
        // 11.
        const QTime time(23, 59, 0);
        EXPECT_EQ(
            formats.locale.toTime(formats.locale.toString(time, formats.longTime), formats.longTime), time)
            << name;
    }
}

TEST(TotalText, IsBuiltFromTheIntegerDigits)
{
    struct Case {
        std::uint64_t total;
        int places;
        char point;
        const char* text;
    };
    // Trailing zeros of the fraction are dropped: 1200 with 2 places is 12. Values from 0.0001 up
    // are written plainly and smaller ones with an exponent: 10 with 5 places gives 0.0001, but 9
    // with 5 gives 9E-5. The 48-bit maximum must keep all 15 digits.
    const Case cases[] = {
        { 123456, 2, '.', "1234.56" },
        { 123456, 2, ',', "1234,56" },
        { 123456, 0, '.', "123456" },
        { 0xFFFFFFFFFFFFull, 0, '.', "281474976710655" },
        { 0xFFFFFFFFFFFFull, 15, ',', "0,281474976710655" },
        { 0, 7, '.', "0" },
        { 1200, 2, '.', "12" },
        { 5, 3, '.', "0.005" },
        { 1, 4, '.', "0.0001" },
        { 10, 5, '.', "0.0001" },
        { 1, 6, '.', "1E-6" },
        { 15, 6, ',', "1,5E-5" },
        { 9, 5, '.', "9E-5" },
        { 123, 15, '.', "1.23E-13" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TotalText(c.total, c.places, c.point), c.text) << c.total << " / 10^" << c.places;
}

TEST(TotalText, ReadsBackIntoHundredthsExactly)
{
    struct Case {
        const char* text;
        char point;
        std::int64_t hundredths;
    };
    // Digits beyond the hundredths are cut, not rounded: 1.239 gives 123. Missing ones are filled:
    // 2.1 gives 210. An exponent is applied first, so 1.5E3 is 1500 and gives 150000, while 1,5E-5
    // falls to 0.
    const Case cases[] = {
        { "1234.56", '.', 123456 },
        { "1234,56", ',', 123456 },
        { "0.53", '.', 53 },
        { "2.1", '.', 210 },
        { "1.239", '.', 123 },
        { "12345", '.', 1234500 },
        { "0", ',', 0 },
        { "1,5E-5", ',', 0 },
        { "1.5E3", '.', 150000 },
        { "281474976710655", '.', 28147497671065500 },
        { "0,281474976710655", ',', 28 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TotalHundredths(c.text, c.point), c.hundredths) << c.text;
    // A comma is refused when the point is a dot, and an exponent needs digits on both sides of
    // the E. The message must quote the text unchanged, even when it is empty.
    for (const char* bad : { "", "abc", "1.2.3", "1,5", "1E", "E5", "12 34" }) {
        try {
            TotalHundredths(bad, '.');
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const Failure& f) {
            EXPECT_EQ(f.Message(), std::string("'") + bad + "' is not a valid floating point value");
        }
    }
}

TEST(TwoDecimals, RoundsHalfUpOnTheDigits)
{
    // Rounding looks at the third decimal digit: 1.005 goes up although the nearest double lies
    // below it, and 1.004999 stays at 1.00 because the nines are not rounded first. A carry may
    // run through the whole number, as in 99.999.
    const std::pair<const char*, const char*> cases[] = {
        { "0.125", "0.13" },
        { "1.005", "1.01" },
        { "1.004999", "1.00" },
        { "0.995", "1.00" },
        { "99.999", "100.00" },
        { "1234.5", "1234.50" },
        { "0", "0.00" },
        { "281474976710655", "281474976710655.00" },
        { "1.5E-5", "0.00" },
        { "5E-3", "0.01" },
    };
    for (const auto& [text, shown] : cases) {
        DecimalNumber number;
        // Fatal, because the number is meaningful for the next line only after a successful parse.
        ASSERT_TRUE(ParseDecimalText(text, '.', number)) << text;
        EXPECT_EQ(TwoDecimals(number), shown) << text;
    }
}

TEST(Bcd, FollowsTheTruncatingArithmetic)
{
    // The result is the low byte of v / 10 * 16 + v % 10, with no range check. For 123 that is 12
    // * 16 + 3 = 195 = 0xC3; for 255 it is 405, less 256 = 149 = 0x95.
    const std::pair<std::int32_t, std::uint8_t> cases[] = {
        { 0, 0x00 }, { 45, 0x45 }, { 99, 0x99 }, { 100, 0xA0 }, { 123, 0xC3 }, { 255, 0x95 }, { -1, 0xFF },
        { -12, 0xEE }, // (-1) * 16 + (-2) = -18
    };
    for (const auto& [v, b] : cases)
        EXPECT_EQ(BcdByte(v), b) << v;
}

TEST(TextToInt, AcceptsBlanksSignAndDigitsOnly)
{
    // Blanks may come before the sign but not after the digits, and leading zeros do not make the
    // number octal. Both ends of the 32-bit range are accepted.
    const std::pair<const char*, std::int32_t> good[] = {
        { "12", 12 },
        { " 5", 5 },
        { "-1", -1 },
        { "+7", 7 },
        { "  -0012", -12 },
        { "2147483647", 2147483647 },
        { "-2147483648", INT32_MIN },
    };
    for (const auto& [text, value] : good)
        EXPECT_EQ(TextToInt(text), value) << text;
    // One step past either end of the range must fail with the same message as text that is no
    // number, rather than wrap.
    for (const char* bad :
        { "", " ", "-", "5 ", "1a", "0x1", "2147483648", "-2147483649", "99999999999999999999" }) {
        try {
            TextToInt(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const Failure& f) {
            EXPECT_EQ(f.Message(), std::string("'") + bad + "' is not a valid integer value");
        }
    }
}
