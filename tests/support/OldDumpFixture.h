// Hand-made dumps of the old fiscal memory layout for the tests and benchmarks.
#pragma once

#include <images/OldDumpLayout.h>

#include <core/ByteBuffer.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::test {

// One fiscalization slot with defaults that a test overrides field by field. Bytes lays the fields
// out at the old layout's offsets, and its two static helpers also serve ShiftRecord.
struct FiscalRecord {
    std::uint8_t day = 15, month = 3, year = 5, hour = 10, minute = 30;
    std::uint16_t shift = 1;
    std::uint32_t registration = 1234567890;
    std::array<std::uint8_t, old_dump::fiscal::kFlagsSize> flags {};
    std::string text = "ABCDEFG123456789012     "; // 24 bytes: 7 ignored, then the taxpayer number
    std::uint32_t password = 12345678;
    int checksumError = 0; // added to the stored checksum

    std::vector<std::uint8_t> Bytes() const
    {
        namespace F = old_dump::fiscal;
        // Starting from zeros gives bytes that no field covers a fixed value, which the checksum
        // then includes.
        std::vector<std::uint8_t> b(old_dump::kFiscalSlotSize, 0x00);
        b[F::kDay] = day;
        b[F::kMonth] = month;
        b[F::kYear] = year;
        b[F::kHour] = hour;
        b[F::kMinute] = minute;
        PutBigEndian(&b[F::kShift], shift, F::kShiftSize);
        PutBigEndian(&b[F::kRegistration], registration, F::kRegistrationSize);
        std::copy(flags.begin(), flags.end(), b.begin() + F::kFlags);
        std::string field = text;
        // A shorter text is filled with blanks and a longer one cut, so the field cannot run into
        // its neighbours.
        field.resize(F::kTextSize, ' ');
        std::copy(field.begin(), field.end(), b.begin() + F::kText);
        PutBigEndian(&b[F::kPassword], password, F::kPasswordSize);
        // Must come last, since it sums the bytes before the checksum as they now stand.
        b[F::kChecksum] = Sum(b, F::kChecksum, checksumError);
        return b;
    }

    // Writes from the last byte back, taking the low 8 bits each time: 300 in two bytes becomes 01
    // 2C. High bits that do not fit are dropped, and at must have room for the given number of
    // bytes.
    static void PutBigEndian(std::uint8_t* at, std::uint64_t value, std::size_t bytes)
    {
        for (std::size_t i = bytes; i-- > 0; value >>= 8)
            at[i] = std::uint8_t(value);
    }
    // Keeps the low 8 bits of the sum: bytes adding up to 300 give 44, and an error of 1 makes it
    // 45. An error that is a multiple of 256 leaves the checksum correct.
    static std::uint8_t Sum(const std::vector<std::uint8_t>& b, std::size_t count, int error)
    {
        unsigned sum = 0;
        for (std::size_t i = 0; i < count; ++i)
            sum += b[i];
        return std::uint8_t(sum + unsigned(error));
    }
};

struct ShiftRecord {
    std::uint8_t day = 15, month = 3, year = 5, places = 2;
    std::uint64_t total = 123456; // 48 bits
    int checksumError = 0;

    std::vector<std::uint8_t> Bytes() const
    {
        namespace S = old_dump::shift;
        std::vector<std::uint8_t> b(old_dump::kShiftRecordSize, 0x00);
        b[S::kDay] = day;
        // Places take the high four bits and the month the low four: 2 places in March give 0x23.
        // Only values up to 15 survive in either half.
        b[S::kPlacesAndMonth] = std::uint8_t(places << 4 | (month & 0x0F));
        b[S::kYear] = year;
        FiscalRecord::PutBigEndian(&b[S::kTotal], total, S::kTotalSize);
        b[S::kChecksum] = FiscalRecord::Sum(b, S::kChecksum, checksumError);
        return b;
    }
};

// Puts a dump together front to back by growing one vector, so the order of the steps in Bytes is
// the layout itself.
struct OldDump {
    std::uint8_t format = old_dump::kFormat;
    std::string serial = "123456789012";
    std::array<std::optional<FiscalRecord>, old_dump::kFiscalSlots> records;
    std::vector<ShiftRecord> shifts;
    std::size_t padTo = 0; // fill with 0xFF up to this size (a whole memory read)

    std::vector<std::uint8_t> Bytes() const
    {
        // The braces make one byte holding format; parentheses would make that many zero bytes.
        std::vector<std::uint8_t> b { format };
        std::string s = serial;
        s.resize(old_dump::kSerialSize, '0');
        b.insert(b.end(), s.begin(), s.end());
        b.resize(old_dump::kFiscalAreaOffset, 0x00);
        for (const auto& slot : records) {
            if (slot) {
                const auto r = slot->Bytes();
                b.insert(b.end(), r.begin(), r.end());
            } else {
                // An unset record still takes up its whole slot, so the later slots keep their
                // offsets.
                b.resize(b.size() + old_dump::kFiscalSlotSize, old_dump::kEmpty);
            }
        }
        b.resize(old_dump::kShiftAreaOffset, 0x00);
        for (const auto& shift : shifts) {
            const auto r = shift.Bytes();
            b.insert(b.end(), r.begin(), r.end());
        }
        // The empty mark follows the last record only when the shift area has room left; a full
        // area ends without one.
        if (shifts.size() < old_dump::kShiftRecords)
            b.push_back(old_dump::kEmpty);
        // Padding only lengthens the dump; a padTo below the present size does not cut it.
        if (b.size() < padTo)
            b.resize(padTo, 0xFF);
        return b;
    }
    ByteBuffer Buffer() const { return ByteBuffer(Bytes()); }
};

} // namespace kelvor::test
