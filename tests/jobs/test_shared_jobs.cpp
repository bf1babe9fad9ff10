// The jobs the window and the command line share, the journal under them and
// the settings store, with a register of the test's own.
#include "AsNobody.h"
#include "SettingsSandbox.h"
#include "core/Failure.h"
#include "core/Numbers.h"
#include "jobs/Jobs.h"
#include "jobs/Settings.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kelvor;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string FileText(const fs::path& file)
{
    const Bytes bytes = FileBytes(file);
    return std::string(bytes.begin(), bytes.end());
}

// An old fiscal memory the reader accepts: format 7, the factory number, no
// records.
Bytes OldDumpBytes()
{
    Bytes dump(2075 + 3000 * 10, 0xFF);
    dump[0] = 7;
    const std::string serial = "004810273645";
    std::copy(serial.begin(), serial.end(), dump.begin() + 1);
    return dump;
}

class TempFolder {
public:
    TempFolder()
    {
        char pattern[] = "/tmp/kelvor-jobs-test.XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// A register in memory: reads give its memory, writes replace it; each
// transfer can be made to fail or to be cancelled.
class FakeRegister final : public Exchange {
public:
    Bytes memory;
    std::vector<std::string> devices;
    bool failRead = false, cancelRead = false, cancelWrite = false, corruptAfterWrite = false;
    // Fail after this many bytes of a read or write have gone (a block's
    // error status, silence, a hang-up); 0: never.
    std::size_t failReadAfter = 0, failWriteAfter = 0;
    int reads = 0, writes = 0;
    std::function<void()> fail; // every transfer first, when set

    TransferResult ReadDump(const std::string& device, int, MemoryObject, ByteBuffer& buffer) override
    {
        devices.push_back(device);
        ++reads;
        if (fail)
            fail();
        if (failRead)
            throw Failure(kNoConnection);
        buffer.Clear();
        if (failReadAfter != 0) {
            buffer.Append(memory.data(), failReadAfter);
            throw Failure("Ошибка обмена с ККМ 21!");
        }
        buffer.Append(memory.data(), cancelRead ? std::min<std::size_t>(64, memory.size()) : memory.size());
        return cancelRead ? TransferResult::Cancelled : TransferResult::Completed;
    }
    TransferResult WriteDump(const std::string& device, int, MemoryObject, ByteBuffer& buffer) override
    {
        devices.push_back(device);
        ++writes;
        if (fail)
            fail();
        if (failWriteAfter != 0) {
            std::copy(buffer.Data(), buffer.Data() + failWriteAfter, memory.begin());
            buffer.SetPosition(failWriteAfter);
            throw Failure(kNoConnection);
        }
        const std::size_t count = cancelWrite ? 32 : buffer.Size();
        std::copy(buffer.Data(), buffer.Data() + count, memory.begin());
        if (corruptAfterWrite)
            memory[5] ^= 1;
        return cancelWrite ? TransferResult::Cancelled : TransferResult::Completed;
    }
};

class SharedJobs : public ::testing::Test {
protected:
    TempFolder temp;
    FakeRegister reg;
    std::vector<std::string> warnings;
    JournalKeeper keeper { (temp.Path() / "journal").string(),
        [this](const std::string& reason) { warnings.push_back(reason); } };
    JobContext Jobs() { return { reg, &keeper }; }
    std::vector<JournalEntry> Entries() const { return keeper.GetJournal().List(); }
};

} // namespace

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
// check, for reads and writes alike. Other failures keep their own lines.
TEST_F(SharedJobs, PortFailuresSayWhichLineAndWhatToCheck)
{
    const std::string advice = ": проверьте кабель (первый порт ККМ), что ККМ включена с процессором "
                               "чтения-записи (шаг 2) и что на ней выбрана ";
    struct Case {
        std::string message;
        Line line;
        std::string detail;
    };
    const Case cases[] = {
        { kNoConnection, { "/dev/ttyUSB0", 4, "COM3" },
            "COM3 (/dev/ttyUSB0), 9600 бит/с" + advice + "та же скорость 9600." },
        { kPortFailed, { "\\\\.\\COM23", 8, "COM23" },
            "COM23 (\\\\.\\COM23), 115200 бит/с" + advice + "та же скорость 115200." },
        { kNoConnection, { "/dev/pts/7", 0 },
            "/dev/pts/7, скорость не выбрана" + advice + "та же скорость, что здесь." },
    };
    reg.memory = Bytes(256, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        reg.fail = [&c] { throw Failure(c.message); };
        ByteBuffer buffer, image(Bytes(256, 2)), readBack;
        const std::function<void()> transfers[] = {
            [&] { ReadMemory(Jobs(), c.line, FiscalMemory, buffer); },
            [&] { ReadBeforeWrite(Jobs(), c.line, FiscalMemory, buffer); },
            [&] { WriteAndVerify(Jobs(), c.line, FiscalMemory, image, readBack, AfterCancel::Stop); },
        };
        for (const auto& transfer : transfers) {
            // A write says besides that the memory may be partly written.
            const std::string detail = c.detail
                + (&transfer == &transfers[2] ? "\n" + PartlyWrittenText(0, 256, {}) : std::string());
            try {
                transfer();
                ADD_FAILURE() << "the transfer did not fail";
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.Message(), c.message);
                EXPECT_EQ(failure.Detail(), detail);
                EXPECT_EQ(FailureText(failure, true), c.message + "\n" + detail);
            }
        }
    }
    // A port that cannot be opened keeps its own second line, with the COM number.
    reg.fail = [] { throw Failure(kOpenPortFailed, "in use", "/dev/ttyUSB0: занят другой программой"); };
    ByteBuffer buffer;
    try {
        ReadMemory(Jobs(), { "/dev/ttyUSB0", 4, "COM3" }, FiscalMemory, buffer);
        ADD_FAILURE() << "the read did not fail";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.Detail(), "COM3 (/dev/ttyUSB0): занят другой программой");
    }
    EXPECT_TRUE(Entries().empty());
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
TEST(WriteGuard, RefusesWhatCannotBeTheMemory)
{
    struct Case {
        std::size_t file, memory;
        MemoryObject object;
        const char* refusal; // nullptr: accepted
        bool sameSize = false;
    } cases[] = {
        { 0, 4096, SettingsMemory, "Файл x.fl пуст: записывать нечего!" },
        { 1, 4096, SettingsMemory, "Файл x.fl (1 байт) короче одного блока (32 байт): это не дамп памяти!" },
        { 31, 32, Clock, "Файл x.fl (31 байт) короче одного блока (32 байт): это не дамп памяти!" },
        { 32, 32, Clock, nullptr, true },
        { 64, 32, Clock, "Файл x.fl (64 байт) больше памяти «Часы» (32 байт): запись отменена!" },
        { 65536, 4096, SettingsMemory,
            "Файл x.fl (65536 байт) больше памяти «Память настроек» (4096 байт): запись отменена!" },
        { 4097, 4096, SettingsMemory,
            "Файл x.fl (4097 байт) больше памяти «Память настроек» (4096 байт): запись отменена!" },
        { 4095, 4096, SettingsMemory, nullptr, false },
        { 65536, 65536, FiscalMemory, nullptr, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.file) + " into " + std::to_string(c.memory));
        const ByteBuffer file(Bytes(c.file, 1));
        try {
            CheckWriteFile(file, "x.fl");
            const bool same = CheckWriteSize(c.file, c.memory, c.object, "x.fl");
            EXPECT_EQ(c.refusal, nullptr) << "accepted";
            EXPECT_EQ(same, c.sameSize);
        } catch (const Failure& failure) {
            ASSERT_NE(c.refusal, nullptr) << failure.Message();
            EXPECT_EQ(failure.Message(), c.refusal);
        }
    }
    EXPECT_EQ(OtherSizeText(2048, 4096, SettingsMemory),
        "Размер файла (2048 байт) не равен размеру памяти «Память настроек» (4096 байт)");
}

