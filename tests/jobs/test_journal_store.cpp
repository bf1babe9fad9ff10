// The journal's folder: names, order, pruning, privacy, locking and links.
#include "AsNobody.h"
#include "SharedJobsFixture.h"

#include <gtest/gtest.h>

using namespace kelvor;
using namespace kelvor::jobs_test;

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

// The numbers end at 18 digits: an entry named with the last of them (by
// hand) leaves no greater one, and the next entry is refused, naming it,
// rather than written under a name the journal cannot list nor prune. The
// one just below still leaves room for one more.
TEST(Journal, AnEntryWithTheLastNumberIsNamedAndNoEntryGoesUnlisted)
{
    TempFolder temp;
    Journal journal(temp.Path().string(), 3);
    std::ofstream(temp.Path() / "999999999999999998_2026-01-01_000000_clk_read.clk") << "x";
    journal.Record(ByteBuffer(Bytes(32, 1)), Clock, JournalWhat::Read, false, "");
    ASSERT_EQ(journal.List().size(), 2u);
    ASSERT_EQ(journal.List()[0].sequence, 999'999'999'999'999'999u) << "numbered one more";
    const std::string last = journal.List()[0].name;
    try {
        journal.Record(ByteBuffer(Bytes(32, 2)), Clock, JournalWhat::Read, false, "");
        ADD_FAILURE() << "recorded";
    } catch (const Failure& failure) {
        EXPECT_NE(failure.Message().find(last), std::string::npos) << failure.Message();
    }
    std::size_t files = 0;
    for (const auto& item : fs::directory_iterator(temp.Path()))
        files += item.is_regular_file();
    EXPECT_EQ(files, journal.List().size()) << "every file in the folder is an entry it lists";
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

// No kind of entry makes room for another: a flood of one kind prunes only
// its own oldest (and what is beyond each kind's count), the newest of every
// other kind stay, and the total comes back to the limit.
TEST(Journal, AFloodOfOneKindPrunesOnlyItsOwnOldest)
{
    const struct {
        const char* name;
        MemoryObject object;
        JournalWhat what;
        JournalKeptKind kind;
    } floods[] = {
        { "clock reads", Clock, JournalWhat::Read, JournalKeptKind::Clock },
        { "settings before writes", SettingsMemory, JournalWhat::BeforeWrite, JournalKeptKind::Settings },
        { "fiscal reads", FiscalMemory, JournalWhat::Read, JournalKeptKind::FiscalCopy },
        { "fiscal images", FiscalMemory, JournalWhat::Image, JournalKeptKind::FiscalImage },
        { "fiscal memories loaded", FiscalMemory, JournalWhat::Loaded, JournalKeptKind::FiscalCopy },
        { "refused images", FiscalMemory, JournalWhat::RefusedImage, JournalKeptKind::FiscalImage },
    };
    for (const auto& flood : floods) {
        SCOPED_TRACE(flood.name);
        TempFolder temp;
        Journal journal(temp.Path().string(), 10, 3);
        const std::string firsts[] = {
            journal.Record(ByteBuffer(Bytes(64, 1)), FiscalMemory, JournalWhat::Read, false, "1"),
            journal.Record(ByteBuffer(Bytes(64, 2)), FiscalMemory, JournalWhat::Image, false, "1"),
            journal.Record(ByteBuffer(Bytes(64, 3)), SettingsMemory, JournalWhat::Read, false, ""),
            journal.Record(ByteBuffer(Bytes(64, 4)), Clock, JournalWhat::Read, false, ""),
        };
        for (int i = 0; i < 30; ++i)
            journal.Record(ByteBuffer(Bytes(64, 9)), flood.object, flood.what, false, "");
        const std::vector<JournalEntry> entries = journal.List();
        EXPECT_EQ(entries.size(), 10u);
        for (const std::string& first : firsts) {
            const auto parsed = Journal::ParseName(fs::path(first).filename().string());
            ASSERT_TRUE(parsed);
            if (KeptKindOf(*parsed) != flood.kind) {
                EXPECT_TRUE(fs::exists(first)) << first << " made room for another kind";
            } else {
                EXPECT_FALSE(fs::exists(first)) << first << " is the oldest of its own kind";
            }
        }
    }
}

// The journal's own counts: after a fiscal read and its image, 500 clock
// reads leave both, and an image that an unfinished-conversion marker names
// stays however many newer images there are.
TEST(Journal, TheFiscalCopiesAndTheMarkedImageOutliveAFlood)
{
    TempFolder temp;
    const fs::path folder = temp.Path() / "journal";
    Journal journal(folder.string());
    EXPECT_EQ(journal.Keep(), 500u);
    EXPECT_EQ(journal.KeepOfEachKind(), 50u);
    const std::string read
        = journal.Record(ByteBuffer(Bytes(64, 1)), FiscalMemory, JournalWhat::Read, false, "123456789012");
    const std::string image
        = journal.Record(ByteBuffer(Bytes(64, 2)), FiscalMemory, JournalWhat::Image, false, "123456789012");
    std::ofstream(folder.string() + ".unfinished") << "image=" << image << "\nfactory=123456789012\n";
    for (int i = 3; i <= 502; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%06d_2026-01-01_000000_clk_read.clk", i);
        std::ofstream(folder / name) << i;
    }
    journal.Record(ByteBuffer(Bytes(32, 5)), Clock, JournalWhat::Read, false, "");
    EXPECT_TRUE(fs::exists(read)) << "the last fiscal copy";
    EXPECT_TRUE(fs::exists(image)) << "the image the marker names";
    EXPECT_EQ(journal.List().size(), 500u);
    // 503 entries: the three oldest clock reads make the room.
    EXPECT_FALSE(fs::exists(folder / "000005_2026-01-01_000000_clk_read.clk"));
    EXPECT_TRUE(fs::exists(folder / "000006_2026-01-01_000000_clk_read.clk"));

    // 60 newer images in a journal of 20, 5 of each kind: the marked one is
    // beyond the newest of its kind and older than 20 entries, and stays;
    // so does the read, the newest of its own kind.
    Journal small(folder.string(), 20, 5);
    for (int i = 0; i < 60; ++i)
        small.Record(ByteBuffer(Bytes(64, 3)), FiscalMemory, JournalWhat::Image, false, "123456789012");
    EXPECT_TRUE(fs::exists(image));
    EXPECT_TRUE(fs::exists(read)) << "the newest fiscal copy, the only one";
    fs::remove(folder.string() + ".unfinished");
    small.Record(ByteBuffer(Bytes(64, 3)), FiscalMemory, JournalWhat::Image, false, "123456789012");
    EXPECT_FALSE(fs::exists(image)) << "once the conversion is over, the image goes in its turn";
    EXPECT_EQ(small.List().size(), 20u);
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
