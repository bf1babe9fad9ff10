// Reads and writes as the window and kelvor-cli run them: what is journaled,
// which device they use and what a failure says.
#include "SharedJobsFixture.h"

#include <gtest/gtest.h>

using namespace kelvor;
using namespace kelvor::jobs_test;

TEST_F(SharedJobs, EveryReadAndImageIsJournaledWithItsExactBytes)
{
    // A whole fiscal memory read: the factory number in the name.
    reg.memory = OldDumpBytes();
    ByteBuffer dump;
    EXPECT_EQ(ReadMemory(Jobs(), { "/dev/x", 4 }, FiscalMemory, dump), TransferResult::Completed);
    // The settings memory, cancelled after its first blocks: marked.
    reg.memory = Bytes(4096, 0x5A);
    reg.cancelRead = true;
    ByteBuffer settings;
    EXPECT_EQ(ReadMemory(Jobs(), { "/dev/x", 4 }, SettingsMemory, settings), TransferResult::Cancelled);
    reg.cancelRead = false;
    // The image built from the dump.
    ByteBuffer image;
    ConvertMemory(&keeper, dump, image, LocaleFormats::For(QLocale(QLocale::Russian, QLocale::Russia)));
    // A write of the clock, read back.
    reg.memory = Bytes(64, 0);
    ByteBuffer clock(Bytes(32, 0x11)), readBack;
    EXPECT_EQ(WriteAndVerify(Jobs(), Line { "/dev/x", 8 }, Clock, clock, readBack, AfterCancel::GoOn),
        TransferResult::Completed);
    EXPECT_TRUE(readBack.Empty());

    const std::vector<JournalEntry> entries = Entries();
    ASSERT_EQ(entries.size(), 4u);
    struct Expected {
        std::string suffix;
        Bytes bytes;
    };
    const Expected expected[] = {
        // newest first
        { "_clk_readback.clk", reg.memory },
        { "_fp_image_004810273645.fp", image.Bytes() },
        { "_fl_read_cancelled.fl", Bytes(64, 0x5A) },
        { "_fp_read_004810273645.fp", OldDumpBytes() },
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name + " " + entries[i].stamp);
        EXPECT_EQ(entries[i].sequence, 4 - i);
        EXPECT_EQ(
            entries[i].name, "00000" + std::to_string(4 - i) + "_" + entries[i].stamp + expected[i].suffix);
        EXPECT_EQ(FileBytes(entries[i].path), expected[i].bytes);
        EXPECT_EQ(entries[i].size, expected[i].bytes.size());
    }
    EXPECT_EQ(JournalKindText(entries[2]), "память настроек, чтение (прервано)");
    EXPECT_TRUE(warnings.empty());
}

// A fiscal memory read whole is read once, for the journal's name, and that
// reading goes on: the conversion takes the records, never the bytes again.
TEST_F(SharedJobs, AFiscalReadIsDecodedOnceAndHandedOn)
{
    const LocaleFormats russian = LocaleFormats::For(QLocale(QLocale::Russian, QLocale::Russia));
    reg.memory = OldDumpBytes();
    ByteBuffer dump;
    LayoutCheck decoded;
    ASSERT_EQ(ReadMemory(Jobs(), { "/dev/x", 4 }, FiscalMemory, dump, &decoded), TransferResult::Completed);
    EXPECT_EQ(decoded.layout, DumpLayout::Old);
    EXPECT_EQ(FactoryNumberOf(decoded), "004810273645");
    ByteBuffer fromBytes;
    ConvertMemory(nullptr, dump, fromBytes, russian);
    dump.Clear(); // the bytes are gone: the records are all the conversion needs
    ByteBuffer fromRecords;
    ConvertMemory(nullptr, decoded, fromRecords, russian);
    EXPECT_EQ(fromRecords.Bytes(), fromBytes.Bytes());

    // Nothing is handed on for a cancelled read or another memory.
    for (const auto& [object, cancel] :
        { std::pair { FiscalMemory, true }, std::pair { SettingsMemory, false } }) {
        reg.cancelRead = cancel;
        ByteBuffer other;
        ReadMemory(Jobs(), { "/dev/x", 4 }, object, other, &decoded);
        EXPECT_EQ(decoded.layout, DumpLayout::Detect);
        EXPECT_FALSE(decoded.oldMemory);
        EXPECT_EQ(FactoryNumberOf(decoded), "");
    }
}

