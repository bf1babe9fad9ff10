#include "LocaleFormats.h"

namespace kelvor {

QString WidenYearFields(const QString& format)
{
    QString result;
    result.reserve(format.size() + 4);
    bool quoted = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            quoted = !quoted;
            result += c;
            ++i;
            continue;
        }
        if (!quoted && c == u'y') {
            qsizetype run = 0;
            while (i + run < format.size() && format.at(i + run) == u'y')
                ++run;
            result += run < 4 ? QStringLiteral("yyyy") : QString(run, u'y');
            i += run;
            continue;
        }
        result += c;
        ++i;
    }
    return result;
}

QString DropTimeZoneField(const QString& format)
{
    QString result;
    result.reserve(format.size());
    bool quoted = false;
    bool skipBlanks = false; // after a field dropped at the start
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            quoted = !quoted;
            result += c;
            skipBlanks = false;
            ++i;
            continue;
        }
        if (!quoted && c == u't') {
            while (i < format.size() && format.at(i) == u't')
                ++i;
            if (result.trimmed().isEmpty()) {
                result.clear();
                skipBlanks = true;
            } else {
                while (!result.isEmpty() && result.back().isSpace())
                    result.chop(1);
            }
            continue;
        }
        if (skipBlanks && c.isSpace()) {
            ++i;
            continue;
        }
        skipBlanks = false;
        result += c;
        ++i;
    }
    return result;
}

LocaleFormats LocaleFormats::For(const QLocale& locale)
{
    LocaleFormats formats;
    formats.locale = locale;
    formats.shortDate = WidenYearFields(locale.dateFormat(QLocale::ShortFormat));
    formats.longTime = DropTimeZoneField(locale.timeFormat(QLocale::LongFormat));
    const QString point = locale.decimalPoint();
    formats.decimalPoint = point.isEmpty() ? QChar(u'.') : point.at(0);
    return formats;
}

LocaleFormats LocaleFormats::System()
{
    return For(QLocale::system());
}

} // namespace kelvor
