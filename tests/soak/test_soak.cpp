// The fault soak: a few hundred reads and writes in a row, every memory, over
// the real serial link on a pty, with the real progress window (offscreen),
// each against the register emulator with a random fault or none.
//
// Each transfer must end in success with the right bytes, or with exactly the
// message its fault calls for, and then leave no progress window behind. A
// failure must surface within a generous bound of the 1000 ms read time-out.
// At the end no file descriptor may be left open.
//
// The random seed is fixed and printed; KELVOR_SOAK_SEED and
// KELVOR_SOAK_TRANSFERS change it and the count.
#include "PortTransfers.h"
#include "core/Failure.h"
#include "emulator/Emulator.h"
#include "link/Link.h"
#include "link/Protocol.h"
#include "windows/QamProgressForm.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace kelvor;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr int kPort = 1;
constexpr std::size_t kFiscalSize = 256 * kBlockSize;
constexpr std::size_t kSettingsSize = 128 * kBlockSize;
constexpr auto kFailureBound = milliseconds(1500);

std::size_t OpenDescriptors()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

int ProgressWindowsAlive()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TQamProgressForm*>(w))
            ++n;
    return n;
}

unsigned long EnvNumber(const char* name, unsigned long otherwise)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoul(text, nullptr, 10) : otherwise;
}

std::string StatusMessage(unsigned status)
{
    return "Ошибка обмена с ККМ " + std::to_string(status) + "!";
}

// One planned transfer: what is done, what goes wrong, what must come of it.
struct Plan {
    bool writing = false;
    MemoryObject object = FiscalMemory;
    int baudCode = 8;
    std::string kind = "none";
    std::optional<emu::Fault> fault;
    std::optional<Bytes> stale;
    Bytes toWrite;
    // Expected: the failure message (none: success) and, on reading, how
    // many whole blocks the buffer ends with (nullopt: left as it was).
    std::optional<std::string> failure;
    std::optional<std::size_t> blocksRead;
    std::size_t blocksStored = 0; // writing: blocks that reach the memory
    bool hangsUp = false;
};

class Soak {
public:
    explicit Soak(unsigned seed)
        : random_(seed)
    {
        memory_[FiscalMemory] = RandomBytes(kFiscalSize);
        memory_[SettingsMemory] = RandomBytes(kSettingsSize);
        memory_[Clock] = RandomBytes(kBlockSize);
        memory_[Clock][0] = 0x00; // the seconds, in packed decimal
        StartEmulator();
    }

