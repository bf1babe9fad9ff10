// The marker of a conversion whose image is not yet written.
#include "SharedJobsFixture.h"

#include <gtest/gtest.h>

using namespace kelvor;
using namespace kelvor::jobs_test;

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
        { "its image named twice",
            [&] {
                std::ofstream(path) << "image=" << entry << "\nfactory=004810273645\ntime=t\nsha256=" << sha
                                    << "\nimage=" << entry << "\n";
            },
            "испорчен" },
        { "its SHA-256 given twice",
            [&] {
                std::ofstream(path) << "image=" << entry << "\nfactory=004810273645\ntime=t\nsha256=" << sha
                                    << "\nsha256=" << sha << "\n";
            },
            "испорчен" },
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

    // A marker another user could have planted or changed is not offered.
    if (geteuid() == 0) {
        const struct {
            const char* name;
            std::function<void()> make;
            const char* why;
        } untrusted[] = {
            { "another user's", [&] { ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0); },
                "принадлежит другому пользователю" },
            { "writable by all", [&] { fs::permissions(path, fs::perms(0666)); }, "chmod 600" },
        };
        for (const auto& c : untrusted) {
            SCOPED_TRACE(c.name);
            fs::remove_all(path);
            KeepUnfinishedConversion(journal, good);
            c.make();
            const auto marker = FindUnfinishedConversion(journal);
            ASSERT_TRUE(marker);
            EXPECT_NE(marker->unusable.find(c.why), std::string::npos) << marker->unusable;
        }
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
