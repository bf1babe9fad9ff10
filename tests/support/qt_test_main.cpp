// main() of the GoogleTest programs that drive Qt widgets: the QApplication
// exists before any test, set up as the program sets itself up (title,
// translation, fonts), and the platform is offscreen unless the caller chose
// another.
#include "windows/AppSetup.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kelvor::SetUpApplication(app);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
