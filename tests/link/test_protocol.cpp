// The dump exchange against a register simulated in memory: the bytes on the
// line, the status rules, the gauge, cancel, and what the buffer holds after
// every way a transfer can end. Also run for Windows under wine.
#include "Failure.h"
#include "FakeProgress.h"
#include "Link.h"
#include "Protocol.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <set>

namespace kelvor {
namespace {

    using Bytes = std::vector<std::uint8_t>;
    using test::FakeProgressFactory;

    enum class Step { Start, Object, ReadBlock, WriteBlock };

    Bytes Pattern(std::size_t size, std::uint8_t seed = 1)
    {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
        return bytes;
    }

    // The register's side of the exchange, answering from a queue that every
    // byte the system sends fills. A read asking for more than is queued is a
    // time-out ("Нет cвязи!"), as on the line.
    class FakeRegister final : public Transport {
    public:
        Bytes memory; // whole blocks
        Bytes received; // everything the system sent
        Bytes written; // data of the written blocks
        std::vector<std::size_t> writeCallSizes;
        // Replaces the status of a step (block counted from 0); nullopt keeps it.
        std::function<std::optional<std::uint8_t>(Step, std::size_t)> status;
        std::size_t dataBytesOfBlock = kBlockSize; // fewer: a short block (then silence)
        std::optional<std::size_t> failingRead; // this read call (from 0) fails as a port failure
        bool silent = false; // nothing ever comes back

        void Write(const std::uint8_t* data, std::size_t count) override
        {
            writeCallSizes.push_back(count);
            for (std::size_t i = 0; i < count; ++i)
                Take(data[i]);
        }

        void Read(std::uint8_t* data, std::size_t count) override
        {
            if (silent)
                throw Failure(kNoConnection);
            if (failingRead && reads_ == *failingRead)
                throw Failure(kPortFailed);
            ++reads_;
            if (answers_.size() < count) {
                answers_.clear();
                throw Failure(kNoConnection);
            }
            for (std::size_t i = 0; i < count; ++i) {
                data[i] = answers_.front();
                answers_.pop_front();
            }
        }

    private:
        enum class State { Idle, Object, Command, BlockData, Dead } state_ = State::Idle;
        std::deque<std::uint8_t> answers_;
        std::size_t readBlock_ = 0, writeBlock_ = 0, pendingData_ = 0;
        std::size_t reads_ = 0;

        // Answers a step; a non-zero status ends the exchange.
        bool Answer(Step step, std::size_t block)
        {
            std::uint8_t value = 0;
            if (status)
                value = status(step, block).value_or(0);
            answers_.push_back(value);
            if (value != 0)
                state_ = State::Dead;
            return value == 0;
        }

        void Take(std::uint8_t byte)
        {
            received.push_back(byte);
            switch (state_) {
            case State::Idle:
                if (byte == kStartCommand && Answer(Step::Start, 0))
                    state_ = State::Object;
                break;
            case State::Object:
                if (Answer(Step::Object, 0))
                    state_ = State::Command;
                break;
            case State::Command:
                if (byte == kNextBlockCommand) {
                    const std::size_t block = readBlock_++;
                    if (block * kBlockSize >= memory.size()) {
                        answers_.push_back(kStatusEndOfMemory);
                    } else if (Answer(Step::ReadBlock, block)) {
                        answers_.insert(answers_.end(), memory.begin() + block * kBlockSize,
                            memory.begin() + block * kBlockSize + dataBytesOfBlock);
                        if (dataBytesOfBlock < kBlockSize)
                            state_ = State::Dead;
                    }
                } else if (byte == kWriteBlockCommand) {
                    pendingData_ = kBlockSize;
                    state_ = State::BlockData;
                }
                break;
            case State::BlockData:
                written.push_back(byte);
                if (--pendingData_ == 0) {
                    state_ = State::Command;
                    Answer(Step::WriteBlock, writeBlock_++);
                }
                break;
            case State::Dead:
                break;
            }
        }
    };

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
            FakeRegister reg;
            reg.memory = Pattern(2 * kBlockSize, static_cast<std::uint8_t>(object));
            FakeProgressFactory progress;
            ByteBuffer buffer(Bytes { 9, 9, 9 });
            buffer.SetPosition(2);

            ReceiveDump(buffer, reg, object, progress);