// The memory before a write is its own kind of entry, with its exact bytes;
// a cancelled one is marked.
TEST_F(SharedJobs, TheMemoryBeforeAWriteIsJournaled)
{
    reg.memory = OldDumpBytes();
    ByteBuffer before;
    EXPECT_EQ(ReadBeforeWrite(Jobs(), { "/dev/x", 4 }, FiscalMemory, before), TransferResult::Completed);
    const std::string kept = keeper.LastPath();
    reg.memory = Bytes(4096, 0x5A);
    reg.cancelRead = true;
    EXPECT_EQ(ReadBeforeWrite(Jobs(), { "/dev/x", 4 }, SettingsMemory, before), TransferResult::Cancelled);
    const std::vector<JournalEntry> entries = Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].name.ends_with("_fl_beforewrite_cancelled.fl")) << entries[0].name;
    EXPECT_EQ(FileBytes(entries[0].path), Bytes(64, 0x5A));
    EXPECT_EQ(JournalKindText(entries[0]), "память настроек, до записи (прервано)");
    EXPECT_TRUE(entries[1].name.ends_with("_fp_beforewrite_004810273645.fp")) << entries[1].name;
    EXPECT_EQ(entries[1].path, kept);
    EXPECT_EQ(FileBytes(entries[1].path), OldDumpBytes());
    EXPECT_EQ(entries[1].what, JournalWhat::BeforeWrite);
    EXPECT_EQ(JournalKindText(entries[1]), "фискальная память, до записи");
}

// A read-back cancelled part way is no verification: with Stop nothing is
// compared and the report says how far each transfer came.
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
TEST_F(SharedJobs, TheUnfinishedConversionMarkerIsChecked)
{
    const std::string journal = keeper.GetJournal().Folder();
    reg.memory = OldDumpBytes();
    ByteBuffer dump, image;
    ReadMemory(Jobs(), { "/dev/x", 4 }, FiscalMemory, dump);
    ConvertMemory(&keeper, dump, image, LocaleFormats::For(QLocale(QLocale::Russian, QLocale::Russia)));
    const std::string entry = keeper.LastPath();
    const std::string sha = Sha256Hex(image);
    const UnfinishedConversion good { entry, "004810273645", "2026-12-16 14:25", sha };
    EXPECT_FALSE(FindUnfinishedConversion(journal));
    KeepUnfinishedConversion(journal, good);
    EXPECT_EQ(UnfinishedConversionPath(journal), (temp.Path() / "journal.unfinished").string());
    EXPECT_EQ(fs::status(UnfinishedConversionPath(journal)).permissions(), fs::perms(0600));
    ByteBuffer loaded;
    const auto found = FindUnfinishedConversion(journal, &loaded);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->unusable, "");
    EXPECT_EQ(found->image, entry);
    EXPECT_EQ(found->factoryNumber, "004810273645");
    EXPECT_EQ(found->time, "2026-12-16 14:25");
    EXPECT_EQ(loaded.Bytes(), image.Bytes());

    // Images that are not that one.
    std::ofstream(temp.Path() / "random.fp", std::ios::binary) << std::string(100000, 'r');
    keeper.Keep(ByteBuffer(Bytes(65536, 0xFF)), FiscalMemory, JournalWhat::Image, false, "004810273645");
    const std::string blank = keeper.LastPath();
    keeper.Keep(image, FiscalMemory, JournalWhat::Read, false, "004810273645");
    const std::string read = keeper.LastPath();
    keeper.Keep(ByteBuffer(Bytes(100000, 0xFF)), FiscalMemory, JournalWhat::Image, false, "004810273645");
    const std::string longer = keeper.LastPath();
    const struct {
        const char* name;
        UnfinishedConversion marker;
        std::function<void()> arrange;
        const char* why;
    } images[] = {
        { "a file outside the journal", { (temp.Path() / "random.fp").string(), "004810273645", "t", sha },
            {}, "не запись журнала" },
        { "an entry that is no image", { read, "004810273645", "t", sha }, {}, "не образ" },
        { "not 65536 bytes", { longer, "004810273645", "t", Sha256Hex(ByteBuffer(Bytes(100000, 0xFF))) }, {},
            "не 65536 байт" },
        { "no new-layout image", { blank, "004810273645", "t", Sha256Hex(ByteBuffer(Bytes(65536, 0xFF))) },
            {}, "не читается как образ нового формата" },
        { "another factory number", { entry, "004810273646", "t", sha }, {}, "заводского номера" },
        { "changed since the marker was made", { entry, "004810273645", "t", Sha256Hex(dump) }, {},
            "SHA-256" },
    };
    for (const auto& c : images) {
        SCOPED_TRACE(c.name);
        KeepUnfinishedConversion(journal, c.marker);
        if (c.arrange)
            c.arrange();
        const auto bad = FindUnfinishedConversion(journal);
        ASSERT_TRUE(bad);
        EXPECT_NE(bad->unusable.find(c.why), std::string::npos) << bad->unusable;
    }

    // Markers that are no marker: said, never waited on.
    const std::string path = UnfinishedConversionPath(journal);
    const struct {
        const char* name;
        std::function<void()> make;
        const char* why;
    } markers[] = {
        { "garbage", [&] { std::ofstream(path) << "\x01\x02garbage"; }, "испорчен" },
        { "empty", [&] { std::ofstream(path).flush(); }, "не называет образ" },
        { "without its SHA-256", [&] { std::ofstream(path) << "image=" << entry << "\nfactory=1\ntime=t\n"; },
            "SHA-256" },
        { "a folder", [&] { fs::create_directory(path); }, "не обычный файл" },
        { "a FIFO with a silent writer", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
            "не обычный файл" },
        { "20 MB", [&] { std::ofstream(path) << std::string(20 << 20, 'x'); }, "слишком велик" },
        { "a link to a good marker",
            [&] {
                KeepUnfinishedConversion(journal, good);
                fs::rename(path, temp.Path() / "elsewhere");
                fs::create_symlink(temp.Path() / "elsewhere", path);
            },
            "ссылка" },
    };
    for (const auto& c : markers) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path);
        c.make();
        const int writer = fs::is_fifo(path) ? open(path.c_str(), O_RDWR | O_NONBLOCK) : -1;
        const auto bad = FindUnfinishedConversion(journal);
        if (writer >= 0)
            close(writer);
        ASSERT_TRUE(bad);
        EXPECT_NE(bad->unusable.find(c.why), std::string::npos) << bad->unusable;
    }

    // Written through no link: one planted at the marker's name is replaced.
    fs::remove_all(path);
    std::ofstream(temp.Path() / "victim") << "untouched";
    fs::create_symlink(temp.Path() / "victim", path);
    KeepUnfinishedConversion(journal, good);
    EXPECT_EQ(FileText(temp.Path() / "victim"), "untouched");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
    EXPECT_TRUE(Journal(journal).List().size() >= 1) << "the marker is no entry";
    ForgetUnfinishedConversion(journal);
    EXPECT_FALSE(FindUnfinishedConversion(journal));
    ForgetUnfinishedConversion(journal); // none: no failure
}

// The write and its read-back go over the one line the job was given.
TEST_F(SharedJobs, TheWriteAndItsReadBackGoToOneDevice)
{
    reg.memory = Bytes(64, 0);
    ByteBuffer image(Bytes(64, 0)), readBack;
    WriteAndVerify(Jobs(), Line { "/dev/port1", 4 }, FiscalMemory, image, readBack, AfterCancel::GoOn);
    EXPECT_EQ(reg.devices, (std::vector<std::string> { "/dev/port1", "/dev/port1" }));
}

