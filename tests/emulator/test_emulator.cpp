// The register emulator over its own pty, driven by a tiny raw-termios client.
#include "Pattern.h"
#include "emulator/Emulator.h"
#include "link/Protocol.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace kelvor;
using namespace kelvor::emu;
using kelvor::test::Pattern;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The program's side of the line, as small as it gets.
class Client {
public:
    // The defaults are a well-behaved program: raw mode, a purge on opening and 9600 baud. Tests
    // switch one of these off or add control flags to see how the emulator takes it.
    explicit Client(const std::string& path, bool raw = true, bool purge = true, speed_t speed = B9600,
        tcflag_t extraCflag = 0)
    {
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal. O_NONBLOCK lets
        // read return at once when nothing is there, so that Receive alone decides how long to
        // wait.
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_GE(fd_, 0) << path;
        termios t {};
        tcgetattr(fd_, &t);
        // This comes before the other flags are set, so that the extra ones are laid over the raw
        // settings. Without it the terminal defaults of the pty stay in force.
        if (raw)
            cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD | extraCflag;
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        tcsetattr(fd_, TCSANOW, &t);
        // Drops both unread input and unsent output, including bytes that were waiting before the
        // port was opened.
        if (purge)
            tcflush(fd_, TCIOFLUSH);
    }
    ~Client() { Close(); }
    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        // The -1 makes a second Close harmless, so a test may close early and leave the rest to
        // the destructor.
        fd_ = -1;
    }

    void Send(const Bytes& bytes)
    {
        // A short write counts as a failure too. The ASSERT leaves only Send, so the calling test
        // goes on after it.
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // Up to n bytes, waiting at most the time given in all. hungUp tells
    // whether the other side went away.
    Bytes Receive(std::size_t n, std::chrono::milliseconds within = 1000ms, bool* hungUp = nullptr)
    {
        Bytes out;
        // One deadline covers the whole call. Bytes that drip in do not extend it, which the
        // trickle test relies on.
        const auto deadline = SteadyClock::now() + within;
        while (out.size() < n) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            if (left.count() <= 0)
                break;
            pollfd p { fd_, POLLIN, 0 };
            // The result of poll is not needed: after a time-out read fails with EAGAIN, and the
            // check at the top of the loop ends the wait.
            poll(&p, 1, static_cast<int>(left.count()));
            std::uint8_t buf[64];
            // Never takes more than is still asked for, so later bytes stay on the line for the
            // next call.
            const ssize_t got = read(fd_, buf, std::min(sizeof buf, n - out.size()));
            // Data is looked at before the hang-up flag, so bytes that arrived ahead of a hang-up
            // are still collected.
            if (got > 0) {
                // EAGAIN and EINTR alone mean "try again". The end of the input, another error or
                // POLLHUP ends the call early with what has come so far.
                out.insert(out.end(), buf, buf + got);
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR) || (p.revents & POLLHUP)) {
                if (hungUp)
                    *hungUp = true;
                break;
            }
        }
        return out;
    }

    // Sends a command and answers its one status byte (-1: none came).
    int Command(std::uint8_t byte, std::chrono::milliseconds within = 1000ms)
    {
        Send({ byte });
        const auto b = Receive(1, within);
        return b.empty() ? -1 : b[0];
    }

    // For a test that expects a write to fail, where Send would report that as an error.
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Blocks count from 0 and have 32 bytes, so block 1 is bytes 32 to 63. The memory has to reach to
// the end of the block asked for.
Bytes Block(const Bytes& memory, std::size_t index)
{
    return Bytes(memory.begin() + long(index * kBlockSize), memory.begin() + long((index + 1) * kBlockSize));
}

// The full answer to a successful read: one status byte and then the data, 33 bytes for a block.
Bytes WithOk(const Bytes& data)
{
    Bytes out { kStatusOk };
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

} // namespace