TEST_F(SharedJobs, FailedTransfersLeaveNoEntryAndCancelledWritesFollowTheCaller)
{
    reg.memory = Bytes(256, 1);
    reg.failRead = true;
    ByteBuffer buffer;
    EXPECT_THROW(ReadMemory(Jobs(), { "/dev/x", 4 }, FiscalMemory, buffer), Failure);
    EXPECT_TRUE(Entries().empty());
    reg.failRead = false;

    // The command line stops after a cancelled write: no read-back.
    reg.cancelWrite = true;
    ByteBuffer image(Bytes(256, 2)), readBack;
    EXPECT_EQ(
        WriteAndVerify(Jobs(), Line { "/dev/x", 4 }, SettingsMemory, image, readBack, AfterCancel::Stop),
        TransferResult::Cancelled);
    EXPECT_EQ(reg.reads, 1);
    EXPECT_TRUE(Entries().empty());

    // The window reads back and compares: the blocks not sent differ.
    try {
        WriteAndVerify(Jobs(), Line { "/dev/x", 4 }, SettingsMemory, image, readBack, AfterCancel::GoOn);
        FAIL() << "the comparison passed";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.Message(), "Верификация не пройдена! (33)");
    }
    EXPECT_TRUE(readBack.Empty());
    EXPECT_EQ(Entries().size(), 1u); // the read-back, kept although the comparison failed
}

