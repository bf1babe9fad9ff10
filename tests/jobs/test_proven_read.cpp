// A memory read from the register is proven by a second read: the line's
// blocks carry no checksum. Reads that disagree are read again, up to four;
// when no two consecutive reads agree nothing is kept but the reads, marked.
#include "SharedJobsFixture.h"
#include "jobs/ProvenRead.h"

#include <gtest/gtest.h>

using namespace kelvor;
using namespace kelvor::jobs_test;

namespace {

// Flips a bit of the given block (from 1) in the reads listed.
std::function<void(Bytes&, int)> NoisyReads(std::set<int> reads, std::size_t block)
{
    return [reads, block](Bytes& bytes, int read) {
        if (reads.count(read))
            bytes[(block - 1) * 32 + 5] ^= 0x10;
    };
}

} // namespace

TEST_F(SharedJobs, TwoReadsThatAgreeAreTheMemory)
{
    struct Case {
        const char* name;
        std::set<int> noisy; // reads the line spoils
        int reads; // reads made
        std::vector<std::string> statuses;
    } cases[] = {
        { "a clean line", {}, 2, { "Чтение (1 из 2)", "Чтение (2 из 2)" } },
        { "the first read spoilt", { 1 }, 3, { "Чтение (1 из 2)", "Чтение (2 из 2)", "Чтение (3 из 4)" } },
        { "the second read spoilt", { 2 }, 4,
            { "Чтение (1 из 2)", "Чтение (2 из 2)", "Чтение (3 из 4)", "Чтение (4 из 4)" } },
        { "two spoilt alike", { 2, 3 }, 3, { "Чтение (1 из 2)", "Чтение (2 из 2)", "Чтение (3 из 4)" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reg.memory = OldDumpBytes();
        reg.reads = 0;
        reg.statuses.clear();
        reg.noise = NoisyReads(c.noisy, 3);
        const std::size_t before = Entries().size();
        ByteBuffer dump;
        ReadProof proof;
        ASSERT_EQ(ReadMemory(Jobs(), { "/dev/x", 4 }, FiscalMemory, dump, nullptr, false, &proof),
            TransferResult::Completed);
        EXPECT_EQ(proof.reads, c.reads);
        EXPECT_TRUE(proof.agreed);
        EXPECT_EQ(reg.statuses, c.statuses);
        // Two spoilt alike agree: what two consecutive reads say is the memory.
        Bytes expected = OldDumpBytes();
        if (c.noisy == std::set<int> { 2, 3 })
            expected[2 * 32 + 5] ^= 0x10;
        EXPECT_EQ(dump.Bytes(), expected);
        const std::vector<JournalEntry> entries = Entries();
        ASSERT_EQ(entries.size(), before + 1) << "one copy of the memory";
        EXPECT_EQ(FileBytes(entries.front().path), expected);
        EXPECT_FALSE(entries.front().disagreeing);
    }
}

TEST_F(SharedJobs, ReadsThatNeverAgreeKeepNothingButTheReadsMarked)
{
    reg.memory = OldDumpBytes();
    int spoilt = 0;
    reg.noise = [&spoilt](Bytes& bytes, int read) {
        bytes[(read % 2 ? 2 : 40) * 32] ^= static_cast<std::uint8_t>(++spoilt); // blocks 3 and 41
    };
    ByteBuffer dump(Bytes(10, 1));
    try {
        ReadMemory(Jobs(), { "/dev/x", 4 }, FiscalMemory, dump);
        FAIL() << "reads that never agree were taken";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.Message(), "Чтения памяти не совпали!");
        EXPECT_NE(failure.Detail().find("Различаются блоки 3 (0x0040), 41 (0x0500)."), std::string::npos)
            << failure.Detail();
        EXPECT_NE(failure.Detail().find("проверьте кабель, скорость и адаптер"), std::string::npos);
        EXPECT_NE(failure.Detail().find("Ничего не сохранено"), std::string::npos);
    }
    EXPECT_EQ(reg.reads, kMostReads);
    EXPECT_TRUE(dump.Empty());
    const std::vector<JournalEntry> entries = Entries();
    ASSERT_EQ(entries.size(), 4u) << "every read, and nothing else";
    for (const JournalEntry& entry : entries) {
        EXPECT_TRUE(entry.disagreeing) << entry.name;
        EXPECT_NE(entry.name.find("_fp_read_disagreeing.fp"), std::string::npos) << entry.name;
        EXPECT_EQ(JournalKindText(entry), "фискальная память, чтение (чтения не совпали)");
    }
    // The same before a write: nothing is written.
    reg.reads = reg.writes = 0;
    const Bytes file = OldDumpBytes();
    ByteBuffer before;
    KeptCopy kept;
    EXPECT_THROW(ReadBeforeWrite(Jobs(), { "/dev/x", 4 }, FiscalMemory, before, &kept), Failure);
    EXPECT_EQ(reg.writes, 0);
}

// A read that fails part way after a whole one: both are kept, the blocks
// received marked failed and the whole read as it came, and the failure
// names each copy under its message.
TEST_F(SharedJobs, AReadThatFailsAfterAWholeOneKeepsBoth)
{
    reg.memory = OldDumpBytes();
    reg.fail = [this] { reg.failReadAfter = reg.reads == 2 ? 1024 : 0; };
    ByteBuffer dump;
    std::string detail;
    try {
        ReadMemory(Jobs(), { "/dev/x", 4 }, FiscalMemory, dump);
        ADD_FAILURE() << "a failed read was taken";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.Message(), "Ошибка обмена с ККМ 21!");
        detail = failure.Detail();
    }
    const std::vector<JournalEntry> entries = Entries(); // newest first
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries[0].failed);
    EXPECT_EQ(FileBytes(entries[0].path), OldDumpBytes());
    EXPECT_TRUE(entries[1].failed);
    const Bytes whole = OldDumpBytes();
    EXPECT_EQ(FileBytes(entries[1].path), Bytes(whole.begin(), whole.begin() + 1024));
    EXPECT_EQ(detail,
        "Прочитанное сохранено в журнале (копия №" + std::to_string(entries[1].sequence)
            + "): " + entries[1].path
            + "\nЧтение 1 было целым, но не сравнено: прочитанное сохранено в журнале (копия №"
            + std::to_string(entries[0].sequence) + "): " + entries[0].path);
}

