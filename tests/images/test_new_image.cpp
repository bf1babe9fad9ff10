// The reader of the new layout: the worked examples, what it refuses, and a
// round trip over random old dumps.
#include "BytesToRecords.h"
#include "RandomDump.h"

#include <core/Failure.h>
#include <core/RussianWords.h>
#include <images/Cp1251.h>
#include <images/ImageBuilder.h>
#include <images/InfoRows.h>
#include <images/LayoutCheck.h>
#include <images/NewImage.h>
#include <images/NewImageLayout.h>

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
    const ReadResult<NewImage> image = ReadNewImage(ByteBuffer(bytes));
    return image ? std::string("accepted") : RefusalMessage(image.Refused());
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

    const NewImage image = *ReadNewImage(ByteBuffer(b));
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
    EXPECT_FALSE(ReadNewImage(ByteBuffer(b))->shifts[0].checksumGood);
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
    const NewImage image = *ReadNewImage(Image(dump));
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
    // A packed decimal day's low half above 9 (0x1A is no 20), and day 00.
    std::vector<std::uint8_t> dayHalfAboveNine = BlankImage();
    dayHalfAboveNine[2 * new_image::kFiscalSlotSize] = 0x1A;
    dayHalfAboveNine[2 * new_image::kFiscalSlotSize + 1] = 0x01;
    std::vector<std::uint8_t> dayZero = BlankImage();
    dayZero[new_image::kShiftAreaOffset + 11] = 0x00;
    dayZero[new_image::kShiftAreaOffset + 11 + 1] = 0x01;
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
        { badDay, "фискализация 1, день 0x32" },
        { dayHalfAboveNine, "фискализация 3, день 0x1A" },
        { dayZero, "смена 2, день 0x00" },
        { badMonth, "смена 6, месяц 0x1A" },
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
        const auto memory = ParseDump(dump.Buffer());
        ASSERT_TRUE(memory);
        const NewImage image = *ReadNewImage(Image(dump));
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

// Which layout a file holds is found by both readers, and a file neither
// reads cleanly is refused with what each found. The damaged files are
// those that a check of the new layout's marks alone took for the other
// layout.
TEST(NewImage, TheLayoutCheckReadsTheFileWithBothReaders)
{
    OldDump old;
    old.records[0] = FiscalRecord {};
    old.shifts = { ShiftRecord {}, ShiftRecord {} };

    // A new image whose first record is of the 7th, so that it begins with
    // the old format byte, with one damaged month byte. Its month (03), year
    // and registration number are where the old factory number lies.
    OldDump seventh = old;
    seventh.records[0]->day = 7;
    seventh.records[0]->year = 0x2D; // the year byte 0x45, 'E'
    std::vector<std::uint8_t> damagedMonth = Image(seventh).Bytes();
    damagedMonth[new_image::kShiftAreaOffset + new_image::kShiftSlotSize + new_image::shift::kMonth] = 0x1E;

    std::vector<std::uint8_t> erased(new_image::kSize, 0xFF);
    erased.back() = 0x55;

    // An old dump of a whole memory, its unused bytes erased, ending in 55h,
    // with no records and a factory number whose first two bytes read as the
    // month 01 and the year 2031 of a new first record.
    OldDump oldWithMark;
    oldWithMark.serial = "\x01"
                         "13456789012";
    oldWithMark.padTo = new_image::kSize;
    std::vector<std::uint8_t> oldEndingIn55 = oldWithMark.Bytes();
    std::fill(oldEndingIn55.begin() + 13, oldEndingIn55.begin() + long(old_dump::kFiscalAreaOffset), 0xFF);
    std::fill(oldEndingIn55.begin() + long(old_dump::kFiscalAreaEnd),
        oldEndingIn55.begin() + long(old_dump::kShiftAreaOffset), 0xFF);
    oldEndingIn55.back() = 0x55;

    OldDump badDate = old;
    badDate.shifts[1].day = 31;
    badDate.shifts[1].month = 2;
    std::vector<std::uint8_t> cut = old.Bytes();
    cut.resize(2080);
    // Control characters of the code page above 20h: DEL and the one byte
    // it leaves unassigned.
    OldDump startsWith7F = old, startsWith98 = old;
    startsWith7F.serial = "\x7F"
                          "23456789012";
    startsWith98.serial = "\x98"
                          "23456789012";

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        DumpLayout layout;
        const char* findings; // for a refused file
    };
    const Case cases[] = {
        { "an old dump", old.Bytes(), DumpLayout::Old, "" },
        { "its image", Image(old).Bytes(), DumpLayout::New, "" },
        { "an image of a record of the 7th", Image(seventh).Bytes(), DumpLayout::New, "" },
        { "an image with a damaged month", damagedMonth, DumpLayout::Detect,
            "не старая память: заводской номер начинается с управляющего символа: "
            "\\x03Eђ"
            "xV4\\x12\\x12ђ"
            "xV4; не новый образ: смена 2, месяц 0x1E" },
        { "an erased chip with 55h", erased, DumpLayout::Detect,
            "не старая память: первый байт 0xFF, а не 0x07; не новый образ: заводской номер не из цифр [FF "
            "FF "
            "FF FF FF FF]" },
        { "an old dump ending in 55h", oldEndingIn55, DumpLayout::Detect,
            "не старая память: заводской номер начинается с управляющего символа: \\x0113456789012; не новый "
            "образ: заводской номер не из цифр [FF FF FF FF FF FF]" },
        { "an old dump with 31 February", badDate.Bytes(), DumpLayout::Detect,
            "не старая память: смена 2, дата 31.02.2005; не новый образ: в нём 2096 байт вместо 65536" },
        { "an old dump whose factory number begins with 7Fh", startsWith7F.Bytes(), DumpLayout::Detect,
            "не старая память: заводской номер начинается с управляющего символа: \\x7F23456789012; не новый "
            "образ: в нём 2096 байт вместо 65536" },
        { "an old dump whose factory number begins with 98h", startsWith98.Bytes(), DumpLayout::Detect,
            "не старая память: заводской номер начинается с управляющего символа: \\x9823456789012; не новый "
            "образ: в нём 2096 байт вместо 65536" },
        { "a cut-short dump", cut, DumpLayout::Detect,
            "не старая память: файл обрывается на 2080-м байте; не новый образ: в нём 2080 байт вместо "
            "65536" },
        { "nothing", {}, DumpLayout::Detect,
            "не старая память: файл пуст; не новый образ: в нём 0 байт вместо 65536" },
    };
    const LocaleFormats formats = LocaleFormats::For(QLocale(QStringLiteral("ru_RU")));
    for (const Case& c : cases) {
        const ByteBuffer file(c.bytes);
        const LayoutCheck check = CheckLayout(file);
        EXPECT_EQ(check.layout, c.layout) << c.what;
        if (c.layout != DumpLayout::Detect) {
            DumpLayout used = DumpLayout::Detect;
            ReadAnyInfo(file, formats, DumpLayout::Detect, &used);
            EXPECT_EQ(used, c.layout) << c.what;
            continue;
        }
        EXPECT_EQ(VisibleUtf8(check.Findings()), c.findings) << c.what;
        try {
            ReadAnyInfo(file, formats);
            ADD_FAILURE() << c.what << " was read";
        } catch (const Failure& f) {
            const std::string first = check.oldFailure.empty()
                ? "Считанная прошивка имеет несоответствующий формат!"
                : check.oldFailure;
            EXPECT_EQ(f.Message(), first + "\n" + c.findings) << c.what;
        }
    }
    // Asked for, one reader reads what it accepts.
    EXPECT_EQ(ReadAnyInfo(ByteBuffer(damagedMonth), formats, DumpLayout::Old).factoryNumber,
        QString::fromUtf8("\\x03Eђ"
                          "xV4\\x12\\x12ђ"
                          "xV4"));
    EXPECT_EQ(ReadAnyInfo(ByteBuffer(oldEndingIn55), formats, DumpLayout::New).fiscalization.rows.at(0).at(1),
        "07.01.2031");
    EXPECT_EQ(ReadAnyInfo(ByteBuffer(erased), formats, DumpLayout::New).factoryNumber, "FFFFFFFFFFFF");
}

