#include "InfoRows.h"

#include "Cp1251.h"
#include "DecimalText.h"
#include "OldDump.h"

#include <Failure.h>

#include <QDate>

namespace kelvor {

QString PasswordMask()
{
    return QString(8, QChar(0x2022));
}

QString PasswordCell(const QString& password, bool showPasswords)
{
    return showPasswords ? password : PasswordMask();
}

QString FactoryNumberText(const std::string& serialNumber)
{
    return FromCp1251(serialNumber.substr(0, serialNumber.find('\0')));
}

namespace {

    QStringList FiscalizationHeaders()
    {
        return QStringList { QString(), QStringLiteral("Дата"), QStringLiteral("Время"),
            QStringLiteral("Смена"), QStringLiteral("РНМ"), QStringLiteral("ИНН"), QStringLiteral("Пароль"),
            QStringLiteral("КС") };
    }

    QStringList ShiftHeaders()
    {
        return QStringList { QString(), QStringLiteral("Дата"), QStringLiteral("Итог"),
            QStringLiteral("Точка"), QStringLiteral("КС") };
    }

    QString NewDateText(int day, int month, const PackedNumber& year, const LocaleFormats& formats)
    {
        if (year.value && QDate::isValid(static_cast<int>(*year.value), month, day))
            return FromCp1251(formats.DateText(static_cast<int>(*year.value), month, day));
        return QStringLiteral("%1.%2.%3")
            .arg(day, 2, 10, QChar(u'0'))
            .arg(month, 2, 10, QChar(u'0'))
            .arg(QString::fromStdString(year.digits));
    }

    QString Number(const PackedNumber& n)
    {
        return QString::fromStdString(n.Text());
    }

    QString HundredthsText(const PackedNumber& total)
    {
        if (!total.value)
            return QString::fromStdString(total.digits).rightJustified(14);
        const std::int64_t t = *total.value;
        return QStringLiteral("%1.%2").arg(t / 100).arg(int(t % 100), 2, 10, QChar(u'0')).rightJustified(14);
    }

} // namespace

InfoTable FiscalizationTable(const std::vector<std::string>& list)
{
    InfoTable table;
    table.headers = FiscalizationHeaders();
    const std::size_t records = list.size() / kFiscalTexts;
    table.rows.reserve(static_cast<qsizetype>(records));
    for (std::size_t r = 0; r < records; ++r) {
        const std::string* item = &list[r * kFiscalTexts];
        table.rows.append(QStringList { QStringLiteral("Запись %1").arg(r + 1), FromCp1251(item[1]),
            FromCp1251(item[2]), FromCp1251(item[3]), FromCp1251(item[4]), FromCp1251(item[6]),
            FromCp1251(item[7]), FromCp1251(item[8]) });
    }
    return table;
}

QString TotalColumnText(const std::string& totalText, QChar decimalPoint)
{
    const std::string point = ToCp1251(QString(decimalPoint));
    DecimalNumber number;
    if (!ParseDecimalText(totalText, point.empty() ? '.' : point[0], number))
        return FromCp1251(totalText).rightJustified(14);
    return QString::fromLatin1(TwoDecimals(number)).rightJustified(14);
}

InfoTable ShiftTable(const std::vector<std::string>& list, const LocaleFormats& formats)
{
    InfoTable table;
    table.headers = ShiftHeaders();
    const std::size_t records = list.size() / kShiftTexts;
    table.rows.reserve(static_cast<qsizetype>(records));
    for (std::size_t r = 0; r < records; ++r) {
        const std::string* item = &list[r * kShiftTexts];
        table.rows.append(QStringList { QStringLiteral("Смена %1").arg(r + 1), FromCp1251(item[2]),
            TotalColumnText(item[3], formats.decimalPoint), FromCp1251(item[1]), FromCp1251(item[4]) });
    }
    return table;
}

InfoView ReadInfo(const ByteBuffer& dump, const LocaleFormats& formats)
{
    std::string serial;
    std::vector<std::string> fiscal;
    std::vector<std::string> shifts;
    if (!ParseDump(dump, formats, serial, fiscal, shifts))
        throw Failure("Считанная прошивка имеет несоответствующий формат!");
    InfoView view;
    view.factoryNumber = FactoryNumberText(serial);
    view.fiscalization = FiscalizationTable(fiscal);
    view.shifts = ShiftTable(shifts, formats);
    return view;
}

InfoView NewImageInfo(const NewImage& image, const LocaleFormats& formats)
{
    InfoView view;
    view.factoryNumber = QString::fromStdString(image.factoryNumber);
    view.fiscalization.headers = FiscalizationHeaders();
    int row = 0;
    for (const NewFiscalization& r : image.fiscalizations) {
        view.fiscalization.rows.append(QStringList { QStringLiteral("Запись %1").arg(++row),
            NewDateText(r.day, r.month, r.year, formats), QString(), Number(r.shift), Number(r.registration),
            QString::fromStdString(r.taxpayer.digits), Number(r.password), QString() });
    }
    view.shifts.headers = ShiftHeaders();
    view.shifts.rows.reserve(static_cast<qsizetype>(image.shifts.size()));
    const QString good = FromCp1251(VerdictGood());
    const QString bad = FromCp1251(VerdictBad());
    row = 0;
    for (const NewShiftTotal& r : image.shifts) {
        view.shifts.rows.append(
            QStringList { QStringLiteral("Смена %1").arg(++row), NewDateText(r.day, r.month, r.year, formats),
                HundredthsText(r.total), QString(), r.checksumGood ? good : bad });
    }
    return view;
}

InfoView ReadNewImageInfo(const ByteBuffer& image, const LocaleFormats& formats)
{
    return NewImageInfo(ReadNewImage(image), formats);
}

InfoView ReadAnyInfo(const ByteBuffer& dump, const LocaleFormats& formats, DumpLayout layout)
{
    if (layout == DumpLayout::New || (layout == DumpLayout::Detect && IsNewImage(dump)))
        return ReadNewImageInfo(dump, formats);
    return ReadInfo(dump, formats);
}

} // namespace kelvor
