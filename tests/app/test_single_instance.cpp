// One Kelvor at a time: a second start finds the first, brings its window to
// the front and is told to end; once the first has ended, the next start is
// the first again. The same test on Linux (lock and socket in a folder of
// the test's own) and on Windows (a mutex and window property of its own).
#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using kelvor::SingleInstance;

TEST(SingleInstance, ASecondStartBringsTheFirstForwardAndEnds)
{
    QTemporaryDir dir;
#ifdef Q_OS_WIN
    const QString key = QStringLiteral("OMRY.Kelvor.test.%1").arg(QCoreApplication::applicationPid());
#else
    const QString key = dir.path() + QStringLiteral("/Kelvor");
    // What a Kelvor killed before it could clean up leaves: no obstacle.
    QFile stale(key + QStringLiteral(".socket"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
#endif
    QWidget main;
    main.resize(200, 100);
    main.show();
    QWidget other;
    other.resize(100, 60);
    other.show();
    {
        SingleInstance first(key);
        ASSERT_TRUE(first.First());
        first.SetWindow(&main);
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        {
            SingleInstance second(key);
            EXPECT_FALSE(second.First());
        }
        QTRY_VERIFY_WITH_TIMEOUT(main.isActiveWindow(), 3000);

        SingleInstance third(key); // still refused while the first runs
        EXPECT_FALSE(third.First());
    }
    SingleInstance next(key);
    EXPECT_TRUE(next.First());
}

// Without a place for the claim (no runtime folder) Kelvor still starts.
TEST(SingleInstance, NoPlaceForTheClaimStillStarts)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "the mutex needs no folder";
#else
    EXPECT_TRUE(SingleInstance(QString()).First());
    EXPECT_TRUE(SingleInstance(QStringLiteral("/nonexistent/folder/Kelvor")).First());
#endif
}
