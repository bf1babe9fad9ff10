// The Windows back-end on a real COM port with the register emulator at the
// other end (scripts/windows-test.sh runs it under wine, COM1 mapped to the
// emulator's pty). Two runs against two emulators:
//   --gtest_filter=ComPort.*    a fault-free register
//   --gtest_filter=ComFaults.*  a register started with the faults listed in
//                               ComFaults (one per exchange, in that order)
//   --gtest_filter=ComStall.*   a register whose line stops taking bytes
//                               (the faults listed in ComStall)
// KELVOR_TEST_COM names the port number (default 1); KELVOR_TEST_FISCAL a
// file holding the fiscal memory the emulator was given.
//
// Under wine four things cannot be shown and are relaxed there only: 14400
// bit/s, the exclusive open (a second CreateFileA succeeds), DTR and RTS
// (read back as enabled on a pty), and the hang-up (wine reports either a
// silent line or a failed call, depending on when its poller sees the pty
// close).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "FakeProgress.h"
#include "Pattern.h"
#include "PortTransfers.h"
#include "core/Failure.h"
#include "link/Link.h"
#include "link/Protocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

namespace kelvor {
namespace {

    using Bytes = std::vector<std::uint8_t>;
    using test::FakeProgressFactory;
    using test::Pattern;

    bool UnderWine()
    {
        const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }

    int TestPort()
    {
        const char* text = std::getenv("KELVOR_TEST_COM");
        return text != nullptr ? std::atoi(text) : 1;
    }

    std::string FailureOf(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const Failure& failure) {
            return failure.Message();
        }
        return "(no failure)";
    }

    const ComMap noMap;

    TEST(ComPort, DeviceNameHasTheFormThatOpensEveryNumber)
    {
        EXPECT_EQ(DeviceName(1, noMap), "\\\\.\\COM1");
        EXPECT_EQ(DeviceName(12, noMap), "\\\\.\\COM12");
        EXPECT_EQ(DeviceName(0, noMap), "");
        EXPECT_EQ(FailureOf([] { OpenPort(0, noMap).Close(); }), kOpenPortFailed);
        EXPECT_EQ(FailureOf([] { OpenPort(16, noMap).Close(); }), kOpenPortFailed);
    }

