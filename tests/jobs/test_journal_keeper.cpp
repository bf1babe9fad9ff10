// The journal as the jobs use it: a folder that cannot be trusted or written
// never stops a job.
#include "AsNobody.h"
#include "SharedJobsFixture.h"

#include <gtest/gtest.h>

using namespace kelvor;
using namespace kelvor::jobs_test;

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
        { "their folder", [&] { return theirs; }, "принадлежит другому пользователю" },
        { "my link to their folder",
            [&] {
                fs::create_symlink(theirs, temp.Path() / "link1");
                return temp.Path() / "link1";
            },
            "принадлежит другому пользователю" },
        { "their link to my folder",
            [&] {
                fs::create_symlink(mine, temp.Path() / "link2");
                EXPECT_EQ(lchown((temp.Path() / "link2").c_str(), 65534, 65534), 0);
                return temp.Path() / "link2";
            },
            "ссылка, созданная другим пользователем" },
        { "a folder all may write",
            [&] {
                fs::create_directories(temp.Path() / "open");
                fs::permissions(temp.Path() / "open", fs::perms(0777));
                return temp.Path() / "open";
            },
            "chmod 700" },
        // The walk goes up: a folder above that others may change could
        // move the journal away and put another in its place.
        { "my folder in a grandparent all may write",
            [&] {
                fs::create_directories(temp.Path() / "wide" / "mid");
                fs::permissions(temp.Path() / "wide", fs::perms(0777));
                return temp.Path() / "wide" / "mid" / "journal";
            },
            "chmod go-w " },
        { "my link through their link to my folder",
            [&] {
                fs::create_symlink(temp.Path() / "link2", temp.Path() / "link3");
                return temp.Path() / "link3";
            },
            "ссылка, созданная другим пользователем" },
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
    // A path through a regular file fails even for root, whom permission bits would not stop.
    JournalKeeper blocked((temp.Path() / "blocker" / "journal").string(),
        [this](const std::string& reason) { warnings.push_back(reason); });
    reg.memory = OldDumpBytes();
    ByteBuffer dump, image;
    // Three reads and the conversion below share one keeper, so repeated warnings would show up in
    // the count.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            ReadMemory({ reg, &blocked }, { "/dev/x", 4 }, FiscalMemory, dump), TransferResult::Completed);
    ConvertMemory(&blocked, dump, image, LocaleFormats::For(QLocale(QLocale::Russian, QLocale::Russia)));
    EXPECT_EQ(dump.Bytes(), OldDumpBytes());
    EXPECT_EQ(image.Size(), 65536u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("blocker"), std::string::npos) << warnings[0];
}
