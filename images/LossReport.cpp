#include "images/LossReport.h"

#include "images/Cp1251.h"
#include "images/InfoRows.h"

#include <core/Failure.h>

#include <optional>

namespace kelvor {

namespace {

    std::string Utf8(const QString& text)
    {
        const QByteArray bytes = text.toUtf8();
        return std::string(bytes.constData(), std::size_t(bytes.size()));
    }

    // What the new memory gets in place of an old number: its value, or its
    // half-bytes where they are no decimal number.
    std::string Written(
        const std::optional<std::int64_t>& value, const std::string& shown, const PackedNumber& n)
    {
        return value ? "будет записано " + shown : "будет записано искажённое значение [" + n.Pairs() + "]";
    }

    class Report {
    public:
        Report(const LocaleFormats& formats)
            : formats_(formats)
        {
        }

        void Add(std::string record, std::string field, std::string what,
            LossPlace place = LossPlace::Elsewhere, int row = -1, int column = -1)
        {
            entries.push_back({ std::move(record), std::move(field), std::move(what), place, row, column });
        }

        std::string OldDate(int year, int month, int day) const
        {
            return Cp1251ToUtf8(formats_.DateText(year, month, day));
        }

        void Date(const std::string& record, LossPlace place, int row, int year, int month, int day,
            int newDay, int newMonth, const PackedNumber& newYear)
        {
            if (newYear.value && *newYear.value == year && newMonth == month && newDay == day)
                return;
            std::string what = "было " + OldDate(year, month, day) + ", ";
            if (year > 2099 && newDay == day && newMonth == month) {
                const std::string old = std::to_string(year);
                if (newYear.value)
                    what += "год " + old + " станет " + std::to_string(*newYear.value) + ": будет записано "
                        + Utf8(NewDateText(newDay, newMonth, newYear, formats_));
                else
                    what += "год " + old
                        + " не помещается (наибольший 2099), будет записано искажённое значение ["
                        + newYear.digits.substr(2) + "]";
            } else {
                what += "станет " + Utf8(NewDateText(newDay, newMonth, newYear, formats_));
            }
            Add(record, "Дата", what, place, row, 1);
        }

        // A whole number of the old memory against its packed decimal field,
        // which holds 0 to largest.
        void Number(const std::string& record, const char* field, int column, int row, std::int64_t old,
            const PackedNumber& now, std::int64_t largest)
        {
            if (now.value && *now.value == old)
                return;
            std::string what = "было " + std::to_string(old) + ", ";
            if (old < 0)
                what += "отрицательное не помещается, ";
            else if (old > largest)
                what += "не помещается (наибольшее " + std::to_string(largest) + "), ";
            what += Written(now.value, PackedShown(now), now);
            Add(record, field, what, LossPlace::Fiscalization, row, column);
        }

        std::vector<LossEntry> entries;

    private:
        const LocaleFormats& formats_;
    };

    bool SameUpToCase(const std::string& old, const std::string& now)
    {
        if (old.size() != now.size())
            return false;
        for (std::size_t i = 0; i < old.size(); ++i) {
            char c = old[i];
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            if (c != now[i])
                return false;
        }
        return true;
    }

