// The journal as the window shows it: kinds, write outcomes kept beside the
// copies, the Russian forms after numbers, and one copy per memory state
// before a write.
#include "core/Failure.h"
#include "jobs/Jobs.h"
#include "jobs/JournalView.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

using namespace kelvor;
namespace fs = std::filesystem;

namespace {

ByteBuffer Buffer(std::size_t size, std::uint8_t value)
{
    ByteBuffer buffer;
    const std::vector<std::uint8_t> bytes(size, value);
    buffer.Append(bytes.data(), bytes.size());
    return buffer;
}

// A register whose memory the test sets; a read may be cancelled part way.
class MemoryExchange final : public Exchange {
public:
    ByteBuffer memory = Buffer(2048, 0x11);
    bool cancelNextRead = false;
    TransferResult ReadDump(const std::string&, int, MemoryObject, ByteBuffer& buffer) override
    {
        buffer.Clear();
        buffer.Append(memory.Data(), cancelNextRead ? 32 : memory.Size());
        const bool cancelled = std::exchange(cancelNextRead, false);
        return cancelled ? TransferResult::Cancelled : TransferResult::Completed;
    }
    TransferResult WriteDump(const std::string&, int, MemoryObject, ByteBuffer& buffer) override
    {
        memory = buffer;
        return TransferResult::Completed;
    }
};

} // namespace

TEST(JournalView, OutcomesAreKeptBesideTheCopyAndGoWithIt)
{
    QTemporaryDir dir;
    // Two entries, of each kind only the newest sure to stay.
    Journal journal(dir.path().toStdString(), 2, 1);
    const std::string first
        = journal.Record(Buffer(64, 1), SettingsMemory, JournalWhat::BeforeWrite, false, "");
    EXPECT_EQ(ReadWriteOutcome(first).outcome, WriteOutcome::None);
    EXPECT_EQ(WriteOutcomeText(ReadWriteOutcome(first)), "");
    const std::pair<WriteOutcomeRecord, const char*> cases[] = {
        { { WriteOutcome::Verified, 2048 }, "записано и проверено" },
        { { WriteOutcome::Refused, 0 }, "отказано" },
        { { WriteOutcome::Declined, 0 }, "отменено" },
        { { WriteOutcome::Interrupted, 32 }, "прервано на 32 байтах" },
        { { WriteOutcome::Interrupted, 1 }, "прервано на 1 байте" },
        { { WriteOutcome::Unverified, 2048 }, "записано, не проверено" },
        { { WriteOutcome::Failed, 0 }, "сбой" },
        { { WriteOutcome::Failed, 64 }, "сбой на 64 байтах" },
    };
    for (const auto& [outcome, text] : cases) {
        KeepWriteOutcome(first, outcome); // the newest replaces the one before
        const WriteOutcomeRecord back = ReadWriteOutcome(first);
        EXPECT_EQ(back.outcome, outcome.outcome) << text;
        EXPECT_EQ(WriteOutcomeText(back), text);
    }
    // The rows: newest first, each kind in its word, outcomes of "до записи" copies.
    journal.Record(Buffer(64, 2), FiscalMemory, JournalWhat::Loaded, false, "004810273645");
    std::vector<JournalRow> rows = JournalRows(journal);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(JournalKindWord(rows[0].kind), "загружена из файла");
    EXPECT_EQ(rows[0].entry.factoryNumber, "004810273645");
    EXPECT_EQ(JournalKindWord(rows[1].kind), "до записи");
    EXPECT_EQ(WriteOutcomeText(rows[1].outcome), "сбой на 64 байтах");
    EXPECT_EQ(JournalKindText(rows[0].entry), "фискальная память, загружена из файла");

    // The oldest entry is pruned by the journal; its outcome goes at the next keeping.
    const std::string third
        = journal.Record(Buffer(64, 3), SettingsMemory, JournalWhat::BeforeWrite, false, "");
    ASSERT_FALSE(fs::exists(first));
    KeepWriteOutcome(third, { WriteOutcome::Declined, 0 });
    EXPECT_FALSE(fs::exists(WriteOutcomePath(first)));
    EXPECT_TRUE(fs::exists(WriteOutcomePath(third)));

#ifndef _WIN32
    // A link under an outcome's name is no file of ours: refused, not followed.
    const std::string target = dir.filePath("elsewhere").toStdString();
    std::ofstream(target) << "x";
    fs::remove(WriteOutcomePath(third));
    fs::create_symlink(target, WriteOutcomePath(third));
    EXPECT_THROW(KeepWriteOutcome(third, { WriteOutcome::Verified, 0 }), Failure);
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
    EXPECT_EQ(ReadWriteOutcome(third).outcome, WriteOutcome::None);
#endif
}

