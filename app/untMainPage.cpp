// What every page of the main window shares, and what calls nothing of the
// window's actions: the page shown from its row, the offers and the status
// line, the focus, the error box, the file dialogs and their folder, the
// choices read from the page, and the words of a journal's copy and of a
// cancelled transfer. The actions (untMainActions.cpp) and the journal's
// side (untMainJournal.cpp) build on it; untMain.cpp starts the window.
#include "app/untMain.h"

#include "Paths.h"
#include "core/FileIo.h"
#include "images/QtText.h"
#include "jobs/Jobs.h"
#include "jobs/JournalView.h"
#include "ui_untMain.h"
#include "windows/Prompts.h"
#include "windows/untJournal.h"
#include "windows/untProp.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFileInfo>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <exception>

using kelvor::QtText;

namespace {

std::string FileName(const QString& path)
{
    return kelvor::StdText(path);
}

// "32 байта", "65536 байт".
QString Bytes(std::size_t count)
{
    return QtText(kelvor::BytesText(count));
}

} // namespace

void TMainForm::ResetPage()
{
    ui->ButtonExit->show();
    ui->ButtonUp->show();
    ui->ButtonUp->setEnabled(true);
    ui->ButtonDown->show();
    ui->ButtonInfo->hide();
    ui->ButtonAct->hide();
    ui->btnFile->hide();
    ui->rgObject->hide();
    ui->rgAction->hide();
    ui->editFileName->hide();
    ui->lblFile->hide();
    ui->rgStep3->hide();
    ui->btnJournal->hide();
    ui->btnUndo->hide();
}

void TMainForm::ShowStep(quint8 step)
{
    const kelvor::pages::PageRow& row = kelvor::pages::PageOf(step);
    ResetPage();
    ui->lblCaption->setText(row.caption);
    ui->lblInfo->setText(kelvor::ScreenText(row.text));
    const auto has = [&row](kelvor::pages::PageControl control) { return (row.controls & control) != 0; };
    if (has(kelvor::pages::NoBack) || (has(kelvor::pages::BackUnlessImageAlone) && session_.ImageAlone()))
        ui->ButtonDown->hide();
    ui->rgAction->setVisible(has(kelvor::pages::JobChoice));
    ui->rgStep3->setVisible(has(kelvor::pages::SourceChoice));
    ui->ButtonInfo->setVisible(has(kelvor::pages::Info));
    ui->ButtonAct->setVisible(has(kelvor::pages::ActWhenReady) && ActReady());
    if (has(kelvor::pages::FileChoice)) {
        ui->rgObject->show();
        ui->editFileName->show();
        ui->lblFile->show();
        ui->lblFile->setText(row.fileLabel);
        ui->btnFile->show();
        ui->ButtonUp->setEnabled(!ui->editFileName->text().isEmpty());
    }
    ui->lblInfo->adjustSize();
    UpdateOffers();
}

void TMainForm::GoTo(kelvor::pages::Page page)
{
    page_ = page;
    ShowStep(quint8(page_));
}

void TMainForm::UpdateOffers()
{
    ui->btnJournal->setVisible(session_.Keeper() && (page_ == kelvor::pages::Page::Start || offerJournal_));
    // After a verified write until the next action; while the memory may be
    // partly written, on every page.
    ui->btnUndo->setVisible(!session_.UndoEntry().empty() && (offerUndo_ || session_.UndoUnverified()));
}

void TMainForm::SetStatus(const QString& text, bool trouble)
{
    SetStatus(text, trouble ? Tone::Trouble : Tone::Done);
}

void TMainForm::SetStatus(const QString& text, Tone tone)
{
    statusText_ = text;
    ui->lblStatus->setStyleSheet(tone == Tone::Trouble ? QStringLiteral("color: #a00000;")
            : tone == Tone::Done                       ? QStringLiteral("color: #006000;")
                                                       : QString());
    const QMargins margins = ui->layoutStatus->contentsMargins();
    ui->lblStatus->setText(kelvor::ElidePaths(text, ui->lblStatus->fontMetrics(),
        ui->scrollStatus->width() - margins.left() - margins.right() - 2 * ui->lblStatus->margin()));
    ui->lblStatus->setToolTip(text);
    // A screen reader reads the whole text, not the shortened one with its
    // marks.
    ui->lblStatus->setAccessibleName(text);
    // The label's height for its width changes with its text: the area
    // takes it now, and its scroll bar with it.
    ui->layoutStatus->activate();
    QApplication::sendPostedEvents(ui->scrollStatusContents, QEvent::LayoutRequest);
    ui->scrollStatus->verticalScrollBar()->setValue(0);
}