TEST(Emulator, ReadsEveryBlockFromTheStartThenAnswersEnd)
{
    Emulator emu;
    const Bytes settings = Pattern(3 * kBlockSize, 0x40);
    emu.SetMemory(SettingsMemory, settings);
    Client c(emu.SlavePath());
    ASSERT_EQ(c.Command(kStartCommand), kStatusOk);
    // The byte after the start command picks the memory, here the settings. The read commands that
    // follow carry no block number; the emulator moves on by itself after each.
    ASSERT_EQ(c.Command(0x01), kStatusOk);
    for (std::size_t i = 0; i < 3; ++i) {
        c.Send({ kNextBlockCommand });
        EXPECT_EQ(c.Receive(33), WithOk(Block(settings, i))) << "block " << i;
    }
    // The fourth request finds no block left and gets a lone status byte. This also completes the
    // exchange.
    EXPECT_EQ(c.Command(kNextBlockCommand), kStatusEndOfMemory);
    EXPECT_EQ(emu.ExchangesCompleted(), 1u);
    EXPECT_EQ(emu.Received(), (Bytes { 0x05, 0x01, 0x03, 0x03, 0x03, 0x03 }));
    // Two statuses for start and object, three answers of 33 bytes and the final status make 102
    // bytes.
    EXPECT_EQ(emu.Sent().size(), 2 + 3 * 33 + 1u);
}

TEST(Emulator, WriteStoresFromTheStartKeepsTheRestAndRefusesBlocksPastTheEnd)
{
    Emulator emu;
    const Bytes before = Pattern(2 * kBlockSize, 0x11);
    emu.SetMemory(SettingsMemory, before);
    Client c(emu.SlavePath());
    ASSERT_EQ(c.Command(kStartCommand), kStatusOk);
    ASSERT_EQ(c.Command(0x01), kStatusOk);
    const Bytes first = Pattern(kBlockSize, 0x05); // starts with 0x05: data, no new start
    Bytes block { kWriteBlockCommand };
    block.insert(block.end(), first.begin(), first.end());
    c.Send(block);
    ASSERT_EQ(c.Receive(1), Bytes { kStatusOk });
    Bytes expected = first;
    // Only the first 32 bytes may change; the second block has to keep its old content.
    expected.insert(expected.end(), before.begin() + kBlockSize, before.end());
    EXPECT_EQ(emu.Memory(SettingsMemory), expected);

    // A new start and a write of two blocks into a memory of two, then a third.
    ASSERT_EQ(c.Command(kStartCommand), kStatusOk);
    // The new start sets the writing position back to block 0, so blocks 0 and 1 fit and the third
    // is refused.
    ASSERT_EQ(c.Command(0x01), kStatusOk);
    for (int i = 0; i < 3; ++i) {
        c.Send(block);
        EXPECT_EQ(c.Receive(1), Bytes { i < 2 ? kStatusOk : kStatusBeyondEnd }) << "block " << i;
    }
    // The refused block must not make the memory grow.
    EXPECT_EQ(emu.Memory(SettingsMemory).size(), 2 * kBlockSize);
    // Closing first makes sure that nothing more can arrive while the test waits for a second
    // completion that must not come.
    c.Close();
    EXPECT_FALSE(emu.WaitForCompleted(2, 300ms)) << "the refused write is not complete, the first one is";
    EXPECT_EQ(emu.ExchangesCompleted(), 1u);
}

TEST(Emulator, UnknownObjectAndCommandGetErrorStatusesAndIdleBytesNone)
{
    Emulator emu;
    Client c(emu.SlavePath());
    // Silence can only be shown by waiting it out, so the wait is kept short here.
    EXPECT_EQ(c.Command(kNextBlockCommand, 200ms), -1) << "nothing is answered before 0x05";
    ASSERT_EQ(c.Command(kStartCommand), kStatusOk);
    EXPECT_EQ(c.Command(0x03), kStatusUnknownObject);
    ASSERT_EQ(c.Command(kStartCommand), kStatusOk);
    ASSERT_EQ(c.Command(0x02), kStatusOk);
    EXPECT_EQ(c.Command(0x07), kStatusBadCommand);
    // 0x05 in place of the object byte starts over.
    ASSERT_EQ(c.Command(kStartCommand), kStatusOk);
    ASSERT_EQ(c.Command(kStartCommand), kStatusOk);
    ASSERT_EQ(c.Command(0x00), kStatusOk);
    // All four start commands count, also the one that another start followed before an object was
    // named.
    EXPECT_EQ(emu.ExchangesStarted(), 4u);
}

// commands and answers run in parallel and need the same length. The first two commands are the
// start and the object byte; only from index 2 on does a byte mean reading or writing a block.
struct FaultCase {
    const char* name;
    Fault fault;
    Bytes commands; // each is one command; 0x02 is sent with 32 data bytes
    std::vector<int> answers; // first byte of each answer, -1 for none
};