// A register that does not answer, or a port that fails under the exchange:
// the message stays the first line, the second names the line and what to
// check, for reads and writes alike. Other failures keep their own lines. The
// kind decides, never the text: a failure of another kind that happens to
// read "Нет cвязи!" gets no second line.
TEST_F(SharedJobs, PortFailuresSayWhichLineAndWhatToCheck)
{
    const std::string advice = ": проверьте кабель (первый порт ККМ), что ККМ включена с процессором "
                               "чтения-записи (шаг 2) и что на ней выбрана ";
    struct Case {
        FailureKind kind;
        std::string message;
        Line line;
        std::string detail;
    };
    const Case cases[] = {
        { FailureKind::NoAnswer, kNoConnection, { "/dev/ttyUSB0", 4, "COM3" },
            "COM3 (/dev/ttyUSB0), 9600 бит/с" + advice + "та же скорость 9600." },
        { FailureKind::PortError, kPortFailed, { "\\\\.\\COM23", 8, "COM23" },
            "COM23 (\\\\.\\COM23), 115200 бит/с" + advice + "та же скорость 115200." },
        { FailureKind::NoAnswer, kNoConnection, { "/dev/pts/7", 0 },
            "/dev/pts/7, скорость не выбрана" + advice + "та же скорость, что здесь." },
        { FailureKind::PortError, "Другой текст", { "/dev/pts/7", 0 },
            "/dev/pts/7, скорость не выбрана" + advice + "та же скорость, что здесь." },
        { FailureKind::Other, kNoConnection, { "/dev/ttyUSB0", 4, "COM3" }, "" },
        { FailureKind::RegisterStatus, kPortFailed, { "/dev/ttyUSB0", 4, "COM3" }, "" },
    };
    reg.memory = Bytes(256, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + " / " + c.detail);
        reg.fail = [&c] { throw Failure(c.kind, c.message); };
        ByteBuffer buffer, image(Bytes(256, 2)), readBack;
        const std::function<void()> transfers[] = {
            [&] { ReadMemory(Jobs(), c.line, FiscalMemory, buffer); },
            [&] { ReadBeforeWrite(Jobs(), c.line, FiscalMemory, buffer); },
            [&] { WriteAndVerify(Jobs(), c.line, FiscalMemory, image, readBack, AfterCancel::Stop); },
        };
        for (const auto& transfer : transfers) {
            // A write says besides that the memory may be partly written.
            std::string detail = c.detail;
            if (&transfer == &transfers[2])
                detail += (detail.empty() ? "" : "\n") + PartlyWrittenText(0, 256, {});
            try {
                transfer();
                ADD_FAILURE() << "the transfer did not fail";
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.Kind(), c.kind);
                EXPECT_EQ(failure.Message(), c.message);
                EXPECT_EQ(failure.Detail(), detail);
                EXPECT_EQ(FailureText(failure, true), detail.empty() ? c.message : c.message + "\n" + detail);
            }
        }
    }
    // A port that cannot be opened keeps its own second line, with the COM
    // number, and a write that never opened its port says nothing of a part
    // written. The same text of another kind is not taken for it.
    struct OpenCase {
        FailureKind kind;
        std::string readDetail, writeDetail;
    };
    const OpenCase openCases[] = {
        { FailureKind::PortNotOpened, "COM3 (/dev/ttyUSB0): занят другой программой",
            "COM3 (/dev/ttyUSB0): занят другой программой" },
        { FailureKind::Other, "/dev/ttyUSB0: занят другой программой",
            "/dev/ttyUSB0: занят другой программой\n" + PartlyWrittenText(0, 256, {}) },
    };
    for (const OpenCase& c : openCases) {
        SCOPED_TRACE(c.readDetail);
        reg.fail = [&c] {
            throw Failure(c.kind, kOpenPortFailed, "in use", "/dev/ttyUSB0: занят другой программой");
        };
        ByteBuffer buffer, image(Bytes(256, 2)), readBack;
        try {
            ReadMemory(Jobs(), { "/dev/ttyUSB0", 4, "COM3" }, FiscalMemory, buffer);
            ADD_FAILURE() << "the read did not fail";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.Kind(), c.kind);
            EXPECT_EQ(failure.Detail(), c.readDetail);
        }
        try {
            WriteAndVerify(
                Jobs(), { "/dev/ttyUSB0", 4, "COM3" }, FiscalMemory, image, readBack, AfterCancel::Stop);
            ADD_FAILURE() << "the write did not fail";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.Kind(), c.kind);
            EXPECT_EQ(failure.Detail(), c.writeDetail);
        }
    }
    EXPECT_TRUE(Entries().empty());
}

// A write whose port never opened sent nothing: its failure names the port
// and why, and says nothing of a memory written in part.
TEST_F(SharedJobs, AWriteWhosePortNeverOpenedSaysNothingOfAPartWrite)
{
    reg.memory = Bytes(256, 1);
    reg.fail = [] {
        throw Failure(
            FailureKind::PortNotOpened, kOpenPortFailed, "in use", "/dev/ttyUSB0: занят другой программой");
    };
    for (const std::string kept : { "", "/j/000001_fl_beforewrite.fl" }) {
        SCOPED_TRACE(kept);
        ByteBuffer image(Bytes(256, 2)), readBack;
        try {
            WriteAndVerify(Jobs(), { "/dev/ttyUSB0", 4, "COM3" }, SettingsMemory, image, readBack,
                AfterCancel::Stop, nullptr, kept);
            ADD_FAILURE() << "the write did not fail";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.Message(), kOpenPortFailed);
            EXPECT_EQ(failure.Detail(), "COM3 (/dev/ttyUSB0): занят другой программой");
            EXPECT_EQ(FailureText(failure, true).find("записана частично"), std::string::npos)
                << FailureText(failure, true);
        }
        EXPECT_EQ(reg.memory, Bytes(256, 1));
    }
}

