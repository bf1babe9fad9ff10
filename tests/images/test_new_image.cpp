// The reader of the new layout: the worked examples, what it refuses, and a
// round trip over random old dumps.
#include "RandomDump.h"

#include <Failure.h>
#include <ImageBuilder.h>
#include <InfoRows.h>
#include <NewImage.h>
#include <NewImageLayout.h>

#include <gtest/gtest.h>

using namespace kelvor;
using namespace kelvor::test;

namespace {

ByteBuffer Image(const OldDump& dump)
{
    ByteBuffer image;
    ConvertDump(dump.Buffer(), image);
    return image;
}

std::vector<std::uint8_t> BlankImage()
{
    std::vector<std::uint8_t> b(new_image::kSize, new_image::kBlank);
    b[new_image::kEndMarkOffset] = new_image::kEndMark;
    for (std::size_t i = 0; i < new_image::kSerialSize; ++i)
        b[new_image::kSerialOffset + i] = 0x00;
    return b;
}

std::string FailureOf(const std::vector<std::uint8_t>& bytes)
{
    try {
        ReadNewImage(ByteBuffer(bytes));
    } catch (const Failure& f) {
        return f.Message();
    }
    return "accepted";
}

} // namespace

// The shift slot of 15 March 2005 with 1234.56, the registration number
// 1234567890, the shift number 1234, the taxpayer number 123456789012 and the
// serial number 123456789012, as bytes, read back.
TEST(NewImage, WorkedExamplesReadBack)
{
    std::vector<std::uint8_t> b = BlankImage();
    const std::uint8_t shift[] = { 0x15, 0x03, 0x05, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x63 };
    std::copy(std::begin(shift), std::end(shift), b.begin() + new_image::kShiftAreaOffset);
    const std::uint8_t fiscal[] = { 0x15, 0x03, 0x05, 0x90, 0x78, 0x56, 0x34, 0x12, 0x12, 0x90, 0x78, 0x56,
        0x34, 0x12, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12 };
    std::copy(std::begin(fiscal), std::end(fiscal), b.begin() + new_image::kFiscalSlotSize); // slot 2
    const std::uint8_t serial[] = { 0x34, 0x12, 0x12, 0x90, 0x78, 0x56 };
    std::copy(std::begin(serial), std::end(serial), b.begin() + new_image::kSerialOffset);

    const NewImage image = ReadNewImage(ByteBuffer(b));
    EXPECT_EQ(image.factoryNumber, "123456789012");
    ASSERT_EQ(image.fiscalizations.size(), 1u);
    const NewFiscalization& f = image.fiscalizations[0];
    EXPECT_EQ(f.slot, 2);
    EXPECT_EQ(f.day, 15);
    EXPECT_EQ(f.month, 3);
    EXPECT_EQ(f.year.value, 2005);
    EXPECT_EQ(f.registration.value, 1234567890);
    EXPECT_EQ(f.taxpayer.digits, "123456789012");
    EXPECT_EQ(f.shift.value, 1234);
    EXPECT_EQ(f.password.value, 12345678);
    ASSERT_EQ(image.shifts.size(), 1u);
    EXPECT_EQ(image.shifts[0].slot, 1);
    EXPECT_EQ(image.shifts[0].total.value, 123456);
    EXPECT_TRUE(image.shifts[0].checksumGood);

    b[new_image::kShiftAreaOffset + new_image::shift::kChecksum] = 0x62;
    EXPECT_FALSE(ReadNewImage(ByteBuffer(b)).shifts[0].checksumGood);
}

// What the packed decimal cannot hold stays visible as half-bytes: a shift
// number of 12345 leaves 0x45 0xC3, a registration number of -1 0xFF 0 0 0 0.
TEST(NewImage, NumbersBeyondTheirDigitsHaveNoValue)
{
    OldDump dump;
    dump.records[0] = FiscalRecord {};
    dump.records[0]->shift = 12345;
    dump.records[0]->registration = 0xFFFFFFFF;
    dump.records[0]->year = 100;
    const NewImage image = ReadNewImage(Image(dump));
    ASSERT_EQ(image.fiscalizations.size(), 1u);
    const NewFiscalization& f = image.fiscalizations[0];
    EXPECT_EQ(f.shift.digits, "C345");
    EXPECT_FALSE(f.shift.value);
    EXPECT_EQ(f.registration.digits, "00000000FF");
    EXPECT_EQ(f.registration.Text(), "00000000FF");
    EXPECT_EQ(f.year.digits, "20A0");
    EXPECT_FALSE(f.year.value);
    EXPECT_EQ(f.password.Text(), "12345678");
}