// The case's name, not its bytes, in test listings.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class EmulatorFault : public testing::TestWithParam<FaultCase> { };

TEST_P(EmulatorFault, StrikesAtItsPlaceAndIsUsedUpByTheExchange)
{
    const FaultCase& fc = GetParam();
    Emulator emu;
    emu.SetMemory(FiscalMemory, Pattern(4 * kBlockSize, 0x30));
    emu.InjectFault(fc.fault);
    Client c(emu.SlavePath());
    for (std::size_t i = 0; i < fc.commands.size(); ++i) {
        Bytes command { fc.commands[i] };
        // The index check keeps an object byte of the same value from being padded. A write
        // command grows to 33 bytes: itself and 32 times 0x55.
        if (i >= 2 && command[0] == kWriteBlockCommand)
            command.resize(1 + kBlockSize, 0x55);
        c.Send(command);
        // Where no answer is expected the full wait always runs out, so it is shorter there.
        const auto answer = c.Receive(1, fc.answers[i] < 0 ? 300ms : 1000ms);
        EXPECT_EQ(answer.empty() ? -1 : answer[0], fc.answers[i]) << "command " << i;
        // A successful read sends 32 data bytes after its status. They have to be taken off the
        // line, or the next command would find data where it looks for a status.
        if (i >= 2 && command[0] == kNextBlockCommand && !answer.empty() && answer[0] == kStatusOk)
            c.Receive(kBlockSize);
    }
    // Holds even where the exchange never got as far as the block named in the fault.
    EXPECT_EQ(emu.PendingFaults(), 0u);
    // The next exchange is a normal one.
    ASSERT_EQ(c.Command(kStartCommand), kStatusOk);
    ASSERT_EQ(c.Command(0x00), kStatusOk);
    c.Send({ kNextBlockCommand });
    // Compared with the emulator's present memory, not with the pattern, because a case that wrote
    // block 0 has changed it.
    EXPECT_EQ(c.Receive(33), WithOk(Block(emu.Memory(FiscalMemory), 0)));
}

