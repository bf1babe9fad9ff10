// kelvor-screenshots [FOLDER] [--device-trees SYS DEV]: renders every page of
// the main window, the settings window, the viewer over a sample dump and over
// its converted image, the loss report, the progress window, a file dialog and
// the error box to PNG files (default folder: screenshots/ beside the program),
// offscreen, so the program can be looked at without a display. With
// --device-trees the settings window's port list is taken from those sysfs and
// /dev trees, the first adapter no port reaches is picked (mapped to COM17 in
// the pictures' own settings) and the window is pictured with its drop-down
// open (settings-ports.png) and closed (settings-chosen.png). The user guide
// behind F1 is pictured at its start (guide.png).
#include "Pictures.h"
#include "app/untMain.h"
#include "core/Failure.h"
#include "core/FileIo.h"
#include "images/LocaleFormats.h"
#include "images/VerifyWrite.h"
#include "jobs/Jobs.h"
#include "sampledump/SampleDump.h"
#include "windows/AppSetup.h"
#include "windows/Prompts.h"
#include "windows/QamProgressForm.h"
#include "windows/untGuide.h"
#include "windows/untInfo.h"
#include "windows/untProp.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <map>

namespace {

void SaveNextModal(const QString& file, bool& ok);

// Nothing is asked and nothing is transferred while pictures are taken; the
// loud question answers loudAnswer (OK lets the sample, whose records are not
// all right, be converted). With loudPicture set, the first loud question is
// shown by the real prompts and pictured into that file (pictured tells
// whether it was saved).
class SilentPrompts final : public kelvor::Prompts {
public:
    bool loudAnswer = false;
    QString loudPicture;
    bool* pictured = nullptr;
    void Error(QWidget*, const QString&) override { }
    bool Confirm(QWidget*, const QString&) override { return false; }
    bool ConfirmLoud(QWidget* parent, const QString& question) override
    {
        if (!loudPicture.isEmpty() && pictured != nullptr) {
            SaveNextModal(loudPicture, *pictured);
            kelvor::QtPrompts().ConfirmLoud(parent, question);
            loudPicture.clear();
        }
        return loudAnswer;
    }
    void Message(QWidget*, const QString&) override { }
    void Warning(QWidget*, const QString&) override { }
    void Report(QWidget*, const QString&, const kelvor::FileDialogRequest&) override { }
    int Choose(QWidget*, const QString&, const QStringList&, int escapeIndex) override { return escapeIndex; }
    kelvor::FileDialogResult OpenFile(QWidget*, const kelvor::FileDialogRequest&) override { return {}; }
    kelvor::FileDialogResult SaveFile(QWidget*, const kelvor::FileDialogRequest&) override { return {}; }
};

// For the picture of an undo: says yes and answers page 11's file dialog.
class YesPrompts final : public kelvor::Prompts {
public:
    QString file;
    bool answer = true;
    void Error(QWidget*, const QString&) override { }
    bool Confirm(QWidget*, const QString&) override { return answer; }
    bool ConfirmLoud(QWidget*, const QString&) override { return answer; }
    void Message(QWidget*, const QString&) override { }
    void Warning(QWidget*, const QString&) override { }
    void Report(QWidget*, const QString&, const kelvor::FileDialogRequest&) override { }
    int Choose(QWidget*, const QString&, const QStringList&, int escapeIndex) override { return escapeIndex; }
    kelvor::FileDialogResult OpenFile(QWidget*, const kelvor::FileDialogRequest&) override
    {
        return { true, file };
    }
    kelvor::FileDialogResult SaveFile(QWidget*, const kelvor::FileDialogRequest&) override { return {}; }
};

// A register that keeps what is written, without progress windows; the next
// write may be cancelled after cancelAt bytes.
class MemoryExchange final : public kelvor::Exchange {
public:
    std::map<kelvor::MemoryObject, kelvor::ByteBuffer> memory;
    std::size_t cancelAt = 0;
    kelvor::TransferResult ReadDump(
        const std::string&, int, kelvor::MemoryObject object, kelvor::ByteBuffer& buffer) override
    {
        buffer = memory[object];
        return kelvor::TransferResult::Completed;
    }
    kelvor::TransferResult WriteDump(
        const std::string&, int, kelvor::MemoryObject object, kelvor::ByteBuffer& buffer) override
    {
        if (const std::size_t sent = std::exchange(cancelAt, 0); sent != 0) {
            kelvor::ByteBuffer& held = memory[object];
            held.SetPosition(0);
            held.Write(buffer.Data(), sent);
            buffer.SetPosition(sent);
            return kelvor::TransferResult::Cancelled;
        }
        memory[object] = buffer;
        return kelvor::TransferResult::Completed;
    }
};

class NoExchange final : public kelvor::Exchange {
public:
    kelvor::TransferResult ReadDump(
        const std::string&, int, kelvor::MemoryObject, kelvor::ByteBuffer&) override
    {
        throw kelvor::Failure("no register");
    }
    kelvor::TransferResult WriteDump(
        const std::string&, int, kelvor::MemoryObject, kelvor::ByteBuffer&) override
    {
        throw kelvor::Failure("no register");
    }
};

// A register that holds the sample dump: page 5 after a real read.
class SampleExchange final : public kelvor::Exchange {
public:
    std::size_t wrongShift = 0;
    kelvor::TransferResult ReadDump(
        const std::string&, int, kelvor::MemoryObject, kelvor::ByteBuffer& buffer) override
    {
        std::vector<std::uint8_t> dump = kelvor::sample::MakeSampleDump({});
        // The record of shift wrongShift (from 1) with a checksum that does not add up.
        if (wrongShift > 0)
            ++dump[kelvor::old_dump::kShiftAreaOffset + kelvor::old_dump::kShiftRecordSize * (wrongShift - 1)
                + kelvor::old_dump::shift::kChecksum];
        buffer = kelvor::ByteBuffer(dump);
        return kelvor::TransferResult::Completed;
    }
    kelvor::TransferResult WriteDump(
        const std::string&, int, kelvor::MemoryObject, kelvor::ByteBuffer&) override
    {
        throw kelvor::Failure("no register");
    }
};

// The settings window with its port list dropped down, the list drawn where
// it opens on the screen.
bool SaveWithPortList(TfrmProp& window, const QString& file)
{
    window.show();
    QApplication::processEvents();
    window.cbPort()->showPopup();
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    QWidget* popup = window.cbPort()->view()->window();
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));
    const QRect list(popup->mapToGlobal(QPoint(0, 0)) - origin, popup->size());
    const QRect all = QRect(QPoint(0, 0), window.size()).united(list);
    QPixmap canvas(all.size());
    canvas.fill(window.palette().color(QPalette::Window));
    QPainter painter(&canvas);
    painter.drawPixmap(-all.topLeft(), window.grab());
    painter.drawPixmap(list.topLeft() - all.topLeft(), popup->grab());
    painter.end();
    window.cbPort()->hidePopup();
    const bool ok = canvas.save(file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(QDir::toNativeSeparators(file)));
    return ok;
}

