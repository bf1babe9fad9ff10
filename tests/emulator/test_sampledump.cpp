// The sample dump of the old fiscal memory: layout, checksums and the end of the list.
#include "sampledump/SampleDump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <sys/wait.h>

using namespace kelvor::sample;

namespace {

// Adds n bytes from at and keeps the low 8 bits, so a sum of 300 gives 44. The range has to lie
// within the dump.
unsigned SumOf(const std::vector<std::uint8_t>& d, std::size_t at, std::size_t n)
{
    unsigned s = 0;
    for (std::size_t i = 0; i < n; ++i)
        s += d[at + i];
    return s & 0xFF;
}

bool ValidDate(int day, int month, int year)
{
    static const int days[] = { 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // The month is checked first because it is the index into the table. February has 29 days
    // there, and the last condition takes the 29th away again unless the year divides by 4: 29
    // February 2024 passes, 2023 does not.
    return month >= 1 && month <= 12 && day >= 1 && day <= days[month - 1]
        && (month != 2 || day < 29 || year % 4 == 0);
}

} // namespace

TEST(SampleDump, HasTheOldLayoutWithValidRecordsAndChecksums)
{
    struct Case {
        std::size_t shifts, records;
        std::vector<int> slots;
    };
    // Covers an ordinary dump, an empty one, one filled to both limits and one with a single entry
    // of each kind.
    for (const Case& c : { Case { 40, 2, { 1, 3 } }, Case { 0, 0, {} }, Case { 3000, 5, { 1, 2, 3, 4, 5 } },
             Case { 1, 1, { 1 } } }) {
        SCOPED_TRACE(testing::Message() << c.shifts << " shifts, " << c.records << " records");
        const auto d = MakeSampleDump({ c.shifts, c.records, 7 });
        ASSERT_EQ(d.size(), 65536u);
        EXPECT_EQ(d[0], 7);
        for (int i = 1; i <= 12; ++i)
            EXPECT_TRUE(d[i] >= '0' && d[i] <= '9');
        // The slots are not filled one after the other: two records go into slots 1 and 3.
        EXPECT_EQ(UsedSlots(c.records), c.slots);
        for (int slot = 1; slot <= 5; ++slot) {
            const std::size_t at = kelvor::old_dump::FiscalSlotOffset(std::size_t(slot));
            const bool used = std::find(c.slots.begin(), c.slots.end(), slot) != c.slots.end();
            // The first byte of a used slot is a day and never 0xFF, so 0xFF there marks an empty
            // slot.
            EXPECT_EQ(d[at] != 0xFF, used) << "slot " << slot;
            if (!used)
                continue;
            // The 88th byte of a slot is the checksum of the 87 before it.
            EXPECT_EQ(SumOf(d, at, 87), d[at + 87]) << "slot " << slot;
            EXPECT_TRUE(ValidDate(d[at], d[at + 1], 2000 + d[at + 2]));
            EXPECT_LE(d[at + 3], 23);
            EXPECT_LE(d[at + 4], 59);
        }
        std::set<unsigned> places;
        for (std::size_t n = 0; n < c.shifts; ++n) {
            // Records follow each other every 10 bytes, nine of data and one checksum, so record
            // 39 starts 390 bytes into the area.
            const std::size_t at = kelvor::old_dump::kShiftAreaOffset + 10 * n;
            // ASSERT stops at the first bad record; with 3000 of them one fault in the layout
            // would otherwise flood the output.
            ASSERT_NE(d[at], 0xFF) << "record " << n;
            ASSERT_EQ(SumOf(d, at, 9), d[at + 9]) << "record " << n;
            // One byte holds two values: the low half is the month and the high half the number of
            // decimal places. 0x2C would be December with two places.
            ASSERT_TRUE(ValidDate(d[at], d[at + 1] & 0x0F, 2000 + d[at + 2])) << "record " << n;
            places.insert(d[at + 1] >> 4);
        }
        // Dumps with no or one record cannot show a variety, so only the larger ones are asked for
        // it.
        if (c.shifts >= 40) {
            EXPECT_GE(places.size(), 3u) << "a variety of decimal places";
        }
        // With no shifts this is the very first byte of the area, so an empty list is marked in
        // the same way.
        const std::size_t end = kelvor::old_dump::kShiftAreaOffset + 10 * c.shifts;
        EXPECT_EQ(d[end], 0xFF) << "the list ends with a 0xFF day byte (or the memory past the 3000th)";
    }
}

TEST(SampleDump, SameSeedSameDumpAndCountsAreBounded)
{
    EXPECT_EQ(MakeSampleDump({ 40, 2, 3 }), MakeSampleDump({ 40, 2, 3 }));
    EXPECT_NE(MakeSampleDump({ 40, 2, 3 }), MakeSampleDump({ 40, 2, 4 }));
    // 3001 shifts and 6 records are each one more than the largest counts accepted in the test
    // above.
    EXPECT_THROW(MakeSampleDump({ 3001, 2, 1 }), std::invalid_argument);
    EXPECT_THROW(MakeSampleDump({ 40, 6, 1 }), std::invalid_argument);
}

// The program: exit 1 when it cannot write, 2 with a readable message for
// bad arguments (never just the name of a library function).
TEST(SampleDumpProgram, ExitStatusAndMessages)
{
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    // /dev/full can be opened but not written to, which tests the failing write apart from the
    // failing open. /dev/null takes everything, so an error there can come only from the
    // arguments.
    const Case cases[] = {
        { "/nonexistent-folder/dump.fp", 1,
            "cannot write /nonexistent-folder/dump.fp: No such file or directory" },
        { "/dev/full", 1, "cannot write /dev/full: No space left on device" },
        { "/dev/null --shifts -1", 2, "--shifts cannot be negative: -1" },
        { "/dev/null --records abc", 2, "--records needs a whole number, not \"abc\"" },
        { "/dev/null --shifts 3001", 2, "--shifts is too large: 3001 (at most 3000)" },
        { "/dev/null --seed 99999999999999999999", 2,
            "--seed is too large: 99999999999999999999 (at most 4294967295)" },
        { "/dev/null --shifts", 2, "--shifts needs a value" },
        { "/dev/null --records 2", 0, "" },
    };
    for (const Case& c : cases) {
        // The shell started by popen splits the arguments and joins standard error to the pipe, so
        // the output holds whatever the program says on either stream.
        const std::string command = std::string(KELVOR_SAMPLEDUMP) + " " + c.args + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        std::array<char, 256> chunk;
        // A line longer than 255 characters comes in several pieces, which are put together again
        // here. Reading to the end before pclose keeps the program from writing into a closed
        // pipe.
        while (fgets(chunk.data(), int(chunk.size()), pipe))
            output += chunk.data();
        // pclose returns a wait status and not the exit code, which WEXITSTATUS takes out of it.
        const int status = pclose(pipe);
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args;
        // The whole text is compared, with the program's name in front and one newline at the end;
        // a success has to print nothing at all.
        EXPECT_EQ(output, c.message.empty() ? "" : "kelvor-sampledump: " + c.message + "\n") << c.args;
    }
}