// Block numbers in the faults count from 0: with the fault at block 1 the first read answers 0x00
// and the second 0x33. In the last case the fault names block 9 but only block 0 is read, so the
// answers are all normal and the fault must still be gone afterwards.
INSTANTIATE_TEST_SUITE_P(Cases, EmulatorFault,
    testing::Values(FaultCase { "EndAsAnswerToStart", Fault::StatusAt(Where::Start, kStatusEndOfMemory),
                        { 0x05 }, { 0x0A } },
        FaultCase { "StatusAtObject", Fault::StatusAt(Where::Object, 21), { 0x05, 0x00 }, { 0x00, 21 } },
        FaultCase { "StatusAtSecondReadBlock", Fault::StatusAt(Where::ReadBlock, 0x33, 1),
            { 0x05, 0x00, 0x03, 0x03 }, { 0x00, 0x00, 0x00, 0x33 } },
        FaultCase { "EndAsAnswerToWrittenBlock", Fault::StatusAt(Where::WriteBlock, kStatusEndOfMemory, 0),
            { 0x05, 0x00, 0x02 }, { 0x00, 0x00, 0x0A } },
        FaultCase { "SilenceAtStart", Fault::SilenceAt(Where::Start), { 0x05 }, { -1 } },
        FaultCase { "SilenceAtWriteBlock", Fault::SilenceAt(Where::WriteBlock, 1), { 0x05, 0x00, 0x02, 0x02 },
            { 0x00, 0x00, 0x00, -1 } },
        FaultCase { "FaultForALaterBlockIsUsedUpAnyway", Fault::StatusAt(Where::ReadBlock, 0x44, 9),
            { 0x05, 0x00, 0x03 }, { 0x00, 0x00, 0x00 } }),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(Emulator, ShortBlockThenSilenceAndTrickleSlowerThanATimeOut)
{
    Emulator emu;
    const Bytes fiscal = Pattern(2 * kBlockSize, 0x70);
    emu.SetMemory(FiscalMemory, fiscal);
    // The two faults wait in order and each exchange uses up one, so the short block strikes the
    // first exchange and the trickle the second.
    emu.InjectFault(Fault::ShortBlock(0, 10));
    emu.InjectFault(Fault::Trickle(1, 150ms));
    Client c(emu.SlavePath());
    ASSERT_EQ(c.Command(kStartCommand), kStatusOk);
    ASSERT_EQ(c.Command(0x00), kStatusOk);
    c.Send({ kNextBlockCommand });
    Bytes expected = WithOk(Block(fiscal, 0));
    // The status byte and 10 data bytes are 11. Receive asks for all 33 and returns these once its
    // 500 ms are over.
    expected.resize(11);
    EXPECT_EQ(c.Receive(33, 500ms), expected);

    ASSERT_EQ(c.Command(kStartCommand), kStatusOk);
    ASSERT_EQ(c.Command(0x00), kStatusOk);
    c.Send({ kNextBlockCommand });
    ASSERT_EQ(c.Receive(33), WithOk(Block(fiscal, 0))) << "the trickle is for block 1 only";
    c.Send({ kNextBlockCommand });
    const auto got = c.Receive(33, 500ms);
    // At 150 ms a byte, 500 ms bring three or four; the bounds leave one more either way for a
    // busy machine.
    EXPECT_GE(got.size(), 2u);
    EXPECT_LE(got.size(), 5u) << "about one byte each 150 ms";
}

TEST(Emulator, ObservesTheLineAsTheProgramSetItAtEachStart)
{
    Emulator emu;
    {
        Client c(emu.SlavePath(), /*raw*/ true, true, B57600);
        // The answer shows that the emulator has handled the start, so its observation of the line
        // is ready to be read.
        ASSERT_EQ(c.Command(kStartCommand), kStatusOk);
    }
    auto seen = emu.LastObservation();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->rate, 57600u);
    EXPECT_TRUE(seen->raw) << seen->Describe();
    EXPECT_TRUE(seen->cs8 && seen->clocal && seen->cread);
    EXPECT_FALSE(seen->parity || seen->twoStopBits || seen->crtscts || seen->softwareFlow);

    // A second emulator brings a new pty, so the settings left by the first client cannot carry
    // over.
    Emulator fresh;
    {
        // Forgets raw mode, asks for two stop bits and hardware flow control.
        Client c(fresh.SlavePath(), /*raw*/ false, true, B1200, CSTOPB | CRTSCTS);
        c.Send({ kStartCommand });
        // Without raw mode the client's side reads whole lines, and a status byte without a
        // newline might never be delivered. So the test waits on the emulator and not for an
        // answer.
        ASSERT_TRUE(fresh.WaitForExchanges(1, 1000ms));
    }
    seen = fresh.LastObservation();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->rate, 1200u);
    EXPECT_FALSE(seen->raw);
    EXPECT_TRUE(seen->softwareFlow) << "the pty starts with IXON on";
    EXPECT_TRUE(seen->twoStopBits && seen->crtscts);
}

TEST(Emulator, HangUpInTheMiddleOfABlockIsSeenByTheProgramAndReported)
{
    Emulator emu;
    emu.SetMemory(FiscalMemory, Pattern(2 * kBlockSize, 0x01));
    emu.InjectFault(Fault::HangUpAt(Where::ReadBlock, 0, 9));
    Client c(emu.SlavePath());
    ASSERT_EQ(c.Command(kStartCommand), kStatusOk);
    ASSERT_EQ(c.Command(0x00), kStatusOk);
    c.Send({ kNextBlockCommand });
    bool hungUp = false;
    const auto got = c.Receive(33, 1000ms, &hungUp);
    EXPECT_TRUE(hungUp);
    EXPECT_LE(got.size(), 9u) << "bytes written just before the close may be lost";
    EXPECT_TRUE(emu.HungUp());
    // Once the emulator has closed its side, writing to the port has to fail as well.
    EXPECT_LT(write(c.Fd(), "\x05", 1), 0);
}