    std::uint64_t Power10(int n)
    {
        std::uint64_t p = 1;
        while (n-- > 0)
            p *= 10;
        return p;
    }

} // namespace

std::vector<LossEntry> FindLosses(const OldMemory& old, const NewImage& image, const LocaleFormats& formats)
{
    Report report(formats);
    if (!SameUpToCase(old.serialNumber, image.factoryNumber))
        report.Add({}, "Заводской номер",
            "было " + Cp1251ToUtf8(old.serialNumber) + ", будет записано " + image.factoryNumber,
            LossPlace::FactoryNumber);

    // Filled slots come first, in list order: record r sits in slot r + 1.
    const auto fiscalFor = [&image](std::size_t r) -> const NewFiscalization* {
        for (const NewFiscalization& f : image.fiscalizations)
            if (f.slot == static_cast<int>(r + 1))
                return &f;
        return nullptr;
    };
    for (std::size_t r = 0; r < old.fiscalizations.size(); ++r) {
        const OldFiscalization& o = old.fiscalizations[r];
        const std::string record = "Фискализация №" + std::to_string(o.slot);
        const int row = static_cast<int>(r);
        const NewFiscalization* n = fiscalFor(r);
        if (!n) {
            report.Add(record, "Дата",
                "было " + report.OldDate(o.year, o.month, o.day) + ", в новой памяти нет записи");
            continue;
        }
        report.Date(record, LossPlace::Fiscalization, row, o.year, o.month, o.day, n->day, n->month, n->year);
        report.Number(record, "Номер смены", 3, row, o.shift, n->shift, 9999);
        report.Number(record, "РНМ", 4, row, o.registration, n->registration, 9999999999);
        if (n->taxpayer.digits != o.taxpayer)
            report.Add(record, "ИНН",
                "было " + Cp1251ToUtf8(o.taxpayer) + ", не 12 цифр, "
                    + Written(n->taxpayer.value, n->taxpayer.digits, n->taxpayer),
                LossPlace::Fiscalization, row, 5);
        report.Number(record, "Пароль", 6, row, o.password, n->password, 99999999);
    }

    std::size_t next = 0; // shifts in slot order
    for (std::size_t r = 0; r < old.shifts.size(); ++r) {
        const OldShiftTotal& o = old.shifts[r];
        const std::string record = "Смена " + std::to_string(r + 1);
        const int row = static_cast<int>(r);
        while (next < image.shifts.size() && image.shifts[next].slot < static_cast<int>(r + 1))
            ++next;
        if (next == image.shifts.size() || image.shifts[next].slot != static_cast<int>(r + 1)) {
            report.Add(record, "Дата",
                "было " + report.OldDate(o.year, o.month, o.day) + ", в новой памяти нет записи");
            continue;
        }
        const NewShiftTotal& n = image.shifts[next];
        report.Date(record, LossPlace::Shift, row, o.year, o.month, o.day, n.day, n.month, n.year);

        // The total in hundredths and what lies below them.
        const std::uint64_t cents
            = o.places <= 2 ? o.total * Power10(2 - o.places) : o.total / Power10(o.places - 2);
        const bool below = o.places > 2 && o.total % Power10(o.places - 2) != 0;
        if (!n.total.value || *n.total.value < 0 || static_cast<std::uint64_t>(*n.total.value) != cents
            || below) {
            const std::string shown = TotalShown(o.total, o.places);
            std::string what = "было " + shown;
            if (below)
                what += " (точно " + TotalExact(o.total, o.places) + ")";
            if (cents >= 100000000000000ull)
                what += ", не помещается (наибольшее 999999999999.99), "
                    + Written(n.total.value, HundredthsShown(n.total), n.total);
            else if (below)
                what += ", будет округлено вниз до " + HundredthsShown(n.total);
            else
                what += ", станет " + HundredthsShown(n.total);
            report.Add(record, "Итог", what, LossPlace::Shift, row, 2);
        }
        if (!o.checksumGood && n.checksumGood)
            report.Add(record, "КС", "была неверна, в новой памяти станет верной", LossPlace::Shift, row, 4);
    }

    if (old.recordsAfterEnd > 0)
        report.Add({}, "Записи после конца итогов смен",
            std::to_string(old.recordsAfterEnd) + ", в новую память не попадут");
    return std::move(report.entries);
}

std::string LossLine(const LossEntry& entry)
{
    const std::string line
        = (entry.record.empty() ? entry.field : entry.record + ", " + entry.field) + ": " + entry.what;
    return VisibleUtf8(line);
}

std::string LossReportText(const std::vector<LossEntry>& losses)
{
    std::string text = "Новая фискальная память не сможет хранить точно эти значения:\n";
    for (const LossEntry& loss : losses)
        text += LossLine(loss) + "\n";
    return text;
}

} // namespace kelvor
