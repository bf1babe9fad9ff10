// The job session without a window: its write sequence, the question it asks
// and what it keeps of each outcome, and the undo that goes back into the
// memory its copy came from.
#include "SharedJobsFixture.h"
#include "core/FileIo.h"
#include "jobs/JournalView.h"
#include "jobs/Session.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

using namespace kelvor;
using namespace kelvor::jobs_test;

namespace {

// A register with each memory of its own; every write says which memory it
// went into.
class Memories final : public Exchange {
public:
    std::map<MemoryObject, Bytes> memory { { FiscalMemory, Bytes(4096, 0x11) },
        { SettingsMemory, Bytes(2048, 0x22) }, { Clock, Bytes(64, 0x33) } };
    std::vector<MemoryObject> written;
    bool cancelWrite = false;
    bool cancelReadBack = false; // the first read after a write stops at 32 bytes
    bool failRead = false;
    bool failWrite = false;

    TransferResult ReadDump(const std::string&, int, MemoryObject object, ByteBuffer& buffer) override
    {
        if (failRead)
            throw Failure(FailureKind::NoAnswer, kNoConnection);
        buffer.Clear();
        if (!written.empty() && std::exchange(cancelReadBack, false)) {
            buffer.Append(memory[object].data(), 32);
            return TransferResult::Cancelled;
        }
        buffer.Append(memory[object].data(), memory[object].size());
        return TransferResult::Completed;
    }
    TransferResult WriteDump(const std::string&, int, MemoryObject object, ByteBuffer& buffer) override
    {
        written.push_back(object);
        if (failWrite) {
            buffer.SetPosition(32);
            throw Failure(FailureKind::NoAnswer, kNoConnection);
        }
        const std::size_t count = std::exchange(cancelWrite, false) ? 32 : buffer.Size();
        std::copy(buffer.Data(), buffer.Data() + count, memory[object].begin());
        buffer.SetPosition(count);
        return count == buffer.Size() ? TransferResult::Completed : TransferResult::Cancelled;
    }
};

// Answers as told, and keeps the plans it was shown.
class Answers final : public JobQuestions {
public:
    enum class Say { Yes, No, Refuse } say = Say::Yes;
    std::vector<WritePlan> plans;
    bool MayWrite(const WritePlan& plan) override
    {
        plans.push_back(plan);
        if (say == Say::Refuse)
            throw Failure("отказано вопросом");
        return say == Say::Yes;
    }
};

class Session : public ::testing::Test {
protected:
    Session() { session.UseJournal((temp.Path() / "journal").string(), {}); }
    std::string File(const std::string& name, const Bytes& bytes) const
    {
        const std::string path = (temp.Path() / name).string();
        ByteBuffer buffer;
        buffer.Append(bytes.data(), bytes.size());
        SaveToFile(buffer, path);
        return path;
    }
    JobSession::FileWrite Request(const std::string& file, MemoryObject object) const
    {
        return { file, object, line, true };
    }

    TempFolder temp;
    Memories reg;
    JobSession session { reg };
    Answers answers;
    const Line line { "/dev/x", 4, "COM1" };
};

} // namespace

// One question before the first block, with what the session knows; the
// outcome is kept beside the copy whatever the answer; only a write that
// reached the register leaves a copy to write back.
TEST_F(Session, AsksOnceAndKeepsTheOutcomeBesideTheCopy)
{
    struct Case {
        const char* name;
        Answers::Say say;
        bool cancel;
        bool cancelReadBack;
        WriteResult::Outcome outcome; // when nothing is thrown
        WriteOutcome kept;
        bool written;
    } cases[] = {
        { "yes", Answers::Say::Yes, false, false, WriteResult::Outcome::Verified, WriteOutcome::Verified,
            true },
        { "no", Answers::Say::No, false, false, WriteResult::Outcome::Declined, WriteOutcome::Declined,
            false },
        { "refused", Answers::Say::Refuse, false, false, WriteResult::Outcome::Declined,
            WriteOutcome::Refused, false },
        // Written whole: the outcome says so, and that it was not compared.
        { "read-back cancelled", Answers::Say::Yes, false, true, WriteResult::Outcome::ReadBackCancelled,
            WriteOutcome::Unverified, true },
        { "cancelled", Answers::Say::Yes, true, false, WriteResult::Outcome::WriteCancelled,
            WriteOutcome::Interrupted, true },
    };
    unsigned char seed = 0x40;
    // After a write left unverified, the copy from before that write stays
    // the one offered back.
    std::string undoBefore;
    bool unverified = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = reg.memory[SettingsMemory];
        const Bytes bytes(1024, ++seed);
        const std::string file = File("new.fl", bytes);
        answers = Answers();
        answers.say = c.say;
        reg.cancelWrite = c.cancel;
        reg.cancelReadBack = c.cancelReadBack;
        reg.written.clear();
        try {
            const WriteResult result = session.WriteFile(Request(file, SettingsMemory), answers);
            EXPECT_NE(c.say, Answers::Say::Refuse) << "a refusal passes on";
            EXPECT_EQ(result.outcome, c.outcome);
        } catch (const Failure& failure) {
            EXPECT_EQ(c.say, Answers::Say::Refuse) << failure.Message();
        }
        ASSERT_EQ(answers.plans.size(), 1u);
        const WritePlan& plan = answers.plans[0];
        EXPECT_EQ(plan.what, WritePlan::What::File);
        EXPECT_EQ(plan.object, SettingsMemory);
        EXPECT_EQ(plan.size, 1024u);
        EXPECT_TRUE(plan.memoryRead);
        EXPECT_EQ(plan.memorySize, 2048u);
        EXPECT_FALSE(plan.sameSize);
        EXPECT_TRUE(plan.kept.problem.empty()) << plan.kept.problem;
        ASSERT_FALSE(plan.kept.path.empty());
        EXPECT_EQ(FileBytes(plan.kept.path), before) << "the copy is the memory before the write";
        EXPECT_EQ(session.BeforeEntry(), plan.kept.path);
        EXPECT_EQ(ReadWriteOutcome(plan.kept.path).outcome, c.kept);
        EXPECT_EQ(reg.written.size(), c.written ? 1u : 0u);
        EXPECT_EQ(reg.memory[SettingsMemory] != before, c.written);
        if (c.written) {
            EXPECT_EQ(session.UndoEntry(), unverified ? undoBefore : plan.kept.path);
            EXPECT_EQ(session.UndoObject(), SettingsMemory);
            undoBefore = session.UndoEntry();
            unverified = c.kept != WriteOutcome::Verified;
        }
    }
}

