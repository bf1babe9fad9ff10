// The register emulator over its own pty, driven by a tiny raw-termios client.
#include "Emulator.h"
#include "Pattern.h"
#include "Protocol.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <numeric>
#include <poll.h>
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
    explicit Client(const std::string& path, bool raw = true, bool purge = true, speed_t speed = B9600,
        tcflag_t extraCflag = 0)
    {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(fd_, 0) << path;
        termios t {};
        tcgetattr(fd_, &t);
        if (raw)
            cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD | extraCflag;
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        tcsetattr(fd_, TCSANOW, &t);
        if (purge)
            tcflush(fd_, TCIOFLUSH);
    }
    ~Client() { Close(); }
    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

    void Send(const Bytes& bytes)
    {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // Up to n bytes, waiting at most the time given in all. hungUp tells
    // whether the other side went away.
    Bytes Receive(std::size_t n, std::chrono::milliseconds within = 1000ms, bool* hungUp = nullptr)
    {
        Bytes out;
        const auto deadline = SteadyClock::now() + within;
        while (out.size() < n) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            if (left.count() <= 0)
                break;
            pollfd p { fd_, POLLIN, 0 };
            poll(&p, 1, static_cast<int>(left.count()));
            std::uint8_t buf[64];
            const ssize_t got = read(fd_, buf, std::min(sizeof buf, n - out.size()));
            if (got > 0) {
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

    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

Bytes Block(const Bytes& memory, std::size_t index)
{
    return Bytes(memory.begin() + long(index * kBlockSize), memory.begin() + long((index + 1) * kBlockSize));
}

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
    ASSERT_EQ(c.Command(0x01), kStatusOk);
    for (std::size_t i = 0; i < 3; ++i) {
        c.Send({ kNextBlockCommand });
        EXPECT_EQ(c.Receive(33), WithOk(Block(settings, i))) << "block " << i;
    }
    EXPECT_EQ(c.Command(kNextBlockCommand), kStatusEndOfMemory);
    EXPECT_EQ(emu.ExchangesCompleted(), 1u);
    EXPECT_EQ(emu.Received(), (Bytes { 0x05, 0x01, 0x03, 0x03, 0x03, 0x03 }));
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
    expected.insert(expected.end(), before.begin() + kBlockSize, before.end());
    EXPECT_EQ(emu.Memory(SettingsMemory), expected);

    // A new start and a write of two blocks into a memory of two, then a third.
    ASSERT_EQ(c.Command(kStartCommand), kStatusOk);
    ASSERT_EQ(c.Command(0x01), kStatusOk);
    for (int i = 0; i < 3; ++i) {
        c.Send(block);
        EXPECT_EQ(c.Receive(1), Bytes { i < 2 ? kStatusOk : kStatusBeyondEnd }) << "block " << i;
    }
    EXPECT_EQ(emu.Memory(SettingsMemory).size(), 2 * kBlockSize);
    c.Close();
    EXPECT_FALSE(emu.WaitForCompleted(2, 300ms)) << "the refused write is not complete, the first one is";
    EXPECT_EQ(emu.ExchangesCompleted(), 1u);
}

TEST(Emulator, UnknownObjectAndCommandGetErrorStatusesAndIdleBytesNone)
{
    Emulator emu;
    Client c(emu.SlavePath());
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
    EXPECT_EQ(emu.ExchangesStarted(), 4u);
}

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
        if (i >= 2 && command[0] == kWriteBlockCommand)
            command.resize(1 + kBlockSize, 0x55);
        c.Send(command);
        const auto answer = c.Receive(1, fc.answers[i] < 0 ? 300ms : 1000ms);
        EXPECT_EQ(answer.empty() ? -1 : answer[0], fc.answers[i]) << "command " << i;
        if (i >= 2 && command[0] == kNextBlockCommand && !answer.empty() && answer[0] == kStatusOk)
            c.Receive(kBlockSize);
    }
    EXPECT_EQ(emu.PendingFaults(), 0u);
    // The next exchange is a normal one.
    ASSERT_EQ(c.Command(kStartCommand), kStatusOk);
    ASSERT_EQ(c.Command(0x00), kStatusOk);
    c.Send({ kNextBlockCommand });
    EXPECT_EQ(c.Receive(33), WithOk(Block(emu.Memory(FiscalMemory), 0)));
}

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
    emu.InjectFault(Fault::ShortBlock(0, 10));
    emu.InjectFault(Fault::Trickle(1, 150ms));
    Client c(emu.SlavePath());
    ASSERT_EQ(c.Command(kStartCommand), kStatusOk);
    ASSERT_EQ(c.Command(0x00), kStatusOk);
    c.Send({ kNextBlockCommand });
    Bytes expected = WithOk(Block(fiscal, 0));
    expected.resize(11);
    EXPECT_EQ(c.Receive(33, 500ms), expected);

    ASSERT_EQ(c.Command(kStartCommand), kStatusOk);
    ASSERT_EQ(c.Command(0x00), kStatusOk);
    c.Send({ kNextBlockCommand });
    ASSERT_EQ(c.Receive(33), WithOk(Block(fiscal, 0))) << "the trickle is for block 1 only";
    c.Send({ kNextBlockCommand });
    const auto got = c.Receive(33, 500ms);
    EXPECT_GE(got.size(), 2u);
    EXPECT_LE(got.size(), 5u) << "about one byte each 150 ms";
}