// The window goes on after a cancel: a read-back the engineer cancelled is
// journaled as cancelled, whatever the comparison then says.
TEST_F(SharedJobs, ACancelledReadBackIsJournaledAsCancelled)
{
    reg.memory = Bytes(256, 3);
    reg.cancelRead = true;
    ByteBuffer image(Bytes(256, 3)), readBack;
    try {
        WriteAndVerify(Jobs(), Line { "/dev/x", 4 }, FiscalMemory, image, readBack, AfterCancel::GoOn);
    } catch (const Failure&) {
        // the comparison may fail on the blocks not read back
    }
    const std::vector<JournalEntry> entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].what, JournalWhat::ReadBack);
    EXPECT_TRUE(entries[0].cancelled);
    EXPECT_NE(entries[0].name.find("_fp_readback_cancelled.fp"), std::string::npos) << entries[0].name;
    EXPECT_EQ(FileBytes(entries[0].path), Bytes(64, 3));
}

// The guard against a wrong file: sizes as the register's memory gives them.

TEST_F(SharedJobs, ACancelledReadBackStopsWithoutAComparison)
{
    reg.memory = Bytes(256, 0);
    ByteBuffer image(Bytes(256, 2)), readBack;
    WriteReport report;
    reg.cancelRead = true;
    EXPECT_EQ(WriteAndVerify(
                  Jobs(), Line { "/dev/x", 4 }, SettingsMemory, image, readBack, AfterCancel::Stop, &report),
        TransferResult::Cancelled);
    EXPECT_FALSE(report.writeCancelled);
    EXPECT_TRUE(report.readBackCancelled);
    EXPECT_EQ(report.sent, 256u);
    EXPECT_EQ(report.readBack, 64u);
    EXPECT_TRUE(readBack.Empty());
    ASSERT_EQ(Entries().size(), 1u);
    EXPECT_TRUE(Entries()[0].cancelled);
}

// The marker offers only the image built for the memory that was cleared: an
// image entry of this journal, 65536 bytes of the new layout, of the factory
// number and SHA-256 the marker recorded. Anything else is found and said.

TEST_F(SharedJobs, TheWriteAndItsReadBackGoToOneDevice)
{
    reg.memory = Bytes(64, 0);
    ByteBuffer image(Bytes(64, 0)), readBack;
    WriteAndVerify(Jobs(), Line { "/dev/port1", 4 }, FiscalMemory, image, readBack, AfterCancel::GoOn);
    EXPECT_EQ(reg.devices, (std::vector<std::string> { "/dev/port1", "/dev/port1" }));
}

// The memory before a write is kept durably, or the caller learns why not:
// no journal, or one that cannot be written. Nothing is written here.

TEST_F(SharedJobs, PartWayFailuresAreSaidAndTheBlocksReceivedKept)
{
    reg.memory = Bytes(65536, 0x33);
    reg.failReadAfter = 2000 * 32;
    ByteBuffer dump;
    EXPECT_THROW(ReadMemory(Jobs(), { "/dev/x", 4 }, FiscalMemory, dump), Failure);
    ASSERT_EQ(Entries().size(), 1u);
    EXPECT_TRUE(Entries()[0].name.ends_with("_fp_read_failed.fp")) << Entries()[0].name;
    EXPECT_TRUE(Entries()[0].failed);
    EXPECT_EQ(Entries()[0].size, 64000u);
    EXPECT_EQ(JournalKindText(Entries()[0]), "фискальная память, чтение (сбой, получено не всё)");
    reg.failReadAfter = 0;

    for (const bool kept : { true, false }) {
        SCOPED_TRACE(kept);
        reg.memory = Bytes(4096, 0);
        reg.failWriteAfter = 160;
        ByteBuffer image(Bytes(4096, 7)), readBack;
        try {
            WriteAndVerify(Jobs(), { "/dev/x", 4 }, SettingsMemory, image, readBack, AfterCancel::Stop,
                nullptr, kept ? "/j/000001_fl_beforewrite.fl" : "");
            ADD_FAILURE() << "the write raised nothing";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.Message(), kNoConnection);
            // After the line that names the port and what to check.
            const std::string detail = failure.Detail();
            EXPECT_TRUE(detail.starts_with("/dev/x, 9600 бит/с: проверьте кабель")) << detail;
            EXPECT_TRUE(
                detail.ends_with("\nПамять ККМ может быть записана частично: отправлено 160 байт из 4096."
                    + std::string(kept ? " Память до записи сохранена в журнале: /j/000001_fl_beforewrite.fl"
                                       : " Копии памяти до записи нет.")))
                << detail;
        }
    }
}

