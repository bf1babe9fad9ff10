// Random old dumps for the tests, friendly and hostile: valid records with
// every value the fields allow, and now and then an impossible date or time,
// a taxpayer text or factory number that is no number, a wrong format byte
// or a dump cut short.
#pragma once

#include "OldDumpFixture.h"

#include <random>

namespace kelvor::test {

class RandomDumps {
public:
    explicit RandomDumps(std::uint32_t seed, bool hostile = true)
        : random_(seed)
        , hostile_(hostile)
    {
    }

    // A dump whose records all read (hostile or not as constructed).
    OldDump Dump()
    {
        OldDump dump;
        dump.serial = Serial();
        for (auto& slot : dump.records)
            if (Chance(60))
                slot = Fiscal();
        const int roll = Below(100);
        const std::size_t count = roll < 3 ? 3000 : roll < 10 ? Below(3000) : roll < 30 ? 0 : Below(40);
        for (std::size_t i = 0; i < count; ++i)
            dump.shifts.push_back(Shift());
        if (Chance(20))
            dump.padTo = 65536;
        return dump;
    }

    // The bytes of a dump, sometimes with a wrong format byte or cut short.
    std::vector<std::uint8_t> Bytes()
    {
        std::vector<std::uint8_t> bytes = Dump().Bytes();
        if (hostile_ && Chance(4))
            bytes[0] = std::uint8_t(Below(256));
        if (hostile_ && Chance(6))
            bytes.resize(Below(static_cast<int>(bytes.size())));
        return bytes;
    }

    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool Chance(int percent) { return Below(100) < percent; }
    std::uint32_t Any32() { return static_cast<std::uint32_t>(random_()); }

    FiscalRecord Fiscal()
    {
        FiscalRecord r;
        SetDate(r.day, r.month, r.year, 255);
        r.hour = std::uint8_t(Below(24));
        r.minute = std::uint8_t(Below(60));
        if (hostile_ && Chance(3))
            r.hour = std::uint8_t(24 + Below(232));
        if (hostile_ && Chance(3))
            r.minute = std::uint8_t(60 + Below(196));
        r.shift = std::uint16_t(Chance(50) ? Below(10000) : Below(65536));
        r.registration = Chance(70) ? std::uint32_t(Below(1000000000)) : Any32();
        for (auto& f : r.flags)
            f = std::uint8_t(Below(256));
        r.text = Heading() + Taxpayer();
        r.password = Chance(70) ? std::uint32_t(Below(100000000)) : Any32();
        r.checksumError = Chance(10) ? 1 + Below(255) : 0;
        return r;
    }

    ShiftRecord Shift()
    {
        ShiftRecord r;
        SetDate(r.day, r.month, r.year, 15);
        const int roll = Below(10);
        r.places = std::uint8_t(roll < 6 ? 2 : roll < 8 ? 0 : Below(16));
        r.total = Chance(80) ? std::uint64_t(Any32())
                             : ((std::uint64_t(Any32()) << 16) ^ Any32()) & 0xFFFFFFFFFFFFull;
        if (Chance(5))
            r.total = 0;
        r.checksumError = Chance(5) ? 1 + Below(255) : 0;
        return r;
    }

private:
    // A valid date; hostile: now and then one that is not (month up to maxMonth).
    void SetDate(std::uint8_t& day, std::uint8_t& month, std::uint8_t& year, int maxMonth)
    {
        static const int days[] = { 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
        year = std::uint8_t(Chance(80) ? Below(100) : Below(256));
        month = std::uint8_t(1 + Below(12));
        day = std::uint8_t(1 + Below(days[month - 1]));
        if (month == 2 && day == 29 && year % 4 != 0)
            day = 28;
        if (hostile_ && Chance(1)) {
            const int kind = Below(4);
            if (kind == 0)
                month = std::uint8_t(Chance(50) ? 0 : 13 + Below(maxMonth - 12));
            else if (kind == 1)
                day = 0;
            else if (kind == 2) {
                month = 2;
                day = 30;
            } else
                day = std::uint8_t(32 + Below(223));
        }
    }

    std::string Heading()
    {
        std::string h;
        for (int i = 0; i < 7; ++i)
            h.push_back(char(Below(256)));
        return h;
    }

    std::string Digits(int n)
    {
        std::string d;
        for (int i = 0; i < n; ++i)
            d.push_back(char('0' + Below(10)));
        return d;
    }

    // The 17 characters after the heading.
    std::string Taxpayer()
    {
        std::string t;
        const int roll = hostile_ ? Below(100) : 0;
        if (roll < 70)
            t = Digits(12);
        else if (roll < 75)
            t = Digits(10); // its pair 11-12 is empty
        else if (roll < 80)
            t = Digits(11); // pair 11-12 of one digit
        else if (roll < 84)
            t = Digits(5) + " " + Digits(6); // a blank inside a pair
        else if (roll < 88)
            t = "+" + Digits(3) + "-" + Digits(7); // signs inside pairs
        else if (roll < 91)
            t = Digits(3) + "\xC0" + Digits(8); // a Cyrillic letter
        else if (roll < 94)
            t = Digits(17);
        else if (roll < 97)
            t = "";
        else
            t = Digits(12) + std::string(1, '\0') + "7";
        t.resize(17, Chance(50) ? ' ' : '\0');
        return t;
    }

    std::string Serial()
    {
        std::string s = Digits(12);
        if (!hostile_)
            return s;
        const int roll = Below(100);
        if (roll < 6)
            s[0] = "abcdefABCDEF"[Below(12)]; // hexadecimal, either case
        else if (roll < 9)
            s[1] = "GgZ -"[Below(5)]; // no hexadecimal digit
        else if (roll < 12)
            s[2 + 2 * Below(5)] = " +-"[Below(3)]; // blank or sign first: a number
        else if (roll < 15)
            s[3 + 2 * Below(5)] = " +-x"[Below(4)]; // after the digit: no number
        else if (roll < 17)
            s[5] = '\0';
        return s;
    }

    std::mt19937 random_;
    bool hostile_;
};

} // namespace kelvor::test
