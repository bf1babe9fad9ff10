// What proving a read costs: a whole 65536-byte fiscal memory read from the
// register emulator over a pty once, and read as the jobs read it (twice and
// compared), in the same run. ratio is the proven read's time over the
// single read's; the goal is at most 2.05.
//   BM_ProvenRead/paced:0       the emulator answers at once: the software's
//                               own cost, the comparison's share at its largest
//   BM_ProvenRead/paced:115200  the line's pace, as with a register
#include "emulator/Emulator.h"
#include "jobs/Transfers.h"
#include "link/Protocol.h"
#include "support/NullProgress.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using kelvor::bench::NullProgressFactory;

constexpr std::size_t kSize = 65536;

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_ProvenRead(benchmark::State& state)
{
    kelvor::emu::Options options;
    options.fiscalSize = kSize;
    kelvor::emu::Emulator emulator(options);
    emulator.SetPaceBaud(static_cast<unsigned>(state.range(0)));
    NullProgressFactory progress;
    const std::unique_ptr<kelvor::Exchange> exchange = kelvor::SerialExchange(progress);
    const kelvor::JobContext jobs { *exchange, nullptr };
    const kelvor::Line line { emulator.SlavePath(), 8 };
    double single = 0, proven = 0;
    for (auto _ : state) {
        kelvor::ByteBuffer buffer;
        auto start = std::chrono::steady_clock::now();
        kelvor::ReadMemory(jobs, line, kelvor::FiscalMemory, buffer, nullptr, true);
        single += Seconds(std::chrono::steady_clock::now() - start);
        start = std::chrono::steady_clock::now();
        kelvor::ReadProof proof;
        kelvor::ReadMemory(jobs, line, kelvor::FiscalMemory, buffer, nullptr, false, &proof);
        proven += Seconds(std::chrono::steady_clock::now() - start);
        if (buffer.Size() != kSize || proof.reads != 2)
            state.SkipWithError("the reads did not agree at once");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["single_ms"] = single * 1e3 / n;
    state.counters["proven_ms"] = proven * 1e3 / n;
    state.counters["ratio"] = proven / single;
}
BENCHMARK(BM_ProvenRead)->Arg(0)->ArgName("paced")->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ProvenRead)->Arg(115200)->ArgName("paced")->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
