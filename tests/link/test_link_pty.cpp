// The link and the exchange over real pseudo-terminals, against the register
// emulator: every memory in both directions, the line settings the register
// sees, exclusive use, and one table of faults, each with its message, what
// the buffer holds, the port closed, the window freed and the time it took.
#include "FakeProgress.h"
#include "Pattern.h"
#include "PortTransfers.h"
#include "core/Failure.h"
#include "emulator/Emulator.h"
#include "link/Link.h"
#include "link/Protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace kelvor {
namespace {

    using Bytes = std::vector<std::uint8_t>;
    using Ms = std::chrono::milliseconds;
    using emu::Fault;
    using emu::Where;
    using test::FakeProgressFactory;
    using test::Pattern;

    // An unmapped 5 would mean /dev/ttyS4, a real serial port, so the tests that pass kPort also
    // pass a map that holds it.
    constexpr int kPort = 5; // mapped to the emulator's pty in every test

    // The descriptors open in this process. The emulator's own may close in
    // between (a hang-up closes its side), so a port left open shows as a
    // descriptor that was not there before.
    std::set<std::string> OpenFileDescriptors()
    {
        // The iterator's own descriptor is in the listing too, at the lowest free number. Say it
        // was 5 before: a leaked port then takes 5, the next listing's iterator gets 6, and 6 is
        // the name that gives the leak away.
        std::set<std::string> fds;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            fds.insert(entry.path().filename().string());
        return fds;
    }

    // True when after is a subset of before, so descriptors closed in the meantime do no harm.
    // std::includes needs both ranges in the same order, which the sets give: names sorted as
    // text, "10" before "2".
    bool NoneAdded(const std::set<std::string>& before, const std::set<std::string>& after)
    {
        return std::includes(before.begin(), before.end(), after.begin(), after.end());
    }

