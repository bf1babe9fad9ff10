// Kelvor: start of the application. The title first; a second start of this
// user's Kelvor brings the running one forward and ends (SingleInstance);
// then the windows (see KelvorWindows), then the event loop until the main
// window closes.
//
// SIGTERM and SIGHUP (a logout, a service manager) end a transfer as its
// Cancel does, after the current block: the port is closed, its line
// settings restored, and the status line says how far it came (also on
// standard error); then the program ends with 128 plus the signal.
#include "app/KelvorWindows.h"
#include "app/SingleInstance.h"
#include "core/StopSignals.h"
#include "windows/AppSetup.h"
#include "windows/QamProgressForm.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    kelvor::SetUpApplication(application);
    kelvor::SingleInstance instance(kelvor::InstanceKey());
    if (!instance.First()) {
        std::fputs(
            "kelvor: Kelvor is already running for this user; its window was brought to the front\n", stderr);
        return 0;
    }
    KelvorWindows windows;
    instance.SetWindow(&windows.Main());
    const kelvor::StopSignals stopSignals(kelvor::StopSignals::kEnding);
    TQamProgressForm::SetStopCheck(kelvor::StopSignals::Asked);
    // A transfer runs with the main window disabled and ends itself on the
    // signal; the program ends once no transfer runs.
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, &application, [&windows] {
        const int stopSignal = kelvor::StopSignals::Caught();
        if (stopSignal == 0 || !windows.Main().isEnabled())
            return;
        const QByteArray status = windows.Main().StatusText().toUtf8();
        std::fprintf(stderr, "Kelvor: stopped by signal %d%s%s\n", stopSignal, status.isEmpty() ? "" : ": ",
            status.constData());
        QCoreApplication::exit(128 + stopSignal);
    });
    stopWatch.start(100);
    windows.Main().show();
    windows.Main().OfferUnfinishedConversion();
    return application.exec();
}
