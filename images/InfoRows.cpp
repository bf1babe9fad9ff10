#include "images/InfoRows.h"
#include "images/QtText.h"

#include "DecimalText.h"
#include "images/Cp1251.h"
#include "images/LayoutCheck.h"
#include "images/OldDump.h"

#include <core/Failure.h>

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
    return VisibleText(FromCp1251(serialNumber.substr(0, serialNumber.find('\0'))));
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

    DecimalNumber Exact(std::uint64_t total, int places)
    {
        DecimalNumber number;
        number.digits = std::to_string(total);
        number.exponent = total == 0 ? 0 : -places;
        return number;
    }

} // namespace

std::string TotalShown(std::uint64_t total, int places)
{
    return TwoDecimals(Exact(total, places));
}

std::string TotalExact(std::uint64_t total, int places)
{
    std::string text = std::to_string(total);
    if (places == 0 || total == 0)
        return text;
    if (static_cast<int>(text.size()) <= places)
        text.insert(0, static_cast<std::size_t>(places + 1) - text.size(), '0');
    const std::size_t whole = text.size() - static_cast<std::size_t>(places);
    std::string fraction = text.substr(whole);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    return fraction.empty() ? text.substr(0, whole) : text.substr(0, whole) + "." + fraction;
}

std::string PackedShown(const PackedNumber& number)
{
    return number.value ? std::to_string(*number.value) : "искажено [" + number.Pairs() + "]";
}

std::string HundredthsShown(const PackedNumber& total)
{
    if (!total.value)
        return PackedShown(total);
    const std::int64_t t = *total.value;
    const std::string cents = std::to_string(t % 100);
    return std::to_string(t / 100) + "." + (cents.size() < 2 ? "0" : "") + cents;
}

QString NewDateText(int day, int month, const PackedNumber& year, const LocaleFormats& formats)
{
    if (year.value && QDate::isValid(static_cast<int>(*year.value), month, day))
        return FromCp1251(formats.DateText(static_cast<int>(*year.value), month, day));
    const QString dayMonth
        = QStringLiteral("%1.%2").arg(day, 2, 10, QChar(u'0')).arg(month, 2, 10, QChar(u'0'));
    if (year.value)
        return dayMonth + QStringLiteral(".%1").arg(*year.value);
    return dayMonth + QStringLiteral(", год искажён [%1]").arg(QString::fromStdString(year.digits.substr(2)));
}

InfoView OldDumpInfo(const OldMemory& memory, const LocaleFormats& formats)
{
    InfoView view;
    view.factoryNumber = FactoryNumberText(memory.serialNumber);
    const QString good = FromCp1251(VerdictGood());
    const QString bad = FromCp1251(VerdictBad());
    view.fiscalization.headers = FiscalizationHeaders();
    int row = 0;
    for (const OldFiscalization& r : memory.fiscalizations) {
        view.fiscalization.rows.append(QStringList { QStringLiteral("Запись %1").arg(++row),
            FromCp1251(formats.DateText(r.year, r.month, r.day)),
            FromCp1251(formats.TimeText(r.hour, r.minute)), QString::number(r.shift),
            QString::number(r.registration), VisibleText(FromCp1251(r.taxpayer)), QString::number(r.password),
            r.checksumGood ? good : bad });
    }
    view.shifts.headers = ShiftHeaders();
    view.shifts.rows.reserve(static_cast<qsizetype>(memory.shifts.size()));
    row = 0;
    for (const OldShiftTotal& r : memory.shifts) {
        view.shifts.rows.append(QStringList { QStringLiteral("Смена %1").arg(++row),
            FromCp1251(formats.DateText(r.year, r.month, r.day)),
            QString::fromLatin1(TotalShown(r.total, r.places)).rightJustified(14), QString::number(r.places),
            r.checksumGood ? good : bad });
    }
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
            NewDateText(r.day, r.month, r.year, formats), QString(), QtText(PackedShown(r.shift)),
            QtText(PackedShown(r.registration)),
            r.taxpayer.value ? QString::fromStdString(r.taxpayer.digits) : QtText(PackedShown(r.taxpayer)),
            QtText(PackedShown(r.password)), QString() });
    }
    view.shifts.headers = ShiftHeaders();
    view.shifts.rows.reserve(static_cast<qsizetype>(image.shifts.size()));
    const QString good = FromCp1251(VerdictGood());
    const QString bad = FromCp1251(VerdictBad());
    row = 0;
    for (const NewShiftTotal& r : image.shifts) {
        view.shifts.rows.append(QStringList { QStringLiteral("Смена %1").arg(++row),
            NewDateText(r.day, r.month, r.year, formats), QtText(HundredthsShown(r.total)).rightJustified(14),
            QString(), r.checksumGood ? good : bad });
    }
    return view;
}

InfoView MemoryInfo(
    const LayoutCheck& check, const LocaleFormats& formats, DumpLayout layout, DumpLayout* usedLayout)
{
    if (layout == DumpLayout::Detect) {
        if (check.layout == DumpLayout::Detect)
            RefuseLayout(check);
        layout = check.layout;
    }
    if (usedLayout != nullptr)
        *usedLayout = layout;
    if (layout == DumpLayout::New) {
        if (!check.newImage)
            throw Failure(RefusalMessage({ ReadFault::NotNewImage, check.newFinding }));
        return NewImageInfo(*check.newImage, formats);
    }
    if (!check.oldMemory)
        throw Failure(check.oldFailure.empty() ? std::string(kWrongFormatMessage) : check.oldFailure);
    return OldDumpInfo(*check.oldMemory, formats);
}

InfoView ReadAnyInfo(
    const ByteBuffer& dump, const LocaleFormats& formats, DumpLayout layout, DumpLayout* usedLayout)
{
    return MemoryInfo(CheckLayout(dump), formats, layout, usedLayout);
}

} // namespace kelvor