// A stall answers where it strikes, then the program's writes take no byte
// (the slave's output is stopped, as a stuck adapter holds the line) until
// its time ends; what is written then reaches the register again, which
// waits for a new 0x05.
TEST(Emulator, StallAnswersThenTheProgramsWritesTakeNoByteUntilItsTimeEnds)
{
    Emulator emu;
    emu.SetMemory(SettingsMemory, Pattern(4 * kBlockSize, 0x07));
    emu.InjectFault(Fault::StallAt(Where::WriteBlock, 0, 1500ms));
    Client c(emu.SlavePath());
    ASSERT_EQ(c.Command(kStartCommand), kStatusOk);
    ASSERT_EQ(c.Command(SettingsMemory), kStatusOk);
    Bytes frame { kWriteBlockCommand };
    const Bytes data = Pattern(kBlockSize, 0x31);
    frame.insert(frame.end(), data.begin(), data.end());
    c.Send(frame);
    EXPECT_EQ(c.Receive(1), Bytes { kStatusOk }) << "the stall answers first";
    const auto stalled = SteadyClock::now();
    EXPECT_LT(write(c.Fd(), "\x02", 1), 0) << "the line takes no byte";
    EXPECT_EQ(errno, EAGAIN);
    pollfd p { c.Fd(), POLLOUT, 0 };
    ASSERT_EQ(poll(&p, 1, 3000), 1) << "the line is free again";
    EXPECT_GE(SteadyClock::now() - stalled, 1300ms);
    ASSERT_EQ(c.Command(kStartCommand), kStatusOk) << "a new exchange is served";
    EXPECT_EQ(Block(emu.Memory(SettingsMemory), 0), data);
    EXPECT_EQ(Block(emu.Memory(SettingsMemory), 1), Block(Pattern(4 * kBlockSize, 0x07), 1));
}

TEST(Emulator, StaleBytesWaitOnTheLineUntilThePortIsPurged)
{
    for (const bool purge : { false, true }) {
        Emulator emu;
        // Injected before the client opens the port, so that the bytes already lie on the line
        // when the purge happens, or does not.
        emu.InjectFault(Fault::Stale({ 0x21, 0x22 }));
        Client c(emu.SlavePath(), true, purge);
        c.Send({ kStartCommand });
        // Without the purge the two old bytes come ahead of the real status, and a program would
        // take 0x21 for the answer to its start.
        const Bytes expected = purge ? Bytes { kStatusOk } : Bytes { 0x21, 0x22, kStatusOk };
        EXPECT_EQ(c.Receive(expected.size()), expected) << "purge " << purge;
        // Nothing may follow, neither stale bytes that survived the purge nor a second status.
        EXPECT_TRUE(c.Receive(1, 100ms).empty());
    }
}

TEST(Emulator, PacesAtTheGivenRateAndTicksTheClockInBcd)
{
    Emulator emu;
    emu.SetPaceBaud(1200);
    Bytes clock(kBlockSize, 0x00);
    // Byte 0 holds the seconds, in BCD: 0x59 stands for 59.
    clock[0] = 0x59;
    emu.SetMemory(Clock, clock);
    Client c(emu.SlavePath());
    ASSERT_EQ(c.Command(kStartCommand), kStatusOk);
    ASSERT_EQ(c.Command(0x02), kStatusOk);
    const auto start = SteadyClock::now();
    c.Send({ kNextBlockCommand });
    const auto block = c.Receive(33, 2000ms);
    const auto took = SteadyClock::now() - start;
    ASSERT_EQ(block.size(), 33u);
    EXPECT_GE(took, 32 * 10 * 1000us / 1200) << "33 bytes at 1200 bit/s";
    // Longer than one second, so at least one tick falls into the wait.
    std::this_thread::sleep_for(1100ms);
    // The next second has to give 0x00, where plain counting would give 0x5A. 0x01 is allowed
    // because the transfer and the sleep together may span two ticks.
    const auto later = emu.Memory(Clock)[0];
    EXPECT_TRUE(later == 0x00 || later == 0x01) << int(later) << ": 59 s wrap to 00 in BCD";
}

TEST(Emulator, LinkIsMadeAndRemovedAndSavesGoToTheSaveDir)
{
    // The process id keeps test runs at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("kelvor-emu-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto link = dir / "com1";
    {
        Options o;
        o.linkPath = link.string();
        o.saveDir = (dir / "saved").string();
        o.fiscalSize = 100; // rounded up to whole blocks
        Emulator emu(o);
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), emu.SlavePath());
        // 100 bytes do not fit into three blocks of 32, so four are made, 128 bytes.
        EXPECT_EQ(emu.Memory(FiscalMemory).size(), 4 * kBlockSize);
        // Setting a memory also sets its size: from here on the fiscal memory is one block, and so
        // is its saved file.
        emu.SetMemory(FiscalMemory, Pattern(kBlockSize, 3));
        emu.SaveAll();
        EXPECT_EQ(std::filesystem::file_size(dir / "saved" / "fiscal.fp"), kBlockSize);
        EXPECT_EQ(std::filesystem::file_size(dir / "saved" / "clock.clk"), kBlockSize);
        emu.ClearFiscal();
        // Clearing fills the memory with 0xFF and keeps its size.
        EXPECT_EQ(emu.Memory(FiscalMemory), Bytes(kBlockSize, 0xFF));
    }
    // symlink_status looks at the link itself. A plain exists(link) would follow it to the
    // vanished pty and answer false even if the link had been left behind.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    std::filesystem::remove_all(dir);
}