// The memory before a write is kept durably, or the caller learns why not:
// no journal, or one that cannot be written. Nothing is written here.
TEST_F(SharedJobs, TheCopyBeforeAWriteIsKeptOrItsProblemSaid)
{
    std::ofstream(temp.Path() / "blocker") << "x";
    JournalKeeper blocked((temp.Path() / "blocker" / "journal").string(), {});
    reg.memory = Bytes(4096, 0x5A);
    const struct {
        const char* name;
        JournalKeeper* journal;
        const char* problem; // "" when kept
    } cases[] = {
        { "kept", &keeper, "" },
        { "no journal", nullptr, "no journal is kept" },
        { "the journal under a file", &blocked, "blocker" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuffer before;
        KeptCopy kept { "stale", "stale" };
        EXPECT_EQ(ReadBeforeWrite({ reg, c.journal }, { "/dev/x", 4 }, SettingsMemory, before, &kept),
            TransferResult::Completed);
        EXPECT_EQ(before.Bytes(), reg.memory);
        if (*c.problem == '\0') {
            EXPECT_EQ(kept.problem, "");
            EXPECT_EQ(FileBytes(kept.path), reg.memory);
        } else {
            EXPECT_EQ(kept.path, "");
            EXPECT_NE(kept.problem.find(c.problem), std::string::npos) << kept.problem;
        }
    }
    EXPECT_EQ(reg.writes, 0);
}

// A transfer that fails part way says so: a read keeps the blocks received,
// marked failed; a write passes its failure on with a line that tells how
// far it came and where the memory before it is.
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
TEST_F(SharedJobs, AJournalFolderOthersCouldChangeKeepsNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make folders of another user";
    const fs::path theirs = temp.Path() / "theirs";
    fs::create_directories(theirs);
    std::ofstream(theirs / "000001_2026-12-16_142501_fp_read.fp") << "their entry";
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    const fs::path mine = temp.Path() / "mine";
    fs::create_directories(mine);
    const struct {
        const char* name;
        std::function<fs::path()> make;
        const char* why;
    } cases[] = {
        { "their folder", [&] { return theirs; }, "belongs to another user" },
        { "my link to their folder",
            [&] {
                fs::create_symlink(theirs, temp.Path() / "link1");
                return temp.Path() / "link1";
            },
            "belongs to another user" },
        { "their link to my folder",
            [&] {
                fs::create_symlink(mine, temp.Path() / "link2");
                EXPECT_EQ(lchown((temp.Path() / "link2").c_str(), 65534, 65534), 0);
                return temp.Path() / "link2";
            },
            "a link made by another user" },
        { "a folder all may write",
            [&] {
                fs::create_directories(temp.Path() / "open");
                fs::permissions(temp.Path() / "open", fs::perms(0777));
                return temp.Path() / "open";
            },
            "chmod 700" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Journal journal(c.make().string(), 1);
        try {
            journal.Record(ByteBuffer(Bytes(64, 1)), FiscalMemory, JournalWhat::Read, false, "");
            ADD_FAILURE() << "recorded";
        } catch (const Failure& failure) {
            EXPECT_NE(failure.Message().find(c.why), std::string::npos) << failure.Message();
        }
    }
    EXPECT_EQ(FileText(theirs / "000001_2026-12-16_142501_fp_read.fp"), "their entry") << "never pruned";
    EXPECT_EQ(std::distance(fs::directory_iterator(theirs), {}), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(mine), {}), 0);
}

TEST_F(SharedJobs, AJournalThatCannotBeWrittenNeverStopsAJobAndSaysSoOnce)
{
    // The journal's folder would lie under a regular file.
    std::ofstream(temp.Path() / "blocker") << "x";
    JournalKeeper blocked((temp.Path() / "blocker" / "journal").string(),
        [this](const std::string& reason) { warnings.push_back(reason); });
    reg.memory = OldDumpBytes();
    ByteBuffer dump, image;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            ReadMemory({ reg, &blocked }, { "/dev/x", 4 }, FiscalMemory, dump), TransferResult::Completed);
    ConvertMemory(&blocked, dump, image, LocaleFormats::For(QLocale(QLocale::Russian, QLocale::Russia)));
    EXPECT_EQ(dump.Bytes(), OldDumpBytes());
    EXPECT_EQ(image.Size(), 65536u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("blocker"), std::string::npos) << warnings[0];
}

// The name Record gives a time, as the journal stamps it (local time).
std::string StampOf(std::chrono::system_clock::time_point when)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local {};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H%M%S", &local);
    return text;
}

std::vector<Bytes> ContentsOf(const std::vector<JournalEntry>& entries)
{
    std::vector<Bytes> contents;
    for (const JournalEntry& entry : entries)
        contents.push_back(FileBytes(entry.path));
    return contents;
}

TEST(Journal, KeepsTheNewestEntriesAndNeverTouchesOtherFiles)
{
    TempFolder temp;
    Journal journal(temp.Path().string(), 3);
    std::ofstream(temp.Path() / "notes.txt") << "mine";
    const auto start = std::chrono::system_clock::now();
    for (int i = 0; i < 5; ++i) {
        const ByteBuffer bytes(Bytes(32, std::uint8_t(i)));
        // Two entries in each second: their numbers tell them apart.
        journal.Record(bytes, Clock, JournalWhat::Read, false, "", start + std::chrono::seconds(i / 2));
    }
    const std::vector<JournalEntry> entries = journal.List();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(ContentsOf(entries), (std::vector<Bytes> { Bytes(32, 4), Bytes(32, 3), Bytes(32, 2) }));
    EXPECT_EQ(entries[0].sequence, 5u);
    EXPECT_EQ(entries[1].stamp, entries[2].stamp);
    EXPECT_TRUE(fs::exists(temp.Path() / "notes.txt"));
}

// The order is the order in which the entries were made, whatever the clock
// said: a memory journaled with the clock set back (a dead CMOS battery) or
// ahead goes only once `keep` newer entries exist.
TEST(Journal, OrderAndPruningFollowTheOrderOfMakingNotTheClock)
{
    TempFolder temp;
    Journal journal(temp.Path().string(), 3);
    const auto now = std::chrono::system_clock::now();
    const auto hours = [](int n) { return std::chrono::hours(n); };
    const std::chrono::system_clock::time_point clocks[]
        = { now, now - hours(24 * 365 * 7), now + hours(24 * 365 * 5), now, now - hours(1), now - hours(2) };
    std::vector<std::vector<Bytes>> seen;
    for (std::size_t i = 0; i < std::size(clocks); ++i) {
        journal.Record(
            ByteBuffer(Bytes(64, std::uint8_t(i))), FiscalMemory, JournalWhat::Read, false, "", clocks[i]);
        seen.push_back(ContentsOf(journal.List()));
    }
    const auto made = [](std::initializer_list<int> order) {
        std::vector<Bytes> contents;
        for (const int i : order)
            contents.push_back(Bytes(64, std::uint8_t(i)));
        return contents;
    };
    EXPECT_EQ(seen[1], made({ 1, 0 })); // set back, yet the newest
    EXPECT_EQ(seen[2], made({ 2, 1, 0 }));
    EXPECT_EQ(seen[3], made({ 3, 2, 1 })); // the oldest made goes, not the oldest stamp
    EXPECT_EQ(seen[4], made({ 4, 3, 2 }));
    EXPECT_EQ(seen[5], made({ 5, 4, 3 })); // the one stamped years ahead goes in its turn
    // Its date and time stay in the name for the engineer.
    EXPECT_EQ(journal.List()[0].stamp, StampOf(clocks[5]));
}

