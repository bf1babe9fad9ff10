// Kelvor: start of the application. The title first; a second start of this
// user's Kelvor brings the running one forward and ends (SingleInstance);
// then the windows (see KelvorWindows), then the event loop until the main
// window closes.
#include "app/KelvorWindows.h"
#include "app/SingleInstance.h"
#include "windows/AppSetup.h"

#include <QApplication>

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
    windows.Main().show();
    windows.Main().OfferUnfinishedConversion();
    return application.exec();
}
