// The main window: an assistant that leads the engineer through numbered
// pages. Next runs the page's action and moves on, Back moves back.
#pragma once

#include "app/Pages.h"
#include "core/ByteBuffer.h"
#include "core/MemoryObject.h"
#include "images/LayoutCheck.h"
#include "images/LossReport.h"
#include "jobs/Jobs.h"
#include "jobs/Session.h"
#include "windows/Prompts.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QButtonGroup;
class TfrmGuide;
class TfrmJournal;
class TfrmProp;

namespace Ui {
class TMainForm;
}

namespace kelvor {
class Exchange;
class JournalKeeper;
struct Line;
}

class TMainForm : public QWidget {
    Q_OBJECT

public:
    static constexpr quint8 MaxStep = quint8(kelvor::pages::kLastConversionPage);

    // showInfo shows the viewer over a dump (the viewer's window, fmInfo).
    TMainForm(kelvor::Prompts& prompts, kelvor::Exchange& exchange,
        std::function<void(const kelvor::ByteBuffer&)> showInfo, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Shows the viewer over the converted image with the cells marked whose
    // values the conversion changed; without it the image is shown as any.
    void SetConvertedViewer(
        std::function<void(const kelvor::ByteBuffer&, const std::vector<kelvor::LossEntry>&)> show)
    {
        showConverted_ = std::move(show);
    }

    // The settings window exists only after the main window: set it then.
    void SetPropWindow(TfrmProp* frmProp) { frmProp_ = frmProp; }
    // Keeps a copy of every memory read and image built in the folder (none
    // until called: no copies). When a copy cannot be kept, the plain message
    // window says so once per run, with the reason, and the job goes on.
    void UseJournal(const std::string& folder);
    // At the start: when the journal remembers a conversion whose fiscal
    // memory was cleared and whose image was never verified, offers to go on
    // with it on page 6, to be reminded later, or to forget it.
    void OfferUnfinishedConversion();
    // The status line: what the last action came to, kept until the next.
    QString StatusText() const;
    // The status as shown there, its paths shortened in their middle.
    QString StatusShown() const;
    // Where what the viewer shows now came from, for its report: the memory
    // read on page 3 (its DumpSource: "считана из ККМ через COM1 ...", "файл
    // dump.fp"), else empty.
    QString InfoOrigin() const { return infoOrigin_; }
    // The memories (DumpBuffer, ImageBuffer, ReadBackBuffer), the copy
    // "Вернуть как было" writes back, and every step on them.
    const kelvor::JobSession& Session() const { return session_; }
    // The act of the conversion as done: the old memory, the image, the line
    // of the write and its verdict, the journal's copies. Only after a
    // verified write of an image converted here (ActReady).
    bool ActReady() const;
    void SaveAct(const QString& path) const;
    // The "О программе" box's text (beside the guide, F1): the version and
    // the licences.
    static QString AboutText();
    // The viewer's title for what Инфо shows, its origin short ("…
    // памяти — dump.fp", "— считанная из ККМ", "— копия журнала №3"), and
    // the origin whole, for the line in the window ("загруженная из файла
    // /full/path/dump.fp", the journal copy's file).
    QString InfoTitle() const { return infoTitle_; }
    QString InfoWhere() const { return infoWhere_; }
    // The journal's window, once "Журнал" opened it (else none).
    TfrmJournal* JournalWindow() const { return journalWindow_.get(); }
    // The user guide's window, once F1 opened it (else none).
    TfrmGuide* GuideWindow() const { return guideWindow_.get(); }

    quint8 CurrentStep() const { return quint8(page_); }
    // The instruction text of a page, as stored (line breaks as LF CR pairs).
    static QString PageText(int step);

    // The initial folder shared by both file dialogs.
    QString InitialDir() const { return initialDir_; }

    void ResetPage();
    void ShowStep(quint8 step);

    // The step actions and the operations they call.
    // False when the engineer cancelled (said on the status line).
    bool ReadFromDevice();
    void Dialog();
    void OpenDialogClose(const QString& path);
    void SaveDialogClose(const QString& path);

public slots:
    void ButtonUpClick();
    void ButtonDownClick();
    void rgActionClick();
    void btnPropClick();
    void ButtonExitClick();
    void btnFileClick();
    void ButtonInfoClick();
    // The journal's window over the journal's folder.
    void btnJournalClick();
    // Writes back the copy taken before the last write on page 11, through
    // the same reading first and a question naming the copy.
    void btnUndoClick();
    // Page 8: the save dialog, then the act of the conversion into the file.
    void ButtonActClick();

protected:
    // Centred on the screen, also without a window manager.
    void showEvent(QShowEvent* event) override;
    // Closing from outside (the window manager's close button, Alt+F4) is
    // "Выход": the question, and on OK the buffers emptied and the settings
    // stored. Refused while a transfer's progress window is up.
    void closeEvent(QCloseEvent* event) override;
    // Enter presses the focused button, else "Далее >>"; F1 opens the user
    // guide, with "О программе" beside it.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate();
    // Exit's question and what follows an OK; true when the window may close.
    bool ConfirmExit();
    // The focus after Next: on "Далее >>", or on the page's first control
    // while Next waits for a file name.
    void FocusNext();
    // Runs a handler; a failure goes to the error box. True when the handler
    // ended normally.
    bool RunGuarded(const std::function<void()>& handler);
    QString GetInitialDir();
    void SaveSettings();
    // The port and rate alone, stored when the settings window closed with a
    // change: a Kelvor that is killed later comes back with them.
    void SaveLine();
    // Connects a button to a handler through the one place that turns a
    // failure into the error box.
    void Bind(class QAbstractButton* button, void (TMainForm::*handler)());

    // Runs the action of the current page; false when the page must stay
    // (a dialog or a question answered with Cancel).
    bool RunPageAction();
    bool ReadFiscalMemory();
    bool ConvertAndOfferSave();
    // The old memory read (image false) or the converted image.
    // The question, then the save dialog: what came of it for the status line
    // ("Сохранено: ...", "Дамп не сохранён в файл."); empty when the engineer
    // said no to the question.
    QString OfferSave(const QString& question, bool image);
    void RememberClearedMemory();
    bool WriteConverted();
    bool ReadDumpJob();
    bool WriteDumpJob();
    // Page 11's write of a file into a memory, and "Вернуть как было"
    // (undo): the session's write, its questions asked here, its outcome on
    // the status line. Offers "Вернуть как было" after a write that reached
    // the register.
    bool WriteFileJob(const QString& file, kelvor::MemoryObject object, bool undo);
    // The write's question as the window asks it.
    bool AskWrite(const kelvor::WritePlan& plan);
    // The status after a write cancelled part way or in its read-back, and
    // after a cancelled read.
    void SayWriteCancelled();
    void SayReadCancelled(std::size_t received);
    // The window's answer to the session's questions: its prompts.
    class Questions final : public kelvor::JobQuestions {
    public:
        explicit Questions(TMainForm& form)
            : form_(form)
        {
        }
        bool MayWrite(const kelvor::WritePlan& plan) override { return form_.AskWrite(plan); }

    private:
        TMainForm& form_;
    };
    // The journal window's actions.
    void ViewJournalEntry(const kelvor::JournalEntry& entry);
    void SaveJournalEntry(const kelvor::JournalEntry& entry);
    void WriteJournalEntry(const kelvor::JournalEntry& entry);
    void ActJournalEntry(const kelvor::JournalEntry& entry);
    // "копия журнала №42 (до записи, 16.12.2026 14:25)"; after "из":
    // "копии журнала ...".
    QString EntryText(const kelvor::JournalEntry& entry, bool genitive = false) const;
    // The save dialog for a buffer; asks before a file is replaced, loudly
    // when the file holds the old memory (loaded from it or saved to it on
    // page 3, by the file's identity), and a no opens the dialog again. Empty
    // when nothing is to be saved; kept then names the last file the engineer
    // chose not to replace.
    // The loud question before a file that holds the old memory (the dump was
    // loaded from it or saved to it) is replaced; "" for any other file.
    QString OldMemoryFileQuestion(const QString& path) const;
    QString ChooseSaveFile(const QString& suggestedName, const QString& filter, QString* kept = nullptr);
    // "Не сохранено: файл ... оставлен как был." after a no to replacing
    // kept, else notSaved ("Дамп не сохранён в файл.").
    static QString NotSavedText(const QString& notSaved, const QString& kept);
    // The act's save dialog ("Акт 12345.pdf" after the factory number), then
    // save into the file chosen; the status line says where the act went, or
    // that it was not saved.
    void SaveActAs(const QString& factoryNumber, const std::function<void(const QString&)>& save);
    // What the status line offers besides its text: the journal after a
    // transfer, the undo after a write.
    void UpdateOffers();
    // Green for what was done, red for trouble, the panel's own colour for
    // what was not done at the engineer's word ("Акт не сохранён.").
    enum class Tone { Done, Neutral, Trouble };
    void SetStatus(const QString& text, bool trouble = false);
    void SetStatus(const QString& text, Tone tone);
    QString statusText_;
    // The file name's extension follows the memory chosen (page 10).
    void rgObjectClick();

    kelvor::MemoryObject SelectedObject() const;
    kelvor::pages::Job SelectedJob() const;
    // Moves to a page and shows it.
    void GoTo(kelvor::pages::Page page);
    // The port and rate of the settings window at this moment.
    kelvor::Line CurrentLine() const;
    // "COM1 (/dev/ttyUSB0)", or the device alone.
    static std::string PortTitle(const kelvor::Line& line);
    kelvor::FileDialogRequest DialogRequest() const;
    kelvor::FileDialogResult RunOpenDialog();
    void SetInitialDir(const QString& folder);

    std::unique_ptr<Ui::TMainForm> ui;
    QButtonGroup* rgAction_ = nullptr;
    QButtonGroup* rgStep3_ = nullptr;
    QButtonGroup* rgObject_ = nullptr;
    // The prompts given, each giving the keyboard back to this window after it.
    std::unique_ptr<kelvor::Prompts> focusPrompts_;
    kelvor::Prompts& prompts_;
    kelvor::JobSession session_;
    std::function<void(const kelvor::ByteBuffer&)> showInfo_;
    std::function<void(const kelvor::ByteBuffer&, const std::vector<kelvor::LossEntry>&)> showConverted_;
    TfrmProp* frmProp_ = nullptr;

    kelvor::pages::Page page_ = kelvor::pages::Page::Start;
    bool exitConfirmed_ = false;
    QString infoTitle_;
    QString infoWhere_;
    QString infoOrigin_;
    bool offerJournal_ = false;
    bool offerUndo_ = false;
    // "Память ККМ может быть записана частично: ..." while the undo's memory
    // may hold part of a write; empty otherwise.
    QString PartlyWrittenText() const;
    // " Память до записи: ..." after a verified write: the copy "Вернуть как
    // было" writes back.
    QString BeforeWriteText(bool undo) const;
    std::unique_ptr<TfrmJournal> journalWindow_;
    std::unique_ptr<TfrmGuide> guideWindow_;

    // The file dialogs' state: filter and default extension (by rgObject) and
    // the shared initial folder.
    QString dialogFilter_;
    QString dialogDefaultExt_;
    QString initialDir_;
};
