// The exchange log (KELVOR_TRACE) is opened once per process: each case runs
// in a child process of its own that opens a pty of its own with the log set,
// and the parent watches its standard error and how long it takes.
#include "core/Failure.h"
#include "link/Link.h"
#include "link/Trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    // The defaults are also the answer when no pipe can be made: finished is false, so a test that
    // asserts it stops there and does not judge an empty run.
    struct ChildRun {
        bool finished = false; // within the time allowed
        // Besides 0, the child exits with 3 when no pty could be had and with 4 when a Failure
        // came out of the link. It stays -1 when a signal ended the child.
        int status = -1; // exit status: 0 the port opened, closed and was logged about
        std::string errors; // its standard error
    };

    // Runs an exchange-like sequence with KELVOR_TRACE=trace in a child: open
    // a pty's slave through the link, write a note, close. The hooks run in
    // the child before the opening and after it.
    ChildRun RunWithTrace(const std::string& trace, const std::function<void()>& beforeOpen = {},
        const std::function<void()>& afterOpen = {})
    {
        // The child writes its standard error into errors[1] and the parent reads errors[0]. End
        // of file on that pipe is how the parent learns that the child is done.
        int errors[2];
        if (::pipe(errors) != 0)
            return {};
        // The child works on a copy of the parent's memory. What a hook changes through a captured
        // reference is seen by the later hook in the child, never by the parent.
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(errors[1], 2);
            ::close(errors[0]);
            ::close(errors[1]);
            ::setenv("KELVOR_TRACE", trace.c_str(), 1);
            // The child keeps both ends of the pty until it exits, so the device has a live peer
            // while the link opens the slave again by its name.
            int master = -1, slave = -1;
            char name[256] = {};
            if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
                ::_exit(3);
            if (beforeOpen)
                beforeOpen();
            try {
                Port port = OpenDevice(name);
                if (afterOpen)
                    afterOpen();
                trace::Note("a note");
                port.Close();
            } catch (const Failure&) {
                ::_exit(4);
            }
            // _exit flushes no stdio buffers and runs no exit handlers, which keeps the child from
            // running the test program's own shutdown. Buffered messages therefore have to be
            // flushed here.
            std::fflush(stderr);
            ::_exit(0);
        }
        ::close(errors[1]);
        ChildRun run;
        // One deadline covers the whole run, not each read: if output arrives after 2 s, the next
        // poll may wait only the remaining 3000 ms or so.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            pollfd p { errors[0], POLLIN, 0 };
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now())
                                  .count();
            // The time left is tested first because poll takes a negative timeout as "wait without
            // limit". Leaving the loop here keeps finished false.
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
                break;
            char buffer[512];
            const ssize_t n = ::read(errors[0], buffer, sizeof buffer);
            // A read gives 0 only when no write end is open any more, so the parent had to close
            // its own copy before the loop; otherwise every run would last until the deadline.
            if (n <= 0) {
                run.finished = true; // the child's end of the pipe closed
                break;
            }
            run.errors.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(errors[0]);
        // A child stuck on its log would never exit by itself, and the waitpid below would then
        // block the whole test program.
        if (!run.finished)
            ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // WEXITSTATUS has a meaning only after a normal exit, so a child ended by SIGKILL or
        // SIGPIPE is reported as -1.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    // Counts lines, not occurrences: "a note a note" on one line gives 1. A last line without a
    // newline counts too, and empty text gives 0.
    int Lines(const std::string& text, const std::string& containing)
    {
        std::istringstream in(text);
        int count = 0;
        for (std::string line; std::getline(in, line);)
            count += line.find(containing) != std::string::npos;
        return count;
    }

    class Trace : public ::testing::Test {
    protected:
        void SetUp() override
        {
            // The process id and the test name keep apart the folders of test programs running
            // side by side and of the tests within one.
            dir = fs::temp_directory_path()
                / ("kelvor-trace-" + std::to_string(::getpid()) + "-"
                    + ::testing::UnitTest::GetInstance()->current_test_info()->name());
            // A folder left by an earlier process with the same id would make mkfifo fail on the
            // existing name.
            fs::remove_all(dir);
            fs::create_directories(dir);
        }
        void TearDown() override { fs::remove_all(dir); }
        // Only builds the path and creates nothing, so a test can also name a file in a folder
        // that does not exist.
        std::string In(const std::string& name) const { return (dir / name).string(); }
        fs::path dir;
    };

    TEST_F(Trace, ALogThatCannotBeOpenedGivesOneWarningAndNeverHoldsTheExchange)
    {
        // A plain blocking open of a FIFO for writing waits until a reader comes, which here would
        // use up the whole 5 s.
        ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0600), 0);
        fs::create_directory(In("folder"));
        const struct {
            const char* name;
            std::string path;
            const char* reason;
        } cases[] = {
            { "FIFO without a reader", In("fifo"), "no program reads from the FIFO" },
            { "folder", In("folder"), "Is a directory" },
            { "missing folder", In("no/trace.log"), "No such file or directory" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const ChildRun run = RunWithTrace(c.path);
            ASSERT_TRUE(run.finished) << "the exchange waits on its log";
            EXPECT_EQ(run.status, 0) << "the port is opened and closed all the same";
            // Comparing the whole output, not searching in it, shows that the opening, the note
            // and the close together give a single warning.
            EXPECT_EQ(run.errors,
                "KELVOR_TRACE: cannot open " + c.path + ": " + c.reason + "; the exchange is not logged\n");
        }
    }

    // The log holds whole memories: it goes through no link another user
    // planted in a shared folder, creates nothing through a link to nothing,
    // and is appended to no file of another user (a 0666 file of theirs).
    TEST_F(Trace, ALogGoesThroughNoPlantedLinkAndIntoNoFileOfAnotherUser)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give files to another owner";
        fs::create_directory(In("shared"));
        // 01777 is the mode /tmp usually has: everyone may create entries, but the sticky bit lets
        // only the owners remove or rename them.
        fs::permissions(In("shared"), static_cast<fs::perms>(01777));
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before a child starts.
        std::ofstream(In("victim")) << "root's\n";
        std::ofstream(In("shared/theirs.log")) << "theirs\n";
        ASSERT_EQ(::chown(In("shared/theirs.log").c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(In("shared/theirs.log").c_str(), 0666), 0);
        fs::create_symlink(In("victim"), In("shared/planted.log"));
        // lchown changes the owner of the link itself; chown would follow it and give the victim
        // file away.
        ASSERT_EQ(::lchown(In("shared/planted.log").c_str(), 65534, 65534), 0);
        // The target is never created, so an ordinary creating open through this link would make a
        // new file there.
        fs::create_symlink(In("made-by-the-link.log"), In("dangling.log"));
        const struct {
            const char* name;
            std::string path;
            std::string reason;
        } cases[] = {
            { "another user's link in a shared sticky folder", In("shared/planted.log"),
                "ссылка " + In("shared/planted.log")
                    + " принадлежит пользователю nobody (uid 65534) в общей папке " + In("shared")
                    + ": по ней не пишем, удалите её (rm " + In("shared/planted.log") + ")" },
            { "a link to nothing", In("dangling.log"),
                "ссылка " + In("dangling.log") + " ведёт к несуществующему файлу "
                    + In("made-by-the-link.log") + ": по ней файл не создаём, удалите её (rm "
                    + In("dangling.log") + ")" },
            { "another user's 0666 file", In("shared/theirs.log"),
                In("shared/theirs.log")
                    + " принадлежит пользователю nobody (uid 65534): журнал обмена в чужой файл не пишем" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const ChildRun run = RunWithTrace(c.path);
            ASSERT_TRUE(run.finished);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.errors,
                "KELVOR_TRACE: cannot open " + c.path + ": " + c.reason + "; the exchange is not logged\n");
        }
        // The warnings alone would not prove that nothing was written, so the contents are
        // compared after all the runs.
        std::ifstream victim(In("victim")), theirs(In("shared/theirs.log"));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "root's\n");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(theirs), {}), "theirs\n");
        EXPECT_FALSE(fs::exists(In("made-by-the-link.log")));
    }

    TEST_F(Trace, ALogThatOpensReceivesTheExchange)
    {
        // A file, appended to.
        {
            std::ofstream(In("trace.log")) << "earlier\n";
        }
        ChildRun run = RunWithTrace(In("trace.log"));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.errors, "");
        std::ifstream log(In("trace.log"));
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        // Searching backwards from position 0 can match only at the very start, so this fails if
        // the log was truncated or written over.
        EXPECT_EQ(text.rfind("earlier\n", 0), 0u);
        EXPECT_EQ(Lines(text, "open "), 1);
        EXPECT_EQ(Lines(text, "a note"), 1);
        EXPECT_EQ(Lines(text, "close"), 1);

        // Standard error.
        run = RunWithTrace("-");
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(Lines(run.errors, "a note"), 1);
        // The log itself goes to standard error here, so the output cannot be expected empty; only
        // the warning must be absent.
        EXPECT_EQ(Lines(run.errors, "KELVOR_TRACE"), 0);

        // A FIFO with a reader.
        ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0600), 0);
        // With O_NONBLOCK the read end opens at once. Without it the open would wait for a writer,
        // and the child that writes is started only afterwards.
        const int reader = ::open(In("fifo").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        run = RunWithTrace(In("fifo"));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.errors, "");
        char buffer[4096];
        // The child has ended, but its data stays in the FIFO as long as this reader is open. Were
        // nothing logged, the read would give 0 and not wait.
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        ::close(reader);
        ASSERT_GT(n, 0);
        EXPECT_EQ(Lines(std::string(buffer, static_cast<std::size_t>(n)), "a note"), 1);
    }

    TEST_F(Trace, ALogWhoseReaderLeavesIsGivenUpAndTheExchangeGoesOn)
    {
        // The child reads the FIFO itself while the port is opened, then stops
        // reading: the note and the close would raise SIGPIPE.
        ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0600), 0);
        const std::string fifo = In("fifo");
        // Both hooks use the child's copy of this variable; in the parent it stays -1 and there is
        // nothing to close.
        int reader = -1;
        const ChildRun run = RunWithTrace(
            fifo, [&] { reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); }, [&] { ::close(reader); });
        ASSERT_TRUE(run.finished) << "the exchange waits on its log";
        EXPECT_EQ(run.status, 0) << "the exchange ends normally, not by a signal";
        // The note and the close both come after the reader has gone, yet one message is expected:
        // the first failed write ends the logging.
        EXPECT_EQ(run.errors,
            "KELVOR_TRACE: cannot write " + fifo + ": Broken pipe; the exchange is no longer logged\n");
    }

} // namespace
} // namespace kelvor
