// Before a write: a file that can be the memory, and the memory before the
// write kept.
#include "SharedJobsFixture.h"

#include <gtest/gtest.h>

using namespace kelvor;
using namespace kelvor::jobs_test;

TEST(WriteGuard, RefusesWhatCannotBeTheMemory)
{
    struct Case {
        std::size_t file, memory;
        MemoryObject object;
        const char* refusal; // nullptr: accepted
        bool sameSize = false;
    } cases[] = {
        { 0, 4096, SettingsMemory, "Файл x.fl пуст: записывать нечего!" },
        { 1, 4096, SettingsMemory, "Файл x.fl (1 байт) короче одного блока (32 байта): это не дамп памяти!" },
        { 31, 32, Clock, "Файл x.fl (31 байт) короче одного блока (32 байта): это не дамп памяти!" },
        { 32, 32, Clock, nullptr, true },
        { 64, 32, Clock, "Файл x.fl (64 байта) больше памяти часов (32 байта): запись отменена!" },
        { 65536, 4096, SettingsMemory,
            "Файл x.fl (65536 байт) больше памяти настроек (4096 байт): запись отменена!" },
        { 4097, 4096, SettingsMemory,
            "Файл x.fl (4097 байт) больше памяти настроек (4096 байт): запись отменена!" },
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
        "Размер файла (2048 байт) не равен размеру памяти настроек (4096 байт)");
}

// A file of another size than the memory is named by what its size is:
// another memory's (as the journal last saw it whole, else its usual size),
// or no memory's.
TEST_F(SharedJobs, AFileOfAnotherSizeIsNamedByWhatItReadsAs)
{
    struct Case {
        std::size_t file, memory;
        MemoryObject object;
        const char* kind;
    } cases[] = {
        { 4096, 65536, FiscalMemory, "файл похож на дамп памяти настроек (4096 байт)" },
        { 32, 65536, FiscalMemory, "файл похож на дамп часов (32 байта)" },
        { 32, 4096, SettingsMemory, "файл похож на дамп часов (32 байта)" },
        { 2048, 4096, SettingsMemory, "файл не похож на дамп ни одной памяти ККМ" },
        { 4096, 4096, SettingsMemory, "" },
        { 65536, 65536, FiscalMemory, "" },
        // A fiscal memory of the settings memory's size tells nothing apart.
        { 4096, 4096, FiscalMemory, "" },
        { 2048, 4096, FiscalMemory, "файл не похож на дамп ни одной памяти ККМ" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.file) + " into " + std::to_string(c.memory));
        EXPECT_EQ(FileKindText(c.file, c.memory, c.object, nullptr), c.kind);
    }
    // The settings memory as this register has it, seen whole in the journal.
    keeper.Keep(ByteBuffer(Bytes(8000, 0x11)), SettingsMemory, JournalWhat::Read, false, "");
    EXPECT_EQ(FileKindText(8000, 65536, FiscalMemory, &keeper.GetJournal()),
        "файл похож на дамп памяти настроек (8000 байт)");
    EXPECT_EQ(FileKindText(4096, 65536, FiscalMemory, &keeper.GetJournal()),
        "файл не похож на дамп ни одной памяти ККМ");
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
        { "no journal", nullptr, "журнал не ведётся" },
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
