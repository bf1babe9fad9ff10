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

#ifndef Q_OS_WIN
#include <cstring>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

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
        EXPECT_TRUE(QTest::qWaitFor([&main] { return main.isActiveWindow(); }, 3000))
            << "the first window brought forward";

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

// A first start still on its way (its main window not shown yet, so the
// later start finds nothing to bring forward): the later start ends within
// 3 s all the same, told it is not the first.
TEST(SingleInstance, ALaterStartEndsWithinThreeSecondsWhileTheFirstHasNoWindowYet)
{
    QTemporaryDir dir;
#ifdef Q_OS_WIN
    const QString key = QStringLiteral("OMRY.Kelvor.starting.%1").arg(QCoreApplication::applicationPid());
#else
    const QString key = dir.path() + QStringLiteral("/Kelvor");
#endif
    SingleInstance first(key);
    ASSERT_TRUE(first.First());
    QElapsedTimer took;
    took.start();
    {
        SingleInstance later(key);
        EXPECT_FALSE(later.First());
    }
    EXPECT_LT(took.elapsed(), kelvor::kKnockMs + 500);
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

#ifndef Q_OS_WIN
// Without XDG_RUNTIME_DIR, a /tmp/runtime-<user> that another user made
// first does not switch the guard off: the claim goes into Kelvor's own data
// folder, private, and a second start is still refused.
TEST(SingleInstance, AnotherUsersRuntimeFolderLeavesTheGuardOn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder of another user";
    QTemporaryDir dir;
    const QByteArray tmp = qgetenv("TMPDIR"), runtime = qgetenv("XDG_RUNTIME_DIR"),
                     data = qgetenv("XDG_DATA_HOME");
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + "/data"));
    const passwd* self = getpwuid(geteuid());
    ASSERT_NE(self, nullptr);
    const std::string theirs = dir.path().toStdString() + "/runtime-" + self->pw_name;
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    const QString key = kelvor::InstanceKey();
    EXPECT_FALSE(key.isEmpty()) << "the guard is off";
    EXPECT_FALSE(key.startsWith(QString::fromStdString(theirs))) << key.toStdString();
    EXPECT_TRUE(key.startsWith(dir.path() + "/data/")) << key.toStdString();
    {
        SingleInstance first(key);
        EXPECT_TRUE(first.First());
        SingleInstance second(key);
        EXPECT_FALSE(second.First());
    }
    struct stat st { };
    ASSERT_EQ(stat(QFile::encodeName(key.left(key.lastIndexOf('/'))).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
    for (const auto& [name, value] :
        { std::pair("TMPDIR", tmp), { "XDG_RUNTIME_DIR", runtime }, { "XDG_DATA_HOME", data } }) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
}

// What a Kelvor killed before its clean-up leaves at the socket's name (a
// file, or a socket nobody listens on any more) is replaced: the next start's
// knock reaches the first, which shows its hidden window.
TEST(SingleInstance, AStaleSocketIsReplacedAndTheKnockAnswered)
{
    for (const bool leftSocket : { false, true }) {
        SCOPED_TRACE(leftSocket ? "a socket nobody listens on" : "a file");
        QTemporaryDir dir;
        const QString key = dir.path() + QStringLiteral("/Kelvor");
        const QByteArray socketPath = QFile::encodeName(key + QStringLiteral(".socket"));
        if (leftSocket) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socketPath.constData(), sizeof address.sun_path - 1);
            ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            ::close(fd); // the name stays
        } else {
            QFile stale(QFile::decodeName(socketPath));
            ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        }
        QWidget main;
        SingleInstance first(key);
        ASSERT_TRUE(first.First());
        first.SetWindow(&main);
        ASSERT_FALSE(main.isVisible());
        {
            SingleInstance second(key);
            EXPECT_FALSE(second.First());
        }
        EXPECT_TRUE(QTest::qWaitFor([&main] { return main.isVisible(); }, 3000)) << "the knock answered";
    }
}

// The lock's name is opened without following a link: one planted there
// (to a file elsewhere) is neither followed nor its target created.
TEST(SingleInstance, ALinkPlantedAtTheLocksNameIsNotFollowed)
{
    QTemporaryDir dir;
    const QString key = dir.path() + QStringLiteral("/Kelvor");
    const QString victim = dir.path() + QStringLiteral("/victim");
    ASSERT_TRUE(QFile::link(victim, key + QStringLiteral(".lock")));
    SingleInstance first(key);
    EXPECT_TRUE(first.First()) << "Kelvor still starts";
    EXPECT_FALSE(QFile::exists(victim)) << "the link was followed";
}
#endif
