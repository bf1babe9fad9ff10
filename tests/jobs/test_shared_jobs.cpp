// The jobs the window and the command line share, the journal under them and
// the settings store, with a register of the test's own.
#include "Failure.h"
#include "Jobs.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>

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
    int reads = 0, writes = 0;

    TransferResult ReadDump(const std::string& device, int, MemoryObject, ByteBuffer& buffer) override
    {
        devices.push_back(device);
        ++reads;
        if (failRead)
            throw Failure(kNoConnection);
        buffer.Clear();
        buffer.Append(memory.data(), cancelRead ? std::min<std::size_t>(64, memory.size()) : memory.size());
        return cancelRead ? TransferResult::Cancelled : TransferResult::Completed;
    }
    TransferResult WriteDump(const std::string& device, int, MemoryObject, ByteBuffer& buffer) override
    {
        devices.push_back(device);
        ++writes;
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
    EXPECT_EQ(WriteAndVerify(
                  Jobs(),
                  [] {
                      return Line { "/dev/x", 8 };
                  },
                  Clock, clock, readBack, AfterCancel::GoOn),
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
        EXPECT_TRUE(entries[i].name.ends_with(expected[i].suffix));
        EXPECT_EQ(entries[i].name.size(), entries[i].stamp.size() + expected[i].suffix.size());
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
    EXPECT_EQ(WriteAndVerify(
                  Jobs(),
                  [] {
                      return Line { "/dev/x", 4 };
                  },
                  SettingsMemory, image, readBack, AfterCancel::Stop),
        TransferResult::Cancelled);
    EXPECT_EQ(reg.reads, 1);
    EXPECT_TRUE(Entries().empty());

    // The window reads back and compares: the blocks not sent differ.
    try {
        WriteAndVerify(
            Jobs(),
            [] {
                return Line { "/dev/x", 4 };
            },
            SettingsMemory, image, readBack, AfterCancel::GoOn);
        FAIL() << "the comparison passed";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.Message(), "Верификация не пройдена! (33)");
    }
    EXPECT_TRUE(readBack.Empty());
    EXPECT_EQ(Entries().size(), 1u); // the read-back, kept although the comparison failed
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
                  Jobs(),
                  [] {
                      return Line { "/dev/x", 4 };
                  },
                  SettingsMemory, image, readBack, AfterCancel::Stop, &report),
        TransferResult::Cancelled);
    EXPECT_FALSE(report.writeCancelled);
    EXPECT_TRUE(report.readBackCancelled);
    EXPECT_EQ(report.sent, 256u);
    EXPECT_EQ(report.readBack, 64u);
    EXPECT_TRUE(readBack.Empty());
    ASSERT_EQ(Entries().size(), 1u);
    EXPECT_TRUE(Entries()[0].cancelled);
}

TEST(UnfinishedConversion, IsKeptReadAndForgotten)
{
    TempFolder temp;
    const std::string journal = (temp.Path() / "journal").string();
    EXPECT_FALSE(FindUnfinishedConversion(journal));
    KeepUnfinishedConversion(journal, { "/j/2026_fp_image_1.fp", "004810273645", "2026-12-16 14:25" });
    EXPECT_EQ(UnfinishedConversionPath(journal), (temp.Path() / "journal.unfinished").string());
    const auto found = FindUnfinishedConversion(journal);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->image, "/j/2026_fp_image_1.fp");
    EXPECT_EQ(found->factoryNumber, "004810273645");
    EXPECT_EQ(found->time, "2026-12-16 14:25");
    EXPECT_TRUE(Journal(journal).List().empty()) << "the marker is no entry";
    ForgetUnfinishedConversion(journal);
    EXPECT_FALSE(FindUnfinishedConversion(journal));
    ForgetUnfinishedConversion(journal); // none: no failure
}