QString TMainForm::StatusText() const
{
    return statusText_;
}

QString TMainForm::StatusShown() const
{
    return ui->lblStatus->text().remove(QChar(0x2060));
}

void TMainForm::FocusNext()
{
    // Before the window is shown its controls count as hidden: what counts is
    // whether the page shows them.
    if (ui->ButtonUp->isVisibleTo(this) && ui->ButtonUp->isEnabled()) {
        ui->ButtonUp->setFocus(Qt::OtherFocusReason);
    } else if (QAbstractButton* item = rgObject_->checkedButton(); item && item->isVisibleTo(this)) {
        item->setFocus(Qt::OtherFocusReason);
    }
}

bool TMainForm::RunGuarded(const std::function<void()>& handler)
{
    // Qt cannot unwind an exception through its event loop: a failure ends
    // the handler here and goes to the error box.
    try {
        handler();
        return true;
    } catch (const std::exception& failure) {
        const std::string text = kelvor::FailureText(failure, false);
        prompts_.Error(this, kelvor::QtText(text));
    }
    return false;
}

bool TMainForm::ActReady() const
{
    return session_.ActReady();
}

QString TMainForm::PageText(int step)
{
    return kelvor::pages::PageOf(step).text;
}

void TMainForm::Dialog()
{
    dialogFilter_ = QtText(kelvor::DumpFilter(SelectedObject()));
    dialogDefaultExt_ = QString::fromLatin1(kelvor::WordsOf(SelectedObject()).extension);
}

kelvor::FileDialogRequest TMainForm::DialogRequest() const
{
    return { dialogFilter_, dialogDefaultExt_, initialDir_, QString() };
}

// Both dialogs open with an empty file name, in the shared initial folder.
kelvor::FileDialogResult TMainForm::RunOpenDialog()
{
    kelvor::PrepareDialogFolder(initialDir_);
    const kelvor::FileDialogResult result = prompts_.OpenFile(this, DialogRequest());
    OpenDialogClose(result.path);
    return result;
}

void TMainForm::OpenDialogClose(const QString& path)
{
    SetInitialDir(kelvor::FolderPart(path));
}

void TMainForm::SaveDialogClose(const QString& path)
{
    SetInitialDir(kelvor::FolderPart(path));
}

void TMainForm::SetInitialDir(const QString& folder)
{
    initialDir_ = kelvor::DialogFolder(folder);
}

void TMainForm::SaveActAs(const QString& factoryNumber, const std::function<void(const QString&)>& save)
{
    const QString number = factoryNumber.trimmed();
    dialogDefaultExt_ = QStringLiteral("pdf");
    QString kept;
    const QString path
        = ChooseSaveFile(QStringLiteral("Акт%1.pdf").arg(number.isEmpty() ? QString() : u' ' + number),
            QStringLiteral("Акт конвертации (*.pdf)|*.pdf"), &kept);
    if (path.isEmpty()) {
        SetStatus(NotSavedText(QStringLiteral("Акт не сохранён."), kept), Tone::Neutral);
        return;
    }
    save(path);
    SetStatus(
        QStringLiteral("Акт сохранён: %1 (%2).").arg(path, kelvor::FileSizeText(QFileInfo(path).size())));
}

QString TMainForm::NotSavedText(const QString& notSaved, const QString& kept)
{
    return kept.isEmpty() ? notSaved : QStringLiteral("Не сохранено: файл %1 оставлен как был.").arg(kept);
}

QString TMainForm::OldMemoryFileQuestion(const QString& path) const
{
    // The file's identity, not its name: a link to it or another spelling of
    // its path is the same file.
    const auto holds = [&path](const std::string& file) {
        return !file.empty() && kelvor::SameFile(FileName(path), file);
    };
    const bool loaded = holds(session_.LoadedFrom());
    const std::vector<std::string>& oldFiles = session_.OldMemoryFiles();
    if (!loaded && std::none_of(oldFiles.cbegin(), oldFiles.cend(), holds))
        return QString();
    return QStringLiteral("ВНИМАНИЕ! Файл %1 — тот, %2 дамп старой фискальной памяти.\n\r"
                          "Если заменить его, старый дамп останется только в журнале.\n\r\n\r"
                          "Заменить этот файл?")
        .arg(path, loaded ? QStringLiteral("из которого загружен") : QStringLiteral("в который сохранён"));
}

