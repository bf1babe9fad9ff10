// The byte buffer alone; its files are the file layer's (test_fileio).
#include "core/ByteBuffer.h"
#include "core/Failure.h"

#include <gtest/gtest.h>

#include <string>

using kelvor::ByteBuffer;

// Checks that reads and writes of the buffer share one position, and that a failure keeps its
// message whole. Three bytes written at position 1 of a three-byte buffer leave four.
TEST(ByteBuffer, WriteOverwritesAtPositionAndGrows)
{
    ByteBuffer buffer;
    const std::uint8_t abc[] = { 1, 2, 3 };
    buffer.Write(abc, 3);
    buffer.SetPosition(1);
    const std::uint8_t xy[] = { 9, 8, 7 };
    buffer.Write(xy, 3);
    EXPECT_EQ(buffer.Bytes(), (std::vector<std::uint8_t> { 1, 9, 8, 7 }));
    EXPECT_EQ(buffer.Position(), 4u);

    std::uint8_t out[8] = {};
    buffer.SetPosition(2);
    // Only two bytes remain after position 2, so the read is short and returns their count.
    EXPECT_EQ(buffer.Read(out, 8), 2u);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], 7);
    std::uint8_t byte = 0;
    EXPECT_FALSE(buffer.ReadByte(byte));

    buffer.Clear();
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_EQ(buffer.Position(), 0u);
}

TEST(Failure, KeepsAMessageWithZeroBytesWhole)
{
    // Without the explicit length the string would end at the inner zero byte.
    const std::string message("'1\0' is not a valid integer value", 34);
    const kelvor::Failure failure(message);
    EXPECT_EQ(failure.Message(), message);
}