TEST_F(SharedJobs, TheLineIsAskedForBeforeEachTransfer)
{
    reg.memory = Bytes(64, 0);
    ByteBuffer image(Bytes(64, 0)), readBack;
    int asked = 0;
    WriteAndVerify(
        Jobs(),
        [&asked] {
            return Line { "/dev/port" + std::to_string(++asked), 4 };
        },
        FiscalMemory, image, readBack, AfterCancel::GoOn);
    EXPECT_EQ(reg.devices, (std::vector<std::string> { "/dev/port1", "/dev/port2" }));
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

TEST(Journal, KeepsTheNewestEntriesAndNeverTouchesOtherFiles)
{
    TempFolder temp;
    Journal journal(temp.Path().string(), 3);
    std::ofstream(temp.Path() / "notes.txt") << "mine";
    const auto start = std::chrono::system_clock::now();
    for (int i = 0; i < 5; ++i) {
        const ByteBuffer bytes(Bytes(32, std::uint8_t(i)));
        // Two entries in each second: the second one is numbered.
        journal.Record(bytes, Clock, JournalWhat::Read, false, "", start + std::chrono::seconds(i / 2));
    }
    const std::vector<JournalEntry> entries = journal.List();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(FileBytes(entries[0].path), Bytes(32, 4));
    EXPECT_EQ(FileBytes(entries[1].path), Bytes(32, 3));
    EXPECT_EQ(FileBytes(entries[2].path), Bytes(32, 2));
    EXPECT_NE(entries[1].stamp.find("-2"), std::string::npos);
    EXPECT_TRUE(fs::exists(temp.Path() / "notes.txt"));
}

TEST(Journal, AClockBehindTheJournalDeletesNothing)
{
    TempFolder temp;
    Journal journal(temp.Path().string(), 2);
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < 2; ++i)
        journal.Record(
            ByteBuffer(Bytes(32, std::uint8_t(i))), FiscalMemory, JournalWhat::Read, false, "", now);
    // The clock reset to an old date: the read and the image built from it
    // stay, though their stamps are the oldest of all.
    const auto reset = now - std::chrono::hours(24 * 365 * 20);
    const std::string read
        = journal.Record(ByteBuffer(Bytes(32, 7)), FiscalMemory, JournalWhat::Read, false, "", reset);
    const std::string image = journal.Record(ByteBuffer(Bytes(32, 8)), FiscalMemory, JournalWhat::Image,
        false, "", reset + std::chrono::seconds(1));
    EXPECT_EQ(journal.List().size(), 4u);
    EXPECT_EQ(FileBytes(read), Bytes(32, 7));
    EXPECT_EQ(FileBytes(image), Bytes(32, 8));
    // The clock right again: the limit holds once more.
    journal.Record(
        ByteBuffer(Bytes(32, 9)), FiscalMemory, JournalWhat::Read, false, "", now + std::chrono::hours(1));
    const std::vector<JournalEntry> entries = journal.List();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(FileBytes(entries[0].path), Bytes(32, 9));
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

// The settings store: a file of its own per test.
class Store : public ::testing::Test {
protected:
    TempFolder temp;
    fs::path File() const { return temp.Path() / "OMRY/Utils/Kelvor.conf"; }
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", temp.Path().c_str(), 1);
        fs::create_directories(File().parent_path());
    }
    void Write(const std::string& text) { std::ofstream(File()) << text; }
};

TEST_F(Store, PortsAreTakenWholeAndAnUnusablePathNeverFallsBack)
{
    Write("[General]\nBaudRate=9600\n\n[Ports]\n"
          "COM1=/dev/serial/by-id/usb-a,b\n"
          "COM2=\"/dev/ttyUSB1\n"
          "COM3 = /dev/ttyUSB3 \n"
          "COM4=\n"
          "COM5=ttyUSB0\n"
          "; COM6=/dev/commented\n"
          "COMX=/dev/x\n"
          "[Other]\nCOM7=/dev/elsewhere\n");
    const ComMap ports = StoredPortMap();
    const ComMap expected { { 1, "/dev/serial/by-id/usb-a,b" }, { 2, "" }, { 3, "/dev/ttyUSB3" }, { 4, "" },
        { 5, "" } };
    EXPECT_EQ(ports, expected);
    // An unusable entry gives no device at all; an absent one the system's own.
    EXPECT_EQ(DeviceName(4, ports), "");
    EXPECT_EQ(DeviceName(6, ports), "/dev/ttyS5");
    EXPECT_EQ(ResolvePort("COM1"), std::optional<std::string>("/dev/serial/by-id/usb-a,b"));
    EXPECT_EQ(ResolvePort("3"), std::optional<std::string>("/dev/ttyUSB3"));
    EXPECT_EQ(ResolvePort("/dev/pts/9"), std::optional<std::string>("/dev/pts/9"));
    for (const char* bad : { "COM0", "0", "ttyUSB0", "COM", "COMx", "" })
        EXPECT_FALSE(ResolvePort(bad)) << bad;
}

TEST_F(Store, SavingKeepsTheEngineersLinesAndReadsItsValuesBack)
{
    const std::string ports = "[Ports]\nCOM1=/dev/a,b\nCOM2=\"/dev/q\n; mine\n";
    Write("[General]\nBaudRate=1200\nOther=kept, as is\n\n" + ports);
    SettingsStore store = SettingsStore::Open();
    EXPECT_EQ(store.Int(kBaudRateKey), 1200);
    store.Set(kBaudRateKey, 57600);
    store.Set(kCommNKey, 3);
    const std::string dir = "/home/инженер/дампы, \"старые\" @1";
    store.Set(kDirKey, dir);
    store.Save();
    const std::string text = FileText(File());
    EXPECT_NE(text.find("Other=kept, as is\n"), std::string::npos) << text;
    EXPECT_NE(text.find(ports), std::string::npos) << text;

    const SettingsStore again = SettingsStore::Open();
    EXPECT_EQ(again.Int(kBaudRateKey), 57600);
    EXPECT_EQ(again.Int(kCommNKey), 3);
    EXPECT_EQ(again.Text(kDirKey), dir);
    for (const std::string& value :
        { std::string("@start"), std::string(" blank "), std::string("a\\b;c=d"), std::string("tab\there") })
        EXPECT_EQ(IniUnescape(IniEscape(value)), value) << value;
}

TEST_F(Store, ASettingsFileThatIsNoRegularFileIsNeverWaitedOn)
{
    ASSERT_EQ(mkfifo(File().c_str(), 0600), 0);
    EXPECT_THROW(SettingsStore::Open(), Failure);
    EXPECT_TRUE(StoredPortMap().empty());
    fs::remove(File());
    fs::create_directory(File());
    EXPECT_THROW(SettingsStore::Open(), Failure);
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