// Names of the earlier naming (no number, "-2" ... "-10" after the time of a
// busy second) are older than every numbered entry and ordered by their
// stamps as numbers; numbered entries by their numbers as numbers.
TEST(Journal, TheEarlierNamingComesFirstAndNumbersCountAsNumbers)
{
    TempFolder temp;
    const char* names[] = {
        "2026-12-16_142501-10_fp_read.fp",
        "10_2019-01-01_000000_fp_read.fp",
        "2026-12-16_142501_fp_read.fp",
        "9_2030-01-01_000000_fp_read.fp",
        "2026-12-16_142501-2_fp_read.fp",
        "2027-01-01_000000_fp_read.fp",
    };
    for (const char* name : names)
        std::ofstream(temp.Path() / name) << name;
    const std::vector<std::string> newestFirst = {
        "10_2019-01-01_000000_fp_read.fp",
        "9_2030-01-01_000000_fp_read.fp",
        "2027-01-01_000000_fp_read.fp",
        "2026-12-16_142501-10_fp_read.fp",
        "2026-12-16_142501-2_fp_read.fp",
        "2026-12-16_142501_fp_read.fp",
    };
    Journal journal(temp.Path().string(), 5);
    std::vector<std::string> listed;
    for (const JournalEntry& entry : journal.List())
        listed.push_back(entry.name);
    EXPECT_EQ(listed, newestFirst);

    // Two more entries: numbered after the highest number, and the two oldest
    // by that order go.
    for (int i = 0; i < 2; ++i)
        journal.Record(ByteBuffer(Bytes(32, 1)), FiscalMemory, JournalWhat::Read, false, "");
    listed.clear();
    for (const JournalEntry& entry : journal.List())
        listed.push_back(entry.name);
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed[0].substr(0, 7), "000012_");
    EXPECT_EQ(listed[1].substr(0, 7), "000011_");
    EXPECT_EQ(std::vector<std::string>(listed.begin() + 2, listed.end()),
        std::vector<std::string>(newestFirst.begin(), newestFirst.begin() + 3));
}

// A factory number goes into a name only when it is letters and digits: one
// with "/" could put the entry outside the folder, one with "_" or "." would
// make a name the journal cannot read back (never listed nor pruned).
TEST(Journal, FactoryNumbersThatAreNotLettersAndDigitsStayOutOfTheName)
{
    TempFolder temp;
    const fs::path folder = temp.Path() / "journal";
    Journal journal(folder.string(), 10);
    const std::string numbers[] = { "../../escaped", "0048/1027", "0048_1027", "0048.1027", "004810273645" };
    for (const std::string& number : numbers) {
        SCOPED_TRACE(number);
        std::string path;
        ASSERT_NO_THROW(
            path = journal.Record(ByteBuffer(Bytes(32, 1)), FiscalMemory, JournalWhat::Image, false, number));
        EXPECT_EQ(fs::path(path).parent_path(), folder);
    }
    const std::vector<JournalEntry> entries = journal.List();
    ASSERT_EQ(entries.size(), std::size(numbers));
    EXPECT_EQ(entries[0].factoryNumber, "004810273645");
    for (std::size_t i = 1; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].factoryNumber, "") << entries[i].name;
        EXPECT_TRUE(entries[i].name.ends_with("_fp_image.fp")) << entries[i].name;
    }
    std::size_t files = 0;
    for (const auto& item : fs::recursive_directory_iterator(temp.Path()))
        files += item.is_regular_file();
    EXPECT_EQ(files, std::size(numbers)) << "every entry in the folder, nothing elsewhere";
}

// The limit the program uses: 500 entries stay, the 501st made pushes out the
// oldest.
TEST(Journal, TheJournalKeepsFiveHundredEntries)
{
    TempFolder temp;
    for (int i = 1; i <= 499; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%06d_2026-01-01_000000_clk_read.clk", i);
        std::ofstream(temp.Path() / name) << i;
    }
    Journal journal(temp.Path().string());
    journal.Record(ByteBuffer(Bytes(32, 5)), Clock, JournalWhat::Read, false, "");
    EXPECT_EQ(journal.List().size(), 500u);
    EXPECT_TRUE(fs::exists(temp.Path() / "000001_2026-01-01_000000_clk_read.clk"));
    journal.Record(ByteBuffer(Bytes(32, 6)), Clock, JournalWhat::Read, false, "");
    const std::vector<JournalEntry> entries = journal.List();
    EXPECT_EQ(entries.size(), 500u);
    EXPECT_FALSE(fs::exists(temp.Path() / "000001_2026-01-01_000000_clk_read.clk"));
    EXPECT_TRUE(fs::exists(temp.Path() / "000002_2026-01-01_000000_clk_read.clk"));
    EXPECT_EQ(entries.front().sequence, 501u);
}

// Several programs journaling in the same second (two converts started
// together, two reads at once) keep every entry, each under a number of its
// own.
TEST(Journal, ProgramsJournalingAtOnceKeepEveryEntry)
{
    TempFolder temp;
    const std::string folder = (temp.Path() / "journal").string();
    constexpr int kPrograms = 6, kEach = 15;
    const auto when = std::chrono::system_clock::now();
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kPrograms; ++p) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(start[1]);
            char go;
            (void)!read(start[0], &go, 1); // all begin when the parent closes the pipe
            Journal journal(folder);
            for (int i = 0; i < kEach; ++i) {
                try {
                    journal.Record(ByteBuffer(Bytes { std::uint8_t(p), std::uint8_t(i) }), FiscalMemory,
                        JournalWhat::Image, false, "004810273645", when);
                } catch (const Failure&) {
                    _exit(1);
                }
            }
            _exit(0);
        }
        children.push_back(child);
    }
    close(start[0]);
    close(start[1]);
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<JournalEntry> entries = Journal(folder).List();
    ASSERT_EQ(entries.size(), std::size_t(kPrograms * kEach));
    std::set<Bytes> contents;
    std::set<std::uint64_t> numbers;
    for (const JournalEntry& entry : entries) {
        contents.insert(FileBytes(entry.path));
        numbers.insert(entry.sequence);
    }
    EXPECT_EQ(contents.size(), std::size_t(kPrograms * kEach)) << "no entry replaced another";
    EXPECT_EQ(numbers.size(), std::size_t(kPrograms * kEach));
    EXPECT_EQ(*numbers.rbegin(), std::uint64_t(kPrograms * kEach));
}

