// The locale the texts are written in: the C fall-back, Latin digits for
// locales with digits of their own, and the quick date writer against Qt's.
#include "OldDumpTexts.h"
#include "images/Cp1251.h"
#include "images/LocaleFormats.h"
#include "images/OldDump.h"

#include <QDate>

#include <gtest/gtest.h>

using namespace kelvor;

TEST(LocaleFormats, NoLocaleMeansRussianARealOneStays)
{
    for (const QLocale& none :
        { QLocale::c(), QLocale(QStringLiteral("C")), QLocale(QStringLiteral("POSIX")) }) {
        const QLocale chosen = TextLocale(none);
        EXPECT_EQ(chosen.language(), QLocale::Russian) << none.name().toStdString();
        EXPECT_EQ(chosen.territory(), QLocale::Russia);
        const LocaleFormats formats = LocaleFormats::For(chosen);
        EXPECT_EQ(formats.DateText(2005, 3, 15), "15.03.2005");
        EXPECT_EQ(formats.DecimalPointChar(), ',');
    }
    for (const char* name : { "de_DE", "en_US", "ru_RU", "ar_EG", "en_GB" })
        EXPECT_EQ(TextLocale(QLocale(QString::fromLatin1(name))).name(), QString::fromLatin1(name)) << name;
}

// Locales whose digits are not Latin: every text is plain code page 1251
// with Latin digits, and the dates read back with the same locale.
TEST(LocaleFormats, NonLatinDigitLocalesWriteLatinDigitsThatReadBack)
{
    int checked = 0;
    for (const QLocale& locale :
        QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory)) {
        const LocaleFormats formats = LocaleFormats::For(locale);
        if (formats.latinDigits)
            continue;
        ++checked;
        const std::string name = locale.name().toStdString();
        EXPECT_NE(formats.DecimalPointChar(), '?') << name;
        const std::string time = formats.TimeText(11, 59);
        EXPECT_NE(time.find("11"), std::string::npos) << name << " " << time;
        EXPECT_NE(time.find("59"), std::string::npos) << name << " " << time;
        int failures = 0;
        for (QDate d(2000, 1, 1); d <= QDate(2255, 12, 31) && failures < 3; d = d.addDays(53)) {
            const std::string text = formats.DateText(d.year(), d.month(), d.day());
            const bool plain = text.find('?') == std::string::npos
                && text.find(std::to_string(d.year())) != std::string::npos;
            const QDate back = locale.toDate(FromCp1251(text), formats.shortDate);
            if (!plain || back != d) {
                ADD_FAILURE() << name << " " << text << " read back as " << back.toString().toStdString();
                ++failures;
            }
        }
    }
    EXPECT_GT(checked, 20) << "Qt knows dozens of such locales";

    // The spelled-out cases: Arabic (right-to-left marks in the format, its
    // own decimal separator), Persian, Bengali, Marathi and Burmese.
    const std::pair<const char*, const char*> cases[] = {
        { "ar_EG", "15/3/2005" },
        { "fa_IR", "2005/3/15" },
        { "bn_BD", "15/3/2005" },
        { "mr_IN", "15/3/2005" },
        { "my_MM", "15-03-2005" },
    };
    for (const auto& [name, date] : cases) {
        const LocaleFormats formats = LocaleFormats::For(QLocale(QString::fromLatin1(name)));
        EXPECT_FALSE(formats.latinDigits) << name;
        EXPECT_EQ(formats.DateText(2005, 3, 15), date) << name;
        EXPECT_EQ(TotalText(123456, 2, formats.DecimalPointChar()).substr(0, 4), "1234") << name;
    }
    EXPECT_EQ(LocaleFormats::For(QLocale(QStringLiteral("ar_EG"))).DecimalPointChar(), '.');
}

// The quick date writer gives Qt's own text (Latin digits where the locale's
// are replaced) in every locale Qt knows, or is not used there.
TEST(LocaleFormats, QuickDateTextsAreQtsOwn)
{
    int quick = 0;
    for (const QLocale& locale :
        QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory)) {
        const LocaleFormats formats = LocaleFormats::For(locale);
        if (!formats.datePieces.empty())
            ++quick;
        for (const QDate d :
            { QDate(2000, 1, 1), QDate(2005, 3, 15), QDate(2099, 12, 31), QDate(2255, 11, 9) }) {
            const QString qt = locale.toString(d, formats.shortDate);
            const std::string expected = ToCp1251(formats.latinDigits ? qt : WithLatinDigits(qt));
            ASSERT_EQ(formats.DateText(d.year(), d.month(), d.day()), expected)
                << locale.name().toStdString() << " " << formats.shortDate.toStdString();
        }
    }
    EXPECT_GT(quick, 400) << "most locales take the quick way";
}
