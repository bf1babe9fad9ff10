// The real file dialogs behind the prompts, driven by typing a name and
// pressing Return (a watchdog closes anything left open).
#include "AppSetup.h"
#include "Prompts.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kelvor;

namespace {

// Types name into the file dialog that opens next and presses Return. It
// looks for the dialog until it is there (a fixed delay may come too early on
// a slow machine).
void TypeIntoNextDialog(const QString& name)
{
    auto* poll = new QTimer(qApp);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, name] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        // Whatever is still open on top after a second (the dialog, or the
        // warning it shows for a file that does not exist) is cancelled. The
        // watchdog starts first: Return may open that warning, which runs its
        // own loop inside the key press.
        auto* watchdog = new QTimer(dialog);
        QObject::connect(watchdog, &QTimer::timeout, [] {
            if (auto* top = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                top->reject();
        });
        watchdog->start(1000);
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (edit) {
            edit->setText(name);
            QTest::keyClick(edit, Qt::Key_Return);
        }
    });
    poll->start();
}

FileDialogRequest FiscalRequest(const QString& dir)
{
    return { QStringLiteral("Фискальная память (*.fp)|*.fp"), QStringLiteral("fp"), dir, QString() };
}

} // namespace

TEST(QtFileDialogs, SaveAppendsTheExtensionAndReplacesWithoutAsking)
{
    QTemporaryDir dir;
    TypeIntoNextDialog("dump");
    FileDialogResult chosen = QtPrompts().SaveFile(nullptr, FiscalRequest(dir.path()));
    EXPECT_TRUE(chosen.accepted);
    EXPECT_EQ(chosen.path, QDir::toNativeSeparators(dir.path() + "/dump.fp"));

    QFile existing(dir.path() + "/old.fp");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    TypeIntoNextDialog("old.fp"); // no question comes before the file is replaced
    chosen = QtPrompts().SaveFile(nullptr, FiscalRequest(dir.path()));
    EXPECT_TRUE(chosen.accepted);
    EXPECT_EQ(chosen.path, QDir::toNativeSeparators(dir.path() + "/old.fp"));
}

TEST(QtFileDialogs, OpenAcceptsOnlyAnExistingFile)
{
    QTemporaryDir dir;
    TypeIntoNextDialog("missing.fp");
    FileDialogResult chosen = QtPrompts().OpenFile(nullptr, FiscalRequest(dir.path()));
    EXPECT_FALSE(chosen.accepted);
    EXPECT_EQ(chosen.path, QDir::toNativeSeparators(dir.path() + "/"))
        << "a cancelled dialog reports the folder it showed";

    QFile existing(dir.path() + "/here.fp");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    TypeIntoNextDialog("here.fp");
    chosen = QtPrompts().OpenFile(nullptr, FiscalRequest(dir.path()));
    EXPECT_TRUE(chosen.accepted);
    EXPECT_EQ(chosen.path, QDir::toNativeSeparators(dir.path() + "/here.fp"));
}

TEST(ApplicationSetUp, StandardButtonsSpeakRussian)
{
    kelvor::SetUpApplication(*qApp);
    EXPECT_EQ(QApplication::applicationName(), "Kelvor");
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), "Отмена");
}