    TEST(ComPort, ConfigureSetsTheLineAndTheTimeOuts)
    {
        for (int code = 1; code <= 8; ++code) {
            if (code == 5 && UnderWine())
                continue; // wine has no 14400 on a pty
            SCOPED_TRACE(code);
            Port handle = OpenPort(TestPort(), noMap);
            handle.Configure(code);
            DCB dcb {};
            dcb.DCBlength = sizeof dcb;
            ASSERT_TRUE(GetCommState(static_cast<HANDLE>(handle.Handle()), &dcb));
            EXPECT_EQ(dcb.BaudRate, BaudRateOf(code));
            EXPECT_EQ(dcb.ByteSize, 8);
            EXPECT_EQ(dcb.Parity, NOPARITY);
            EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
            EXPECT_EQ(dcb.fBinary, 1u);
            EXPECT_EQ(dcb.fParity, 0u);
            EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
            EXPECT_EQ(dcb.fOutxDsrFlow, 0u);
            if (!UnderWine()) { // wine reads the modem line modes back as enabled on a pty
                EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
                EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
            }
            EXPECT_EQ(dcb.fOutX, 0u);
            EXPECT_EQ(dcb.fInX, 0u);
            COMMTIMEOUTS timeouts {};
            ASSERT_TRUE(GetCommTimeouts(static_cast<HANDLE>(handle.Handle()), &timeouts));
            EXPECT_EQ(timeouts.ReadIntervalTimeout, 1000u);
            EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
            EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 1000u);
            // A write call returns after the time its bytes need at the rate
            // and a slice more, so that a stalled line is noticed and a stop
            // asked for between calls.
            EXPECT_EQ(
                timeouts.WriteTotalTimeoutMultiplier, (10000 + BaudRateOf(code) - 1) / BaudRateOf(code));
            EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, DWORD(kStopCheckMs));
            handle.Close();
        }
    }

    // Closing puts back the line's state and time-outs the port had before.
    TEST(ComPort, CloseRestoresWhatThePortWasSetTo)
    {
        {
            Port handle = OpenPort(TestPort(), noMap);
            handle.Configure(BaudCodeOf(2400));
            handle.Close();
        }
        DCB before {};
        before.DCBlength = sizeof before;
        COMMTIMEOUTS beforeTimeouts {};
        {
            Port handle = OpenPort(TestPort(), noMap);
            ASSERT_TRUE(GetCommState(static_cast<HANDLE>(handle.Handle()), &before));
            ASSERT_TRUE(GetCommTimeouts(static_cast<HANDLE>(handle.Handle()), &beforeTimeouts));
            handle.Configure(BaudCodeOf(115200));
        } // closed by its end
        Port again = OpenPort(TestPort(), noMap);
        DCB after {};
        after.DCBlength = sizeof after;
        COMMTIMEOUTS afterTimeouts {};
        ASSERT_TRUE(GetCommState(static_cast<HANDLE>(again.Handle()), &after));
        ASSERT_TRUE(GetCommTimeouts(static_cast<HANDLE>(again.Handle()), &afterTimeouts));
        EXPECT_EQ(after.BaudRate, before.BaudRate);
        EXPECT_EQ(afterTimeouts.WriteTotalTimeoutConstant, beforeTimeouts.WriteTotalTimeoutConstant);
        EXPECT_EQ(afterTimeouts.WriteTotalTimeoutMultiplier, beforeTimeouts.WriteTotalTimeoutMultiplier);
    }

    TEST(ComPort, ReadsAndWritesEachMemory)
    {
        FakeProgressFactory progress;
        const LinkContext context { noMap, progress };

        ByteBuffer fiscal;
        ReadDump(context, TestPort(), 8, FiscalMemory, fiscal);
        EXPECT_EQ(fiscal.Size(), 65536u);
        if (const char* file = std::getenv("KELVOR_TEST_FISCAL")) {
            std::ifstream in(file, std::ios::binary);
            const Bytes expected { std::istreambuf_iterator<char>(in), {} };
            EXPECT_EQ(fiscal.Bytes(), expected);
        }
        EXPECT_EQ(progress.record.position, 2048);

        const struct {
            MemoryObject object;
            std::size_t size;
        } writes[] = { { SettingsMemory, 4096 + 4 }, { Clock, 32 } };
        for (const auto& w : writes) {
            SCOPED_TRACE(w.object);
            const Bytes data = Pattern(w.size, static_cast<std::uint8_t>(w.object));
            ByteBuffer out(data);
            WriteDump(context, TestPort(), 7, w.object, out);
            ByteBuffer back;
            ReadDump(context, TestPort(), 4, w.object, back);
            EXPECT_EQ(back.Bytes(), Bytes(data.begin(), data.begin() + w.size / 32 * 32));
        }
        EXPECT_FALSE(progress.record.Alive());
    }

    TEST(ComPort, EveryRateCarriesTheExchange)
    {
        FakeProgressFactory progress;
        const LinkContext context { noMap, progress };
        for (int code = 0; code <= 8; ++code) {
            if (code == 5 && UnderWine())
                continue;
            SCOPED_TRACE(code);
            ByteBuffer clock;
            ReadDump(context, TestPort(), code, Clock, clock);
            EXPECT_EQ(clock.Size(), 32u);
        }
    }

    TEST(ComPort, CancelAndExclusiveUse)
    {
        FakeProgressFactory progress;
        progress.record.cancelAfterStep = 3;
        const LinkContext context { noMap, progress };
        ByteBuffer buffer;
        ReadDump(context, TestPort(), 8, FiscalMemory, buffer);
        EXPECT_EQ(buffer.Size(), 3u * 32);

        Port held = OpenPort(TestPort(), noMap);
        if (!UnderWine()) { // wine lets a second opener in despite share mode 0
            EXPECT_EQ(FailureOf([] { OpenPort(TestPort(), noMap).Close(); }), kOpenPortFailed);
        }
        held.Close();
    }

    // The emulator of this run was started with, in this order:
    //   status:start:21  silence:start  status:read:2:22  short:read:1:20
    //   status:write:1:10  hangup:read:1:5
    TEST(ComFaults, EachFaultGivesItsMessageAndTheBufferItLeaves)
    {
        const Bytes before = Pattern(40, 9);
        const struct {
            const char* name;
            bool write;
            std::string message;
            int blocksKept; // -1: the buffer as before
            long long maxMs;
        } cases[] = {
            { "error after start", false, "Ошибка обмена с ККМ 21!", -1, 500 },
            { "no answer", false, kNoConnection, -1, 1500 },
            { "error after 0x03", false, "Ошибка обмена с ККМ 22!", 2, 500 },
            { "short block", false, kNoConnection, 1, 1500 },
            { "end mark after a written block", true, "Ошибка обмена с ККМ 10!", -1, 500 },
            { "hang-up", false, kPortFailed, 1, 1500 },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            FakeProgressFactory progress;
            const LinkContext context { noMap, progress };
            ByteBuffer buffer(c.write ? Pattern(4 * 32, 1) : before);
            const Bytes original = buffer.Bytes();
            const auto start = std::chrono::steady_clock::now();
            const std::string message = FailureOf([&] {
                if (c.write)
                    WriteDump(context, TestPort(), 8, FiscalMemory, buffer);
                else
                    ReadDump(context, TestPort(), 8, FiscalMemory, buffer);
            });
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start)
                                .count();
            if (&c == &cases[std::size(cases) - 1] && UnderWine() && message == kNoConnection) {
                SUCCEED() << "wine saw the hang-up as a silent line";
            } else {
                EXPECT_EQ(message, c.message);
            }
            EXPECT_LT(ms, c.maxMs);
            EXPECT_FALSE(progress.record.Alive());
            if (c.blocksKept < 0) {
                EXPECT_EQ(buffer.Bytes(), original);
            } else {
                EXPECT_EQ(buffer.Size(), static_cast<std::size_t>(c.blocksKept) * 32);
            }
            // The port was closed: it opens again at once (not after the
            // hang-up, which ends the register).
            if (&c != &cases[std::size(cases) - 1]) {
                EXPECT_NO_THROW(OpenPort(TestPort(), noMap).Close());
            }
        }
    }

    // The emulator of this run was started with, in this order:
    //   stall:start:2000  stall:write:1
    // Each answers as usual and then stops the line towards the register
    // (tcflow TCOOFF on the pty, as a stuck adapter holds it): the first for
    // 2 s, the second for good. Seen under wine 8.0: a WriteFile on the
    // stopped pty returns once the COMMTIMEOUTS write bound has passed, with
    // no byte taken and no failure but the time-out, as Windows' serial
    // driver does; so the write asks the stop check between calls (the
    // cancel ends it well within 1 s) and, left alone, fails after
    // kWriteStallMs (one run: both cases and the 2.5 s pause, 12.6 s).
    TEST(ComStall, AWriteOnALineThatTakesNoByteEndsOnCancelOrAfterItsBound)
    {
        const struct {
            const char* name;
            bool cancel;
            int stepsBefore; // blocks the register took before its line stopped
        } cases[] = {
            { "cancelled while the object byte waits", true, 0 },
            { "left alone at block 2", false, 2 },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            FakeProgressFactory progress;
            progress.record.cancelAfterStep = c.cancel ? 0 : -1;
            const LinkContext context { noMap, progress };
            ByteBuffer buffer(Pattern(4 * 32, 3));
            const auto start = std::chrono::steady_clock::now();
            auto ms = [&start] {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
            };
            try {
                const TransferResult result = WriteDump(context, TestPort(), 8, SettingsMemory, buffer);
                EXPECT_TRUE(c.cancel) << "a stalled line must not complete";
                EXPECT_EQ(result, TransferResult::Cancelled);
                EXPECT_LT(ms(), 1000);
            } catch (const Failure& failure) {
                EXPECT_FALSE(c.cancel) << failure.Message() << ": " << failure.Reason();
                EXPECT_EQ(failure.Message(), kPortFailed);
                EXPECT_EQ(failure.Kind(), FailureKind::LineStalled);
                EXPECT_NE(failure.Reason().find("took no byte"), std::string::npos) << failure.Reason();
                EXPECT_GE(ms(), kWriteStallMs);
                EXPECT_LT(ms(), kWriteStallMs + 2000);
            }
            EXPECT_EQ(progress.record.steps, c.stepsBefore);
            EXPECT_FALSE(progress.record.Alive());
            EXPECT_NO_THROW(OpenPort(TestPort(), noMap).Close()) << "the port was closed";
            if (c.cancel)
                Sleep(2500); // the first stall's time ends
        }
    }

} // namespace
} // namespace kelvor
