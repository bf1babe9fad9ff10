// The main window: an assistant that leads the engineer through numbered
// pages. Next runs the page's action and moves on, Back moves back.
#pragma once

#include "core/ByteBuffer.h"
#include "core/MemoryObject.h"
#include "images/LayoutCheck.h"
#include "images/LossReport.h"
#include "jobs/Jobs.h"
#include "windows/Prompts.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QButtonGroup;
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
    static constexpr quint8 MaxStep = 8;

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
    // The status line: what the last action came to, kept until the next;
    // as shown there, its paths shortened in their middle.
    QString StatusText() const;
    QString StatusShown() const;
    // Where the memory read on page 3 came from ("считана из ККМ через COM1
    // ...", "файл dump.fp"), for the viewer's report; empty before a read.
    QString DumpSource() const { return dumpSource_; }
    // The act of the conversion as done: the old memory, the image, the line
    // of the write and its verdict, the journal's copies. Only after a
    // verified write of an image converted here (ActReady).
    bool ActReady() const;
    void SaveAct(const QString& path) const;
    // The "О программе" box's text (F1): the version and Qt's licence.
    static QString AboutText();
    // The viewer's title for what Инфо shows.
    QString InfoTitle() const { return infoTitle_; }
    // The journal's window, once "Журнал" opened it (else none).
    TfrmJournal* JournalWindow() const { return journalWindow_.get(); }
    // The copy "Вернуть как было" writes back; empty when none is offered.
    const std::string& UndoEntry() const { return undo_[std::size_t(undoObject_)].entry; }

    quint8 CurrentStep() const { return currentStep_; }
    // The instruction text of a page, as stored (line breaks as LF CR pairs).
    static QString PageText(int step);

    kelvor::ByteBuffer* DumpBuffer() const { return dumpBuffer_.get(); }
    kelvor::ByteBuffer* ImageBuffer() const { return imageBuffer_.get(); }
    kelvor::ByteBuffer* ReadBackBuffer() const { return readBackBuffer_.get(); }
    // The initial folder shared by both file dialogs.
    QString InitialDir() const { return initialDir_; }

    void ResetPage();
    void ShowStep(quint8 step);

    // The step actions and the operations they call.
    // False when the engineer cancelled (said on the status line).
    bool ReadFromDevice();
    void ConvertDump();
    bool WriteToDevice();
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
    // Enter presses the focused button, else "Далее >>"; F1 shows the
    // "О программе" box.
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
    void ConvertAndOfferSave();
    // The question, then the save dialog: what came of it for the status line
    // ("Сохранено: ...", "Дамп не сохранён в файл."); empty when the engineer
    // said no to the question.
    QString OfferSave(const QString& question, const kelvor::ByteBuffer& buffer);
    void RememberClearedMemory();
    bool WriteConverted();
    bool ReadDumpJob();
    bool WriteDumpJob();
    // Page 11's write of a file into a memory: the memory read and kept first
    // (once per state), the question (naming the journal's copy when the file
    // is one; undo: the question of "Вернуть как было"), the write, and the
    // outcome kept beside the copy. Offers "Вернуть как было" after a write
    // that reached the register.
    bool WriteFileJob(const QString& file, kelvor::MemoryObject object, bool undo);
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
    QString ChooseSaveFile(const QString& suggestedName, const QString& filter, QString* kept = nullptr);
    // "Не сохранено: файл ... оставлен как был." after a no to replacing
    // kept, else notSaved ("Дамп не сохранён в файл.").
    static QString NotSavedText(const QString& notSaved, const QString& kept);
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
    kelvor::Exchange& exchange_;
    std::unique_ptr<kelvor::JournalKeeper> journal_; // none: no copies
    std::function<void(const kelvor::ByteBuffer&)> showInfo_;
    std::function<void(const kelvor::ByteBuffer&, const std::vector<kelvor::LossEntry>&)> showConverted_;
    TfrmProp* frmProp_ = nullptr;

    quint8 currentStep_ = 0;
    bool exitConfirmed_ = false;
    std::unique_ptr<kelvor::ByteBuffer> dumpBuffer_;
    std::unique_ptr<kelvor::ByteBuffer> imageBuffer_;
    std::unique_ptr<kelvor::ByteBuffer> readBackBuffer_;
    // DumpBuffer as read once when it was filled (from the register or a
    // file): the journal's name, the refusal of a new image, the conversion
    // and the factory number all take it from here.
    kelvor::LayoutCheck dumpCheck_;
    // ImageBuffer holds the image converted from DumpBuffer, and what the
    // conversion could not hold exactly.
    bool converted_ = false;
    std::vector<kelvor::LossEntry> losses_;
    std::string journalFolder_;
    // The image's journal entry and the factory number of its memory.
    std::string imageEntry_;
    std::string factoryNumber_;
    QString infoTitle_;
    // The last write: the memory's copy in the journal before it, and how far
    // the write came.
    std::string beforeEntry_;
    kelvor::WriteReport writeReport_ {};
    // "Вернуть как было", per memory: the copy of the memory as it was before
    // the first write that may have changed it, offered from that write's
    // first block until the memory is written back and verified. A write
    // after one that was not verified keeps that copy: the memory between
    // the two was no state the engineer chose. undoObject_ is the memory the
    // button writes back (the last one written).
    struct UndoOffer {
        std::string entry; // empty: none
        bool unverified = false; // the register may hold part of a write
        std::size_t sent = 0, size = 0; // how far the last write came
    };
    UndoOffer undo_[3];
    kelvor::MemoryObject undoObject_ = kelvor::SettingsMemory;
    // "Память ККМ может быть записана частично: ..." while the memory's last
    // write is not verified; empty otherwise.
    QString PartlyWrittenText(kelvor::MemoryObject object) const;
    bool offerJournal_ = false;
    bool offerUndo_ = false;
    // The file the old dump on page 3 was loaded from.
    QString loadedFrom_;
    // The files that hold the old memory of this conversion: the one it was
    // loaded from and those it was saved to on page 3. Replacing one of them
    // is asked loudly.
    QStringList oldMemoryFiles_;
    std::unique_ptr<TfrmJournal> journalWindow_;
    // The line of the job under way, taken once when its Next was pressed.
    kelvor::Line jobLine_ {};
    // For the act: the old memory's source and journal entry, the line and
    // time of the verified write of the converted image.
    QString dumpSource_;
    std::string dumpEntry_;
    bool verified_ = false;
    // How much of the converted image a write that was not verified sent
    // into the cleared fiscal memory (the most of them): 0, the memory is
    // cleared; more, it is partly written.
    std::size_t imageSent_ = 0;
    QString writePort_;
    int writeBaud_ = 0;
    QDateTime writtenAt_;

    // The file dialogs' state: filter and default extension (by rgObject) and
    // the shared initial folder.
    QString dialogFilter_;
    QString dialogDefaultExt_;
    QString initialDir_;
};
