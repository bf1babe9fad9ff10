// gui_job: one whole conversion job through the real main window (offscreen),
// the real serial link and progress window, against the register emulator
// holding a full old fiscal memory (5 fiscalization records, 3000 shifts):
// pages 0 to 8 and back to 0, the viewer filled on page 4. The questions and
// file dialogs are answered by a script; the files go to a folder of its own.
// Prints its own peak resident size (VmHWM) and exits 0 when the job went
// through; scripts/bench.sh also runs it under peak_rss.
#include "AppTestSupport.h"

#include "emulator/Emulator.h"
#include "sampledump/SampleDump.h"
#include "windows/QamProgressForm.h"
#include "windows/untInfo.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

using namespace kelvor;
using namespace kelvor::test;

namespace {

long StatusKib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

bool Next(Windows& w, FakePrompts& prompts, int expected)
{
    w.Click("ButtonUp");
    if (w.main.CurrentStep() == expected)
        return true;
    std::fprintf(stderr, "gui_job: stuck on page %d: %s\n", w.main.CurrentStep(),
        prompts.errors.join(QLatin1Char('\n')).toLocal8Bit().constData());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const auto start = std::chrono::steady_clock::now();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName("Kelvor");

    SettingsSandbox sandbox;
    emu::Emulator emulator;
    emulator.SetMemory(FiscalMemory, sample::MakeSampleDump({ .shifts = 3000, .records = 5, .seed = 1 }));
    {
        auto store = sandbox.Store();
        store->setValue("Ports/COM1", QString::fromStdString(emulator.SlavePath()));
        store->setValue("BaudRate", 115200);
    }
    FakePrompts prompts;
    QtProgressFactory progress;
    const std::unique_ptr<Exchange> exchange = SerialExchange(progress);
    TfmInfo viewer;
    bool ok = true;
    {
        Windows w(prompts, *exchange, [&viewer](const ByteBuffer& dump) {
            viewer.FillFromDump(dump, LocaleFormats::System());
            viewer.show();
        });
        const QString folder = sandbox.Path();
        ok = ok && Next(w, prompts, 1) && Next(w, prompts, 2) && Next(w, prompts, 3);
        // Read the fiscal memory, save the dump.
        prompts.confirmAnswers = { true };
        prompts.saveAnswers = { Chosen(folder + "/old.fp") };
        ok = ok && Next(w, prompts, 4);
        // Look at it, convert it, save the image.
        if (ok)
            w.Click("ButtonInfo");
        prompts.confirmAnswers = { true };
        prompts.saveAnswers = { Chosen(folder + "/new.fp") };
        ok = ok && Next(w, prompts, 5);
        emulator.ClearFiscal(); // the initialisation processor
        ok = ok && Next(w, prompts, 6);
        // Write with read-back and comparison.
        prompts.confirmAnswers = { true };
        ok = ok && Next(w, prompts, 7) && Next(w, prompts, 8) && Next(w, prompts, 0);
        ok = ok && prompts.errors.isEmpty() && w.main.Session().ImageBuffer()->Size() == 65536;
    }
    const double ms
        = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("gui_job: conversion job pages 0..8 %s in %.0f ms; VmHWM %ld KiB\n", ok ? "done" : "FAILED",
        ms, StatusKib("VmHWM"));
    return ok ? 0 : 1;
}