    // Uses the steady clock, so a change of the system time cannot upset the limits. Parts of a
    // millisecond are cut off: 499.9 ms counts as 499.
    Ms Since(std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start);
    }

    // The order of the members matters: map takes its path from emulator, and context is built
    // from map and progress, so each must be declared after what it uses. Every TEST_F gets a new
    // set, so no memory, fault or progress record passes from one test to the next.
    class LinkPty : public ::testing::Test {
    protected:
        emu::Emulator emulator;
        ComMap map { { kPort, emulator.SlavePath() } };
        FakeProgressFactory progress;
        LinkContext context { map, progress };
    };

    // An entry in the map wins; otherwise port n is /dev/ttyS(n-1), as 16 gives ttyS15. Zero and
    // negative numbers give an empty name, which stands for no port.
    TEST(DeviceName, FollowsTheEngineersMapElseTheSerialPortOfThatNumber)
    {
        const ComMap map { { 3, "/dev/ttyUSB0" }, { 12, "/tmp/kkm" } };
        const struct {
            int port;
            const char* device;
        } cases[] = {
            { 1, "/dev/ttyS0" },
            { 2, "/dev/ttyS1" },
            { 3, "/dev/ttyUSB0" },
            { 12, "/tmp/kkm" },
            { 16, "/dev/ttyS15" },
            { 0, "" },
            { -1, "" },
        };
        for (const auto& c : cases)
            EXPECT_EQ(DeviceName(c.port, map), c.device) << c.port;
        // The same 12 without its entry falls back to the serial port, so the map alone made it
        // /tmp/kkm above.
        EXPECT_EQ(DeviceName(12, {}), "/dev/ttyS11");
    }

    // The engineer is told which port, which device and why on a second
    // line under the message.
    TEST(OpenPort, NoPortChosenOrNoSuchDeviceFailsToOpen)
    {
        const std::string plain = "/tmp/kelvor-not-a-tty-" + std::to_string(::getpid());
        std::ofstream(plain) << "x";
        const auto fds = OpenFileDescriptors();
        struct Case {
            int port;
            ComMap map;
            std::string detail; // "" when it depends on the user running the test
        };
        const Case cases[] = {
            { 0, {}, "порт не выбран" },
            { 4, { { 4, "/nonexistent/tty" } }, "COM4 (/nonexistent/tty): нет такого устройства" },
            { 23, { { 23, "" } }, "порт не выбран" },
            { 9, { { 9, plain } }, "COM9 (" + plain + "): это не последовательный порт" },
            { 4, { { 4, "/proc/self/status" } }, "" },
        };
        for (const Case& c : cases) {
            try {
                OpenPort(c.port, c.map).Close();
                ADD_FAILURE() << "opened port " << c.port;
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.Message(), kOpenPortFailed);
                EXPECT_EQ(failure.Kind(), FailureKind::PortNotOpened);
                if (!c.detail.empty()) {
                    EXPECT_EQ(failure.Detail(), c.detail);
                }
            }
        }
        EXPECT_TRUE(NoneAdded(fds, OpenFileDescriptors()));
        std::remove(plain.c_str());
    }

    TEST(BaudRateOf, MapsTheEightCodesAndNothingElse)
    {
        // The index is the code, so rates[5] is 14400. The zeros at both ends stand for "no rate":
        // code 0 and the first code past the table.
        const unsigned rates[] = { 0, 1200, 2400, 4800, 9600, 14400, 38400, 57600, 115200, 0 };
        for (int code = 0; code <= 9; ++code)
            EXPECT_EQ(BaudRateOf(code), rates[code]) << code;
        // A negative code cannot index the table, so it is checked apart.
        EXPECT_EQ(BaudRateOf(-1), 0u);
    }

    TEST_F(LinkPty, ReadsEachMemory)
    {
        // Each memory gets its own pattern seed, so a read that asked for the wrong object would
        // show in the bytes and not just in the size.
        emulator.SetMemory(FiscalMemory, Pattern(65536, 1));
        emulator.SetMemory(SettingsMemory, Pattern(4096, 2));
        emulator.SetMemory(Clock, Pattern(32, 3));
        for (const MemoryObject object : { FiscalMemory, SettingsMemory, Clock }) {
            SCOPED_TRACE(object);
            ByteBuffer buffer;
            ReadDump(context, kPort, 8, object, buffer);
            EXPECT_EQ(buffer.Bytes(), emulator.Memory(object));
        }
        // The fiscal memory moved the gauge to 65536 / 32 = 2048 and the settings to 128; a 1 here
        // means that each transfer starts the gauge again.
        EXPECT_EQ(progress.record.position, 1); // the clock: one block of 2048
        EXPECT_FALSE(progress.record.Alive());
    }

    TEST_F(LinkPty, WritesEachMemoryAndNeverTheTailBeyondTheLastWholeBlock)
    {
        // Indexed by the object's own value, so the order here has to follow that of MemoryObject.
        // The 4 extra bytes make the settings buffer end in a part of a block.
        const std::size_t sizes[] = { 65536, 4096 + 4, 32 };
        for (const MemoryObject object : { FiscalMemory, SettingsMemory, Clock }) {
            SCOPED_TRACE(object);
            const Bytes data = Pattern(sizes[object], static_cast<std::uint8_t>(object + 7));
            ByteBuffer buffer(data);
            // Drops the bytes of the object before, so that the count below covers this transfer
            // alone.
            emulator.ClearLog();

            WriteDump(context, kPort, 7, object, buffer);

            // Integer division cuts the tail: 4100 / 32 = 128 blocks, 128 * 32 = 4096 bytes.
            const std::size_t whole = data.size() / 32 * 32;
            EXPECT_EQ(emulator.Memory(object), Bytes(data.begin(), data.begin() + whole));
            // Two bytes open the transfer (start and object), then each block takes 33: its 32
            // data bytes and one more. For the settings that is 2 + 128 * 33 = 4226. A byte sent
            // after the last block would break the equality.
            EXPECT_EQ(emulator.Received().size(), 2 + whole / 32 * 33); // no tail bytes on the line
            // Writing leaves the caller's buffer whole, the unsent tail included.
            EXPECT_EQ(buffer.Bytes(), data);
        }
        EXPECT_FALSE(progress.record.Alive());
    }

    TEST_F(LinkPty, EmptyMemoryAndMoreBlocksThanTheGauge)
    {
        // A memory without blocks is a valid answer and no failure: the 64 old bytes must go and
        // the gauge stays at 0.
        emulator.SetMemory(SettingsMemory, {});
        ByteBuffer buffer(Pattern(64));
        ReadDump(context, kPort, 8, SettingsMemory, buffer);
        EXPECT_TRUE(buffer.Empty());
        EXPECT_EQ(progress.record.position, 0);

        // Three blocks more than the 2048 the gauge can show. All 2051 are read and counted as
        // steps, while the position stops at its end.
        emulator.SetMemory(FiscalMemory, Pattern(2051 * 32, 9));
        ReadDump(context, kPort, 8, FiscalMemory, buffer);
        EXPECT_EQ(buffer.Bytes(), emulator.Memory(FiscalMemory));
        EXPECT_EQ(progress.record.steps, 2051);
        EXPECT_EQ(progress.record.position, 2048);
    }

    TEST_F(LinkPty, CancelClosesThePortKeepsTheBlocksAndTheNextTransferStartsOver)
    {
        emulator.SetMemory(FiscalMemory, Pattern(65536, 4));
        // Cancelling is no failure: ReadDump returns normally with the 5 * 32 = 160 bytes read so
        // far.
        progress.record.cancelAfterStep = 5;
        const auto fds = OpenFileDescriptors();
        ByteBuffer buffer;

        ReadDump(context, kPort, 8, FiscalMemory, buffer);

        const Bytes memory = emulator.Memory(FiscalMemory);
        EXPECT_EQ(buffer.Bytes(), Bytes(memory.begin(), memory.begin() + 5 * 32));
        EXPECT_TRUE(NoneAdded(fds, OpenFileDescriptors()));
        // The second read must replace the 160 bytes, not add to them, and the register must
        // accept a new start although the last transfer was broken off.
        ReadDump(context, kPort, 8, FiscalMemory, buffer);
        EXPECT_EQ(buffer.Bytes(), emulator.Memory(FiscalMemory));
    }

    TEST_F(LinkPty, RegisterSeesTheRateOfEachCodeAndARawEightBitLine)
    {
        emulator.SetMemory(Clock, Pattern(32));
        for (int code = 1; code <= 8; ++code) {
            ByteBuffer buffer;
            ReadDump(context, kPort, code, Clock, buffer);
            // The emulator's record of the line as it saw it from its own end. It is optional, so
            // the assertion has to come before the first use of seen.
            const auto seen = emulator.LastObservation();
            ASSERT_TRUE(seen.has_value());
            SCOPED_TRACE(seen->Describe());
            EXPECT_EQ(seen->rate, BaudRateOf(code));
            // termios keeps input and output rates apart; setting one and forgetting the other
            // would pass the check above.
            EXPECT_EQ(seen->inputRate, BaudRateOf(code));
            EXPECT_TRUE(seen->raw);
            EXPECT_TRUE(seen->cs8);
            EXPECT_FALSE(seen->parity);
            EXPECT_FALSE(seen->twoStopBits);
            // With CLOCAL the modem lines are ignored, so a cable that carries no carrier signal
            // does not block the port.
            EXPECT_TRUE(seen->clocal);
            EXPECT_TRUE(seen->cread);
            EXPECT_FALSE(seen->crtscts);
            EXPECT_FALSE(seen->softwareFlow);
        }
        // No rate chosen (0) or an unknown code: the line keeps the rate it
        // has when the transfer opens it (57600, set by another program; the
        // link put back what the port had before each transfer), the rest is
        // set all the same.
        {
            // O_NOCTTY keeps the pty from becoming the test's controlling terminal; O_NONBLOCK
            // keeps the open from waiting for a carrier.
            const int other = ::open(emulator.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            ASSERT_GE(other, 0);
            termios line {};
            // Reads the whole line state first, so that the rate is the one thing changed. The
            // settings belong to the pty and not to the descriptor, so they outlast the close
            // below.
            ASSERT_EQ(::tcgetattr(other, &line), 0);
            cfsetispeed(&line, B57600);
            cfsetospeed(&line, B57600);
            ASSERT_EQ(::tcsetattr(other, TCSANOW, &line), 0);
            ::close(other);
        }
        // Code 9 also depends on the transfer before it: had closing after code 0 not put the line
        // back, 57600 would be gone.
        for (int code : { 0, 9 }) {
            ByteBuffer buffer;
            ReadDump(context, kPort, code, Clock, buffer);
            EXPECT_EQ(emulator.LastObservation()->rate, 57600u);
            EXPECT_TRUE(emulator.LastObservation()->raw);
        }
    }

    TEST_F(LinkPty, ConfiguringEmptiesWhatWaitedOnTheLine)
    {
        emulator.SetMemory(Clock, Pattern(32, 8));
        emulator.InjectFault(Fault::Stale({ 0x0A, 0x0A, 0x15 }));
        Port handle = OpenDevice(emulator.SlavePath());
        for (int i = 0; i < 100 && !emulator.SlaveOpen(); ++i)
            std::this_thread::sleep_for(Ms(10));
        std::this_thread::sleep_for(Ms(50));
        ByteBuffer buffer;
        try {
            handle.Configure(8);
            PortTransport transport(handle);
            ReceiveDump(buffer, transport, Clock, progress);
        } catch (...) {
            handle.Close();
            throw;
        }
        handle.Close();
        EXPECT_EQ(buffer.Bytes(), emulator.Memory(Clock));
    }

    TEST_F(LinkPty, PortIsUsedByOneTransferAtATime)
    {
        Port held = OpenDevice(emulator.SlavePath());
        ByteBuffer buffer(Pattern(8));
        try {
            ReadDump(context, kPort, 8, Clock, buffer);
            ADD_FAILURE() << "opened a port in use";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.Message(), kOpenPortFailed);
        }
        EXPECT_EQ(progress.record.created, 0); // no window before the port is open
        EXPECT_EQ(buffer.Bytes(), Pattern(8));
        held.Close();

        ReadDump(context, kPort, 8, Clock, buffer);
        EXPECT_EQ(buffer.Bytes(), emulator.Memory(Clock));
    }

    // A register that takes its time: every answer leaves 700 ms after its
    // command, well inside the 1000 ms a read call may take. A read time-out
    // cut below that fails here.
    TEST_F(LinkPty, ASlowRegisterAnsweringAfter700MsStillReadsAndWrites)
    {
        const Ms delay(700);
        emulator.SetMemory(SettingsMemory, Pattern(2 * 32, 4));
        emulator.SetAnswerDelay(delay);
        ByteBuffer buffer;
        auto start = std::chrono::steady_clock::now();
        ReadDump(context, kPort, 8, SettingsMemory, buffer);
        // Five answers at 700 ms make 3500 ms at least. That is far beyond 1000 ms, so the
        // time-out must apply to each answer and not to the transfer.
        EXPECT_GE(Since(start), 5 * delay) << "start, object, two blocks and the end, each held back";
        EXPECT_EQ(buffer.Bytes(), emulator.Memory(SettingsMemory));

        const Bytes data = Pattern(32, 9);
        ByteBuffer toWrite(data);
        start = std::chrono::steady_clock::now();
        WriteDump(context, kPort, 8, SettingsMemory, toWrite);
        // Start, object and one block: three answers, 2100 ms.
        EXPECT_GE(Since(start), 3 * delay);
        const Bytes stored = emulator.Memory(SettingsMemory);
        // Only the block that was sent is compared; the memory was set up with two.
        EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 32), data);
        EXPECT_FALSE(progress.record.Alive());
    }

    // One row of the table below: a single fault put into a fresh register, and what the caller
    // must find afterwards.
    struct FaultCase {
        const char* name;
        bool write;
        Fault fault;
        const char* message;
        // Counts whole blocks; a part of a block is dropped. 0 means the buffer was emptied and
        // nothing came after, which differs from -1. Not looked at when writing.
        int blocksKept; // reading: -1 the buffer as before the call
        // 1300 leaves room for one read time-out of 1000 ms, so a silent register may not be
        // waited for twice. 500 is for faults that show at once and must not wait for a time-out.
        int timeLimitMs; // the whole transfer
    };

    TEST(LinkFaults, EachFaultGivesItsMessageLeavesTheBufferClosesThePortAndFreesTheWindow)
    {
        const FaultCase cases[] = {
            { "error after start", false, Fault::StatusAt(Where::Start, 21), "Ошибка обмена с ККМ 21!", -1,
                500 },
            { "end mark after object", false, Fault::StatusAt(Where::Object, 0x0A), "Ошибка обмена с ККМ 10!",
                -1, 500 },
            { "error after 0x03", false, Fault::StatusAt(Where::ReadBlock, 0x16, 3),
                "Ошибка обмена с ККМ 22!", 3, 500 },
            { "no register at all", false, Fault::SilenceAt(Where::Start), kNoConnection, -1, 1300 },
            { "silence after object byte", false, Fault::SilenceAt(Where::Object), kNoConnection, -1, 1300 },
            { "silence after 0x03", false, Fault::SilenceAt(Where::ReadBlock, 2), kNoConnection, 2, 1300 },
            { "short block", false, Fault::ShortBlock(1, 20), kNoConnection, 1, 1300 },
            { "trickling block", false, Fault::Trickle(0, Ms(150)), kNoConnection, 0, 1300 },
            { "hang-up in a block", false, Fault::HangUpAt(Where::ReadBlock, 2, 10), kPortFailed, 2, 500 },
            { "hang-up at start", false, Fault::HangUpAt(Where::Start), kPortFailed, -1, 500 },
            { "end mark after a written block", true, Fault::StatusAt(Where::WriteBlock, 0x0A, 1),
                "Ошибка обмена с ККМ 10!", 0, 500 },
            { "silence after a written block", true, Fault::SilenceAt(Where::WriteBlock, 0), kNoConnection, 0,
                1300 },
            { "hang-up in a written block", true, Fault::HangUpAt(Where::WriteBlock, 1, 5), kPortFailed, 0,
                500 },
        };
        const Bytes before = Pattern(100, 42);
        for (const FaultCase& c : cases) {
            SCOPED_TRACE(c.name);
            emu::Emulator emulator;
            emulator.SetMemory(FiscalMemory, Pattern(8 * 32, 5));
            emulator.InjectFault(c.fault);
            const ComMap map { { kPort, emulator.SlavePath() } };
            FakeProgressFactory progress;
            const LinkContext context { map, progress };
            ByteBuffer buffer(c.write ? Pattern(6 * 32 + 4, 6) : before);
            const Bytes original = buffer.Bytes();
            buffer.SetPosition(c.write ? 0 : 9);
            const auto fds = OpenFileDescriptors();
            const auto start = std::chrono::steady_clock::now();

            try {
                if (c.write)
                    WriteDump(context, kPort, 8, FiscalMemory, buffer);
                else
                    ReadDump(context, kPort, 8, FiscalMemory, buffer);
                ADD_FAILURE() << "no failure";
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.Message(), c.message);
                // The kind tells the jobs what happened; the text is for the engineer.
                const std::string message = c.message;
                EXPECT_EQ(failure.Kind(),
                    message == kNoConnection     ? FailureKind::NoAnswer
                        : message == kPortFailed ? FailureKind::PortError
                                                 : FailureKind::RegisterStatus);
            }

            EXPECT_LT(Since(start).count(), c.timeLimitMs);
            EXPECT_TRUE(NoneAdded(fds, OpenFileDescriptors()));
            EXPECT_EQ(progress.record.created, 1);
            EXPECT_FALSE(progress.record.Alive());
            if (c.write || c.blocksKept < 0) {
                EXPECT_EQ(buffer.Bytes(), original);
                if (!c.write) {
                    EXPECT_EQ(buffer.Position(), 9u);
                }
            } else {
                const Bytes memory = emulator.Memory(FiscalMemory);
                EXPECT_EQ(buffer.Bytes(), Bytes(memory.begin(), memory.begin() + c.blocksKept * 32));
            }
        }
    }

    // A line that stops taking bytes (another program stopped its output
    // with tcflow, as a stuck adapter would hold it): a write neither waits
    // for ever nor ignores a stop. Stopped, the transfer ends as cancelled at
    // once; left alone, it fails once no byte has gone for 10 s. Either way
    // the port is closed and the window freed.
    TEST(LinkStall, AWriteOnAStoppedLineEndsOnCancelOrAfterTenSeconds)
    {
        struct Case {
            const char* name;
            bool write;
            bool cancel;
        };
        const Case cases[] = {
            { "read, cancelled", false, true },
            { "write, cancelled", true, true },
            { "read, left alone", false, false },
            { "write, left alone", true, false },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            emu::Emulator emulator;
            emulator.SetMemory(SettingsMemory, Pattern(4 * 32, 7));
            const int other
                = ::open(emulator.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(other, 0);
            ASSERT_EQ(::tcflow(other, TCOOFF), 0);
            const ComMap map { { kPort, emulator.SlavePath() } };
            FakeProgressFactory progress;
            progress.record.cancelAfterStep = c.cancel ? 0 : -1; // pressed before any block
            const LinkContext context { map, progress };
            ByteBuffer buffer(c.write ? Pattern(2 * 32, 8) : Pattern(10, 1));
            const auto fds = OpenFileDescriptors();
            const auto start = std::chrono::steady_clock::now();
            try {
                const TransferResult result = c.write ? WriteDump(context, kPort, 4, SettingsMemory, buffer)
                                                      : ReadDump(context, kPort, 4, SettingsMemory, buffer);
                EXPECT_TRUE(c.cancel) << "a stalled line must not complete";
                EXPECT_EQ(result, TransferResult::Cancelled);
                EXPECT_LT(Since(start).count(), 1000);
                if (!c.write) {
                    EXPECT_TRUE(buffer.Empty()) << "nothing came";
                }
            } catch (const Failure& failure) {
                EXPECT_FALSE(c.cancel) << failure.Message() << ": " << failure.Reason();
                EXPECT_EQ(failure.Message(), kPortFailed);
                EXPECT_EQ(failure.Kind(), FailureKind::LineStalled);
                EXPECT_GE(Since(start).count(), kWriteStallMs);
                EXPECT_LT(Since(start).count(), kWriteStallMs + 2000);
            }
            EXPECT_TRUE(emulator.Memory(SettingsMemory) == Pattern(4 * 32, 7))
                << "nothing reached the register";
            EXPECT_TRUE(NoneAdded(fds, OpenFileDescriptors()));
            EXPECT_FALSE(progress.record.Alive());
            ::tcflow(other, TCOON);
            ::close(other);
        }
    }

    TEST(WriteStallMs, TenSecondsOrTheTimeTheBytesNeedAtTheRate)
    {
        EXPECT_EQ(WriteStallMs(33, 1200), kWriteStallMs);
        EXPECT_EQ(WriteStallMs(1, 0), kWriteStallMs);
        EXPECT_EQ(WriteStallMs(2000, 1200), 16667); // 20000 bits at 1200 bit/s
        EXPECT_EQ(WriteStallMs(2000, 0), 16667); // no rate: the slowest
        EXPECT_EQ(WriteStallMs(2000, 115200), kWriteStallMs);
    }

    // A pty of the test's own, no emulator: the line settings of the slave
    // are read and set through the master.
    struct OwnPty {
        // -1 marks an end that is not open, and the destructor skips it.
        int master = -1;
        int slave = -1;
        std::string path;
        OwnPty()
        {
            // openpty writes the name without knowing the size of the array, hence the ample room.
            char name[256] = {};
            if (::openpty(&master, &slave, name, nullptr, nullptr) == 0)
                path = name;
        }
        ~OwnPty()
        {
            if (slave >= 0)
                ::close(slave);
            if (master >= 0)
                ::close(master);
        }
    };

    // Compares the fields one by one, because a memcmp of whole structures would also compare any
    // padding. The rates go through their own accessors, input and output apart.
    bool SameLine(const termios& a, const termios& b)
    {
        return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag
            && a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0
            && cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
    }

    // A call the system refuses fails with the engineer's message and the
    // system's own text as the reason, for the exchange log: here the
    // pseudo-terminal's other end has gone.
    TEST(LinkFaults, APortCallTheSystemRefusesCarriesTheSystemsText)
    {
        for (const bool write : { false, true }) {
            SCOPED_TRACE(write ? "write" : "read");
            OwnPty pty;
            ASSERT_FALSE(pty.path.empty());
            Port handle = OpenDevice(pty.path);
            ::close(pty.master);
            pty.master = -1;
            std::uint8_t byte = 0x55;
            try {
                if (write)
                    handle.Write(&byte, 1);
                else
                    handle.Read(&byte, 1);
                ADD_FAILURE() << "no failure";
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.Message(), kPortFailed);
                EXPECT_EQ(failure.Kind(), FailureKind::PortError);
                // EIO from the call, or the hang-up poll reports before it
                EXPECT_TRUE(
                    failure.Reason() == "input/output error" || failure.Reason() == "the other end hung up")
                    << failure.Reason();
            }
            handle.Close();
        }
    }

    TEST(LinkClose, PutsBackTheLineSettingsThePortHadBeforeItWasOpened)
    {
        for (const int baudCode : { 5, 8, 0 }) { // 14400 (termios2 only), 115200, rate kept
            SCOPED_TRACE(baudCode);
            OwnPty pty;
            ASSERT_FALSE(pty.path.empty());
            // A terminal as a shell leaves it: cooked, echoing, 4800 bit/s,
            // two stop bits, hardware and software flow control.
            termios before {};
            ASSERT_EQ(::tcgetattr(pty.master, &before), 0);
            before.c_iflag |= ICRNL | IXON;
            before.c_oflag |= OPOST | ONLCR;
            before.c_lflag |= ICANON | ECHO | ISIG;
            before.c_cflag |= CSTOPB | CRTSCTS | HUPCL;
            before.c_cc[VMIN] = 1;
            before.c_cc[VTIME] = 5;
            cfsetispeed(&before, B4800);
            cfsetospeed(&before, B4800);
            ASSERT_EQ(::tcsetattr(pty.master, TCSANOW, &before), 0);
            ASSERT_EQ(::tcgetattr(pty.master, &before), 0);

            Port handle = OpenDevice(pty.path);
            handle.Configure(baudCode);
            termios during {};
            ASSERT_EQ(::tcgetattr(pty.master, &during), 0);
            EXPECT_FALSE(SameLine(before, during)) << "the link set the line up";
            EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
            handle.Close();

            termios after {};
            ASSERT_EQ(::tcgetattr(pty.master, &after), 0);
            EXPECT_TRUE(SameLine(before, after));
            EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B4800));
        }
    }

    TEST(LinkClose, ExclusiveUseEndsWithAHolderThatWasKilled)
    {
        OwnPty pty;
        ASSERT_FALSE(pty.path.empty());
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            ::close(ready[0]);
            char verdict = 'n';
            try {
                new Port(OpenDevice(pty.path)); // never closed: the process is killed
                verdict = 'y';
            } catch (...) {
            }
            (void)!::write(ready[1], &verdict, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char verdict = 0;
        ASSERT_EQ(::read(ready[0], &verdict, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(verdict, 'y') << "the holder could not open the pty";

        try {
            OpenDevice(pty.path).Close();
            ADD_FAILURE() << "opened a port held by another process";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.Message(), kOpenPortFailed);
            EXPECT_EQ(failure.Reason(), "in use: " + pty.path + " is held by another program");
            EXPECT_EQ(failure.Detail(), pty.path + ": занят другой программой");
        }

        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        if (::geteuid() != 0)
            GTEST_SKIP()
                << "the killed holder's TIOCEXCL stays on the pty until its master closes; only root "
                   "passes it (the flock went with the holder)";
        // The flock went with the process; root passes the TIOCEXCL that a
        // pty keeps. On a real port both are gone.
        OpenDevice(pty.path).Close();
    }

} // namespace
} // namespace kelvor