// No control character of a memory reaches a view: the factory number and
// the taxpayer number show them as escapes.
TEST(NewImage, ViewsShowControlCharactersAsEscapes)
{
    OldDump dump;
    dump.serial = std::string("12\n4\x1B"
                              "6\x7F"
                              "8\0"
                              "012",
        12);
    dump.records[0] = FiscalRecord {};
    dump.records[0]->text = "ABCDEFG12345\r\n789012";
    const InfoView view = ReadInfo(dump.Buffer(), LocaleFormats::For(QLocale(QStringLiteral("ru_RU"))));
    EXPECT_EQ(view.factoryNumber, "12\\x0A4\\x1B6\\x7F8");
    EXPECT_EQ(view.fiscalization.rows[0][5], "12345\\x0D\\x0A789012");
}

// The file is read once: the check keeps what each reader read, and the
// viewer's rows, the factory number and the conversion take it from there.
TEST(LayoutCheck, KeepsWhatEachReaderRead)
{
    OldDump dump;
    dump.records[1] = FiscalRecord {};
    dump.shifts = { ShiftRecord {}, ShiftRecord { .total = 99 } };
    const LocaleFormats formats = LocaleFormats::For(QLocale(QStringLiteral("ru_RU")));

    const LayoutCheck old = CheckLayout(dump.Buffer());
    EXPECT_EQ(old.layout, DumpLayout::Old);
    ASSERT_TRUE(old.oldMemory);
    EXPECT_FALSE(old.newImage);
    EXPECT_EQ(old.OldFactoryNumber(), dump.serial);
    EXPECT_EQ(old.oldMemory->shifts.size(), 2u);
    EXPECT_EQ(MemoryInfo(old, formats).shifts.rows, ReadInfo(dump.Buffer(), formats).shifts.rows);
    ByteBuffer converted;
    ConvertDump(*old.oldMemory, converted);
    EXPECT_EQ(converted.Bytes(), Image(dump).Bytes());

    const LayoutCheck image = CheckLayout(converted);
    EXPECT_EQ(image.layout, DumpLayout::New);
    ASSERT_TRUE(image.newImage);
    EXPECT_EQ(image.newImage->factoryNumber, dump.serial);
    EXPECT_EQ(MemoryInfo(image, formats).shifts.rows, ReadNewImageInfo(converted, formats).shifts.rows);
    // Asked for the other reader, the check answers that reader's refusal.
    try {
        MemoryInfo(old, formats, DumpLayout::New);
        ADD_FAILURE() << "an old dump shown as an image";
    } catch (const Failure& f) {
        EXPECT_EQ(f.Message(),
            "Это не образ фискальной памяти нового формата: в нём " + BytesText(dump.Buffer().Size())
                + " вместо 65536!");
    }
}
