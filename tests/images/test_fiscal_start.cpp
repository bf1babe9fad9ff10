// What the start of a fiscal memory holds, and which images may go over it
// unasked: the register's memory never cleared, another register's, cleared.
#include "BytesToRecords.h"

#include <images/FiscalStart.h>
#include <images/ImageBuilder.h>
#include <images/NewImageLayout.h>
#include <images/OldDumpLayout.h>
#include <sampledump/SampleDump.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace kelvor;

namespace {

std::vector<std::uint8_t> OldDump(const char* number)
{
    std::vector<std::uint8_t> dump = sample::MakeSampleDump({});
    std::memcpy(&dump[old_dump::kSerialOffset], number, old_dump::kSerialSize);
    return dump;
}

std::vector<std::uint8_t> ImageOf(const std::vector<std::uint8_t>& dump)
{
    ByteBuffer image;
    ConvertDump(ByteBuffer(dump), image);
    return image.Bytes();
}

} // namespace

TEST(FiscalStart, ReadsTheLayoutAndTheFactoryNumber)
{
    const std::vector<std::uint8_t> old = OldDump("123456789012");
    const std::vector<std::uint8_t> image = ImageOf(old);
    std::vector<std::uint8_t> control = old;
    control[old_dump::kSerialOffset + 3] = 0x01;
    std::vector<std::uint8_t> zeros(kFiscalStartSize, 0x00);
    const std::vector<std::uint8_t> blank(kFiscalStartSize, 0xFF);
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>& bytes;
        FiscalContent content;
        const char* number;
    } cases[] = {
        { "cleared", blank, FiscalContent::Blank, "" },
        { "old memory", old, FiscalContent::Old, "123456789012" },
        { "new image", image, FiscalContent::New, "123456789012" },
        { "a control character in the number", control, FiscalContent::Other, "" },
        { "zeros", zeros, FiscalContent::Other, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FiscalStart start = ReadFiscalStart(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(start.content, c.content);
        EXPECT_EQ(start.factoryNumber, c.number);
    }
    // Only the first blocks are looked at: a byte after them changes nothing.
    std::vector<std::uint8_t> late = blank;
    late.resize(4096, 0xFF);
    late[kFiscalStartSize] = 0;
    EXPECT_EQ(ReadFiscalStart(late.data(), late.size()).content, FiscalContent::Blank);
}

TEST(FiscalStart, AnImageGoesOnlyIntoAClearedMemoryOrOverItself)
{
    const std::vector<std::uint8_t> ours = OldDump("123456789012");
    const std::vector<std::uint8_t> theirs = OldDump("999999999999");
    const std::vector<std::uint8_t> image = ImageOf(ours);
    const std::vector<std::uint8_t> theirImage = ImageOf(theirs);
    const std::vector<std::uint8_t> blank(65536, 0xFF);
    std::vector<std::uint8_t> halfWritten = blank; // a write of this image stopped part way
    std::copy(image.begin(), image.begin() + 4096, halfWritten.begin());
    std::vector<std::uint8_t> garbage = blank;
    garbage[40] = 0x00;
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>& file;
        const std::vector<std::uint8_t>& memory;
        OverwriteVerdict verdict;
    } cases[] = {
        { "image into a cleared memory", image, blank, OverwriteVerdict::Free },
        { "image over its own start", image, halfWritten, OverwriteVerdict::Free },
        { "image over the memory it was made from", image, ours, OverwriteVerdict::Uncleared },
        { "image over something else", image, garbage, OverwriteVerdict::Uncleared },
        { "image over another register's old memory", image, theirs, OverwriteVerdict::Foreign },
        { "image over another register's new memory", image, theirImage, OverwriteVerdict::Foreign },
        { "an old dump back over its own memory", ours, image, OverwriteVerdict::Free },
        { "an old dump over another register's", ours, theirs, OverwriteVerdict::Foreign },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckOverwrite(c.file.data(), c.file.size(), c.memory.data(), c.memory.size()).verdict,
            c.verdict);
        // The probe reads only the first blocks: the verdict is the same.
        EXPECT_EQ(CheckOverwrite(c.file.data(), c.file.size(), c.memory.data(), kFiscalStartSize).verdict,
            c.verdict);
    }
    const OverwriteCheck foreign = CheckOverwrite(image.data(), image.size(), theirs.data(), theirs.size());
    EXPECT_EQ(foreign.memory.factoryNumber, "999999999999");
    EXPECT_EQ(foreign.image.factoryNumber, "123456789012");
}