    Plan Next()
    {
        Plan p;
        p.writing = Pick(2) == 1;
        p.object = static_cast<MemoryObject>(Pick(3));
        p.baudCode = static_cast<int>(Pick(9)); // 0 keeps the rate
        const std::size_t memoryBlocks = memory_[p.object].size() / kBlockSize;
        std::size_t blocks = memoryBlocks; // blocks the transfer moves when nothing goes wrong
        if (p.writing) {
            const std::size_t size
                = Pick(10) == 0 ? memory_[p.object].size() + Pick(80) : Pick(memory_[p.object].size() + 1);
            p.toWrite = RandomBytes(size);
            if (p.object == Clock && !p.toWrite.empty())
                p.toWrite[0] = 0x00;
            blocks = size / kBlockSize;
        }
        if (Pick(10) == 0) {
            // Bytes left on the line before the port is opened (no control characters).
            Bytes stale(1 + Pick(8));
            for (auto& b : stale)
                b = static_cast<std::uint8_t>(0x20 + Pick(0x5F));
            p.stale = stale;
        }

        // A block where a fault may strike: any block the transfer moves and,
        // reading, the answer that ends the memory.
        // (Writing, only blocks inside the memory: the register refuses the
        // first block past its end before any fault could strike.)
        const std::size_t writable = std::min(blocks, memoryBlocks);
        const std::size_t lastBlock = p.writing ? std::max<std::size_t>(writable, 1) - 1 : memoryBlocks;
        const auto status = [this] { return static_cast<std::uint8_t>(1 + Pick(255)); };
        const unsigned roll = static_cast<unsigned>(Pick(100));
        using emu::Fault;
        using emu::Where;
        if (roll < 30) {
            // no fault
        } else if (roll < 40) {
            const std::uint8_t s = status();
            p.kind = "status at start";
            p.fault = Fault::StatusAt(Where::Start, s);
            p.failure = StatusMessage(s);
        } else if (roll < 50) {
            const std::uint8_t s = status();
            p.kind = "status at object";
            p.fault = Fault::StatusAt(Where::Object, s);
            p.failure = StatusMessage(s);
        } else if (roll < 65) {
            // Reading: 0x0A ends the memory early; writing: 0x0A is an error like any other.
            const std::uint8_t s = Pick(4) == 0 ? kStatusEndOfMemory : status();
            const std::size_t block = Pick(lastBlock + 1);
            p.kind = p.writing ? "status at write block" : "status at read block";
            p.fault = Fault::StatusAt(p.writing ? Where::WriteBlock : Where::ReadBlock, s, block);
            if (!p.writing) {
                p.blocksRead = block;
                if (s != kStatusEndOfMemory)
                    p.failure = StatusMessage(s);
            } else if (block < blocks) {
                p.blocksStored = block;
                p.failure = StatusMessage(s);
            }
        } else if (roll < 73) {
            static const Where places[] = { Where::Start, Where::Object, Where::ReadBlock };
            const Where where = p.writing && Pick(3) == 2 ? Where::WriteBlock : places[Pick(3)];
            const Where at = (where == Where::ReadBlock && p.writing) ? Where::WriteBlock : where;
            const std::size_t block = Pick(lastBlock + 1);
            p.kind = "silence";
            p.fault = Fault::SilenceAt(at, block);
            p.failure = kNoConnection;
            if (at == Where::ReadBlock)
                p.blocksRead = block;
            if (at == Where::WriteBlock) {
                p.blocksStored = block;
                if (block >= blocks)
                    p.failure.reset();
            }
        } else if (roll < 78 && !p.writing) {
            const std::size_t block = Pick(memoryBlocks);
            p.kind = "short block";
            p.fault = Fault::ShortBlock(block, Pick(kBlockSize));
            p.failure = kNoConnection;
            p.blocksRead = block;
        } else if (roll < 86 && !p.writing) {
            // Slow enough (32 gaps of at least 60 ms) to miss the read time-out,
            // or fast enough (at most 20 ms) to make it.
            const bool slow = Pick(2) == 0;
            const std::size_t block = Pick(memoryBlocks);
            p.kind = slow ? "slow trickle" : "fast trickle";
            p.fault = Fault::Trickle(block, milliseconds(slow ? 60 + Pick(140) : 2 + Pick(18)));
            if (slow) {
                p.failure = kNoConnection;
                p.blocksRead = block;
            }
        } else if (roll < 92) {
            static const Where places[] = { Where::Start, Where::Object };
            p.kind = "hang-up";
            p.hangsUp = true;
            p.failure = kPortFailed;
            if (Pick(3) != 0 && (p.writing ? writable > 0 : true)) {
                const std::size_t block = p.writing ? Pick(writable) : Pick(memoryBlocks);
                p.fault = emu::Fault::HangUpAt(
                    p.writing ? Where::WriteBlock : Where::ReadBlock, block, Pick(kBlockSize + 2));
                p.blocksRead = block;
                p.blocksStored = block;
            } else {
                p.fault = emu::Fault::HangUpAt(places[Pick(2)]);
                p.blocksStored = 0;
            }
        } else {
            // no fault, but a buffer of an awkward size or the whole memory
        }

        // Writing past the memory's end: the register refuses that block.
        if (p.writing && !p.failure && blocks > memoryBlocks && !p.hangsUp) {
            p.failure = StatusMessage(emu::kStatusBeyondEnd);
            p.blocksStored = memoryBlocks;
        }
        if (p.writing && !p.failure)
            p.blocksStored = blocks;
        if (!p.writing && !p.blocksRead && !p.failure)
            p.blocksRead = memoryBlocks;
        // Failures at the start or the object byte leave the buffer as it was.
        if (p.fault && (p.fault->where == emu::Where::Start || p.fault->where == emu::Where::Object))
            p.blocksRead.reset();
        return p;
    }

    // Runs one transfer; answers the failure message (none: success) and how long it took.
    void Run(const Plan& p, std::optional<std::string>& failure, SteadyClock::duration& took)
    {
        if (p.stale)
            emulator_->InjectFault(emu::Fault::Stale(*p.stale));
        if (p.fault)
            emulator_->InjectFault(*p.fault);
        const ComMap map { { kPort, emulator_->SlavePath() } };
        const LinkContext context { map, progress_ };
        const Bytes before { 1, 2, 3, 4, 5 };
        buffer_ = p.writing ? ByteBuffer(p.toWrite) : ByteBuffer(before);
        const Bytes memoryBefore = emulator_->Memory(p.object);

        const auto start = SteadyClock::now();
        try {
            if (p.writing)
                WriteDump(context, kPort, p.baudCode, p.object, buffer_);
            else
                ReadDump(context, kPort, p.baudCode, p.object, buffer_);
        } catch (const Failure& f) {
            failure = f.Message();
        }
        took = SteadyClock::now() - start;

        if (p.writing) {
            EXPECT_EQ(buffer_.Bytes(), p.toWrite) << "the written buffer is never changed";
            Bytes expected = memoryBefore;
            std::copy_n(p.toWrite.begin(), p.blocksStored * kBlockSize, expected.begin());
            Bytes now = emulator_->Memory(p.object);
            if (p.object == Clock && !now.empty())
                now[0] = expected[0] = 0; // the seconds run on
            EXPECT_EQ(now, expected) << "the blocks stored in the memory";
            memory_[p.object] = emulator_->Memory(p.object);
        } else if (p.blocksRead) {
            ASSERT_EQ(buffer_.Size(), *p.blocksRead * kBlockSize) << "whole blocks only";
            Bytes expected(memoryBefore.begin(), memoryBefore.begin() + static_cast<long>(buffer_.Size()));
            Bytes got = buffer_.Bytes();
            if (p.object == Clock && !got.empty())
                got[0] = expected[0] = 0;
            EXPECT_EQ(got, expected) << "the blocks read";
        } else {
            EXPECT_EQ(buffer_.Bytes(), before) << "a failure before the first block leaves the buffer";
        }

        if (p.hangsUp) {
            EXPECT_TRUE(emulator_->HungUp());
            memory_[p.object] = emulator_->Memory(p.object);
            emulator_.reset();
            StartEmulator();
        } else {
            // The register notices the port closed before the next transfer
            // starts (an engineer's pause), so a slow trickle cannot run into it.
            const auto deadline = SteadyClock::now() + milliseconds(2000);
            while (emulator_->SlaveOpen() && SteadyClock::now() < deadline)
                std::this_thread::sleep_for(milliseconds(2));
            EXPECT_EQ(emulator_->PendingFaults(), 0u) << "every fault was used up";
            emulator_->ClearFaults();
        }
    }

