// "Найти ККМ" pictured against the register emulator on a pseudo-terminal
// (Pictures.h).
#include "Pictures.h"

#include "emulator/Emulator.h"
#include "link/Link.h"
#include "windows/Prompts.h"
#include "windows/QamProgressForm.h"
#include "windows/untProp.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

// Answers every question of the settings window with OK, picturing the
// window with the box over it first (and the search's progress window
// while it runs).
class PicturePrompts final : public kelvor::Prompts {
public:
    PicturePrompts(QString boxFile, QString progressFile, bool& ok)
        : boxFile_(std::move(boxFile))
        , progressFile_(std::move(progressFile))
        , ok_(ok)
    {
        WatchProgress();
    }
    void Error(QWidget* parent, const QString& message) override { Picture(parent, message, false); }
    bool Confirm(QWidget* parent, const QString& question) override
    {
        return Picture(parent, question, true);
    }
    bool ConfirmLoud(QWidget* parent, const QString& question) override
    {
        return Picture(parent, question, true);
    }
    void Message(QWidget* parent, const QString& text) override { Picture(parent, text, false); }
    void Warning(QWidget* parent, const QString& text) override { Picture(parent, text, false); }
    void Report(QWidget* parent, const QString& text, const kelvor::FileDialogRequest&) override
    {
        Picture(parent, text, false);
    }
    int Choose(QWidget*, const QString&, const QStringList&, int escapeIndex) override { return escapeIndex; }
    kelvor::FileDialogResult OpenFile(QWidget*, const kelvor::FileDialogRequest&) override { return {}; }
    kelvor::FileDialogResult SaveFile(QWidget*, const kelvor::FileDialogRequest&) override { return {}; }

private:
    // The progress window, pictured once it shows its second try.
    void WatchProgress()
    {
        // PictureFindRegister is held inside click() while the search runs, so the progress window
        // has to be caught from a timer, which fires only when events are processed in that time.
        auto* poll = new QTimer(qApp);
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, [this, poll] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* form = qobject_cast<TQamProgressForm*>(top);
                // The space after the 2 keeps later tries such as "попытка 20" from matching.
                if (!form || !form->isVisible()
                    || !form->lblStatus()->text().contains(QStringLiteral("попытка 2 ")))
                    continue;
                // Stopped before the picture is taken, so there is only one. The timer is still
                // emitting its signal here, hence deleteLater and not delete.
                poll->stop();
                poll->deleteLater();
                ok_ &= form->grab().save(progressFile_);
                std::printf("wrote %s\n", qPrintable(QDir::toNativeSeparators(progressFile_)));
                return;
            }
        });
        poll->start();
    }
    // Shows the box without exec(), so nothing waits for a click, and the box goes away on return.
    // The answer is true for a question too, which lets the caller go on as if OK had been
    // pressed.
    bool Picture(QWidget* parent, const QString& text, bool question)
    {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Kelvor"), kelvor::ScreenText(text),
            question ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, parent);
        if (!question)
            box.setIcon(QMessageBox::Warning);
        box.show();
        // Several rounds of events let the box be laid out and drawn before its size and contents
        // are used.
        for (int i = 0; i < 10; ++i)
            QApplication::processEvents();
        box.move(window->mapToGlobal(QPoint(24, window->height() + 8)));
        QApplication::processEvents();
        const QPoint origin = window->mapToGlobal(QPoint(0, 0));
        const QRect boxRect(box.mapToGlobal(QPoint(0, 0)) - origin, box.size());
        // Both rectangles are relative to the window's top left corner. A 400x300 window with a
        // 350x120 box at (24, 308) gives a canvas of 400x428.
        const QRect all = QRect(QPoint(0, 0), window->size()).united(boxRect);
        QPixmap canvas(all.size());
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        // Subtracting the common corner keeps everything on the canvas when the box reaches left
        // of or above the window: with a left edge of -10 the window is drawn at x = 10.
        painter.drawPixmap(-all.topLeft(), window->grab());
        painter.drawPixmap(boxRect.topLeft() - all.topLeft(), box.grab());
        painter.end();
        // Each box is saved under the same name, so a later one in the same run replaces the
        // earlier.
        ok_ &= canvas.save(boxFile_);
        std::printf("wrote %s\n", qPrintable(QDir::toNativeSeparators(boxFile_)));
        return true;
    }

public:
    // Set after construction, because the settings window takes the prompts in its own
    // constructor. Picture uses it without a test, so it must be set before the first question.
    QWidget* window = nullptr;

private:
    QString boxFile_, progressFile_;
    bool& ok_;
};

} // namespace

// "Найти ККМ" against the emulator: COM1 chosen (9600) and silent, the
// register on COM2 at 38400 (found); then COM3 chosen and absent, the
// register at a rate of no table (nothing found). The port list comes from
// empty device trees: only the mapped ports are there.
void PictureFindRegister(const QString& folder, const QString& profile, bool& ok)
{
    kelvor::emu::Emulator emulator, silent;
    silent.SetRate(1);
    QDir().mkpath(profile + "/OMRY/Utils");
    QDir().mkpath(profile + "/empty/sys");
    QDir().mkpath(profile + "/empty/dev");
    QFile map(profile + "/OMRY/Utils/Kelvor-ports.conf");
    if (!map.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    for (int n = 1; n <= 16; ++n)
        map.write(QByteArray::fromStdString(kelvor::ComName(n)) + "="
            + (n == 1        ? QByteArray::fromStdString(silent.SlavePath())
                    : n == 2 ? QByteArray::fromStdString(emulator.SlavePath())
                             : QFile::encodeName(profile) + "/absent" + QByteArray::number(n))
            + "\n");
    map.close();
    TfrmProp::UseDeviceTrees((profile + "/empty/sys").toStdString(), (profile + "/empty/dev").toStdString());
    for (const bool answering : { true, false }) {
        emulator.SetRate(answering ? 38400 : 1);
        const QString name = answering ? "settings-found" : "settings-not-found";
        PicturePrompts prompts(folder + "/" + name + ".png",
            answering ? folder + "/find-progress.png" : QDir::tempPath() + "/kelvor-find-progress.png", ok);
        TfrmProp window(prompts);
        prompts.window = &window;
        window.SetItemIndexByObject(window.cbPort(), answering ? 1 : 3);
        window.SetItemIndexByObject(window.cbBaudRate(), 9600);
        window.show();
        QApplication::processEvents();
        QElapsedTimer took;
        took.start();
        window.findChild<QPushButton*>("btnFind")->click();
        std::printf("%s: %lld ms\n", qPrintable(name), took.elapsed());
        if (answering)
            ok &= Save(window, folder + "/settings-found-chosen.png");
        window.hide();
    }
    TfrmProp::UseDeviceTrees("/sys", "/dev");
}