// A read cancelled after a whole one: the whole read is kept as it came (not
// compared) before the cancelled one's blocks, and the proof says where.
TEST_F(SharedJobs, AReadCancelledAfterAWholeOneKeepsTheWholeOne)
{
    reg.memory = OldDumpBytes();
    reg.fail = [this] { reg.cancelRead = reg.reads == 2; };
    ByteBuffer dump;
    ReadProof proof;
    EXPECT_EQ(ReadMemory(Jobs(), { "/dev/x", 4 }, FiscalMemory, dump, nullptr, false, &proof),
        TransferResult::Cancelled);
    const std::vector<JournalEntry> entries = Entries(); // newest first
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].cancelled);
    EXPECT_FALSE(entries[1].cancelled || entries[1].failed || entries[1].disagreeing);
    EXPECT_EQ(FileBytes(entries[1].path), OldDumpBytes());
    EXPECT_EQ(proof.keptWhole,
        "Чтение 1 было целым, но не сравнено: прочитанное сохранено в журнале (копия №"
            + std::to_string(entries[1].sequence) + "): " + entries[1].path);
    // Cancelled at the first read, nothing whole came before it.
    reg.reads = 0;
    reg.fail = [this] { reg.cancelRead = true; };
    EXPECT_EQ(ReadMemory(Jobs(), { "/dev/x", 4 }, FiscalMemory, dump, nullptr, false, &proof),
        TransferResult::Cancelled);
    EXPECT_EQ(proof.keptWhole, "");
}

// A read that fails after two whole ones that did not agree: neither whole
// read is taken for the memory read once; each is kept marked "чтения не
// совпали", and the failure says so of each.
TEST_F(SharedJobs, AReadThatFailsAfterTwoThatDisagreeKeepsThemMarked)
{
    reg.memory = OldDumpBytes();
    reg.noise = [](Bytes& bytes, int read) { bytes[2 * 32] ^= static_cast<std::uint8_t>(read); };
    reg.fail = [this] { reg.failReadAfter = reg.reads == 3 ? 1024 : 0; };
    ByteBuffer dump;
    std::string detail;
    try {
        ReadMemory(Jobs(), { "/dev/x", 4 }, FiscalMemory, dump);
        ADD_FAILURE() << "a failed read was taken";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.Message(), "Ошибка обмена с ККМ 21!");
        detail = failure.Detail();
    }
    const std::vector<JournalEntry> entries = Entries(); // newest first
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[2].failed);
    for (const std::size_t i : { std::size_t(0), std::size_t(1) }) {
        EXPECT_TRUE(entries[i].disagreeing) << entries[i].name;
        EXPECT_FALSE(entries[i].failed) << entries[i].name;
        EXPECT_EQ(FileBytes(entries[i].path).size(), OldDumpBytes().size());
    }
    EXPECT_NE(FileBytes(entries[0].path), FileBytes(entries[1].path));
    EXPECT_EQ(detail,
        "Прочитанное сохранено в журнале (копия №" + std::to_string(entries[2].sequence)
            + "): " + entries[2].path
            + "\nЧтение 1 было целым, но чтения не совпали: прочитанное сохранено в журнале (копия №"
            + std::to_string(entries[1].sequence) + "): " + entries[1].path
            + "\nЧтение 2 было целым, но чтения не совпали: прочитанное сохранено в журнале (копия №"
            + std::to_string(entries[0].sequence) + "): " + entries[0].path);
}

TEST_F(SharedJobs, TheClockAndAReadAskedOnceAreReadOnce)
{
    reg.memory = Bytes(64, 0x21);
    reg.noise = NoisyReads({ 1 }, 1);
    for (const auto& [object, once] : { std::pair { Clock, false }, std::pair { SettingsMemory, true } }) {
        reg.reads = 0;
        reg.statuses.clear();
        ByteBuffer bytes;
        ReadProof proof;
        ASSERT_EQ(ReadMemory(Jobs(), { "/dev/x", 4 }, object, bytes, nullptr, once, &proof),
            TransferResult::Completed);
        EXPECT_EQ(reg.reads, 1);
        EXPECT_TRUE(proof.once);
        EXPECT_EQ(reg.statuses, std::vector<std::string> { "Чтение" });
    }
}

TEST(DifferingBlocks, CountsEveryBlockThatDiffersOrIsMissing)
{
    const ByteBuffer a(Bytes(100, 0)); // blocks 1 to 4, the last one short
    Bytes other(100, 0);
    other[33] = 1;
    EXPECT_EQ(DifferingBlocks(a, ByteBuffer(other)), (std::vector<std::size_t> { 2 }));
    EXPECT_EQ(DifferingBlocks(a, ByteBuffer(Bytes(64, 0))), (std::vector<std::size_t> { 3, 4 }));
    EXPECT_TRUE(DifferingBlocks(a, a).empty());
}