TEST(NewImage, WhatIsNoNewImageIsRefusedWithItsReason)
{
    OldDump full;
    full.records[0] = FiscalRecord {};
    full.padTo = 65536;
    std::vector<std::uint8_t> oldWithMark = full.Bytes();
    oldWithMark.back() = 0x55;

    std::vector<std::uint8_t> badDay = BlankImage();
    badDay[0] = 0x32; // day 32
    std::vector<std::uint8_t> badMonth = BlankImage();
    badMonth[new_image::kShiftAreaOffset + 5 * 11] = 0x01;
    badMonth[new_image::kShiftAreaOffset + 5 * 11 + 1] = 0x1A;
    std::vector<std::uint8_t> noMark = BlankImage();
    noMark.back() = 0xFF;
    std::vector<std::uint8_t> reserved = BlankImage();
    reserved[200] = 0x00;

    const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
        { {}, "в нём 0 байт вместо 65536" },
        { std::vector<std::uint8_t>(65535, 0xFF), "в нём 65535 байт вместо 65536" },
        { std::vector<std::uint8_t>(65537, 0x55), "в нём 65537 байт вместо 65536" },
        { noMark, "в его последнем байте нет 55h" },
        { reserved, "его резервные байты перед итогами смен заняты" },
        { oldWithMark, "его резервные байты перед итогами смен заняты" },
        { badDay, "запись 1 не содержит даты" },
        { badMonth, "смена 6 не содержит даты" },
    };
    for (const auto& [bytes, why] : cases) {
        EXPECT_EQ(FailureOf(bytes), "Это не образ фискальной памяти нового формата: " + why + "!");
        EXPECT_FALSE(IsNewImage(ByteBuffer(bytes)));
    }
    EXPECT_TRUE(IsNewImage(ByteBuffer(BlankImage())));
    EXPECT_TRUE(IsNewImage(Image(full)));
}

// Convert random old dumps and read the images back: every value the layout
// can hold comes back equal, empty slots are skipped, and the slot checksums hold.
TEST(NewImage, RoundTripOverRandomOldDumps)
{
    RandomDumps dumps(99, false);
    int compared = 0;
    for (int n = 0; n < 300; ++n) {
        const OldDump dump = dumps.Dump();
        const auto memory = ReadOldDump(dump.Buffer());
        ASSERT_TRUE(memory);
        const NewImage image = ReadNewImage(Image(dump));
        EXPECT_EQ(image.factoryNumber, memory->serialNumber);
        ASSERT_EQ(image.fiscalizations.size(), memory->fiscalizations.size());
        for (std::size_t r = 0; r < image.fiscalizations.size(); ++r) {
            const NewFiscalization& got = image.fiscalizations[r];
            const OldFiscalization& old = memory->fiscalizations[r];
            EXPECT_EQ(got.slot, int(r + 1));
            EXPECT_EQ(got.day, old.day);
            EXPECT_EQ(got.month, old.month);
            if (old.year < 2100) {
                EXPECT_EQ(got.year.value, old.year);
            }
            if (old.registration >= 0) {
                EXPECT_EQ(got.registration.value, old.registration);
            }
            EXPECT_EQ(got.taxpayer.digits, old.taxpayer);
            if (old.shift <= 9999) {
                EXPECT_EQ(got.shift.value, old.shift);
            }
            if (old.password >= 0 && old.password <= 99999999) {
                EXPECT_EQ(got.password.value, old.password);
            }
        }
        ASSERT_EQ(image.shifts.size(), memory->shifts.size());
        for (std::size_t r = 0; r < image.shifts.size(); ++r) {
            const NewShiftTotal& got = image.shifts[r];
            const OldShiftTotal& old = memory->shifts[r];
            EXPECT_EQ(got.slot, int(r + 1));
            EXPECT_EQ(got.day, old.day);
            EXPECT_EQ(got.month, old.month);
            if (old.year < 2100) {
                EXPECT_EQ(got.year.value, old.year);
            }
            EXPECT_TRUE(got.checksumGood);
            if (old.places <= 2) {
                std::uint64_t t = old.total;
                for (int p = old.places; p < 2; ++p)
                    t *= 10;
                if (t < 100000000000000ull) {
                    EXPECT_EQ(got.total.value, std::int64_t(t));
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(compared, 1000);
}

// The viewer's data for a new image: the old view's headings and columns,
// with what the new layout does not hold left empty.
TEST(NewImage, ViewerRowsKeepTheOldHeadingsAndLeaveTheRestEmpty)
{
    OldDump dump;
    dump.records[2] = FiscalRecord {};
    dump.shifts
        = { ShiftRecord {}, ShiftRecord { .day = 1, .month = 12, .year = 99, .places = 0, .total = 0 } };
    const LocaleFormats formats = LocaleFormats::For(QLocale(QStringLiteral("de_DE")));
    const InfoView old = ReadInfo(dump.Buffer(), formats);
    const InfoView view = ReadNewImageInfo(Image(dump), formats);
    EXPECT_EQ(view.factoryNumber, old.factoryNumber);
    EXPECT_EQ(view.fiscalization.headers, old.fiscalization.headers);
    EXPECT_EQ(view.shifts.headers, old.shifts.headers);
    ASSERT_EQ(view.fiscalization.rows.size(), 1);
    EXPECT_EQ(view.fiscalization.rows[0],
        (QStringList { "Запись 1", "15.03.2005", "", "1", "1234567890", "123456789012", "12345678", "" }));
    ASSERT_EQ(view.shifts.rows.size(), 2);
    EXPECT_EQ(
        view.shifts.rows[0], (QStringList { "Смена 1", "15.03.2005", "       1234.56", "", " _верна_" }));
    EXPECT_EQ(
        view.shifts.rows[1], (QStringList { "Смена 2", "01.12.2099", "          0.00", "", " _верна_" }));
    EXPECT_EQ(view.shifts.rows[0][2], old.shifts.rows[0][2]) << "totals shown as in the old view";
    EXPECT_THROW(ReadNewImageInfo(dump.Buffer(), formats), Failure);
}
