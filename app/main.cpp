// Kelvor: start of the application. The title first, then the windows (see
// KelvorWindows), then the event loop until the main window closes.
#include "app/KelvorWindows.h"
#include "windows/AppSetup.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    kelvor::SetUpApplication(application);
    KelvorWindows windows;
    windows.Main().show();
    windows.Main().OfferUnfinishedConversion();
    return application.exec();
}