// The journal's folders and files are private whatever the umask; nothing
// else is left in the folder.
TEST(Journal, FoldersAndEntriesArePrivate)
{
    TempFolder temp;
    const mode_t old = umask(0);
    const fs::path folder = temp.Path() / "data" / "OMRY" / "journal";
    const std::string path
        = Journal(folder.string())
              .Record(ByteBuffer(Bytes(32, 1)), FiscalMemory, JournalWhat::Read, false, "");
    umask(old);
    for (const fs::path& made : { temp.Path() / "data", temp.Path() / "data" / "OMRY", folder }) {
        struct stat st { };
        ASSERT_EQ(stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    }
    struct stat st { };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // An entry an earlier version left readable by all is made private too.
    const fs::path earlier = folder / "2025-01-01_000000_fp_read.fp";
    std::ofstream(earlier) << "old";
    fs::permissions(earlier, fs::perms(0644));
    Journal(folder.string()).Record(ByteBuffer(Bytes(32, 2)), FiscalMemory, JournalWhat::Read, false, "");
    ASSERT_EQ(stat(earlier.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Under any umask the folders a Record makes are 0700, and usable: a Record
// by a user who is not root (to whom a folder's mode applies) then goes
// through them and keeps its entry.
TEST(Journal, FoldersMadeUnderAnyUmaskAre0700AndUsable)
{
    TempFolder temp;
    fs::permissions(temp.Path(), fs::perms(0755));
    const mode_t masks[] = { 0, 0277, 0777 };
    for (const mode_t mask : masks) {
        const auto octal = [](unsigned mode) {
            char text[8];
            std::snprintf(text, sizeof text, "%04o", mode);
            return std::string(text);
        };
        SCOPED_TRACE("umask " + octal(mask));
        const fs::path home = temp.Path() / ("home" + octal(mask));
        fs::create_directory(home);
        const fs::path made[] = { home / "data", home / "data" / "OMRY", home / "data" / "OMRY" / "journal" };
        const auto record = [&] {
            umask(mask);
            try {
                Journal(made[2].string())
                    .Record(ByteBuffer(Bytes(32, 7)), FiscalMemory, JournalWhat::Read, false, "");
                return std::string("recorded");
            } catch (const Failure& failure) {
                return failure.Message();
            }
        };
        std::optional<std::string> outcome;
        if (geteuid() == 0) {
            ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
            outcome = test::AsNobody(record);
        } else {
            const mode_t old = umask(0);
            outcome = record();
            umask(old);
        }
        if (!outcome)
            GTEST_SKIP() << "cannot become the user nobody here";
        EXPECT_EQ(*outcome, "recorded");
        for (const fs::path& folder : made) {
            struct stat st { };
            EXPECT_EQ(stat(folder.c_str(), &st), 0) << folder;
            EXPECT_EQ(octal(st.st_mode & 07777), "0700") << folder;
        }
        const std::vector<JournalEntry> entries = Journal(made[2].string()).List();
        EXPECT_EQ(entries.size(), 1u);
        if (entries.size() == 1) {
            EXPECT_EQ(FileBytes(entries[0].path), Bytes(32, 7));
        }
    }
}

// Another program holding the journal folder's lock (numbering an entry of
// its own) holds a Record up: nothing appears in the folder while the lock
// is held (watched with inotify, for less time than a Record may wait), and
// once it is released the Record keeps its entry. A Record that gives up
// instead says so, naming the folder, and the next one keeps its entry.
TEST(Journal, ARecordWaitsWhileAnotherProgramHoldsTheFolderLocked)
{
    TempFolder temp;
    const fs::path folder = temp.Path() / "journal";
    fs::create_directory(folder);
    int locked[2], release[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(locked[0]);
        close(release[1]);
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0)
            _exit(1);
        (void)!write(locked[1], "L", 1);
        char go;
        (void)!read(release[0], &go, 1); // until the test says so, or ends
        _exit(0); // the lock goes with the process
    }
    close(locked[1]);
    close(release[0]);
    char ready = 0;
    ASSERT_EQ(read(locked[0], &ready, 1), 1) << "the other program could not lock the folder";
    close(locked[0]);

    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    const auto watchEnds = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::string outcome;
    std::thread recording([&] {
        try {
            Journal(folder.string())
                .Record(ByteBuffer(Bytes(32, 3)), FiscalMemory, JournalWhat::Read, false, "");
            outcome = "recorded";
        } catch (const Failure& failure) {
            outcome = failure.Message();
        }
    });
    // A Record waits two seconds at most before it goes on without the lock:
    // this watch ends a second after the Record began, whenever it begins.
    pollfd event { watch, POLLIN, 0 };
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(watchEnds - std::chrono::steady_clock::now());
    const int seen = poll(&event, 1, int(std::max<long long>(0, left.count())));
    std::string names;
    if (seen > 0) {
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            names += std::string(e->len > 0 ? e->name : "") + " ";
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    close(watch);
    (void)!write(release[1], "R", 1);
    close(release[1]);
    recording.join();
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_EQ(seen, 0) << "written while another program held the lock: " << names;
    if (outcome != "recorded") {
        EXPECT_NE(outcome.find(folder.string()), std::string::npos) << outcome;
        Journal(folder.string()).Record(ByteBuffer(Bytes(32, 3)), FiscalMemory, JournalWhat::Read, false, "");
    }
    const std::vector<JournalEntry> entries = Journal(folder.string()).List();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(FileBytes(entries[0].path), Bytes(32, 3));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// Links planted in a journal folder others can write (KELVOR_JOURNAL on a
// shared folder) are never followed: not written through when they stand
// under the name of the next entry, not listed, not deleted by pruning, and
// told once.
TEST(Journal, PlantedLinksAreSkippedAndNeverWrittenThrough)
{
    TempFolder temp;
    const fs::path folder = temp.Path() / "shared";
    fs::create_directory(folder);
    const fs::path victim = temp.Path() / "victim";
    std::ofstream(victim) << "theirs";
    const auto when = std::chrono::system_clock::now();
    const std::string next = "000001_" + StampOf(when) + "_fp_read.fp";
    fs::create_symlink(victim, folder / next);
    fs::create_symlink(victim, folder / "2020-01-01_000000_fp_read.fp");
    fs::create_symlink(temp.Path(), folder / "000099_2020-01-01_000000_fp_read.fp");

    std::vector<std::string> warnings, notices;
    JournalKeeper keeper(
        folder.string(), [&](const std::string& text) { warnings.push_back(text); },
        [&](const std::string& text) { notices.push_back(text); });
    for (int i = 0; i < 3; ++i)
        keeper.Keep(ByteBuffer(Bytes(32, std::uint8_t(i))), FiscalMemory, JournalWhat::Read, false, "");
    EXPECT_EQ(FileText(victim), "theirs");
    EXPECT_TRUE(warnings.empty());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(next), std::string::npos) << notices[0];

    const std::vector<JournalEntry> entries = keeper.GetJournal().List();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].sequence, 4u);
    EXPECT_EQ(entries[2].sequence, 2u) << "the next number, not the link's name";
    for (const JournalEntry& entry : entries)
        EXPECT_FALSE(fs::is_symlink(entry.path)) << entry.name;

    // Pruning down to one entry leaves the links alone.
    Journal small(folder.string(), 1);
    small.Record(ByteBuffer(Bytes(32, 9)), FiscalMemory, JournalWhat::Read, false, "", when);
    EXPECT_EQ(small.List().size(), 1u);
    EXPECT_EQ(small.SkippedLinks().size(), 3u);
    for (const char* link : { "2020-01-01_000000_fp_read.fp", "000099_2020-01-01_000000_fp_read.fp" })
        EXPECT_TRUE(fs::is_symlink(folder / link)) << link;
    EXPECT_TRUE(fs::is_symlink(folder / next));
    EXPECT_EQ(FileText(victim), "theirs");
}

// A folder that exists but cannot be listed is an error for Scan (the
// command line says so), not an empty journal; one that does not exist is
// empty.
TEST(Journal, AFolderThatCannotBeListedIsAnErrorNotAnEmptyJournal)
{
    TempFolder temp;
    EXPECT_TRUE(Journal((temp.Path() / "absent").string()).Scan().entries.empty());
    std::ofstream(temp.Path() / "file") << "x";
    try {
        Journal((temp.Path() / "file").string()).Scan();
        ADD_FAILURE() << "a file taken for an empty journal";
    } catch (const Failure& failure) {
        EXPECT_NE(failure.Message().find("Not a directory"), std::string::npos) << failure.Message();
    }
    if (geteuid() != 0)
        return;
    // A folder of root's that nobody may read.
    const fs::path closed = temp.Path() / "closed";
    fs::create_directory(closed);
    fs::permissions(temp.Path(), fs::perms(0755));
    fs::permissions(closed, fs::perms(0711));
    const auto outcome = test::AsNobody([&] {
        try {
            Journal(closed.string()).Scan();
            return std::string("listed");
        } catch (const Failure& failure) {
            return failure.Message();
        }
    });
    if (outcome) {
        EXPECT_EQ(*outcome, closed.string() + ": Permission denied");
    }
}

TEST(Journal, NamesAreReadBackAndOthersRefused)
{
    const auto good = Journal::ParseName("2026-12-16_142501-3_fp_read_cancelled_004810273645.fp");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->object, FiscalMemory);
    EXPECT_TRUE(good->cancelled);
    EXPECT_EQ(good->factoryNumber, "004810273645");
    EXPECT_EQ(good->stamp, "2026-12-16_142501-3");
    for (const char* bad : { "2026-12-16_142501_fp_read.fl", "2026-12-16_142501_fp_write.fp", "notes.txt",
             "2026-12-16_1425_fp_read.fp", "2026-12-16_142501_fp_read_a-b.fp", "x_y_z_w.fp" })
        EXPECT_FALSE(Journal::ParseName(bad)) << bad;
}

// A number in a text is digits alone, within its range: no sign, blank or
// base prefix, and no number too large for 64 bits is taken for another.
TEST(WholeNumbers, AreDigitsAloneWithinTheirRange)
{
    struct Case {
        const char* text;
        NumberVerdict verdict;
        std::uint64_t value;
    } cases[] = {
        { "7", NumberVerdict::Number, 7 }, { "0007", NumberVerdict::Number, 7 },
        { "255", NumberVerdict::Number, 255 }, { "256", NumberVerdict::OutOfRange, 0 },
        { "0", NumberVerdict::OutOfRange, 0 }, { "18446744073709551615", NumberVerdict::OutOfRange, 0 },
        { "18446744073709551616", NumberVerdict::OutOfRange, 0 }, // 2^64: not 0
        { "99999999999999999999999", NumberVerdict::OutOfRange, 0 }, { "", NumberVerdict::NotDigits, 0 },
        { "+7", NumberVerdict::NotDigits, 0 }, { "-7", NumberVerdict::NotDigits, 0 },
        { " 7", NumberVerdict::NotDigits, 0 }, { "7 ", NumberVerdict::NotDigits, 0 },
        { "0x7", NumberVerdict::NotDigits, 0 }, { "7a", NumberVerdict::NotDigits, 0 },
        { "\xd9\xa7", NumberVerdict::NotDigits, 0 }, // an Arabic-Indic seven
    };
    for (const Case& c : cases) {
        std::uint64_t value = 99;
        EXPECT_EQ(ReadWholeNumber(c.text, 1, 255, value), c.verdict) << c.text;
        EXPECT_EQ(value, c.verdict == NumberVerdict::Number ? c.value : 99u) << c.text;
        EXPECT_EQ(WholeNumber(c.text, 1, 255),
            c.verdict == NumberVerdict::Number ? std::optional<std::uint64_t>(c.value) : std::nullopt)
            << c.text;
    }
    std::uint64_t value = 0;
    EXPECT_EQ(ReadWholeNumber("fF", 0, 255, value, 16), NumberVerdict::Number);
    EXPECT_EQ(value, 255u);
    EXPECT_EQ(ReadWholeNumber("100", 0, 255, value, 16), NumberVerdict::OutOfRange);

    // A COM number: however many digits, never wrapped round into a port.
    EXPECT_EQ(ComNumberOf("COM23"), 23);
    EXPECT_EQ(ComNumberOf("com7"), 7);
    EXPECT_EQ(ComNumberOf("COM4294967297"), 1000000);
    EXPECT_EQ(ComNumberOf("18446744073709551617"), 1000000);
    for (const char* text : { "COM", "COM+5", "COM 5", "COM-1", "/dev/ttyS0", "" })
        EXPECT_EQ(ComNumberOf(text), std::nullopt) << text;

    // A journal name's number: digits, not 0, at most 18 of them.
    EXPECT_EQ(Journal::ParseName("000007_2026-12-16_142501_fp_read.fp")->sequence, 7u);
    for (const char* bad : { "0_2026-12-16_142501_fp_read.fp",
             "1000000000000000000_2026-12-16_142501_fp_read.fp", "+7_2026-12-16_142501_fp_read.fp",
             "2026-12-16_142501-1234567_fp_read.fp", "2026-12-16_142501-+1_fp_read.fp" })
        EXPECT_FALSE(Journal::ParseName(bad)) << bad;
}

// The settings store: a folder of its own per test.
class Store : public ::testing::Test {
protected:
    test::SettingsSandbox sandbox;
    fs::path File() const { return sandbox.File().toStdString(); }
    fs::path PortsFile() const { return sandbox.PortsFile().toStdString(); }
    void SetUp() override { fs::create_directories(File().parent_path()); }
    void Write(const std::string& text) { test::SettingsSandbox::Edit(File(), text); }
    void WritePorts(const std::string& text) { test::SettingsSandbox::Edit(PortsFile(), text); }
};

TEST_F(Store, PortsAreTakenWholeAndAnUnusablePathNeverFallsBack)
{
    WritePorts("; the register's adapter\n"
               "COM1=/dev/serial/by-id/usb-a,b\n"
               "  COM3 = /dev/ttyUSB3 \r\n"
               "; COM6=/dev/commented\n"
               "# COM7=/dev/commented\n"
               "\n"
               "com4=/dev/lower\n"
               "COM010=/dev/zero-led\n");
    const ComMap ports = StoredPortMap();
    const ComMap expected { { 1, "/dev/serial/by-id/usb-a,b" }, { 3, "/dev/ttyUSB3" }, { 4, "/dev/lower" },
        { 10, "/dev/zero-led" } };
    EXPECT_EQ(ports, expected);
    EXPECT_EQ(DeviceName(6, ports), "/dev/ttyS5") << "an absent one opens the system's own";
    EXPECT_EQ(ResolvePort("COM1"), std::optional<std::string>("/dev/serial/by-id/usb-a,b"));
    EXPECT_EQ(ResolvePort("3"), std::optional<std::string>("/dev/ttyUSB3"));
    EXPECT_EQ(ResolvePort("/dev/pts/9"), std::optional<std::string>("/dev/pts/9"));
    for (const char* bad : { "COM0", "0", "ttyUSB0", "COM", "COMx", "" })
        EXPECT_FALSE(ResolvePort(bad)) << bad;
}

// A map with one line it cannot use is no map: every COM number refuses,
// naming the file and the line, and none falls back to its default device.
TEST_F(Store, AMapWithALineItCannotUseFailsClosed)
{
    const struct {
        std::string line;
        const char* why;
    } cases[] = {
        { "COM 3=/dev/ttyUSB3", "not a COM port" },
        { "Com7=/dev/ttyUSB7", "not a COM port" },
        { "COM+12=/dev/ttyUSB0", "not a COM port" },
        { "COM7", "no COMn=" },
        { "COM0=/dev/ttyUSB0", "COM1 to COM255" },
        { "COM256=/dev/ttyUSB0", "COM1 to COM255" },
        { "COM99999999999999999999=/dev/huge", "COM1 to COM255" },
        { "COM7=", "not an absolute path" },
        { "COM7=ttyUSB0", "not an absolute path" },
        { "COM7=\"/dev/ttyUSB1", "not an absolute path" },
        { "[Ports]", "no COMn=" },
        { "COM1=/dev/second", "mapped twice" },
        { std::string("COM7=/dev/tty\0USB9", 18), "control byte" },
        { "COM7=/dev/tty\x1b[2JUSB9", "control byte" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        WritePorts("; mine\nCOM1=/dev/ttyUSB0\n" + c.line + "\n");
        const StoredPorts stored = ReadStoredPorts();
        EXPECT_FALSE(stored.known);
        EXPECT_NE(stored.problem.find(PortsFile().string() + ": line 3 ("), std::string::npos)
            << stored.problem;
        EXPECT_NE(stored.problem.find(c.why), std::string::npos) << stored.problem;
        EXPECT_EQ(stored.problem.find('\x1b'), std::string::npos) << "control bytes are shown escaped";
        for (const char* port : { "COM1", "COM7", "COM12" }) {
            try {
                const auto device = ResolvePort(port);
                ADD_FAILURE() << port << " opened " << device.value_or("nothing");
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.Message(), kOpenPortFailed);
                EXPECT_NE(failure.Detail().find("line 3"), std::string::npos) << failure.Detail();
            }
        }
        EXPECT_THROW(SettingsStore::Open().MapNewPort("/dev/serial/by-id/usb-x"), Failure);
    }
}

// A settings file or map that another user could have changed is never
// read: a transfer refuses, naming the file and what to change.
TEST_F(Store, SettingsOthersCouldChangeAreNotTrusted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another user";
    const uid_t other = 65534;
    const fs::path folder = File().parent_path();
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* why;
    } cases[] = {
        { "mode 0666", [](const fs::path& f) { fs::permissions(f, fs::perms(0666)); }, "chmod 600" },
        { "group-writable", [](const fs::path& f) { fs::permissions(f, fs::perms(0620)); }, "chmod 600" },
        { "another user's", [other](const fs::path& f) { ASSERT_EQ(chown(f.c_str(), other, other), 0); },
            "belongs to another user" },
        { "a link to another user's file",
            [other, folder](const fs::path& f) {
                const fs::path target = folder.parent_path() / "theirs.conf";
                fs::rename(f, target);
                ASSERT_EQ(chown(target.c_str(), other, other), 0);
                fs::create_symlink(target, f);
            },
            "belongs to another user" },
        { "a link made by another user",
            [other, folder](const fs::path& f) {
                const fs::path target = folder.parent_path() / "mine.conf";
                fs::rename(f, target);
                fs::create_symlink(target, f);
                ASSERT_EQ(lchown(f.c_str(), other, other), 0);
            },
            "a link made by another user" },
        { "in a folder all may write",
            [folder](const fs::path&) { fs::permissions(folder, fs::perms(0777)); }, "chmod go-w" },
    };
    for (const fs::path& file : { File(), PortsFile() }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(file.string() + ": " + c.name);
            fs::remove_all(folder);
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms(0700));
            Write("[General]\nCommN=1\n");
            WritePorts("COM1=/dev/ttyUSB0\n");
            fs::permissions(File(), fs::perms(0600));
            fs::permissions(PortsFile(), fs::perms(0600));
            EXPECT_EQ(ResolvePort("COM1"), std::optional<std::string>("/dev/ttyUSB0"));
            c.make(file);
            try {
                const auto device = ResolvePort("COM1");
                ADD_FAILURE() << "opened " << device.value_or("nothing");
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.Message(), kOpenPortFailed);
                // The folder holds both files: the first read is named.
                const std::string named
                    = std::string(c.why) == "chmod go-w" ? folder.string() : file.string();
                EXPECT_NE(failure.Detail().find(named), std::string::npos) << failure.Detail();
                EXPECT_NE(failure.Detail().find(c.why), std::string::npos) << failure.Detail();
            }
            fs::permissions(folder, fs::perms(0700));
        }
    }
    // Sticky folders, as /tmp, are no fault.
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(01777));
    WritePorts("COM1=/dev/ttyUSB0\n");
    fs::permissions(PortsFile(), fs::perms(0600));
    EXPECT_EQ(ResolvePort("COM1"), std::optional<std::string>("/dev/ttyUSB0"));
}

