// The journal's window: every copy Kelvor kept, newest first, with what it
// is, its memory, factory number, size and, for a copy kept before a write,
// what became of that write. The engineer views a copy, saves it elsewhere,
// writes it back into the register or opens the folder. The window only
// reads the journal (through the jobs' JournalRows, as kelvor-cli journal
// does); what an action does is the owner's (SetActions).
#pragma once

#include "jobs/JournalView.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace Ui {
class TfrmJournal;
}

class TfrmJournal : public QDialog {
    Q_OBJECT

public:
    // The table's columns.
    enum Column { ColNumber, ColTime, ColKind, ColMemory, ColFactory, ColSize, ColOutcome, ColCount };

    struct Actions {
        std::function<void(const kelvor::JournalEntry&)> view;
        std::function<void(const kelvor::JournalEntry&)> save;
        // Closes the window first: the main window takes over.
        std::function<void(const kelvor::JournalEntry&)> write;
        // True when the folder was shown; none: the system's file manager.
        std::function<bool(const QString& folder)> openFolder;
        // The report of an entry: the button stays hidden until it is given.
        std::function<void(const kelvor::JournalEntry&)> act;
    };

    explicit TfrmJournal(QWidget* parent = nullptr);
    ~TfrmJournal() override;

    void SetActions(Actions actions);
    // What an action came to, under the table, in front of the main window
    // (the action's dialogs may have put that window over this one);
    // trouble in red.
    void SayResult(const QString& text, bool trouble = false);
    QString ResultText() const;

    // Reads the journal and fills the table, the filters kept; the first row
    // shown is chosen and the table has the focus. A folder that cannot be
    // listed leaves the table empty and says why under it.
    void Load(const kelvor::Journal& journal);
    // Load, then the window shown (window-modal over its parent).
    void ShowJournal(const kelvor::Journal& journal);

    // The entry of the chosen row; nothing when no row is chosen.
    std::optional<kelvor::JournalEntry> CurrentEntry() const;
    // The rows the filters leave, in their order.
    int VisibleRows() const;
    // Filters: memory -1 for all, kind -1 for all (JournalKind otherwise).
    void SetFilter(int memory, int kind);

    // A journal stamp ("2026-12-16_142501") as the locale writes a date and
    // time; the stamp itself when it is no date.
    static QString StampText(const std::string& stamp);

    QTableWidget* Table() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* lblResult_ = nullptr;
    void ApplyFilter();
    void UpdateButtons();
    void Run(const std::function<void(const kelvor::JournalEntry&)>& action);
    void View();
    void Save();
    void BackToTable();
    void Write();
    void OpenFolder();

    std::unique_ptr<Ui::TfrmJournal> ui_;
    Actions actions_;
    std::vector<kelvor::JournalRow> rows_;
    QString folder_;
};
