// Reading a 2048-block fiscal memory from the register emulator over a pty,
// through the real progress window (offscreen) when it is built.
//   BM_ReadUnpaced: the emulator answers at once, so the time is the software
//     cost of the exchange (both ends, the pty and the window); us_per_block.
//   BM_ReadPaced115200, BM_ReadPaced9600: the emulator paces the whole line
//     at the rate (each request byte heard ten bits after it began to
//     arrive, each answer byte handed over once its ten bits have left); the
//     whole read against the line-time limit, 34 bytes of 10 bits a block
//     plus the start and the end mark (ratio 1.03 is the goal's bound; below
//     1.0 the emulator would be faster than the line).
#include "emulator/Emulator.h"
#include "link/Link.h"
#include "link/Protocol.h"
#include "support/NullProgress.h"

#include <benchmark/benchmark.h>

#ifdef KELVOR_BENCH_QT_WINDOW
#include "windows/QamProgressForm.h"
#include <QApplication>
#endif

#include <ctime>
#include <memory>

namespace {

using kelvor::bench::NullProgressFactory;

constexpr std::size_t kBlocks = 2048;

double ThreadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::unique_ptr<kelvor::ProgressFactory> MakeFactory(bool realWindow)
{
#ifdef KELVOR_BENCH_QT_WINDOW
    if (realWindow)
        return std::make_unique<QtProgressFactory>();
#else
    (void)realWindow;
#endif
    return std::make_unique<NullProgressFactory>();
}

void ReadFiscal(benchmark::State& state, unsigned paceBaud, bool realWindow)
{
    kelvor::emu::Options options;
    options.fiscalSize = kBlocks * kelvor::kBlockSize;
    kelvor::emu::Emulator emulator(options);
    emulator.SetPaceBaud(paceBaud);
    const auto factory = MakeFactory(realWindow);
    kelvor::ByteBuffer buffer;
    double cpuSeconds = 0;
    for (auto _ : state) {
        const double cpuStart = ThreadCpuSeconds();
        kelvor::ReadDump(emulator.SlavePath(), 8, kelvor::FiscalMemory, buffer, *factory);
        cpuSeconds += ThreadCpuSeconds() - cpuStart;
        if (buffer.Size() != kBlocks * kelvor::kBlockSize)
            state.SkipWithError("short read");
    }
    // The software cost: what this side of the line spends on a block (the
    // link, the exchange, the window), without the waits for the other end.
    state.counters["cpu_us_per_block"]
        = cpuSeconds * 1e6 / (static_cast<double>(state.iterations()) * kBlocks);
    state.counters["wall_us_per_block"]
        = benchmark::Counter(static_cast<double>(state.iterations()) * kBlocks * 1e-6,
            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (paceBaud != 0) {
        const double limit = (kBlocks * 34.0 + 6.0) * 10.0 / paceBaud;
        state.counters["line_limit_s"] = limit;
        state.counters["ratio_to_limit"] = benchmark::Counter(static_cast<double>(state.iterations()) * limit,
            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
}

void BM_ReadUnpaced(benchmark::State& state)
{
    ReadFiscal(state, 0, state.range(0) != 0);
}
BENCHMARK(BM_ReadUnpaced)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("qt_window")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

void BM_ReadPaced115200(benchmark::State& state)
{
    ReadFiscal(state, 115200, state.range(0) != 0);
}
BENCHMARK(BM_ReadPaced115200)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("qt_window")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

void BM_ReadPaced9600(benchmark::State& state)
{
    ReadFiscal(state, 9600, false); // 72.5 s of line time: once, without the window
}
BENCHMARK(BM_ReadPaced9600)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
#ifdef KELVOR_BENCH_QT_WINDOW
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kelvor");
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