// A journal folder that another user could change, or a link of another
// user's in its place, is never written into nor pruned.

// A failed verification says under its message what differs, where the
// read-back is kept and what to do; a complete write whose read-back failed
// says the memory was written in full and is not verified.
TEST_F(SharedJobs, AFailedVerificationIsExplained)
{
    reg.memory = Bytes(4096, 0);
    reg.corruptAfterWrite = true; // byte 6 flipped
    ByteBuffer file(Bytes(4096, 0x3C)), readBack;
    try {
        WriteAndVerify(Jobs(), { "/dev/x", 4 }, SettingsMemory, file, readBack, AfterCancel::Stop);
        FAIL() << "a difference passed";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.Message(), "Верификация не пройдена! (6)");
        const std::string& d = failure.Detail();
        EXPECT_EQ(d.find("Различаются 1 байт из 4096:\n1) 0x0005 (1 байт): ожидалось 3C, прочитано 3D\n"), 0u)
            << d;
        EXPECT_NE(
            d.find("Прочитанное после записи — в журнале: " + Entries().front().path), std::string::npos)
            << d;
        EXPECT_NE(Entries().front().name.find("_fl_readback.fl"), std::string::npos);
        EXPECT_NE(d.find("Запишите снова"), std::string::npos) << d;
    }
    EXPECT_EQ(reg.readBacks, 1) << "the read-back's window guards the keys as the write's";
    reg.corruptAfterWrite = false;
    reg.fail = [this] {
        if (reg.writes > 0 && reg.reads > 0)
            throw Failure(FailureKind::NoAnswer, kNoConnection);
    };
    for (const bool cancelled : { false, true }) {
        SCOPED_TRACE(cancelled ? "the write cancelled" : "the write complete");
        reg.writes = reg.reads = 0;
        reg.cancelWrite = cancelled;
        try {
            WriteAndVerify(Jobs(), { "/dev/x", 4 }, SettingsMemory, file, readBack, AfterCancel::GoOn);
            FAIL() << "a read-back that failed passed";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.Message(), kNoConnection);
            EXPECT_EQ(failure.Detail().find("Память записана полностью (4096 байт), но не проверена")
                    != std::string::npos,
                !cancelled)
                << failure.Detail();
        }
    }
}

// A new-layout fiscal memory is named by its factory number too: read, and
// read back after its write.
TEST_F(SharedJobs, NewLayoutCopiesCarryTheFactoryNumber)
{
    ByteBuffer image;
    ConvertMemory(nullptr, ByteBuffer(OldDumpBytes()), image,
        LocaleFormats::For(QLocale(QLocale::Russian, QLocale::Russia)));
    reg.memory = Bytes(image.Size(), 0xFF);
    ByteBuffer readBack;
    ASSERT_EQ(WriteAndVerify(Jobs(), Line { "/dev/x", 8 }, FiscalMemory, image, readBack, AfterCancel::Stop),
        TransferResult::Completed);
    ByteBuffer read;
    LayoutCheck decoded;
    ASSERT_EQ(ReadMemory(Jobs(), { "/dev/x", 4 }, FiscalMemory, read, &decoded), TransferResult::Completed);
    EXPECT_EQ(decoded.layout, DumpLayout::New);
    EXPECT_EQ(FactoryNumberOf(decoded), "004810273645");
    const std::vector<JournalEntry> entries = Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].name.ends_with("_fp_read_004810273645.fp")) << entries[0].name;
    EXPECT_TRUE(entries[1].name.ends_with("_fp_readback_004810273645.fp")) << entries[1].name;
    EXPECT_EQ(entries[1].factoryNumber, "004810273645");
}
