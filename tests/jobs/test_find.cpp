// Finding the register over real pseudo-terminals: the emulator answers only
// at the rate chosen on it, every port is tried at a rate at once, so silent
// ports cost the link's second a rate together, a port that cannot be opened
// is left at once, Cancel stops after the tries under way, and nothing but
// the clock read ever reaches a register.
#include "FakeProgress.h"
#include "FakeSerialTree.h"
#include "SettingsSandbox.h"
#include "emulator/Emulator.h"
#include "jobs/FindRegister.h"
#include "link/Link.h"
#include "link/Protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace kelvor;
using kelvor::emu::Emulator;
using kelvor::emu::Options;
using kelvor::test::FakeProgressFactory;
using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Changes the caller's emulator in place and returns that same object, so the rate must be set
// before the search that relies on it.
Emulator& AtRate(Emulator& emulator, unsigned rate)
{
    emulator.SetRate(rate);
    return emulator;
}

// The numbers passed in by the FindRegister tests are mapped nowhere, so the search reaches the
// emulator by the path and uses the number only to name the port in its texts.
SearchPort PortOf(const Emulator& emulator, int comNumber = 0)
{
    return { comNumber, emulator.SlavePath() };
}

// Whether the bytes are clock reads and nothing else: exchanges that each
// begin with the start command, go on (when answered) with the clock's
// object byte and then ask for blocks; never a write command, never another
// object.
::testing::AssertionResult OnlyClockReads(const std::vector<std::uint8_t>& bytes)
{
    // The state tells what may come next. Start, clock, next block, next block passes; start
    // followed by another object's byte fails at index 1.
    enum class At { Between, Object, Blocks } at = At::Between;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t byte = bytes[i];
        // Tested first and accepted in every state, because a try at a wrong rate leaves a lone
        // start behind and the next try sends another one.
        if (byte == kStartCommand) {
            at = At::Object;
            continue;
        }
        if (at == At::Object && byte == Clock) {
            at = At::Blocks;
            continue;
        }
        // A block request counts only after the clock's object byte; straight after a start it
        // falls through to the failure.
        if (at == At::Blocks && byte == kNextBlockCommand)
            continue;
        // The cast makes the stream print a number; a uint8_t would come out as a character.
        return ::testing::AssertionFailure() << "byte " << i << " is 0x" << std::hex << unsigned(byte);
    }
    // An empty list passes as well, so a test that needs traffic has to check for it separately.
    return ::testing::AssertionSuccess();
}

// The expectations below rest on codes running from 1 to 8, slowest to fastest: 38400 is 6 and
// 115200 is 8.
int Code(unsigned rate)
{
    return BaudCodeOf(rate);
}

} // namespace

TEST(SearchOrder, ChosenRateFirstThenTheOthersFromTheFastest)
{
    // Code 6 moves to the front and is missing from its usual place between 7 and 5, so no rate is
    // tried twice.
    EXPECT_EQ(SearchRates(Code(38400)), (std::vector<int> { 6, 8, 7, 5, 4, 3, 2, 1 }));
    EXPECT_EQ(SearchRates(Code(115200)), (std::vector<int> { 8, 7, 6, 5, 4, 3, 2, 1 }));
    // 0 and 9 both lie outside 1 to 8. Neither may enter the list as a rate; the plain order from
    // the fastest is used.
    EXPECT_EQ(SearchRates(0), (std::vector<int> { 8, 7, 6, 5, 4, 3, 2, 1 })) << "no rate chosen";
    EXPECT_EQ(SearchRates(9), (std::vector<int> { 8, 7, 6, 5, 4, 3, 2, 1 })) << "no such rate";
}

