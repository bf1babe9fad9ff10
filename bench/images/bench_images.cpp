// A full old dump (5 records, 3000 shifts): reading and converting it,
// filling the viewer with its 3000 shift rows (offscreen), and its report as
// a PDF (about 60 pages, the goal under a second) and as CSV.
#include "OldDumpFixture.h"

#include <images/FiscalReport.h>
#include <images/ImageBuilder.h>
#include <images/InfoRows.h>
#include <images/OldDump.h>
#include <windows/ReportPdf.h>
#include <windows/untInfo.h>

#include <QApplication>

#include <benchmark/benchmark.h>

using namespace kelvor;
using namespace kelvor::test;

namespace {

ByteBuffer FullDump()
{
    OldDump dump;
    for (auto& slot : dump.records)
        slot = FiscalRecord {};
    for (int i = 0; i < 3000; ++i) {
        dump.shifts.push_back(ShiftRecord { .day = std::uint8_t(1 + i % 28),
            .month = std::uint8_t(1 + i % 12),
            .year = std::uint8_t(i / 336),
            .places = 2,
            .total = std::uint64_t(i) * 1234567 });
    }
    dump.padTo = 32768;
    return dump.Buffer();
}

void BM_ParseDump(benchmark::State& state)
{
    const ByteBuffer dump = FullDump();
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseDump(dump));
}
BENCHMARK(BM_ParseDump)->Unit(benchmark::kMillisecond);

void BM_ConvertDump(benchmark::State& state)
{
    const ByteBuffer dump = FullDump();
    for (auto _ : state) {
        ByteBuffer image;
        ConvertDump(*ParseDump(dump), image); // reads the dump as well
        benchmark::DoNotOptimize(image.Data());
    }
}
BENCHMARK(BM_ConvertDump)->Unit(benchmark::kMillisecond);

void BM_ReadInfo(benchmark::State& state)
{
    const ByteBuffer dump = FullDump();
    const LocaleFormats formats = LocaleFormats::For(QLocale("ru_RU"));
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadAnyInfo(dump, formats)); // both readers, as the viewer
}
BENCHMARK(BM_ReadInfo)->Unit(benchmark::kMillisecond);

void BM_FillViewer(benchmark::State& state)
{
    const ByteBuffer dump = FullDump();
    const LocaleFormats formats = LocaleFormats::For(QLocale("ru_RU"));
    TfmInfo form;
    form.show();
    for (auto _ : state) {
        form.FillFromDump(dump, formats);
        QApplication::processEvents(); // the repaint after the fill
    }
}
BENCHMARK(BM_FillViewer)->Unit(benchmark::kMillisecond);

// The report's content and its drawing into PDF bytes (no file written).
void BM_ReportPdf(benchmark::State& state)
{
    const ByteBuffer dump = FullDump();
    const LocaleFormats formats = LocaleFormats::For(QLocale("ru_RU"));
    std::size_t size = 0;
    for (auto _ : state) {
        const QByteArray pdf = FiscalReportPdf(MakeFiscalReport(dump, {}, formats));
        size = std::size_t(pdf.size());
        benchmark::DoNotOptimize(pdf.constData());
    }
    state.counters["bytes"] = double(size);
}
BENCHMARK(BM_ReportPdf)->Unit(benchmark::kMillisecond);

void BM_ReportCsv(benchmark::State& state)
{
    const ByteBuffer dump = FullDump();
    const LocaleFormats formats = LocaleFormats::For(QLocale("ru_RU"));
    for (auto _ : state)
        benchmark::DoNotOptimize(ShiftTotalsCsv(dump, formats).size());
}
BENCHMARK(BM_ReportCsv)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