// A [Ports] group that an older Kelvor kept in the settings file moves, lines
// as written, into the map's file the first time the store is opened to be
// written, and is taken out of the settings; said once. A map's file that
// exists already is the map, and nothing moves. Opened only to be read (a
// transfer), the store reads the group where it is and writes nothing.
TEST_F(Store, AnOldPortsGroupMovesToTheMapsFileOnce)
{
    const std::string group = "; mine\nCOM1=/dev/a,b\n\n;  last\n";
    const struct {
        const char* name;
        std::string settings;
        std::optional<std::string> ports; // nothing: no map's file
        SettingsStore::Access access;
        std::string portsAfter;
        ComMap map;
    } cases[] = {
        { "moved", "[General]\nBaudRate=1200\n\n[Ports]\n" + group + "\n\n", std::nullopt,
            SettingsStore::Access::ReadWrite, group, { { 1, "/dev/a,b" } } },
        { "moved from between groups", "[Ports]\nCOM3=/dev/c\n[Other]\nx=1\n[General]\nBaudRate=1200\n",
            std::nullopt, SettingsStore::Access::ReadWrite, "COM3=/dev/c\n", { { 3, "/dev/c" } } },
        { "an empty group", "[General]\nBaudRate=1200\n[Ports]\n", std::nullopt,
            SettingsStore::Access::ReadWrite, "", {} },
        { "the map's file is there", "[General]\nBaudRate=1200\n[Ports]\n" + group, "COM5=/dev/five",
            SettingsStore::Access::ReadWrite, "COM5=/dev/five", { { 5, "/dev/five" } } },
        { "read only", "[General]\nBaudRate=1200\n[Ports]\n" + group, std::nullopt,
            SettingsStore::Access::ReadOnly, "<none>", { { 1, "/dev/a,b" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(PortsFile());
        Write(c.settings);
        if (c.ports)
            WritePorts(*c.ports);
        const bool moves = !c.ports && c.access == SettingsStore::Access::ReadWrite;
        ::testing::internal::CaptureStderr();
        const SettingsStore store = SettingsStore::Open(c.access);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("the COM map moved from the [Ports] group of " + File().string() + " to "
                      + PortsFile().string())
                != std::string::npos,
            moves)
            << said;
        EXPECT_EQ(store.Ports(), c.map);
        EXPECT_EQ(store.Int(kBaudRateKey), 1200);
        EXPECT_EQ(fs::exists(PortsFile()) ? FileText(PortsFile()) : "<none>", c.portsAfter);
        const std::string settings = FileText(File());
        if (moves) {
            EXPECT_EQ(settings.find("Ports"), std::string::npos) << settings;
            EXPECT_EQ(settings.find("BaudRate=1200\n"), settings.find("BaudRate")) << "the other lines kept";
            EXPECT_EQ(fs::status(PortsFile()).permissions(), fs::perms(0600));
        } else {
            EXPECT_EQ(settings, c.settings);
        }
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(SettingsStore::Open(c.access).Ports(), c.map) << "the same map after the move";
        EXPECT_EQ(::testing::internal::GetCapturedStderr().find("moved"), std::string::npos) << "said once";
        if (c.name == std::string("moved from between groups")) {
            EXPECT_EQ(QSettings(sandbox.File(), QSettings::IniFormat).value("Other/x").toInt(), 1);
        }
    }
}

// A move that cannot be made loses nothing: the group stays where it is and
// is read there, a new port is not mapped (it would hide the group), and the
// move is made the next time it can be.
TEST_F(Store, AMoveThatFailsLosesNothing)
{
    const std::string settings = "[General]\nBaudRate=1200\n[Ports]\nCOM1=/dev/a,b\n";
    Write(settings);
    // Where the map's file is written before it takes its name.
    const fs::path blocker = PortsFile().string() + ".new-" + std::to_string(::getpid());
    fs::create_directories(blocker / "x");
    ::testing::internal::CaptureStderr();
    SettingsStore store = SettingsStore::Open();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("the COM map could not be moved out of the [Ports] group of " + File().string()),
        std::string::npos)
        << said;
    EXPECT_FALSE(fs::exists(PortsFile()));
    EXPECT_EQ(FileText(File()), settings);
    const ComMap map { { 1, "/dev/a,b" } };
    EXPECT_EQ(store.Ports(), map);
    EXPECT_EQ(ReadStoredPorts().map, map);
    EXPECT_THROW(store.MapNewPort("/dev/serial/by-id/usb-x"), Failure);
    EXPECT_FALSE(fs::exists(PortsFile()));

    fs::remove_all(blocker);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SettingsStore::Open().Ports(), map);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(FileText(PortsFile()), "COM1=/dev/a,b\n");
}