TEST(Emulator, ObservesTheLineAsTheProgramSetItAtEachStart)
{
    Emulator emu;
    {
        Client c(emu.SlavePath(), /*raw*/ true, true, B57600);
        ASSERT_EQ(c.Command(kStartCommand), kStatusOk);
    }
    auto seen = emu.LastObservation();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->rate, 57600u);
    EXPECT_TRUE(seen->raw) << seen->Describe();
    EXPECT_TRUE(seen->cs8 && seen->clocal && seen->cread);
    EXPECT_FALSE(seen->parity || seen->twoStopBits || seen->crtscts || seen->softwareFlow);

    Emulator fresh;
    {
        // Forgets raw mode, asks for two stop bits and hardware flow control.
        Client c(fresh.SlavePath(), /*raw*/ false, true, B1200, CSTOPB | CRTSCTS);
        c.Send({ kStartCommand });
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
    EXPECT_LT(write(c.Fd(), "\x05", 1), 0);
}

TEST(Emulator, StaleBytesWaitOnTheLineUntilThePortIsPurged)
{
    for (const bool purge : { false, true }) {
        Emulator emu;
        emu.InjectFault(Fault::Stale({ 0x21, 0x22 }));
        Client c(emu.SlavePath(), true, purge);
        c.Send({ kStartCommand });
        const Bytes expected = purge ? Bytes { kStatusOk } : Bytes { 0x21, 0x22, kStatusOk };
        EXPECT_EQ(c.Receive(expected.size()), expected) << "purge " << purge;
        EXPECT_TRUE(c.Receive(1, 100ms).empty());
    }
}

TEST(Emulator, PacesAtTheGivenRateAndTicksTheClockInBcd)
{
    Emulator emu;
    emu.SetPaceBaud(1200);
    Bytes clock(kBlockSize, 0x00);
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
    std::this_thread::sleep_for(1100ms);
    const auto later = emu.Memory(Clock)[0];
    EXPECT_TRUE(later == 0x00 || later == 0x01) << int(later) << ": 59 s wrap to 00 in BCD";
}

TEST(Emulator, LinkIsMadeAndRemovedAndSavesGoToTheSaveDir)
{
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
        EXPECT_EQ(emu.Memory(FiscalMemory).size(), 4 * kBlockSize);
        emu.SetMemory(FiscalMemory, Pattern(kBlockSize, 3));
        emu.SaveAll();
        EXPECT_EQ(std::filesystem::file_size(dir / "saved" / "fiscal.fp"), kBlockSize);
        EXPECT_EQ(std::filesystem::file_size(dir / "saved" / "clock.clk"), kBlockSize);
        emu.ClearFiscal();
        EXPECT_EQ(emu.Memory(FiscalMemory), Bytes(kBlockSize, 0xFF));
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    std::filesystem::remove_all(dir);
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
    for (const char* bad : { "", "status", "status:start", "status:read:1", "status:start:256",
             "silence:read", "short:start:3", "short:read:0:32", "hangup:read:1", "bogus:start",
             "status:middle:1", "stale:", "stale:zz", "status:read:-1:2" })
        EXPECT_THROW(ParseFault(bad), std::invalid_argument) << bad;
}
