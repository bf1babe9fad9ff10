#include "LossReport.h"

#include "Cp1251.h"

#include <Failure.h>

#include <cstdio>
#include <optional>

namespace kelvor {

namespace {

    std::string TwoDigits(int v)
    {
        char text[8];
        std::snprintf(text, sizeof text, "%02d", v);
        return text;
    }

    std::string OldDate(int year, int month, int day)
    {
        return TwoDigits(day) + "." + TwoDigits(month) + "." + std::to_string(year);
    }

    std::string NewDate(int day, int month, const PackedNumber& year)
    {
        return TwoDigits(day) + "." + TwoDigits(month) + "." + year.digits;
    }

    // digits / 10^places as a plain decimal, trailing zeros after the point dropped.
    std::string ExactDecimal(std::uint64_t digits, int places)
    {
        std::string text = std::to_string(digits);
        if (static_cast<int>(text.size()) <= places)
            text.insert(0, static_cast<std::size_t>(places + 1) - text.size(), '0');
        if (places == 0)
            return text;
        const std::size_t whole = text.size() - static_cast<std::size_t>(places);
        std::string fraction = text.substr(whole);
        while (!fraction.empty() && fraction.back() == '0')
            fraction.pop_back();
        return fraction.empty() ? text.substr(0, whole) : text.substr(0, whole) + "." + fraction;
    }

    std::string Hundredths(const PackedNumber& total)
    {
        if (!total.value)
            return total.digits;
        const std::int64_t t = *total.value;
        return std::to_string(t / 100) + "." + TwoDigits(static_cast<int>(t % 100));
    }

    // Whether value / 10^places, times 100, is exactly t.
    bool SameTotal(std::uint64_t value, int places, std::int64_t t)
    {
        std::uint64_t scaled = value;
        for (int p = places; p < 2; ++p)
            scaled *= 10;
        for (int p = 2; p < places; ++p) {
            if (scaled % 10 != 0)
                return false;
            scaled /= 10;
        }
        return t >= 0 && static_cast<std::uint64_t>(t) == scaled;
    }

    class Report {
    public:
        void Number(const std::string& record, const char* field, std::int64_t old, const PackedNumber& now)
        {
            if (!now.value || *now.value != old)
                Add(record, field, std::to_string(old), now.Text());
        }
        void Date(const std::string& record, int year, int month, int day, int newDay, int newMonth,
            const PackedNumber& newYear)
        {
            if (!newYear.value || *newYear.value != year || newMonth != month || newDay != day)
                Add(record, "Дата", OldDate(year, month, day), NewDate(newDay, newMonth, newYear));
        }
        void Add(const std::string& record, const char* field, std::string old, std::string now)
        {
            entries.push_back({ record, field, std::move(old), std::move(now) });
        }

        std::vector<LossEntry> entries;
    };

} // namespace

std::vector<LossEntry> FindLosses(const OldMemory& old, const NewImage& image)
{
    Report report;
    if (Utf8ToCp1251(image.factoryNumber.c_str()) != old.serialNumber)
        report.Add({}, "Заводской номер", Cp1251ToUtf8(old.serialNumber), image.factoryNumber);

    // Filled slots come first, in list order: record r sits in slot r + 1.
    const auto fiscalFor = [&image](std::size_t r) -> const NewFiscalization* {
        for (const NewFiscalization& f : image.fiscalizations)
            if (f.slot == static_cast<int>(r + 1))
                return &f;
        return nullptr;
    };
    for (std::size_t r = 0; r < old.fiscalizations.size(); ++r) {
        const OldFiscalization& o = old.fiscalizations[r];
        const std::string record = "Запись " + std::to_string(r + 1);
        const NewFiscalization* n = fiscalFor(r);
        if (!n) {
            report.Add(record, "Дата", OldDate(o.year, o.month, o.day), "нет записи");
            continue;
        }
        report.Date(record, o.year, o.month, o.day, n->day, n->month, n->year);
        report.Number(record, "Смена", o.shift, n->shift);
        report.Number(record, "РНМ", o.registration, n->registration);
        if (n->taxpayer.digits != o.taxpayer)
            report.Add(record, "ИНН", Cp1251ToUtf8(o.taxpayer), n->taxpayer.digits);
        report.Number(record, "Пароль", o.password, n->password);
    }

    std::size_t next = 0; // shifts in slot order
    for (std::size_t r = 0; r < old.shifts.size(); ++r) {
        const OldShiftTotal& o = old.shifts[r];
        const std::string record = "Смена " + std::to_string(r + 1);
        while (next < image.shifts.size() && image.shifts[next].slot < static_cast<int>(r + 1))
            ++next;
        if (next == image.shifts.size() || image.shifts[next].slot != static_cast<int>(r + 1)) {
            report.Add(record, "Дата", OldDate(o.year, o.month, o.day), "нет записи");
            continue;
        }
        const NewShiftTotal& n = image.shifts[next];
        report.Date(record, o.year, o.month, o.day, n.day, n.month, n.year);
        if (!n.total.value || !SameTotal(o.total, o.places, *n.total.value))
            report.Add(record, "Итог", ExactDecimal(o.total, o.places), Hundredths(n.total));
    }
    return std::move(report.entries);
}

std::vector<LossEntry> FindLosses(const ByteBuffer& dump, const ByteBuffer& image)
{
    const std::optional<OldMemory> old = ReadOldDump(dump);
    if (!old)
        throw Failure("Считанная прошивка имеет несоответствующий формат!");
    return FindLosses(*old, ReadNewImage(image));
}

std::string LossLine(const LossEntry& entry)
{
    std::string line = entry.record.empty() ? entry.field : entry.record + ", " + entry.field;
    return line + ": было " + entry.oldValue + ", станет " + entry.newValue;
}

} // namespace kelvor