TEST(JournalView, KindsOfEveryEntry)
{
    const std::pair<const char*, const char*> cases[] = {
        { "000001_2026-12-16_142501_fp_read_004810273645.fp", "считана" },
        { "000002_2026-12-16_142501_fp_readback.fp", "чтение после записи" },
        { "000008_2026-12-16_142501_fp_readback_C10481027364.fp", "чтение после записи" },
        { "000003_2026-12-16_142501_fp_image_004810273645.fp", "образ" },
        { "000004_2026-12-16_142501_fl_read_cancelled.fl", "прервано" },
        { "000005_2026-12-16_142501_fl_beforewrite.fl", "до записи" },
        { "000006_2026-12-16_142501_fp_image_refused_004810273645.fp", "сбой" },
        { "000007_2026-12-16_142501_fp_loaded.fp", "загружена из файла" },
    };
    for (const auto& [name, word] : cases) {
        const auto entry = Journal::ParseName(name);
        ASSERT_TRUE(entry) << name;
        EXPECT_EQ(JournalKindWord(KindOf(*entry)), word) << name;
    }
}

// Attempts on one memory state keep one copy; a changed memory a new one; a
// cancelled read is kept marked and stands for nothing.
TEST(JournalView, OneCopyPerMemoryStateBeforeAWrite)
{
    QTemporaryDir dir;
    MemoryExchange exchange;
    JournalKeeper keeper(dir.path().toStdString(), [](const std::string&) {});
    const JobContext jobs { exchange, &keeper };
    const Line line { "/dev/null", 4 };
    ByteBuffer before;
    KeptCopy kept, again;
    ASSERT_EQ(ReadBeforeWriteOnce(jobs, line, SettingsMemory, before, kept), TransferResult::Completed);
    ASSERT_FALSE(kept.path.empty());
    ASSERT_EQ(ReadBeforeWriteOnce(jobs, line, SettingsMemory, before, again), TransferResult::Completed);
    EXPECT_EQ(again.path, kept.path) << "the same memory: the same copy";
    EXPECT_EQ(keeper.GetJournal().List().size(), 1u);
    // Another memory with the same bytes has copies of its own.
    ASSERT_EQ(ReadBeforeWriteOnce(jobs, line, Clock, before, again), TransferResult::Completed);
    EXPECT_NE(again.path, kept.path);

    exchange.cancelNextRead = true;
    EXPECT_EQ(ReadBeforeWriteOnce(jobs, line, SettingsMemory, before, again), TransferResult::Cancelled);
    EXPECT_TRUE(again.path.empty());
    EXPECT_TRUE(keeper.GetJournal().List().front().cancelled);

    exchange.memory = Buffer(2048, 0x22);
    ASSERT_EQ(ReadBeforeWriteOnce(jobs, line, SettingsMemory, before, again), TransferResult::Completed);
    EXPECT_NE(again.path, kept.path) << "a changed memory is kept anew";
    const auto newest = NewestBeforeWrite(keeper.GetJournal(), SettingsMemory);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->path, again.path);
    EXPECT_EQ(keeper.GetJournal().List().size(), 4u);
}

#ifndef _WIN32
// A link planted under an outcome's name tells nothing, even when what it
// points at reads as an outcome: "сбой" may never turn into "записано".
TEST(JournalView, ALinkPlantedAtAnOutcomesNameIsNotRead)
{
    QTemporaryDir dir;
    Journal journal(dir.path().toStdString(), 10);
    const std::string verified
        = journal.Record(Buffer(64, 1), SettingsMemory, JournalWhat::BeforeWrite, false, "");
    const std::string failed
        = journal.Record(Buffer(64, 2), SettingsMemory, JournalWhat::BeforeWrite, false, "");
    KeepWriteOutcome(verified, { WriteOutcome::Verified, 64 });
    ASSERT_EQ(ReadWriteOutcome(verified).outcome, WriteOutcome::Verified);
    const std::string elsewhere = dir.filePath("elsewhere.outcome").toStdString();
    fs::copy_file(WriteOutcomePath(verified), elsewhere);
    for (const std::string& target : { WriteOutcomePath(verified), elsewhere }) {
        SCOPED_TRACE(target);
        fs::remove(WriteOutcomePath(failed));
        fs::create_symlink(target, WriteOutcomePath(failed));
        EXPECT_EQ(ReadWriteOutcome(failed).outcome, WriteOutcome::None);
    }
}
#endif

// Only the outcomes of journal entries are Kelvor's: other files ending in
// ".outcome" in a folder named by KELVOR_JOURNAL are never deleted, while an
// outcome whose entry the journal pruned goes.
TEST(JournalView, OnlyOutcomesOfJournalEntriesAreEverDeleted)
{
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    const char* others[] = { "results.outcome", "notes.txt.outcome", "2026-12-16.outcome", ".outcome" };
    for (const char* name : others)
        std::ofstream(folder / name) << "mine";
    const std::string orphan = "000001_2026-12-16_142501_fl_beforewrite.fl.outcome";
    std::ofstream(folder / orphan) << "verified";
    Journal journal(folder.string());
    const std::string entry
        = journal.Record(Buffer(64, 1), SettingsMemory, JournalWhat::BeforeWrite, false, "");
    KeepWriteOutcome(entry, { WriteOutcome::Verified, 64 });
    for (const char* name : others)
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_FALSE(fs::exists(folder / orphan)) << "the outcome of an entry that is gone";
    EXPECT_TRUE(fs::exists(WriteOutcomePath(entry)));
}