TEST(SearchOrder, ChosenPortFirstThenThePresentOnesAbsentOnesLeftOut)
{
    test::SettingsSandbox sandbox;
    test::FakeSerialTree tree("find-order");
    Emulator mapped, unmapped;
    // Every COM number away from the machine's own ports (ttyS0 is its console).
    for (int n = 1; n <= 16; ++n)
        ASSERT_TRUE(sandbox.MapPort(n, sandbox.Path() + "/absent" + QString::number(n)));
    ASSERT_TRUE(sandbox.MapPort(17, QString::fromStdString(mapped.SlavePath())));
    // Mapped but absent, and not the chosen port, so it must not show up in the list.
    ASSERT_TRUE(sandbox.MapPort(18, sandbox.Path() + "/gone"));
    // No COM number is mapped to this adapter, so it can be found only through the device trees.
    tree.AddUsbAdapter(0, "A1", unmapped.SlavePath());

    // Port 5 leads although its device is missing, 17 is present and the adapter comes last. The
    // other numbers up to 16, and 18, are dropped, which leaves three.
    const std::vector<SearchPort> ports = SearchPorts(5, tree.Sys(), tree.Dev());
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].comNumber, 5) << "the chosen port is tried though it is not there";
    EXPECT_EQ(ports[1].comNumber, 17);
    EXPECT_EQ(ports[1].device, mapped.SlavePath());
    EXPECT_EQ(ports[2].comNumber, 0) << "an adapter no COM number reaches";
    EXPECT_EQ(ports[2].device.substr(0, tree.Dev().size()), tree.Dev());

    // 17 is now both chosen and present, yet listed once; with the adapter that makes two. Port 5,
    // no longer chosen, drops out as absent.
    EXPECT_EQ(SearchPorts(17, tree.Sys(), tree.Dev()).size(), 2u) << "the chosen port once";
}

class FoundAtEachRate : public ::testing::TestWithParam<unsigned> { };

// The register at rate R, the search told to try a wrong rate first: it
// answers only once the line is at R.
TEST_P(FoundAtEachRate, OnlyTheRegistersOwnRateAnswers)
{
    const unsigned rate = GetParam();
    Emulator emulator;
    AtRate(emulator, rate);
    // A neighbouring code that is always valid and never the right one: 38400 (6) gives 5, while
    // 1200 (1) has nothing below it and takes 2.
    const int wrong = Code(rate) == 1 ? 2 : Code(rate) - 1;
    FakeProgressFactory progress;
    const auto prober = SerialProber();
    const SearchResult result
        = FindRegister({ PortOf(emulator, 3) }, { wrong, Code(rate) }, *prober, progress);

    ASSERT_TRUE(result.port) << NotFoundText(result);
    EXPECT_EQ(result.baudCode, Code(rate));
    EXPECT_EQ(result.tries, 2);
    EXPECT_EQ(FoundText(result), "ККМ отвечает на COM3 на скорости " + std::to_string(rate) + ".");
    // back() on an empty vector is undefined, so the test has to stop here if nothing was
    // observed.
    ASSERT_FALSE(emulator.Observations().empty());
    EXPECT_EQ(emulator.Observations().back().rate, rate) << "the line as the register saw it";
    EXPECT_GT(emulator.NotUnderstood(), 0u) << "the wrong rate's start went unanswered";
    // Only the try at the right rate counts as an exchange; the start sent at the wrong one is
    // counted by NotUnderstood instead.
    EXPECT_EQ(emulator.ExchangesCompleted(), 1u);
    EXPECT_TRUE(OnlyClockReads(emulator.Received()));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, FoundAtEachRate, ::testing::Values(1200u, 2400u, 4800u, 9600u, 14400u, 38400u, 57600u, 115200u));

TEST(FindRegister, FoundOnASecondPortAfterTheChosenOneStaysSilent)
{
    Emulator silent, answering;
    AtRate(silent, 1); // a register at no rate of the table: it never understands
    AtRate(answering, 38400);
    FakeProgressFactory progress;
    const auto prober = SerialProber();
    const SearchResult result = FindRegister(
        { PortOf(silent, 1), PortOf(answering, 2) }, { Code(57600), Code(38400) }, *prober, progress);

    ASSERT_TRUE(result.port) << NotFoundText(result);
    EXPECT_EQ(result.port->comNumber, 2);
    EXPECT_EQ(result.baudCode, Code(38400));
    EXPECT_EQ(result.tries, 4) << "both ports at 57600, then both at 38400";
    EXPECT_EQ(progress.record.maximum, 4);
    EXPECT_EQ(progress.record.caption, "Отмена");
    EXPECT_EQ(progress.record.statuses,
        (std::vector<std::string> { "Поиск ККМ: 2 порта, 57600 бит/с (1 из 2, ещё около 2 с)",
            "Поиск ККМ: 2 порта, 38400 бит/с (2 из 2, ещё около 1 с)" }));
    EXPECT_FALSE(progress.record.Alive());
    EXPECT_EQ(silent.ExchangesStarted(), 0u);
    EXPECT_TRUE(OnlyClockReads(silent.Received()));
    EXPECT_TRUE(OnlyClockReads(answering.Received()));
}