// Undo writes the copy into the memory it was taken from, whatever was read,
// converted or chosen since; and asks as an undo.
TEST_F(Session, UndoWritesIntoTheMemoryTheCopyCameFrom)
{
    const Bytes settings = reg.memory[SettingsMemory];
    const Bytes fiscal = reg.memory[FiscalMemory];
    ASSERT_EQ(session.WriteFile(Request(File("new.fl", Bytes(2048, 0x77)), SettingsMemory), answers).outcome,
        WriteResult::Outcome::Verified);
    ASSERT_EQ(reg.memory[SettingsMemory], Bytes(2048, 0x77));
    // The conversion's read of the fiscal memory in between.
    ASSERT_EQ(session.Read(line, FiscalMemory), TransferResult::Completed);
    reg.written.clear();
    answers.plans.clear();
    EXPECT_EQ(session.Undo(line, answers).outcome, WriteResult::Outcome::Verified);
    ASSERT_EQ(answers.plans.size(), 1u);
    EXPECT_EQ(answers.plans[0].what, WritePlan::What::Undo);
    EXPECT_EQ(answers.plans[0].object, SettingsMemory);
    EXPECT_EQ(reg.written, std::vector<MemoryObject> { SettingsMemory });
    EXPECT_EQ(reg.memory[SettingsMemory], settings);
    EXPECT_EQ(reg.memory[FiscalMemory], fiscal);
}

// Without a copy the question says why: no journal, or the read that failed
// (its text), and the write waits for the answer.
TEST_F(Session, TheQuestionSaysWhyThereIsNoCopy)
{
    const std::string file = File("new.clk", Bytes(64, 0x55));
    JobSession alone(reg);
    answers.say = Answers::Say::No;
    EXPECT_EQ(alone.WriteFile(Request(file, Clock), answers).outcome, WriteResult::Outcome::Declined);
    ASSERT_EQ(answers.plans.size(), 1u);
    EXPECT_EQ(answers.plans[0].kept.problem, "журнал не ведётся");
    EXPECT_FALSE(answers.plans[0].readFailed);
    EXPECT_TRUE(answers.plans[0].sameSize);

    reg.failRead = true;
    answers.plans.clear();
    EXPECT_EQ(session.WriteFile(Request(file, Clock), answers).outcome, WriteResult::Outcome::Declined);
    ASSERT_EQ(answers.plans.size(), 1u);
    EXPECT_TRUE(answers.plans[0].readFailed);
    EXPECT_FALSE(answers.plans[0].memoryRead);
    EXPECT_NE(answers.plans[0].kept.problem.find(kNoConnection), std::string::npos)
        << answers.plans[0].kept.problem;
    EXPECT_TRUE(reg.written.empty());
    EXPECT_TRUE(session.UndoEntry().empty());
}

// A write that fails says how far it came: a file that is no memory before
// anything was read, a file larger than the memory at the question, a failure
// of the line once blocks were sent (and only then is there a copy to write
// back, its outcome the failure).
TEST_F(Session, AFailedWriteSaysHowFarItCame)
{
    struct Case {
        const char* name;
        Bytes file;
        bool failWrite;
        JobSession::WriteStep step;
        WriteOutcome kept;
    } cases[] = {
        { "empty file", Bytes(), false, JobSession::WriteStep::File, WriteOutcome::None },
        { "larger than the memory", Bytes(4096, 1), false, JobSession::WriteStep::Question,
            WriteOutcome::Refused },
        { "the line fails", Bytes(2048, 2), true, JobSession::WriteStep::Write, WriteOutcome::Failed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobSession fresh(reg);
        fresh.UseJournal((temp.Path() / c.name).string(), {});
        reg.failWrite = c.failWrite;
        answers = Answers();
        EXPECT_THROW(fresh.WriteFile(Request(File("x.fl", c.file), SettingsMemory), answers), Failure);
        EXPECT_EQ(fresh.LastWriteStep(), c.step);
        EXPECT_EQ(ReadWriteOutcome(fresh.BeforeEntry()).outcome, c.kept);
        EXPECT_EQ(fresh.UndoEntry().empty(), c.step != JobSession::WriteStep::Write);
        EXPECT_EQ(answers.plans.size(), c.failWrite ? 1u : 0u) << "asked only of a file that can be written";
    }
}
