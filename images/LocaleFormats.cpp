#include "images/LocaleFormats.h"

#include "images/Cp1251.h"

#include <QDate>
#include <QTime>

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

namespace {

    bool Writable(QChar c)
    {
        return c == u'?' || ToCp1251(QString(c)) != "?";
    }

    // The format without the characters code page 1251 lacks (such as the
    // right-to-left marks around the separators of Arabic dates).
    QString DropUnwritable(const QString& format)
    {
        QString result;
        for (const QChar c : format)
            if (Writable(c))
                result += c;
        return result;
    }

    // The pieces of a format made of d, dd, M, MM, yyyy and separators that
    // are no letters and no quotes; empty for anything else.
    std::vector<LocaleFormats::DatePiece> DatePieces(const QString& format)
    {
        using Piece = LocaleFormats::DatePiece;
        std::vector<Piece> pieces;
        for (qsizetype i = 0; i < format.size();) {
            const QChar c = format.at(i);
            qsizetype run = 0;
            while (i + run < format.size() && format.at(i + run) == c)
                ++run;
            if (c == u'd' && run <= 2)
                pieces.push_back({ run == 1 ? Piece::Day : Piece::Day2, {} });
            else if (c == u'M' && run <= 2)
                pieces.push_back({ run == 1 ? Piece::Month : Piece::Month2, {} });
            else if (c == u'y' && run == 4)
                pieces.push_back({ Piece::Year4, {} });
            else if (c.isLetter() || c == u'\'' || !Writable(c))
                return {};
            else {
                const std::string text = ToCp1251(format.mid(i, run));
                if (!pieces.empty() && pieces.back().kind == Piece::Literal)
                    pieces.back().text += text;
                else
                    pieces.push_back({ Piece::Literal, text });
            }
            i += run;
        }
        return pieces;
    }

    void PutNumber(std::string& out, int value, int width)
    {
        char digits[8];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0);
        for (int i = n; i < width; ++i)
            out.push_back('0');
        while (n > 0)
            out.push_back(digits[--n]);
    }

} // namespace

QString WithLatinDigits(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (QChar::isDigit(c))
            result += QChar(u'0' + QChar::digitValue(c));
        else
            result += QString::fromUcs4(&c, 1);
    }
    return result;
}

std::string LocaleFormats::DateText(int year, int month, int day) const
{
    if (datePieces.empty()) {
        const QString text = locale.toString(QDate(year, month, day), shortDate);
        return ToCp1251(latinDigits ? text : WithLatinDigits(text));
    }
    std::string out;
    out.reserve(12);
    for (const DatePiece& piece : datePieces) {
        switch (piece.kind) {
        case DatePiece::Literal:
            out += piece.text;
            break;
        case DatePiece::Day:
        case DatePiece::Day2:
            PutNumber(out, day, piece.kind == DatePiece::Day2 ? 2 : 1);
            break;
        case DatePiece::Month:
        case DatePiece::Month2:
            PutNumber(out, month, piece.kind == DatePiece::Month2 ? 2 : 1);
            break;
        case DatePiece::Year4:
            PutNumber(out, year, 4);
            break;
        }
    }
    return out;
}

std::string LocaleFormats::TimeText(int hour, int minute) const
{
    const QString text = locale.toString(QTime(hour, minute, 0), longTime);
    return ToCp1251(latinDigits ? text : WithLatinDigits(text));
}

char LocaleFormats::DecimalPointChar() const
{
    return ToCp1251(QString(decimalPoint)).front();
}

QLocale TextLocale(const QLocale& system)
{
    return system.language() == QLocale::C ? QLocale(QLocale::Russian, QLocale::Russia) : system;
}

LocaleFormats LocaleFormats::For(const QLocale& locale)
{
    LocaleFormats formats;
    formats.locale = locale;
    formats.latinDigits = WithLatinDigits(locale.zeroDigit()) == locale.zeroDigit();
    formats.shortDate = WidenYearFields(locale.dateFormat(QLocale::ShortFormat));
    formats.longTime = DropTimeZoneField(locale.timeFormat(QLocale::LongFormat));
    if (!formats.latinDigits) {
        formats.shortDate = DropUnwritable(formats.shortDate);
        formats.longTime = DropUnwritable(formats.longTime);
    }
    const QString point = locale.decimalPoint();
    formats.decimalPoint = point.isEmpty() || !Writable(point.at(0)) ? QChar(u'.') : point.at(0);
    // The fast path writes Latin digits; it is the locale's own text only
    // where the locale's digits are Latin or get replaced anyway.
    formats.datePieces = DatePieces(formats.shortDate);
    return formats;
}

LocaleFormats LocaleFormats::System()
{
    return For(TextLocale(QLocale::system()));
}

} // namespace kelvor
