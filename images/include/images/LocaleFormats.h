// The user's date, time and number conventions for the texts of the old fiscal
// memory. The formats are mended so that every text can be read back exactly.
//
// A machine with no locale (C or POSIX) gets the Russian formats (ru_RU): the
// program speaks Russian. A real locale the user set stays in force. In a
// locale whose digits are not Latin (Arabic, Persian, Bengali, Devanagari,
// Burmese ...) the texts are written with Latin digits, the formats lose the
// characters code page 1251 lacks (direction marks) and a decimal separator
// the code page lacks becomes a period, so every text survives the code page
// and reads back with the same locale.
#pragma once

#include <QChar>
#include <QLocale>
#include <QString>

#include <string>
#include <vector>

namespace kelvor {

struct LocaleFormats {
    QLocale locale;
    QString shortDate; // the short date format, every year field four digits wide
    QString longTime; // the long time format without a time-zone field
    QChar decimalPoint;
    bool latinDigits = true; // false: the locale's own digits are replaced by Latin ones

    // The date (valid) in the short date format, and the time in the long
    // time format, as code page 1251 texts with Latin digits.
    std::string DateText(int year, int month, int day) const;
    std::string TimeText(int hour, int minute) const;
    // The decimal separator as one code page 1251 character.
    char DecimalPointChar() const;

    // The user's locale (QLocale::system()); C or POSIX gives ru_RU.
    static LocaleFormats System();
    static LocaleFormats For(const QLocale& locale);

    // The short date format taken apart once, when it holds only numeric
    // day, month and four-digit year fields and plain separators; empty when
    // the locale's own formatter must be used.
    struct DatePiece {
        enum Kind { Literal, Day, Day2, Month, Month2, Year4 } kind;
        std::string text; // Literal: code page 1251
    };
    std::vector<DatePiece> datePieces;
};

// The locale used for the texts when the system reports this one: C and POSIX
// give ru_RU, anything else stays.
QLocale TextLocale(const QLocale& system);

// Widens every run of 'y' shorter than four to "yyyy", outside quoted text: a
// two-digit year would come back as 19xx or 20xx and lose the century.
QString WidenYearFields(const QString& format);
// Drops the time-zone field ('t') and the blanks that separated it, outside
// quoted text: a time with a zone name cannot be read back.
QString DropTimeZoneField(const QString& format);
// Every digit of any script (Unicode Nd) replaced by its Latin digit.
QString WithLatinDigits(const QString& text);

} // namespace kelvor
