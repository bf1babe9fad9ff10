// One Kelvor at a time: a second start finds the first, brings its window to
// the front and is told to end; once the first has ended, the next start is
// the first again. The same test on Linux (lock and socket in a folder of
// the test's own) and on Windows (a mutex and window property of its own).
#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

// A first start that is frozen (here: it never lets its events through, so
// no knock is taken): every later start still ends within 3 s, also once the
// queue of knocks waiting for the first is full.
TEST(SingleInstance, EveryLaterStartEndsWithinThreeSecondsWhenTheFirstIsFrozen)
{
    QTemporaryDir dir;
#ifdef Q_OS_WIN
    const QString key = QStringLiteral("OMRY.Kelvor.frozen.%1").arg(QCoreApplication::applicationPid());
#else
    const QString key = dir.path() + QStringLiteral("/Kelvor");
#endif
    QWidget main;
    main.show();
    std::vector<std::thread> hung; // knocks that did not end in time, joined once the first has gone
    {
        SingleInstance first(key);
        ASSERT_TRUE(first.First());
        first.SetWindow(&main);
        for (int start = 1; start <= 7; ++start) {
            SCOPED_TRACE(start);
            std::atomic<int> verdict { -1 }; // 1: told it is not the first
            QElapsedTimer took;
            took.start();
            std::thread knock([&verdict, key] { verdict = SingleInstance(key).First() ? 0 : 1; });
            while (verdict < 0 && took.elapsed() < kelvor::kKnockMs + 1500)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (verdict < 0) {
                ADD_FAILURE() << "the knock did not end";
                hung.push_back(std::move(knock));
                break;
            }
            knock.join();
            EXPECT_EQ(verdict, 1);
            EXPECT_LT(took.elapsed(), kelvor::kKnockMs + 500);
        }
    } // the first ends: a knock still waiting in connect is refused now
    for (std::thread& knock : hung)
        knock.join();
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