// Pictures the next modal window of the real prompts once it is shown (and a
// file dialog once its folder is listed), then closes it.
void SaveNextModal(const QString& file, bool& ok)
{
    auto* poll = new QTimer(qApp);
    poll->setInterval(50);
    const QDeadlineTimer listed(1500);
    QObject::connect(poll, &QTimer::timeout, [poll, file, &ok, listed] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || !listed.hasExpired())
            return;
        poll->stop();
        poll->deleteLater();
        ok &= dialog->grab().save(file);
        std::printf("wrote %s\n", qPrintable(QDir::toNativeSeparators(file)));
        dialog->reject();
    });
    poll->start();
}

} // namespace

bool Save(QWidget& window, const QString& file)
{
    window.show();
    QApplication::processEvents();
    const bool ok = window.grab().save(file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(QDir::toNativeSeparators(file)));
    return ok;
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A settings profile of its own: pictures never touch the user's settings.
    const QString profile = QDir::tempPath() + "/kelvor-screenshots-profile";
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(profile));
    QApplication application(argc, argv);
    kelvor::SetUpApplication(application);

    QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    QString sysRoot, devRoot;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--device-trees" && i + 2 < argc) {
            sysRoot = QString::fromLocal8Bit(argv[++i]);
            devRoot = QString::fromLocal8Bit(argv[++i]);
        } else {
            folder = QString::fromLocal8Bit(argv[i]);
        }
    }
    QDir().mkpath(folder);

    SilentPrompts prompts;
    NoExchange exchange;
    TMainForm mainForm(prompts, exchange, [](const kelvor::ByteBuffer&) {});
    TfrmProp frmProp(prompts);
    mainForm.SetPropWindow(&frmProp);

    bool ok = true;
    for (int step : { 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11 }) {
        if (step >= 10) {
            mainForm.findChild<QAbstractButton*>(step == 10 ? "rgAction1" : "rgAction2")->click();
            mainForm.findChild<QLineEdit*>("editFileName")
                ->setText(QStringLiteral("/home/engineer/dumps/fiscal.fp"));
        }
        mainForm.ShowStep(static_cast<quint8>(step));
        ok &= Save(mainForm, QStringLiteral("%1/page-%2.png").arg(folder).arg(step, 2, 10, QLatin1Char('0')));
    }
    mainForm.hide();
    {
        // Page 5 after the old memory was read twice and converted: what the
        // copy rests on, under the save's line.
        SampleExchange sampleExchange;
        sampleExchange.wrongShift = 7;
        QTemporaryDir journal;
        SilentPrompts convertAnyway;
        convertAnyway.loudAnswer = true;
        convertAnyway.loudPicture = folder + "/checksums-question.png";
        convertAnyway.pictured = &ok;
        TMainForm readForm(convertAnyway, sampleExchange, [](const kelvor::ByteBuffer&) {});
        readForm.SetPropWindow(&frmProp);
        readForm.UseJournal(journal.filePath(QStringLiteral("journal")).toStdString());
        readForm.show();
        for (int i = 0; i < 5; ++i)
            readForm.findChild<QAbstractButton*>("ButtonUp")->click();
        ok &= readForm.CurrentStep() == 5;
        ok &= Save(readForm, folder + "/page-05-copy.png");
        readForm.hide();
    }
    ok &= Save(frmProp, folder + "/settings.png");
    frmProp.hide();
    if (!sysRoot.isEmpty()) {
        TfrmProp::UseDeviceTrees(sysRoot.toStdString(), devRoot.toStdString());
        frmProp.show(); // the list is made anew
        const int entry = frmProp.cbPort()->findText(QStringLiteral("Добавить"));
        if (entry >= 0)
            frmProp.cbPort()->setCurrentIndex(entry); // mapped to COM17 and chosen
        ok &= SaveWithPortList(frmProp, folder + "/settings-ports.png");
        ok &= Save(frmProp, folder + "/settings-chosen.png");
        frmProp.hide();
    }

    // The user guide behind F1, at its start.
    TfrmGuide guide([] {});
    guide.ShowGuide();
    ok &= Save(guide, folder + "/guide.png");
    guide.hide();

    TfmInfo fmInfo;
    fmInfo.FillFromDump(
        kelvor::ByteBuffer(kelvor::sample::MakeSampleDump({})), kelvor::LocaleFormats::System());
    fmInfo.SetTitleAndOrigin(QStringLiteral("Просмотр содержимого фискальной памяти — fiscal-2004.fp"),
        QStringLiteral("загруженная из файла /home/engineer/Документы/Магазин 12/fiscal-2004.fp"));
    ok &= Save(fmInfo, folder + "/viewer.png");
    fmInfo.hide();

    // The sample's conversion: its image in the viewer with the changed
    // cells marked, and the report of the losses.
    const kelvor::ByteBuffer sample(kelvor::sample::MakeSampleDump({}));
    kelvor::ByteBuffer image;
    const std::vector<kelvor::LossEntry> losses
        = kelvor::ConvertMemory(nullptr, sample, image, kelvor::LocaleFormats::System());
    fmInfo.FillFromDump(image, kelvor::LocaleFormats::System(), losses);
    fmInfo.SetTitleAndOrigin(QStringLiteral("Просмотр содержимого фискальной памяти — образ"),
        QStringLiteral("образ, построенный конвертацией старой памяти (файл fiscal-2004.fp)"));
    fmInfo.StringGrid2->scrollToItem(fmInfo.StringGrid2->item(23, 1), QAbstractItemView::PositionAtCenter);
    ok &= Save(fmInfo, folder + "/viewer-new-image.png");
    fmInfo.hide();

    TQamProgressForm progress(0, 2048, QStringLiteral("Отмена"));
    progress.SetStatus(QStringLiteral("Чтение"));
    for (int block = 0; block < 700; ++block)
        progress.Gauge()->AddProgress(1);
    ok &= Save(progress, folder + "/progress.png");
    progress.hide();

    // The journal's window over a journal of a short session, and page 0
    // after a write on page 11, offering the undo.
    {
        QTemporaryDir journalDir;
        const std::string journalFolder = journalDir.filePath(QStringLiteral("journal")).toStdString();
        MemoryExchange registerMemory;
        registerMemory.memory[kelvor::FiscalMemory] = sample;
        const std::vector<std::uint8_t> settingsBytes(2048, 0x31);
        registerMemory.memory[kelvor::SettingsMemory].Append(settingsBytes.data(), settingsBytes.size());
        YesPrompts yes;
        const std::vector<std::uint8_t> newSettings(2048, 0x42);
        yes.file = journalDir.filePath(QStringLiteral("settings-new.fl"));
        kelvor::SaveFileBytes(yes.file.toStdString(), newSettings.data(), newSettings.size());
        TMainForm undoForm(yes, registerMemory, [](const kelvor::ByteBuffer&) {});
        TfrmProp undoProp(yes);
        undoForm.SetPropWindow(&undoProp);
        undoForm.UseJournal(journalFolder);
        {
            kelvor::Journal journal(journalFolder);
            journal.Record(sample, kelvor::FiscalMemory, kelvor::JournalWhat::Read, false, "004810273645");
            journal.Record(image, kelvor::FiscalMemory, kelvor::JournalWhat::Image, false, "004810273645");
            journal.Record(kelvor::ByteBuffer(std::vector<std::uint8_t>(1024, 0x33)), kelvor::SettingsMemory,
                kelvor::JournalWhat::Read, true, "");
        }
        undoForm.show();
        undoForm.findChild<QAbstractButton*>("rgAction2")->click();
        undoForm.findChild<QAbstractButton*>("ButtonUp")->click();
        undoForm.findChild<QAbstractButton*>("rgObject1")->click();
        undoForm.findChild<QAbstractButton*>("btnFile")->click();
        undoForm.findChild<QAbstractButton*>("ButtonUp")->click();
        ok &= Save(undoForm, folder + "/undo.png");
        undoForm.findChild<QAbstractButton*>("btnJournal")->click();
        if (QWidget* journalWindow = undoForm.findChild<QWidget*>("frmJournal")) {
            journalWindow->resize(820, 300);
            ok &= Save(*journalWindow, folder + "/journal.png");
            journalWindow->hide();
        } else {
            ok = false;
        }
        undoForm.hide();

        // A write cancelled part way, then another attempt declined: the
        // status says what the register may hold, and the undo stays.
        TMainForm partForm(yes, registerMemory, [](const kelvor::ByteBuffer&) {});
        partForm.SetPropWindow(&undoProp);
        partForm.UseJournal(journalFolder);
        partForm.show();
        partForm.findChild<QAbstractButton*>("rgAction2")->click();
        partForm.findChild<QAbstractButton*>("ButtonUp")->click();
        partForm.findChild<QAbstractButton*>("rgObject1")->click();
        partForm.findChild<QAbstractButton*>("btnFile")->click();
        registerMemory.cancelAt = 1024;
        partForm.findChild<QAbstractButton*>("ButtonUp")->click();
        yes.answer = false;
        partForm.findChild<QAbstractButton*>("ButtonUp")->click();
        yes.answer = true;
        ok &= Save(partForm, folder + "/partly-written.png");
        partForm.hide();
    }

    // The real dialog and box, as the engineer meets them.
    QTemporaryDir dumps;
    for (const auto& [name, size] : { std::pair { "old.fp", 2076 }, std::pair { "new.fp", 65536 } }) {
        QFile dump(dumps.filePath(QString::fromLatin1(name)));
        if (dump.open(QIODevice::WriteOnly))
            dump.write(QByteArray(size, char(0xFF)));
    }
    SaveNextModal(folder + "/file-dialog.png", ok);
    kelvor::QtPrompts().SaveFile(&mainForm,
        { QStringLiteral("Фискальная память (*.fp)|*.fp"), QStringLiteral("fp"), dumps.path(), QString() });
    SaveNextModal(folder + "/loss-report.png", ok);
    kelvor::QtPrompts().Report(&mainForm, QString::fromStdString(kelvor::LossReportText(losses)), {});
    SaveNextModal(folder + "/error-box.png", ok);
    // As a transfer says it: the message and the line to check under it.
    kelvor::QtPrompts().Error(&mainForm,
        QString::fromStdString(kelvor::FailureText(
            kelvor::Failure(kelvor::FailureKind::NoAnswer, kelvor::kNoConnection, std::string(),
                kelvor::LineCheckText({ "/dev/ttyUSB0", kelvor::BaudCodeOf(115200), "COM1" })),
            false)));
    SaveNextModal(folder + "/error-box-port.png", ok);
    kelvor::QtPrompts().Error(&mainForm,
        QStringLiteral(
            "Ошибка отрытия порта!\nCOM17 (/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K2DQE-if00-port0): "
            "занят другой программой"));
    // A failed verification explained: a converted image whose read-back
    // lost a run of shift slots and one byte of a fiscalization.
    {
        kelvor::ByteBuffer image;
        kelvor::ConvertMemory(nullptr, kelvor::ByteBuffer(kelvor::sample::MakeSampleDump({})), image,
            kelvor::LocaleFormats::System());
        kelvor::ByteBuffer readBack(image.Bytes());
        std::vector<std::uint8_t> bytes = readBack.Bytes();
        bytes[0x1C] ^= 0x40;
        for (std::size_t i = 0x0400; i < 0x0480; ++i)
            bytes[i] = 0x00;
        readBack = kelvor::ByteBuffer(bytes);
        std::string message;
        try {
            kelvor::VerifyWrite(image, readBack, kelvor::FiscalMemory);
        } catch (const kelvor::Failure& failure) {
            message = failure.Message();
        }
        SaveNextModal(folder + "/verification-explained.png", ok);
        kelvor::QtPrompts().Error(&mainForm,
            QString::fromStdString(
                kelvor::FailureText(kelvor::Failure(message, std::string(),
                                        kelvor::VerificationDetail(image, readBack, kelvor::FiscalMemory,
                                            "/home/engineer/.local/share/Kelvor/journal/"
                                            "000012_2027-01-05_101502_fp_readback.fp")),
                    false)));
        // The image offered to a memory that was not cleared at step 5.
        kelvor::OverwriteCheck check;
        check.verdict = kelvor::OverwriteVerdict::Uncleared;
        check.memory.factoryNumber = check.image.factoryNumber = "004810273645";
        SaveNextModal(folder + "/not-cleared.png", ok);
        kelvor::QtPrompts().Choose(&mainForm,
            QString::fromStdString(kelvor::OverwriteText(check, true)).replace(u'\n', QStringLiteral("\n\r"))
                + QStringLiteral("\n\r\n\rОбраз не записан. «Записать поверх» запишет его в эту память, "
                                 "прочитав её перед записью целиком и сохранив в журнале."),
            { QStringLiteral("Отмена"), QStringLiteral("Записать поверх") }, 0);
    }
    PictureFindRegister(folder, profile, ok);
    QDir(profile).removeRecursively();
    return ok ? 0 : 1;
}
