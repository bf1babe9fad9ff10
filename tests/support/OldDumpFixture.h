// Hand-made dumps of the old fiscal memory layout for the tests and benchmarks.
#pragma once

#include <ByteBuffer.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::test {

struct FiscalRecord {
    std::uint8_t day = 15, month = 3, year = 5, hour = 10, minute = 30;
    std::uint16_t shift = 1;
    std::uint32_t registration = 1234567890;
    std::array<std::uint8_t, 48> flags {};
    std::string text = "ABCDEFG123456789012     "; // 24 bytes: 7 ignored, then the taxpayer number
    std::uint32_t password = 12345678;
    int checksumError = 0; // added to the stored checksum

    std::vector<std::uint8_t> Bytes() const
    {
        std::vector<std::uint8_t> b { day, month, year, hour, minute, std::uint8_t(shift >> 8),
            std::uint8_t(shift) };
        for (int i = 3; i >= 0; --i)
            b.push_back(std::uint8_t(registration >> (8 * i)));
        b.insert(b.end(), flags.begin(), flags.end());
        std::string field = text;
        field.resize(24, ' ');
        b.insert(b.end(), field.begin(), field.end());
        for (int i = 3; i >= 0; --i)
            b.push_back(std::uint8_t(password >> (8 * i)));
        unsigned sum = 0;
        for (const auto x : b)
            sum += x;
        b.push_back(std::uint8_t(sum + unsigned(checksumError)));
        return b;
    }
};

struct ShiftRecord {
    std::uint8_t day = 15, month = 3, year = 5, places = 2;
    std::uint64_t total = 123456; // 48 bits
    int checksumError = 0;

    std::vector<std::uint8_t> Bytes() const
    {
        std::vector<std::uint8_t> b { day, std::uint8_t(places << 4 | (month & 0x0F)), year };
        for (int i = 5; i >= 0; --i)
            b.push_back(std::uint8_t(total >> (8 * i)));
        unsigned sum = 0;
        for (const auto x : b)
            sum += x;
        b.push_back(std::uint8_t(sum + unsigned(checksumError)));
        return b;
    }
};

struct OldDump {
    std::uint8_t format = 7;
    std::string serial = "123456789012";
    std::array<std::optional<FiscalRecord>, 5> records;
    std::vector<ShiftRecord> shifts;
    std::size_t padTo = 0; // fill with 0xFF up to this size (a whole memory read)

    std::vector<std::uint8_t> Bytes() const
    {
        std::vector<std::uint8_t> b { format };
        std::string s = serial;
        s.resize(12, '0');
        b.insert(b.end(), s.begin(), s.end());
        b.resize(33, 0x00);
        for (const auto& slot : records) {
            if (slot) {
                const auto r = slot->Bytes();
                b.insert(b.end(), r.begin(), r.end());
            } else {
                b.resize(b.size() + 88, 0xFF);
            }
        }
        b.resize(2075, 0x00);
        for (const auto& shift : shifts) {
            const auto r = shift.Bytes();
            b.insert(b.end(), r.begin(), r.end());
        }
        if (shifts.size() < 3000)
            b.push_back(0xFF);
        if (b.size() < padTo)
            b.resize(padTo, 0xFF);
        return b;
    }
    ByteBuffer Buffer() const { return ByteBuffer(Bytes()); }
};

} // namespace kelvor::test