            EXPECT_EQ(buffer.Bytes(), reg.memory);
            EXPECT_EQ(reg.received, (Bytes { 0x05, static_cast<std::uint8_t>(object), 0x03, 0x03, 0x03 }));
            // The data block moves in one call, the commands one byte each.
            EXPECT_EQ(reg.writeCallSizes, (std::vector<std::size_t> { 1, 1, 1, 1, 1 }));
            EXPECT_EQ(progress.record.minimum, 0);
            EXPECT_EQ(progress.record.maximum, 2048);
            EXPECT_EQ(progress.record.caption, "Отмена");
            EXPECT_EQ(progress.record.statuses, std::vector<std::string> { "Чтение" });
            EXPECT_EQ(progress.record.steps, 2);
            EXPECT_EQ(progress.record.cancelQueries, 2);
            EXPECT_EQ(progress.record.destroyed, 1);
        }
    }

    TEST(ReceiveDump, EmptyMemoryEmptiesTheBufferAndLeavesTheGaugeAtZero)
    {
        FakeRegister reg;
        FakeProgressFactory progress;
        ByteBuffer buffer(Pattern(100));

        ReceiveDump(buffer, reg, FiscalMemory, progress);

        EXPECT_EQ(buffer.Size(), 0u);
        EXPECT_EQ(buffer.Position(), 0u);
        EXPECT_EQ(progress.record.position, 0);
        EXPECT_EQ(progress.record.steps, 0);
        EXPECT_EQ(progress.record.destroyed, 1);
    }

    TEST(ReceiveDump, MoreBlocksThanTheGaugeAreAllStoredWithTheGaugeHeldFull)
    {
        FakeRegister reg;
        reg.memory = Pattern(2050 * kBlockSize);
        FakeProgressFactory progress;
        ByteBuffer buffer;

        ReceiveDump(buffer, reg, FiscalMemory, progress);

        EXPECT_EQ(buffer.Bytes(), reg.memory);
        EXPECT_EQ(progress.record.steps, 2050);
        EXPECT_EQ(progress.record.position, 2048);
    }

    TEST(ReceiveDump, CancelKeepsTheBlocksUpToTheCurrentOneAndSendsNothingMore)
    {
        FakeRegister reg;
        reg.memory = Pattern(10 * kBlockSize);
        FakeProgressFactory progress;
        progress.record.cancelAfterStep = 3;
        ByteBuffer buffer;

        EXPECT_NO_THROW(ReceiveDump(buffer, reg, SettingsMemory, progress));

        EXPECT_EQ(buffer.Bytes(), Bytes(reg.memory.begin(), reg.memory.begin() + 3 * kBlockSize));
        EXPECT_EQ(reg.received, (Bytes { 0x05, 0x01, 0x03, 0x03, 0x03 }));
        EXPECT_EQ(progress.record.destroyed, 1);
    }

    // Every way a reading can fail: its message, what the buffer holds, and
    // the window freed.
    TEST(ReceiveDump, FailuresGiveTheirMessageAndLeaveTheBufferAsTheyShould)
    {
        const Bytes before = Pattern(40, 77);
        struct Case {
            const char* name;
            std::function<void(FakeRegister&)> setUp;
            std::string message;
            std::size_t blocksKept; // SIZE_MAX: the buffer as before the call
        };
        const std::size_t untouched = SIZE_MAX;
        const auto statusAt = [](Step where, std::size_t block, std::uint8_t value) {
            return [=](FakeRegister& reg) {
                reg.status = [=](Step step, std::size_t b) -> std::optional<std::uint8_t> {
                    if (step == where && b == block)
                        return value;
                    return std::nullopt;
                };
            };
        };
        const Case cases[] = {
            { "error after start", statusAt(Step::Start, 0, 21), "Ошибка обмена с ККМ 21!", untouched },
            { "end mark after start", statusAt(Step::Start, 0, 0x0A), "Ошибка обмена с ККМ 10!", untouched },
            { "end mark after object", statusAt(Step::Object, 0, 0x0A), "Ошибка обмена с ККМ 10!",
                untouched },
            { "error after object", statusAt(Step::Object, 0, 255), "Ошибка обмена с ККМ 255!", untouched },
            { "error after 0x03", statusAt(Step::ReadBlock, 2, 0x16), "Ошибка обмена с ККМ 22!", 2 },
            { "silent register", [](FakeRegister& reg) { reg.silent = true; }, kNoConnection, untouched },
            { "short block", [](FakeRegister& reg) { reg.dataBytesOfBlock = 31; }, kNoConnection, 0 },
            { "port fails on a status", [](FakeRegister& reg) { reg.failingRead = 0; }, kPortFailed,
                untouched },
            { "port fails on data", [](FakeRegister& reg) { reg.failingRead = 5; }, kPortFailed, 1 },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            FakeRegister reg;
            reg.memory = Pattern(4 * kBlockSize);
            c.setUp(reg);
            FakeProgressFactory progress;
            ByteBuffer buffer(before);
            buffer.SetPosition(7);

            try {
                ReceiveDump(buffer, reg, FiscalMemory, progress);
                ADD_FAILURE() << "no failure";
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.Message(), c.message);
            }
            if (c.blocksKept == untouched) {
                EXPECT_EQ(buffer.Bytes(), before);
                EXPECT_EQ(buffer.Position(), 7u);
            } else {
                EXPECT_EQ(buffer.Bytes(),
                    Bytes(reg.memory.begin(), reg.memory.begin() + c.blocksKept * kBlockSize));
            }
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
            FakeRegister reg;
            FakeProgressFactory progress;
            const Bytes data = Pattern(c.size, 5);
            ByteBuffer buffer(data);

            SendDump(buffer, reg, Clock, progress);

            Bytes expected { 0x05, 0x02 };
            for (int b = 0; b < c.blocks; ++b) {
                expected.push_back(0x02);
                expected.insert(expected.end(), data.begin() + b * 32, data.begin() + (b + 1) * 32);
            }
            EXPECT_EQ(reg.received, expected);
            EXPECT_EQ(reg.written, Bytes(data.begin(), data.begin() + c.blocks * 32));
            EXPECT_EQ(buffer.Bytes(), data);
            EXPECT_EQ(buffer.Position(), static_cast<std::size_t>(c.blocks) * 32);
            EXPECT_EQ(progress.record.maximum, c.blocks);
            EXPECT_EQ(progress.record.steps, c.blocks);
            EXPECT_EQ(progress.record.statuses, std::vector<std::string> { "Запись" });
            EXPECT_EQ(progress.record.destroyed, 1);
        }
    }

    TEST(SendDump, CommandAndBlockAreTwoWritesAndCancelStopsAfterTheBlock)
    {
        FakeRegister reg;
        FakeProgressFactory progress;
        progress.record.cancelAfterStep = 2;
        const Bytes data = Pattern(5 * 32);
        ByteBuffer buffer(data);

        SendDump(buffer, reg, FiscalMemory, progress);

        EXPECT_EQ(reg.writeCallSizes, (std::vector<std::size_t> { 1, 1, 1, 32, 1, 32 }));
        EXPECT_EQ(reg.written, Bytes(data.begin(), data.begin() + 64));
        EXPECT_EQ(buffer.Bytes(), data);
        EXPECT_EQ(progress.record.destroyed, 1);
    }

    TEST(SendDump, StatusesOfTheWriteFailWithTheRegistersCodeAndKeepTheBuffer)
    {
        const struct {
            Step step;
            std::size_t block;
            std::uint8_t status;
            std::size_t blocksWritten;
        } cases[] = {
            { Step::Start, 0, 0x0A, 0 },
            { Step::Object, 0, 0x15, 0 },
            { Step::WriteBlock, 0, 0x0A, 1 },
            { Step::WriteBlock, 2, 0x17, 3 },
        };
        for (const auto& c : cases) {
            FakeRegister reg;
            reg.status = [&](Step step, std::size_t block) -> std::optional<std::uint8_t> {
                if (step == c.step && block == c.block)
                    return c.status;
                return std::nullopt;
            };
            FakeProgressFactory progress;
            const Bytes data = Pattern(4 * 32 + 4);
            ByteBuffer buffer(data);
            try {
                SendDump(buffer, reg, SettingsMemory, progress);
                ADD_FAILURE() << "no failure";
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.Message(), "Ошибка обмена с ККМ " + std::to_string(c.status) + "!");
            }
            EXPECT_EQ(reg.written.size(), c.blocksWritten * 32);
            EXPECT_EQ(buffer.Bytes(), data);
            EXPECT_FALSE(progress.record.Alive());
        }
    }

    TEST(SendDump, ABufferLeftPastItsStartFailsRatherThanPadTheLastBlock)
    {
        FakeRegister reg;
        FakeProgressFactory progress;
        const Bytes data = Pattern(2 * 32);
        ByteBuffer buffer(data);
        buffer.SetPosition(10);
        try {
            SendDump(buffer, reg, FiscalMemory, progress);
            ADD_FAILURE() << "no failure";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.Message(), "Stream read error");
        }
        EXPECT_EQ(reg.written, Bytes(data.begin() + 10, data.begin() + 42)) << "only the one whole block";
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
                    throw Failure(kPortFailed);
            }
            void Read(std::uint8_t* data, std::size_t count) override
            {
                if (random() % 300 == 0)
                    throw Failure(kNoConnection);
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