// The saves go through no link another user planted in the save folder
// (a shared sticky one) and create nothing through a link to nothing.
TEST(Emulator, SavesGoThroughNoPlantedLink)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link to another owner";
    namespace fs = std::filesystem;
    const auto dir = fs::temp_directory_path() / ("kelvor-emu-links-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "saved");
    fs::permissions(dir / "saved", static_cast<fs::perms>(01777));
    std::ofstream(dir / "victim") << "root's";
    fs::create_symlink(dir / "victim", dir / "saved" / "fiscal.fp");
    ASSERT_EQ(::lchown((dir / "saved" / "fiscal.fp").c_str(), 65534, 65534), 0);
    Options o;
    o.saveDir = (dir / "saved").string();
    {
        Emulator emu(o);
        EXPECT_THROW(emu.SaveAll(), std::runtime_error);
        fs::remove(dir / "saved" / "fiscal.fp");
        fs::create_symlink(dir / "nowhere", dir / "saved" / "fiscal.fp");
        EXPECT_THROW(emu.SaveAll(), std::runtime_error);
    }
    std::ifstream victim(dir / "victim");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "root's");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    fs::remove_all(dir);
}

TEST(EmulatorFaultText, ParsesTheCommandLineForms)
{
    const Fault st = ParseFault("status:read:3:0x15");
    EXPECT_EQ(st.kind, FaultKind::Status);
    EXPECT_EQ(st.where, Where::ReadBlock);
    EXPECT_EQ(st.block, 3u);
    EXPECT_EQ(st.status, 0x15);
    EXPECT_EQ(ParseFault("status:start:10").status, 10);
    EXPECT_EQ(ParseFault("hangup:write:2:17").count, 17u);
    EXPECT_EQ(ParseFault("trickle:read:0").interval, 400ms);
    EXPECT_EQ(ParseFault("trickle:read:0:50").interval, 50ms);
    EXPECT_EQ(ParseFault("stale:21,ff").bytes, (Bytes { 0x21, 0xFF }));
    const Fault stall = ParseFault("stall:write:2:1500");
    EXPECT_EQ(stall.kind, FaultKind::Stall);
    EXPECT_EQ(stall.where, Where::WriteBlock);
    EXPECT_EQ(stall.block, 2u);
    EXPECT_EQ(stall.interval, 1500ms);
    EXPECT_EQ(ParseFault("stall:start").interval, 0ms);
    EXPECT_EQ(ParseFault("stall:object:20").interval, 20ms);
    for (const char* bad :
        { "", "status", "status:start", "status:read:1", "status:start:256", "silence:read", "short:start:3",
            "short:read:0:32", "hangup:read:1", "bogus:start", "status:middle:1", "stale:", "stale:zz",
            "status:read:-1:2", "stall:write", "stall:start:1:2", "stall:read:0:x" })
        EXPECT_THROW(ParseFault(bad), std::invalid_argument) << bad;
}

