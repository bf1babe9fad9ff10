// The user's date, time and number conventions for the texts of the old fiscal
// memory. The formats are mended so that every text can be read back exactly.
#pragma once

#include <QChar>
#include <QLocale>
#include <QString>

namespace kelvor {

struct LocaleFormats {
    QLocale locale;
    QString shortDate; // the short date format, every year field four digits wide
    QString longTime; // the long time format without a time-zone field
    QChar decimalPoint;

    // The user's locale (QLocale::system()).
    static LocaleFormats System();
    static LocaleFormats For(const QLocale& locale);
};

// Widens every run of 'y' shorter than four to "yyyy", outside quoted text: a
// two-digit year would come back as 19xx or 20xx and lose the century.
QString WidenYearFields(const QString& format);
// Drops the time-zone field ('t') and the blanks that separated it, outside
// quoted text: a time with a zone name cannot be read back.
QString DropTimeZoneField(const QString& format);

} // namespace kelvor
