// Program start to the first page shown.
//
// The program sets the application up and builds its windows exactly as
// kelvor's main() does (KelvorWindows), shows the main window and waits until
// it is exposed with page 0 laid out.
//
//   bench_startup --once   does that once and exits: scripts/bench.sh times
//                          the whole process from outside (exec, loading Qt,
//                          the platform, the fonts, the windows).
//   bench_startup          prints the cold in-process figures of the first
//                          time (QApplication and its set-up; the first page),
//                          then BM_FirstPage: the same windows built again and
//                          again in the running application (warm).
// The settings are read from an empty folder of the program's own.
#include "app/KelvorWindows.h"
#include "windows/AppSetup.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Everything main() does up to the event loop; true when page 0 is on screen.
bool ShowFirstPage()
{
    KelvorWindows windows;
    windows.Main().show();
    return QTest::qWaitForWindowExposed(&windows.Main(), 5000) && windows.Main().CurrentStep() == 0;
}

void BM_FirstPage(benchmark::State& state)
{
    for (auto _ : state) {
        if (!ShowFirstPage())
            state.SkipWithError("the main window was not shown");
    }
}
BENCHMARK(BM_FirstPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    const auto start = Clock::now();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool once = argc > 1 && std::strcmp(argv[1], "--once") == 0;

    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    QApplication application(argc, argv);
    kelvor::SetUpApplication(application);
    const auto applicationReady = Clock::now();

    if (once)
        return ShowFirstPage() ? 0 : 1;

    const bool shown = ShowFirstPage();
    const auto firstPage = Clock::now();
    std::printf("cold start, in-process: QApplication and set-up %.1f ms, first page %.1f ms, "
                "main() to first page %.1f ms%s\n",
        Ms(applicationReady - start), Ms(firstPage - applicationReady), Ms(firstPage - start),
        shown ? "" : " (NOT SHOWN)");

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return shown ? 0 : 1;
}