// Every port is tried at a rate before the next rate: the chosen rate on
// every port first. Two registers answering at one rate: the earlier port in
// the order given is taken; a later port answering at an earlier rate is
// taken before an earlier port at a later one.
TEST(FindRegister, EachRateOnEveryPortAndTheEarlierPortWinsAtOneRate)
{
    struct Case {
        const char* name;
        unsigned first, second; // the rates of the registers on COM1 and COM2
        int port; // where the search says the register is
        unsigned rate;
    };
    const Case cases[] = {
        { "both at the first rate", 57600, 57600, 1, 57600 },
        { "both at the second rate", 38400, 38400, 1, 38400 },
        { "the second port at the first rate", 38400, 57600, 2, 57600 },
        { "the first port at the first rate", 57600, 38400, 1, 57600 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Emulator one, two;
        AtRate(one, c.first);
        AtRate(two, c.second);
        FakeProgressFactory progress;
        const auto prober = SerialProber();
        const SearchResult result = FindRegister(
            { PortOf(one, 1), PortOf(two, 2) }, { Code(57600), Code(38400) }, *prober, progress);
        ASSERT_TRUE(result.port) << NotFoundText(result);
        EXPECT_EQ(result.port->comNumber, c.port);
        EXPECT_EQ(result.baudCode, Code(c.rate));
        EXPECT_EQ(result.tries, c.rate == 57600 ? 2 : 4);
        EXPECT_TRUE(OnlyClockReads(one.Received()));
        EXPECT_TRUE(OnlyClockReads(two.Received()));
    }
}

TEST(FindRegister, NothingAnsweringSaysWhatWasTriedAndPortsThatCannotOpenCostNoTime)
{
    Emulator silent, held;
    AtRate(silent, 1);
    Port holder = OpenDevice(held.SlavePath()); // another program has it
    FakeProgressFactory progress;
    const auto prober = SerialProber();
    const SearchPort absent { 7, "/nonexistent/kelvor-port" };
    const auto began = SteadyClock::now();
    const SearchResult result = FindRegister(
        { absent, PortOf(held, 4), PortOf(silent, 9) }, { Code(9600), Code(1200) }, *prober, progress);
    const auto took = SteadyClock::now() - began;
    holder.Close();

    EXPECT_FALSE(result.port);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.tries, 4) << "one try on each port that cannot open, both rates on the silent one";
    EXPECT_LT(took, milliseconds(2900)) << "only the silent port's two rates take time";
    EXPECT_EQ(progress.record.position, progress.record.maximum) << "the gauge passes over skipped rates";
    ASSERT_EQ(result.tried.size(), 3u);
    EXPECT_NE(result.tried[0].cannotOpen, "");
    EXPECT_NE(result.tried[1].cannotOpen, "");
    EXPECT_TRUE(result.tried[2].cannotOpen.empty());
    EXPECT_EQ(result.tried[2].baudCodes, (std::vector<int> { Code(9600), Code(1200) }));

    const std::string text = NotFoundText(result);
    EXPECT_EQ(text.rfind("Ни одна ККМ не ответила.\n", 0), 0u) << text;
    EXPECT_NE(text.find("COM7 (/nonexistent/kelvor-port): не открывается: "), std::string::npos) << text;
    EXPECT_NE(text.find("COM4 (" + held.SlavePath() + "): не открывается: занят"), std::string::npos) << text;
    EXPECT_NE(text.find("COM9 (" + silent.SlavePath() + "): нет ответа на 9600, 1200 бит/с (Нет cвязи!)"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("ККМ должна быть включена"), std::string::npos) << text;
    EXPECT_EQ(held.Received().size(), 0u) << "nothing reached the port that another program holds";
    EXPECT_TRUE(OnlyClockReads(silent.Received()));
}

TEST(FindRegister, CancelStopsAfterTheTriesUnderWay)
{
    Emulator silent, answering;
    AtRate(silent, 1);
    AtRate(answering, 1200);
    FakeProgressFactory progress;
    progress.record.cancelAfterStep = 0; // pressed during the first pass
    const auto prober = SerialProber();
    const SearchResult result = FindRegister(
        { PortOf(silent, 1), PortOf(answering, 2) }, { Code(115200), Code(1200) }, *prober, progress);

    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.port);
    EXPECT_EQ(result.tries, 2) << "both ports at the first rate";
    EXPECT_EQ(answering.ExchangesCompleted(), 0u) << "the search went no further";
    EXPECT_EQ(NotFoundText(result).rfind("Поиск ККМ прерван", 0), 0u);
    EXPECT_FALSE(progress.record.Alive());
}