TEST_F(Store, SavedValuesReadBackAndANewFileIsPrivate)
{
    SettingsStore store = SettingsStore::Open();
    EXPECT_FALSE(store.Int(kBaudRateKey));
    store.Set(kBaudRateKey, 57600);
    store.Set(kCommNKey, 3);
    const std::string dir = "/home/инженер/дампы, \"старые\" @1";
    store.Set(kDirKey, dir);
    store.Save();
    EXPECT_EQ(fs::status(File()).permissions(), fs::perms(0600));

    const SettingsStore again = SettingsStore::Open();
    EXPECT_EQ(again.Int(kBaudRateKey), 57600);
    EXPECT_EQ(again.Int(kCommNKey), 3);
    EXPECT_EQ(again.Text(kDirKey), dir);
    EXPECT_FALSE(fs::exists(PortsFile())) << "saving maps nothing";
}

// Values that an INI file changes unless they are written with care: each is
// saved, then read back through the file both by this store and by Qt's own
// reader of such files (which takes a lone leading "@" for a typed value and
// drops blanks around a bare value).
TEST_F(Store, ValuesComeBackFromTheFileExactlyAsSet)
{
    const std::string values[] = { "/tmp/dumps ", " /tmp/dumps", "@start", "@@double", "@", "a\\b;c=d",
        "/home/инженер/дампы, \"старые\"", "/plain/path", "tab\there" };
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        SettingsStore store = SettingsStore::Open();
        store.Set(kDirKey, value);
        store.Save();
        EXPECT_EQ(SettingsStore::Open().Text(kDirKey), value);
        const QSettings qt(QString::fromStdString(File().string()), QSettings::IniFormat);
        EXPECT_EQ(qt.value("Dir").toString().toStdString(), value) << FileText(File());
    }
}

