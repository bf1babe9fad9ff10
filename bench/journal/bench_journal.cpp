// The journal's window opened over a full journal: 500 entries (the most it
// keeps), a third of them copies kept before a write with their outcomes,
// listed, filled into the table and shown. Goal: under 200 ms.
#include "windows/AppSetup.h"
#include "windows/untJournal.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

void BM_OpenJournalWindow(benchmark::State& state)
{
    QTemporaryDir folder;
    kelvor::Journal journal(folder.path().toStdString());
    kelvor::ByteBuffer memory;
    const std::vector<std::uint8_t> bytes(2048, 0x5A);
    memory.Append(bytes.data(), bytes.size());
    const auto when = std::chrono::system_clock::now();
    for (int i = 0; i < 500; ++i) {
        const bool before = i % 3 == 0;
        const std::string path
            = journal.Record(memory, i % 2 == 0 ? kelvor::FiscalMemory : kelvor::SettingsMemory,
                before ? kelvor::JournalWhat::BeforeWrite : kelvor::JournalWhat::Read, false, "004810273645",
                when + std::chrono::seconds(i));
        if (before)
            kelvor::KeepWriteOutcome(path, { kelvor::WriteOutcome::Interrupted, 32 });
    }
    for (auto _ : state) {
        TfrmJournal window;
        window.ShowJournal(journal);
        if (!QTest::qWaitForWindowExposed(&window, 5000) || window.VisibleRows() != 500)
            state.SkipWithError("the journal's window did not show 500 rows");
        QApplication::processEvents();
    }
}
BENCHMARK(BM_OpenJournalWindow)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    kelvor::SetUpApplication(application);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