TEST(SearchBoundText, SaysThePortsTheRatesAndTheTime)
{
    const std::vector<SearchPort> ten(10, SearchPort { 1, "/dev/x" });
    EXPECT_EQ(
        SearchBoundText(ten, SearchRates(0)), "Поиск ККМ: 10 портов сразу, 8 скоростей по 1 с: около 8 с.");
    EXPECT_EQ(SearchBoundText({ SearchPort { 1, "/dev/x" } }, { 1, 2 }),
        "Поиск ККМ: 1 порт, 2 скорости по 1 с: около 2 с.");
    EXPECT_EQ(SearchBoundSeconds(8), 8);
}

TEST(FindRegister, AFailedClockReadIsNoAnswer)
{
    // A register that answers the start and the object but fails the block.
    Emulator failing;
    // The status is given in hexadecimal but reported in decimal: 0x21 appears as 33 in the reason
    // below.
    failing.InjectFault(emu::Fault::StatusAt(emu::Where::ReadBlock, 0x21));
    FakeProgressFactory progress;
    const auto prober = SerialProber();
    const SearchResult result = FindRegister({ PortOf(failing, 1) }, { Code(9600) }, *prober, progress);
    // An answer to the start is not enough to call the register found; the clock read has to
    // succeed as a whole.
    EXPECT_FALSE(result.port);
    ASSERT_EQ(result.tried.size(), 1u);
    EXPECT_EQ(result.tried[0].lastReason, "Ошибка обмена с ККМ 33!");
    EXPECT_TRUE(OnlyClockReads(failing.Received()));
}

// A register whose clock is longer than any real one, on a pseudo-terminal
// of its own: it answers the start, the object and each block asked for with
// the status 0x00 and 32 bytes, `blocks` times, then with the end of memory.
class LongClock {
public:
    explicit LongClock(int blocks)
    {
        char name[256] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            return;
        termios raw {};
        ::tcgetattr(slave_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_, TCSANOW, &raw);
        path_ = name;
        thread_ = std::thread([this, blocks] { Serve(blocks); });
    }
    ~LongClock()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(master_);
        ::close(slave_);
    }
    const std::string& Path() const { return path_; }

private:
    void Send(std::vector<std::uint8_t> bytes) const
    {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return;
            done += std::size_t(n);
        }
    }
    void Serve(int blocks)
    {
        enum class At { Start, Object, Blocks } at = At::Start;
        int sent = 0;
        while (!stop_) {
            pollfd ready { master_, POLLIN, 0 };
            std::uint8_t byte = 0;
            if (::poll(&ready, 1, 20) <= 0 || ::read(master_, &byte, 1) != 1)
                continue;
            if (byte == kStartCommand) {
                at = At::Object;
                sent = 0;
                Send({ kStatusOk });
            } else if (at == At::Object) {
                at = At::Blocks;
                Send({ kStatusOk });
            } else if (at == At::Blocks && byte == kNextBlockCommand) {
                if (sent++ < blocks) {
                    std::vector<std::uint8_t> answer(kBlockSize + 1, 0x12);
                    answer[0] = kStatusOk;
                    Send(answer);
                } else {
                    Send({ kStatusEndOfMemory });
                }
            }
        }
    }

    int master_ = -1, slave_ = -1;
    std::string path_;
    std::atomic<bool> stop_ { false };
    std::thread thread_;
};

// A clock of up to the probe's bound of blocks answers, the bound itself
// included; one block more is no clock.
TEST(FindRegister, AClockOfExactlyTheBoundAnswersAndOneBlockMoreDoesNot)
{
    const struct {
        int blocks;
        bool answers;
    } cases[] = {
        { 1, true },
        { kProbeMostBlocks - 1, true },
        { kProbeMostBlocks, true },
        { kProbeMostBlocks + 1, false },
        { 3 * kProbeMostBlocks, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocks);
        const LongClock clock(c.blocks);
        ASSERT_FALSE(clock.Path().empty()) << "no pseudo-terminal here";
        FakeProgressFactory progress;
        const auto prober = SerialProber();
        const SearchResult result
            = FindRegister({ { 1, clock.Path() } }, { Code(115200) }, *prober, progress);
        EXPECT_EQ(bool(result.port), c.answers) << NotFoundText(result);
        if (!c.answers) {
            ASSERT_EQ(result.tried.size(), 1u);
            EXPECT_EQ(result.tried[0].lastReason,
                "память часов длиннее " + std::to_string(kProbeMostBlocks) + " блоков");
        }
    }
}
