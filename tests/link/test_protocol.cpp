// The dump exchange against the register model in memory: the bytes on the
// line, the status rules, the gauge, cancel, and what the buffer holds after
// every way a transfer can end. Also run for Windows under wine.
#include "FakeProgress.h"
#include "Pattern.h"
#include "core/Failure.h"
#include "link/Link.h"
#include "link/Protocol.h"
#include "tools/emulator/RegisterTransport.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace kelvor {
namespace {

    using Bytes = std::vector<std::uint8_t>;
    using emu::Fault;
    using emu::RegisterModel;
    using emu::RegisterTransport;
    using emu::Where;
    using test::FakeProgressFactory;
    using test::Pattern;

    // The value 10 is listed because it is also the end mark of a reading. CheckStatus makes no
    // exception for it, so a normal end of memory has to be recognised before the status gets this
    // far.
    TEST(CheckStatus, ZeroPassesAnyOtherValueIsTheRegistersError)
    {
        EXPECT_NO_THROW(CheckStatus(0));
        const std::pair<std::uint8_t, const char*> cases[] = {
            { 1, "Ошибка обмена с ККМ 1!" },
            { 10, "Ошибка обмена с ККМ 10!" },
            { 21, "Ошибка обмена с ККМ 21!" },
            { 255, "Ошибка обмена с ККМ 255!" },
        };
        for (const auto& [status, message] : cases) {
            try {
                CheckStatus(status);
                // Without this line a CheckStatus that returned normally would skip the catch
                // block and the case would pass unnoticed.
                ADD_FAILURE() << "no failure for " << int(status);
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.Message(), message);
            }
        }
    }

    TEST(ReceiveDump, ReadsEachMemoryWithItsObjectByteAndTheLineShowsTheExchange)
    {
        for (const MemoryObject object : { FiscalMemory, SettingsMemory, Clock }) {
            SCOPED_TRACE(object);
            RegisterModel reg;
            reg.SetMemory(object, Pattern(2 * kBlockSize, static_cast<std::uint8_t>(object)));
            RegisterTransport line(reg);
            FakeProgressFactory progress;
            ByteBuffer buffer(Bytes { 9, 9, 9 });
            buffer.SetPosition(2);

            ReceiveDump(buffer, line, object, progress);

            EXPECT_EQ(buffer.Bytes(), reg.Memory(object));
            EXPECT_EQ(line.Received(), (Bytes { 0x05, static_cast<std::uint8_t>(object), 0x03, 0x03, 0x03 }));
            // The data block moves in one call, the commands one byte each.
            EXPECT_EQ(line.WriteCallSizes(), (std::vector<std::size_t> { 1, 1, 1, 1, 1 }));
            EXPECT_EQ(reg.ExchangesCompleted(), 1u);
            EXPECT_EQ(progress.record.minimum, 0);
            EXPECT_EQ(progress.record.maximum, 2048);
            // The link says the direction; the words are the window's.
            EXPECT_TRUE(progress.record.transfer);
            EXPECT_EQ(progress.record.kind, TransferKind::Read);
            EXPECT_TRUE(progress.record.statuses.empty());
            EXPECT_EQ(progress.record.steps, 2);
            EXPECT_EQ(progress.record.cancelQueries, 2);
            EXPECT_EQ(progress.record.destroyed, 1);
        }
    }

    TEST(ReceiveDump, EmptyMemoryEmptiesTheBufferAndLeavesTheGaugeAtZero)
    {
        // No memory is set in the model, so the first block request already meets the end.
        RegisterModel reg;
        RegisterTransport line(reg);
        FakeProgressFactory progress;
        ByteBuffer buffer(Pattern(100));

        ReceiveDump(buffer, line, FiscalMemory, progress);

        // The hundred old bytes go even though no block replaces them, so emptying the buffer must
        // not depend on a first block arriving.
        EXPECT_EQ(buffer.Size(), 0u);
        EXPECT_EQ(buffer.Position(), 0u);
        EXPECT_EQ(progress.record.position, 0);
        EXPECT_EQ(progress.record.steps, 0);
        EXPECT_EQ(progress.record.destroyed, 1);
    }

    TEST(ReceiveDump, MoreBlocksThanTheGaugeAreAllStoredWithTheGaugeHeldFull)
    {
        RegisterModel reg;
        // Two blocks more than the gauge's maximum of 2048. Every block still counts as a step,
        // which gives 2050, while the position stops at 2048.
        reg.SetMemory(FiscalMemory, Pattern(2050 * kBlockSize));
        RegisterTransport line(reg);
        FakeProgressFactory progress;
        ByteBuffer buffer;

        ReceiveDump(buffer, line, FiscalMemory, progress);

        EXPECT_EQ(buffer.Bytes(), reg.Memory(FiscalMemory));
        EXPECT_EQ(progress.record.steps, 2050);
        EXPECT_EQ(progress.record.position, 2048);
    }

    TEST(ReceiveDump, CancelKeepsTheBlocksUpToTheCurrentOneAndSendsNothingMore)
    {
        RegisterModel reg;
        const Bytes memory = Pattern(10 * kBlockSize);
        reg.SetMemory(SettingsMemory, memory);
        RegisterTransport line(reg);
        FakeProgressFactory progress;
        progress.record.cancelAfterStep = 3;
        ByteBuffer buffer;

        // Cancel is a normal return and not a Failure, so a caller can't tell it from a complete
        // dump by an exception.
        EXPECT_NO_THROW(ReceiveDump(buffer, line, SettingsMemory, progress));

        // Cancel is asked about after a block is stored, so the third block, during which the user
        // cancelled, is kept.
        EXPECT_EQ(buffer.Bytes(), Bytes(memory.begin(), memory.begin() + 3 * kBlockSize));
        // Three requests for three blocks: the fourth 0x03, which would have gone out next, is
        // never sent, and the register is told nothing about the cancel.
        EXPECT_EQ(line.Received(), (Bytes { 0x05, 0x01, 0x03, 0x03, 0x03 }));
        EXPECT_EQ(reg.ExchangesCompleted(), 0u);
        EXPECT_EQ(progress.record.destroyed, 1);
    }

    // Every way a reading can fail: its message, what the buffer holds, and
    // the window freed.
    TEST(ReceiveDump, FailuresGiveTheirMessageAndLeaveTheBufferAsTheyShould)
    {
        const Bytes before = Pattern(40, 77);
        struct Case {
            const char* name;
            std::function<void(RegisterModel&, RegisterTransport&)> setUp;
            std::string message;
            std::size_t blocksKept; // SIZE_MAX: the buffer as before the call
        };
        // No real count of blocks can reach this value, so it is free to mark the cases where the
        // old content must survive.
        const std::size_t untouched = SIZE_MAX;
        // This helper and the next one capture their argument by value, because the returned
        // function runs later, in the loop, when the argument itself is gone.
        const auto fault
            = [](Fault f) { return [f](RegisterModel& reg, RegisterTransport&) { reg.InjectFault(f); }; };
        const auto failingRead = [](std::size_t call) {
            return [call](RegisterModel&, RegisterTransport& line) { line.failingRead = call; };
        };
        // The old content survives until the register has accepted the object byte; after that the
        // buffer holds only whole blocks received. Blocks count from zero: an error at block 2
        // keeps two, and a hang-up 20 bytes into block 1 keeps one. Reads count from zero too: 0
        // and 1 are the statuses of start and object, then each block takes a status and a data
        // read, so read 5 is the data of block 1 and one block stays. The end mark 0x0A is an
        // ordinary error after start or object.
        const Case cases[] = {
            { "error after start", fault(Fault::StatusAt(Where::Start, 21)), "Ошибка обмена с ККМ 21!",
                untouched },
            { "end mark after start", fault(Fault::StatusAt(Where::Start, 0x0A)), "Ошибка обмена с ККМ 10!",
                untouched },
            { "end mark after object", fault(Fault::StatusAt(Where::Object, 0x0A)), "Ошибка обмена с ККМ 10!",
                untouched },
            { "error after object", fault(Fault::StatusAt(Where::Object, 255)), "Ошибка обмена с ККМ 255!",
                untouched },
            { "error after 0x03", fault(Fault::StatusAt(Where::ReadBlock, 0x16, 2)),
                "Ошибка обмена с ККМ 22!", 2 },
            { "silent register", fault(Fault::SilenceAt(Where::Start)), kNoConnection, untouched },
            { "short block", fault(Fault::ShortBlock(0, 31)), kNoConnection, 0 },
            { "hang-up in a block", fault(Fault::HangUpAt(Where::ReadBlock, 1, 20)), kPortFailed, 1 },
            { "port fails on a status", failingRead(0), kPortFailed, untouched },
            { "port fails on data", failingRead(5), kPortFailed, 1 },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            RegisterModel reg;
            const Bytes memory = Pattern(4 * kBlockSize);
            reg.SetMemory(FiscalMemory, memory);
            RegisterTransport line(reg);
            c.setUp(reg, line);
            FakeProgressFactory progress;
            ByteBuffer buffer(before);
            // An unusual position lets the untouched cases show that the position is left alone as
            // well as the bytes.
            buffer.SetPosition(7);

            try {
                ReceiveDump(buffer, line, FiscalMemory, progress);
                ADD_FAILURE() << "no failure";
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.Message(), c.message);
            }
            if (c.blocksKept == untouched) {
                EXPECT_EQ(buffer.Bytes(), before);
                EXPECT_EQ(buffer.Position(), 7u);
            } else {
                EXPECT_EQ(buffer.Bytes(), Bytes(memory.begin(), memory.begin() + c.blocksKept * kBlockSize));
            }
            // Holds even when the very first status fails, so the window exists before the
            // register has answered anything.
            EXPECT_EQ(progress.record.created, 1);
            EXPECT_FALSE(progress.record.Alive());
        }
    }

    TEST(SendDump, WritesEveryWholeBlockAndNeverTheTail)
    {
        const struct {
            std::size_t size;
            int blocks;
        } cases[] = { { 0, 0 }, { 31, 0 }, { 32, 1 }, { 3 * 32 + 4, 3 }, { 2049 * 32, 2049 } };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.size);
            RegisterModel reg;
            reg.SetMemory(Clock, Bytes(2049 * 32, 0xFF));
            RegisterTransport line(reg);
            FakeProgressFactory progress;
            const Bytes data = Pattern(c.size, 5);
            ByteBuffer buffer(data);

            SendDump(buffer, line, Clock, progress);
            line.Close();

            Bytes expected { 0x05, 0x02 };
            for (int b = 0; b < c.blocks; ++b) {
                expected.push_back(0x02);
                expected.insert(expected.end(), data.begin() + b * 32, data.begin() + (b + 1) * 32);
            }
            EXPECT_EQ(line.Received(), expected);
            EXPECT_EQ(Bytes(reg.Memory(Clock).begin(), reg.Memory(Clock).begin() + c.blocks * 32),
                Bytes(data.begin(), data.begin() + c.blocks * 32));
            EXPECT_EQ(reg.ExchangesCompleted(), 1u);
            EXPECT_EQ(buffer.Bytes(), data);
            EXPECT_EQ(buffer.Position(), static_cast<std::size_t>(c.blocks) * 32);
            EXPECT_EQ(progress.record.maximum, c.blocks);
            EXPECT_EQ(progress.record.steps, c.blocks);
            EXPECT_TRUE(progress.record.transfer);
            EXPECT_EQ(progress.record.kind, TransferKind::Write);
            EXPECT_TRUE(progress.record.statuses.empty());
            EXPECT_EQ(progress.record.destroyed, 1);
        }
    }

    TEST(SendDump, CommandAndBlockAreTwoWritesAndCancelStopsAfterTheBlock)
    {
        RegisterModel reg;
        reg.SetMemory(FiscalMemory, Bytes(5 * 32, 0xFF));
        RegisterTransport line(reg);
        FakeProgressFactory progress;
        progress.record.cancelAfterStep = 2;
        const Bytes data = Pattern(5 * 32);
        ByteBuffer buffer(data);

        SendDump(buffer, line, FiscalMemory, progress);

        // Start and object, then a pair of command and data for each of two blocks. The cancel
        // takes effect between pairs, so the register is never left waiting for the data of a
        // command.
        EXPECT_EQ(line.WriteCallSizes(), (std::vector<std::size_t> { 1, 1, 1, 32, 1, 32 }));
        Bytes stored(data.begin(), data.begin() + 64);
        stored.resize(5 * 32, 0xFF);
        EXPECT_EQ(reg.Memory(FiscalMemory), stored);
        EXPECT_EQ(buffer.Bytes(), data);
        EXPECT_EQ(progress.record.destroyed, 1);
    }

    TEST(SendDump, StatusesOfTheWriteFailWithTheRegistersCodeAndKeepTheBuffer)
    {
        // A block's status is read only after its command and data are both out, so a refused
        // block counts in full: failing at block 2 means 2 + 3 * 33 = 101 bytes. In a write 0x0A
        // is an error like any other, not an end mark.
        const struct {
            Where where;
            std::size_t block;
            std::uint8_t status;
            std::size_t bytesSent; // on the line, commands and data
        } cases[] = {
            { Where::Start, 0, 0x0A, 1 },
            { Where::Object, 0, 0x15, 2 },
            { Where::WriteBlock, 0, 0x0A, 2 + 33 },
            { Where::WriteBlock, 2, 0x17, 2 + 3 * 33 },
        };
        for (const auto& c : cases) {
            RegisterModel reg;
            reg.SetMemory(SettingsMemory, Bytes(4 * 32, 0xFF));
            reg.InjectFault(Fault::StatusAt(c.where, c.status, c.block));
            RegisterTransport line(reg);
            FakeProgressFactory progress;
            const Bytes data = Pattern(4 * 32 + 4);
            ByteBuffer buffer(data);
            try {
                SendDump(buffer, line, SettingsMemory, progress);
                ADD_FAILURE() << "no failure";
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.Message(), "Ошибка обмена с ККМ " + std::to_string(c.status) + "!");
            }
            EXPECT_EQ(line.Received().size(), c.bytesSent);
            EXPECT_EQ(buffer.Bytes(), data);
            EXPECT_FALSE(progress.record.Alive());
        }
    }

    TEST(SendDump, ABufferLeftPastItsStartFailsRatherThanPadTheLastBlock)
    {
        RegisterModel reg;
        reg.SetMemory(FiscalMemory, Bytes(2 * 32, 0xFF));
        RegisterTransport line(reg);
        FakeProgressFactory progress;
        const Bytes data = Pattern(2 * 32);
        ByteBuffer buffer(data);
        // The number of blocks comes from the whole size, 64 / 32 = 2, but reading starts at the
        // position. The first block takes bytes 10 to 41; the second needs 32 and finds 22, so it
        // fails.
        buffer.SetPosition(10);
        try {
            SendDump(buffer, line, FiscalMemory, progress);
            ADD_FAILURE() << "no failure";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.Message(), "Stream read error");
        }
        Bytes stored(data.begin() + 10, data.begin() + 42);
        stored.resize(2 * 32, 0xFF);
        EXPECT_EQ(reg.Memory(FiscalMemory), stored) << "only the one whole block";
        // The second block's command is missing too: the data is taken from the buffer before the
        // command is sent, so a short buffer leaves no command without its block.
        EXPECT_EQ(line.Received().size(), 2 + 33u);
        EXPECT_FALSE(progress.record.Alive());
    }

    // Arbitrary answers from the far end: the transfer either ends normally
    // or with one of the link's or the register's messages, never keeps a
    // partial block, and always frees its window.
    TEST(ReceiveDump, ArbitraryAnswersEndCleanly)
    {
        std::mt19937 random(20240611);
        struct Noise final : Transport {
            std::mt19937& random;
            explicit Noise(std::mt19937& r)
                : random(r)
            {
            }
            void Write(const std::uint8_t*, std::size_t) override
            {
                if (random() % 500 == 0)
                    throw Failure(FailureKind::PortError, kPortFailed);
            }
            void Read(std::uint8_t* data, std::size_t count) override
            {
                if (random() % 300 == 0)
                    throw Failure(FailureKind::NoAnswer, kNoConnection);
                for (std::size_t i = 0; i < count; ++i) {
                    const auto r = random() % 100;
                    // Mostly zero statuses so that runs get into the block loop.
                    data[i] = r < 80 ? 0 : r < 85 ? kStatusEndOfMemory : static_cast<std::uint8_t>(random());
                }
            }
        } noise(random);
        for (int run = 0; run < 2000; ++run) {
            FakeProgressFactory progress;
            ByteBuffer buffer(Bytes { 1, 2, 3 });
            try {
                ReceiveDump(buffer, noise, static_cast<MemoryObject>(run % 3), progress);
            } catch (const Failure& failure) {
                const std::string m = failure.Message();
                EXPECT_TRUE(m == kPortFailed || m == kNoConnection || m.rfind("Ошибка обмена с ККМ ", 0) == 0)
                    << m;
            }
            EXPECT_TRUE(buffer.Size() % kBlockSize == 0 || buffer.Bytes() == (Bytes { 1, 2, 3 }));
            EXPECT_EQ(buffer.Size() / kBlockSize, static_cast<std::size_t>(progress.record.steps));
            ASSERT_FALSE(progress.record.Alive());
        }
    }

} // namespace
} // namespace kelvor