// A settings file or map's file that exists but cannot be used leaves the
// COM mapping unknown: no COM number is taken for its default device then (a
// write to COM1 would go to whatever sits on /dev/ttyS0); the port fails to
// open with the reason. A device path still works, and so do files that do
// not exist at all (nothing mapped).
TEST_F(Store, AnUnusableSettingsFileOpensNoComNumber)
{
    EXPECT_EQ(PortDevice(1), "/dev/ttyS0"); // no file: nothing mapped, the system's name
    const std::function<void(const fs::path&)> makes[] = {
        [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
        [](const fs::path& file) { fs::create_directory(file); },
        [](const fs::path& file) {
            std::ofstream(file) << "[Ports]\nCOM1=/dev/ttyUSB0\n" + std::string(2 << 20, ';') + "\n";
        },
    };
    const struct {
        const char* name;
        int make;
        bool ports; // the map's file, else the settings file
        const char* why;
    } cases[] = {
        { "settings: FIFO", 0, false, "not a regular file" },
        { "settings: folder", 1, false, "not a regular file" },
        { "settings: over the size limit", 2, false, "too large" },
        { "map: FIFO", 0, true, "not a regular file" },
        { "map: folder", 1, true, "not a regular file" },
        { "map: over the size limit", 2, true, "too large" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = c.ports ? PortsFile() : File();
        fs::remove_all(File());
        fs::remove_all(PortsFile());
        Write("[General]\nCommN=1\n");
        WritePorts("COM1=/dev/ttyUSB0\n");
        fs::remove(file);
        makes[c.make](file);
        const StoredPorts ports = ReadStoredPorts();
        EXPECT_FALSE(ports.known);
        EXPECT_NE(ports.problem.find(c.why), std::string::npos) << ports.problem;
        EXPECT_TRUE(StoredPortMap().empty());
        for (const char* port : { "COM1", "1", "COM16" }) {
            try {
                const auto device = ResolvePort(port);
                ADD_FAILURE() << port << " gave " << device.value_or("nothing");
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.Message(), kOpenPortFailed);
                EXPECT_NE(failure.Reason().find("settings could not be read"), std::string::npos)
                    << failure.Reason();
                EXPECT_NE(failure.Reason().find(file.string()), std::string::npos) << failure.Reason();
            }
        }
        EXPECT_EQ(ResolvePort("/dev/pts/9"), std::optional<std::string>("/dev/pts/9"));
        if (c.ports) {
            EXPECT_THROW(SettingsStore::Open().MapNewPort("/dev/serial/by-id/usb-x"), Failure);
            EXPECT_EQ(fs::status(file).type(),
                c.make == 0       ? fs::file_type::fifo
                    : c.make == 1 ? fs::file_type::directory
                                  : fs::file_type::regular);
        }
    }
    if (geteuid() != 0)
        return;
    // A file its user cannot read (as root every file can be read).
    for (const fs::path& file : { File(), PortsFile() }) {
        SCOPED_TRACE(file.string());
        fs::remove_all(File());
        fs::remove_all(PortsFile());
        Write("[General]\nCommN=1\n");
        WritePorts("COM1=/dev/ttyUSB0\n");
        fs::permissions(file, fs::perms(0600));
        fs::permissions(sandbox.Path().toStdString(), fs::perms(0755));
        const auto outcome = test::AsNobody([] {
            try {
                return "opened " + PortDevice(1);
            } catch (const Failure& failure) {
                return failure.Message() + "|" + failure.Reason();
            }
        });
        if (outcome) {
            EXPECT_EQ(*outcome,
                std::string(kOpenPortFailed) + "|the COM mapping is unknown, the settings could not be read: "
                    + file.string() + ": Permission denied");
        }
    }
}

TEST_F(Store, ASettingsFileThatIsNoRegularFileIsNeverWaitedOn)
{
    ASSERT_EQ(mkfifo(File().c_str(), 0600), 0);
    EXPECT_THROW(SettingsStore::Open(), Failure);
    EXPECT_THROW(SettingsStore::Open(SettingsStore::Access::ReadOnly), Failure);
    EXPECT_TRUE(StoredPortMap().empty());
    fs::remove(File());
    fs::create_directory(File());
    EXPECT_THROW(SettingsStore::Open(), Failure);
    fs::remove(File());
    ASSERT_EQ(mkfifo(PortsFile().c_str(), 0600), 0);
    EXPECT_THROW(SettingsStore::Open().Ports(), Failure);
    EXPECT_THROW(SettingsStore::Open().MapNewPort("/dev/ttyUSB0"), Failure);
}

// A write that fails after the store was opened is reported, also when the
// file holds a line Qt cannot read (Qt reports only the first trouble it
// meets, the reading).
TEST_F(Store, AFailedWriteIsReportedAlsoAfterALineQtCannotRead)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a part as nobody";
    const std::string settings = "[General]\nBaudRate=1200\n[Broken\nx=1\n";
    Write(settings);
    fs::permissions(sandbox.Path().toStdString(), fs::perms(0755));
    const fs::path folder = File().parent_path();
    for (const fs::path& mine : { folder.parent_path(), folder, File() })
        ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
    const auto outcome = test::AsNobody([&] {
        try {
            SettingsStore store = SettingsStore::Open();
            ::chmod(folder.c_str(), 0555);
            store.Set(kBaudRateKey, 9600);
            store.Save();
            return std::string("saved");
        } catch (const Failure& failure) {
            return failure.Message();
        }
    });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, File().string() + ": cannot be written");
    EXPECT_EQ(FileText(File()), settings);
}

TEST_F(Store, IntegersOutOf32BitsCountAsAbsent)
{
    Write("[General]\nBaudRate=2147483648\nCommN=-2147483648\nDir=\n");
    const SettingsStore store = SettingsStore::Open();
    EXPECT_FALSE(store.Int(kBaudRateKey));
    EXPECT_EQ(store.Int(kCommNKey), -2147483647 - 1);
    EXPECT_EQ(store.Text(kDirKey), std::string());
    EXPECT_FALSE(store.Int("Missing"));
}