namespace {

// A death by signal is given as 128 plus the signal's number, so SIGTERM would show as 143. An
// afterTerm of 0 therefore means that the program caught the signal and ended in order.
struct ProgramRun {
    int exitCode = -1; // -1: still serving after the wait (then stopped with SIGTERM)
    int afterTerm = -1; // exit status after that SIGTERM
    std::string out, err;
};

// A file that cannot be opened reads as an empty string. This happens when the output was sent
// elsewhere and the usual output file was never made.
std::string ReadAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

// Runs kelvor-emulator with its output in files (or stdout on `out`), gives
// it `wait` to end by itself, else stops it with SIGTERM.
ProgramRun RunEmulator(
    const std::vector<std::string>& args, std::chrono::milliseconds wait = 2000ms, const char* out = nullptr)
{
    const auto dir = std::filesystem::temp_directory_path();
    const auto outFile = dir / ("kelvor-emu-out-" + std::to_string(getpid()));
    const auto errFile = dir / ("kelvor-emu-err-" + std::to_string(getpid()));
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out ? out : outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Descriptors 1 and 2 survive execv, so the program writes into the files without knowing
        // of them.
        dup2(o, 1);
        dup2(e, 2);
        // execv wants pointers to non-const char and a null pointer at the end. The pointers
        // borrow the strings in args, which live on in the child until the program is replaced.
        std::vector<char*> argv { const_cast<char*>(KELVOR_EMULATOR_PATH) };
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and stream buffers copied
        // from the test process, which would otherwise run or be written twice.
        _exit(127);
    }
    ProgramRun run;
    int status = 0;
    const auto deadline = SteadyClock::now() + wait;
    pid_t done = 0;
    // With WNOHANG waitpid returns 0 while the child still runs. Asking every 20 ms lets a program
    // that ends early be noticed long before the wait is over.
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    if (done == pid) {
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        kill(pid, SIGTERM);
        // This call blocks until the child is gone, so the files are complete when they are read
        // below.
        waitpid(pid, &status, 0);
        run.afterTerm = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    run.out = ReadAll(outFile);
    run.err = ReadAll(errFile);
    std::filesystem::remove(outFile);
    std::filesystem::remove(errFile);
    return run;
}

} // namespace

TEST(EmulatorProgram, BadNumbersAreUsageErrorsWithReadableMessages)
{
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        { { "--fiscal-size", "-1" }, "--fiscal-size: -1 is negative" },
        { { "--fiscal-size", "12abc" }, "--fiscal-size: '12abc' is not a whole number" },
        { { "--fiscal-size", "" }, "--fiscal-size: '' is not a whole number" },
        { { "--fiscal-size", "0" }, "--fiscal-size: the fiscal memory needs at least one byte" },
        { { "--fiscal-size", "99999999999999999999999" },
            "--fiscal-size: 99999999999999999999999 is more than" },
        { { "--answer-delay", "0x" }, "--answer-delay: '0x' is not a whole number" },
        { { "--fault", "status:read:x:1" }, "fault 'status:read:x:1': 'x' is not a whole number" },
        { { "--fault", "status:read:1" }, "fault 'status:read:1': not a fault" },
        { { "--fiscal-size" }, "--fiscal-size needs a value" },
    };
    for (const auto& c : cases) {
        const ProgramRun run = RunEmulator(c.args);
        EXPECT_EQ(run.exitCode, 2) << c.says;
        // Only a part of the text is looked for, so the case with the huge number can leave out
        // the limit named after "more than".
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // The standard conversion functions may put just their own name into the exception; that
        // must not reach the user.
        EXPECT_EQ(run.err.find("stoul"), std::string::npos) << run.err;
        // The slave's path goes to standard output, so an empty output shows that the arguments
        // were refused before serving began.
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

TEST(EmulatorProgram, WhatItCannotWriteEndsItWithStatusOne)
{
    // Each place fails whatever the user's rights: a link needs its folder to exist,
    // /proc/self/status is a file and can hold no folder, and each write to /dev/full reports a
    // full device.
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* out;
        const char* says;
    } cases[] = {
        { "link in a missing folder", { "--link", "/nonexistent/kelvor/com1" }, nullptr,
            "cannot make the link" },
        { "save folder under a file", { "--save-dir", "/proc/self/status/saves" }, nullptr,
            "cannot make the folder" },
        { "full standard output", {}, "/dev/full", "cannot print the slave's path" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunEmulator(c.args, 2000ms, c.out);
        // Status 1 is for what fails while running; wrong arguments give 2.
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

TEST(EmulatorProgram, ServesUntilTerminatedWithHexNumbersAccepted)
{
    // 0x40 is 64 bytes, two whole blocks. The program never ends by itself here, so the full 500
    // ms pass before SIGTERM is sent.
    const ProgramRun run = RunEmulator({ "--fiscal-size", "0x40", "--answer-delay", "10" }, 500ms);
    EXPECT_EQ(run.exitCode, -1) << run.err;
    EXPECT_EQ(run.afterTerm, 0);
    // rfind from position 0 can match only at the very beginning, so this checks what the output
    // starts with.
    EXPECT_EQ(run.out.rfind("/dev/pts/", 0), 0u) << run.out;
}