QString TMainForm::ChooseSaveFile(const QString& suggestedName, const QString& filter, QString* kept)
{
    dialogFilter_ = filter;
    QString name = suggestedName;
    QString declined;
    for (;;) {
        kelvor::PrepareDialogFolder(initialDir_);
        kelvor::FileDialogRequest request = DialogRequest();
        request.fileName = name;
        const kelvor::FileDialogResult chosen = prompts_.SaveFile(this, request);
        SaveDialogClose(chosen.path);
        if (!chosen.accepted) {
            if (kept)
                *kept = declined;
            return QString();
        }
        if (!QFileInfo::exists(chosen.path))
            return chosen.path;
        const QString loud = OldMemoryFileQuestion(chosen.path);
        const bool replace = !loud.isEmpty()
            ? prompts_.ConfirmLoud(this, loud)
            : prompts_.Confirm(
                this, QStringLiteral("Файл %1 уже существует.\n\rЗаменить его?").arg(chosen.path));
        if (replace)
            return chosen.path;
        // Another name, in the same folder.
        declined = chosen.path;
        name = QFileInfo(chosen.path).fileName();
    }
}

kelvor::MemoryObject TMainForm::SelectedObject() const
{
    return static_cast<kelvor::MemoryObject>(rgObject_->checkedId());
}

kelvor::pages::Job TMainForm::SelectedJob() const
{
    return static_cast<kelvor::pages::Job>(rgAction_->checkedId());
}

kelvor::Line TMainForm::CurrentLine() const
{
    const int port = frmProp_->PortNumber();
    return { kelvor::PortDevice(port), frmProp_->BaudCode(), kelvor::ComName(port) };
}

std::string TMainForm::PortTitle(const kelvor::Line& line)
{
    return line.port.empty() ? line.device : line.port + " (" + line.device + ")";
}

void TMainForm::rgActionClick()
{
    if (SelectedJob() == kelvor::pages::Job::Conversion)
        rgObject_->button(kelvor::FiscalMemory)->setChecked(true);
}

QString TMainForm::EntryText(const kelvor::JournalEntry& entry, bool genitive) const
{
    const QString number = entry.sequence != 0 ? QStringLiteral("№%1 ").arg(entry.sequence) : QString();
    return (
        genitive ? QStringLiteral("копии журнала %1(%2, %3)") : QStringLiteral("копия журнала %1(%2, %3)"))
        .arg(number, QtText(kelvor::JournalKindWord(kelvor::KindOf(entry))),
            TfrmJournal::StampText(entry.stamp));
}

void TMainForm::SayReadCancelled(std::size_t received)
{
    const kelvor::JournalKeeper* journal = session_.Keeper();
    // A whole read before the cancelled one is kept in the journal and named.
    const std::string& keptWhole = session_.DumpProof().keptWhole;
    SetStatus(QStringLiteral("Чтение прервано: получено %1. Ничего не сохранено%2.%3")
                  .arg(Bytes(received))
                  .arg(journal && !journal->LastPath().empty()
                          ? QStringLiteral(" (неполная копия — в журнале, с пометкой «прервано»)")
                          : QString())
                  .arg(keptWhole.empty() ? QString() : u'\n' + QtText(keptWhole)),
        true);
}

// A cancelled write, or its read-back, stops there: it is said and the page
// stays.
void TMainForm::SayWriteCancelled()
{
    const kelvor::WriteReport& report = session_.LastWrite();
    // A file's write names the copy "Вернуть как было" writes back (the
    // memory before the first write not yet verified); the image's has none.
    const std::string& before
        = session_.BeforeEntry().empty() ? session_.BeforeEntry() : session_.UndoEntry();
    if (report.writeCancelled)
        SetStatus(QStringLiteral("Запись прервана: отправлено %1 из %2. Память ККМ может быть записана "
                                 "частично!%3")
                      .arg(Bytes(report.sent))
                      .arg(session_.ImageBuffer()->Size())
                      .arg(before.empty()
                              ? QString()
                              : QStringLiteral(" Память до записи: %1").arg(QString::fromStdString(before))),
            true);
    else
        SetStatus(QStringLiteral("Чтение после записи прервано: получено %1. Запись не проверена!")
                      .arg(Bytes(report.readBack)),
            true);
}