    void StopEmulator() { emulator_.reset(); }

private:
    std::size_t Pick(std::size_t n)
    {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }
    Bytes RandomBytes(std::size_t n)
    {
        Bytes b(n);
        for (auto& x : b)
            x = static_cast<std::uint8_t>(Pick(256));
        return b;
    }
    void StartEmulator()
    {
        emu::Options options;
        options.fiscalSize = kFiscalSize;
        options.settingsSize = kSettingsSize;
        emulator_ = std::make_unique<emu::Emulator>(options);
        for (const MemoryObject object : { FiscalMemory, SettingsMemory, Clock })
            emulator_->SetMemory(object, memory_[object]);
    }

    std::mt19937 random_;
    std::map<int, Bytes> memory_;
    std::unique_ptr<emu::Emulator> emulator_;
    QtProgressFactory progress_;
    ByteBuffer buffer_;
};

} // namespace

TEST(FaultSoak, TransfersEndAsTheirFaultsSay)
{
    const unsigned seed = static_cast<unsigned>(EnvNumber("KELVOR_SOAK_SEED", 20240611));
    const unsigned long transfers = EnvNumber("KELVOR_SOAK_TRANSFERS", 300);
    std::printf("fault soak: seed %u, %lu transfers\n", seed, transfers);

    // A first transfer opens whatever Qt keeps open for good (fonts, the
    // platform); the descriptors are counted after it.
    {
        emu::Emulator warmUp;
        QtProgressFactory progress;
        const ComMap map { { kPort, warmUp.SlavePath() } };
        ByteBuffer buffer;
        ReadDump({ map, progress }, kPort, 8, Clock, buffer);
    }
    const std::size_t descriptorsBefore = OpenDescriptors();

    std::map<std::string, int> byKind, byOutcome;
    SteadyClock::duration maxFailure {}, total {};
    std::string slowest;
    {
        Soak soak(seed);
        for (unsigned long i = 0; i < transfers; ++i) {
            const Plan plan = soak.Next();
            const std::string what = std::to_string(i) + ": " + (plan.writing ? "write" : "read") + " object "
                + std::to_string(plan.object) + ", " + plan.kind + (plan.stale ? " + stale bytes" : "");
            SCOPED_TRACE(what);
            std::optional<std::string> failure;
            SteadyClock::duration took {};
            soak.Run(plan, failure, took);
            total += took;
            ++byKind[plan.kind + (plan.writing ? " (write)" : " (read)")];
            const std::string outcome = failure.value_or("success");
            const bool exchange = outcome.rfind("Ошибка обмена с ККМ ", 0) == 0;
            ++byOutcome[exchange ? "Ошибка обмена с ККМ <status>!" : outcome];
            EXPECT_EQ(failure.value_or("success"), plan.failure.value_or("success"));
            if (failure) {
                EXPECT_LT(took, kFailureBound) << "the failure surfaced too late";
                if (took > maxFailure) {
                    maxFailure = took;
                    slowest = what;
                }
            }
            EXPECT_EQ(ProgressWindowsAlive(), 0) << "a progress window was left";
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            if (::testing::Test::HasFatalFailure())
                break;
        }
        soak.StopEmulator();
    }
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << "a file descriptor was left open";

    std::printf("transfers by fault:\n");
    for (const auto& [kind, n] : byKind)
        std::printf("  %4d  %s\n", n, kind.c_str());
    std::printf("outcomes:\n");
    for (const auto& [outcome, n] : byOutcome)
        std::printf("  %4d  %s\n", n, outcome.c_str());
    std::printf("max failure latency: %lld ms (%s); transfers took %lld ms in all\n",
        static_cast<long long>(std::chrono::duration_cast<milliseconds>(maxFailure).count()), slowest.c_str(),
        static_cast<long long>(std::chrono::duration_cast<milliseconds>(total).count()));
}
