// main() of the GoogleTest programs that drive Qt widgets: the QApplication
// exists before any test, and the platform is offscreen unless the caller
// chose another.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kelvor");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
