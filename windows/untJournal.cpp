#include "windows/untJournal.h"
#include "images/QtText.h"
#include "windows/WindowPlacement.h"

#include "ui_untJournal.h"

#include "jobs/Jobs.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QUrl>

namespace {

// The row's entry index, kept in the first cell.
constexpr int kRowRole = Qt::UserRole + 1;

} // namespace

TfrmJournal::TfrmJournal(QWidget* parent)
    // Modal: its title and close box, no minimise or maximise.
    : QDialog(parent,
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint)
    , ui_(std::make_unique<Ui::TfrmJournal>())
{
    ui_->setupUi(this);
    kelvor::KeepFromMinimising(this);
    QTableWidget* grid = ui_->gridJournal;
    grid->setColumnCount(ColCount);
    grid->setHorizontalHeaderLabels({ QStringLiteral("№"), QStringLiteral("Дата и время"),
        QStringLiteral("Что"), QStringLiteral("Память"), QStringLiteral("Заводской номер"),
        QStringLiteral("Размер"), QStringLiteral("Исход записи") });
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->installEventFilter(this);

    ui_->cbMemory->addItem(QStringLiteral("Все"), -1);
    for (const kelvor::MemoryObject object : { kelvor::FiscalMemory, kelvor::SettingsMemory, kelvor::Clock })
        ui_->cbMemory->addItem(kelvor::QtText(kelvor::WordsOf(object).title), int(object));
    ui_->cbKind->addItem(QStringLiteral("Всё"), -1);
    for (const kelvor::JournalKind kind : { kelvor::JournalKind::Read, kelvor::JournalKind::Image,
             kelvor::JournalKind::BeforeWrite, kelvor::JournalKind::ReadBack, kelvor::JournalKind::Loaded,
             kelvor::JournalKind::Cancelled, kelvor::JournalKind::Failed })
        ui_->cbKind->addItem(kelvor::QtText(kelvor::JournalKindWord(kind)), int(kind));

    connect(ui_->cbMemory, &QComboBox::currentIndexChanged, this, [this] { ApplyFilter(); });
    connect(ui_->cbKind, &QComboBox::currentIndexChanged, this, [this] { ApplyFilter(); });
    connect(grid, &QTableWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    connect(grid, &QTableWidget::cellDoubleClicked, this, [this] { View(); });
    connect(ui_->btnView, &QPushButton::clicked, this, [this] { View(); });
    connect(ui_->btnSave, &QPushButton::clicked, this, [this] { Save(); });
    connect(ui_->btnWrite, &QPushButton::clicked, this, [this] { Write(); });
    connect(ui_->btnFolder, &QPushButton::clicked, this, [this] { OpenFolder(); });
    connect(ui_->btnAct, &QPushButton::clicked, this, [this] {
        Run(actions_.act);
        BackToTable();
    });
    connect(ui_->btnClose, &QPushButton::clicked, this, &QDialog::reject);
    // Enter on a button presses that button; on the table it views (the
    // event filter), so no button is the default.
    for (QPushButton* button :
        { ui_->btnView, ui_->btnSave, ui_->btnWrite, ui_->btnFolder, ui_->btnAct, ui_->btnClose }) {
        button->setDefault(false);
        button->setAutoDefault(true);
    }
    ui_->btnAct->hide();
    lblResult_ = new QLabel(this);
    lblResult_->setObjectName(QStringLiteral("lblResult"));
    lblResult_->setWordWrap(true);
    lblResult_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblResult_->hide();
    ui_->layoutMain->insertWidget(ui_->layoutMain->indexOf(ui_->lblFolder) + 1, lblResult_);
    UpdateButtons();
}

void TfrmJournal::SayResult(const QString& text, bool trouble)
{
    lblResult_->setStyleSheet(trouble ? QStringLiteral("color: #a00000;") : QString());
    lblResult_->setText(text);
    lblResult_->setToolTip(text);
    lblResult_->setVisible(!text.isEmpty());
    if (isVisible()) {
        raise();
        activateWindow();
    }
}

QString TfrmJournal::ResultText() const
{
    return lblResult_->text();
}

TfrmJournal::~TfrmJournal() = default;

void TfrmJournal::SetActions(Actions actions)
{
    actions_ = std::move(actions);
    ui_->btnAct->setVisible(bool(actions_.act));
    UpdateButtons();
}

QString TfrmJournal::StampText(const std::string& stamp)
{
    const QString text = kelvor::QtText(stamp.substr(0, 17));
    const QDateTime when = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd_HHmmss"));
    if (!when.isValid())
        return kelvor::QtText(stamp);
    return QLocale().toString(when, QLocale::ShortFormat);
}

void TfrmJournal::Load(const kelvor::Journal& journal)
{
    folder_ = kelvor::QtText(journal.Folder());
    QTableWidget* grid = ui_->gridJournal;
    grid->setUpdatesEnabled(false);
    grid->clearContents();
    rows_.clear();
    QString note = QStringLiteral("Папка журнала: %1").arg(QDir::toNativeSeparators(folder_))
        + QStringLiteral("\n") + kelvor::QtText(kelvor::JournalRetentionText(journal));
    try {
        std::vector<std::string> links;
        rows_ = kelvor::JournalRows(journal, &links);
        if (!links.empty())
            note += QStringLiteral("\n") + kelvor::QtText(kelvor::SkippedLinksText(journal.Folder(), links));
    } catch (const std::exception& failure) {
        note += QStringLiteral("\nЖурнал не прочитан: ") + kelvor::QtText(kelvor::FailureText(failure, true));
    }
    if (rows_.empty())
        note += QStringLiteral("\nВ журнале нет копий.");
    grid->setRowCount(int(rows_.size()));
    for (int i = 0; i < int(rows_.size()); ++i) {
        const kelvor::JournalRow& row = rows_[std::size_t(i)];
        const kelvor::JournalEntry& entry = row.entry;
        const QString number = entry.sequence != 0 ? QString::number(entry.sequence) : QStringLiteral("—");
        const QString cells[ColCount]
            = { number, StampText(entry.stamp), kelvor::QtText(kelvor::JournalKindWord(row.kind)),
                  kelvor::QtText(kelvor::WordsOf(entry.object).title), kelvor::QtText(entry.factoryNumber),
                  kelvor::QtText(kelvor::BytesText(std::size_t(entry.size))),
                  kelvor::QtText(kelvor::WriteOutcomeText(row.outcome)) };
        for (int column = 0; column < ColCount; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            if (column == ColNumber)
                item->setData(kRowRole, i);
            if (column == ColNumber || column == ColSize)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            item->setToolTip(kelvor::QtText(entry.name));
            grid->setItem(i, column, item);
        }
    }
    ui_->lblFolder->setText(note);
    grid->resizeColumnsToContents();
    grid->setUpdatesEnabled(true);
    ApplyFilter();
    grid->setFocus(Qt::OtherFocusReason);
}

void TfrmJournal::ShowJournal(const kelvor::Journal& journal)
{
    Load(journal);
    open();
    ui_->gridJournal->setFocus(Qt::OtherFocusReason);
}

void TfrmJournal::SetFilter(int memory, int kind)
{
    ui_->cbMemory->setCurrentIndex(std::max(0, ui_->cbMemory->findData(memory)));
    ui_->cbKind->setCurrentIndex(std::max(0, ui_->cbKind->findData(kind)));
}

void TfrmJournal::ApplyFilter()
{
    const int memory = ui_->cbMemory->currentData().toInt();
    const int kind = ui_->cbKind->currentData().toInt();
    QTableWidget* grid = ui_->gridJournal;
    int first = -1;
    for (int i = 0; i < int(rows_.size()); ++i) {
        const kelvor::JournalRow& row = rows_[std::size_t(i)];
        const bool shown
            = (memory < 0 || int(row.entry.object) == memory) && (kind < 0 || int(row.kind) == kind);
        grid->setRowHidden(i, !shown);
        if (shown && first < 0)
            first = i;
    }
    const auto current = grid->currentRow();
    if (current < 0 || grid->isRowHidden(current)) {
        grid->clearSelection();
        if (first >= 0)
            grid->selectRow(first);
        else
            grid->setCurrentCell(-1, -1);
    }
    UpdateButtons();
}

int TfrmJournal::VisibleRows() const
{
    int shown = 0;
    for (int i = 0; i < ui_->gridJournal->rowCount(); ++i)
        shown += ui_->gridJournal->isRowHidden(i) ? 0 : 1;
    return shown;
}

std::optional<kelvor::JournalEntry> TfrmJournal::CurrentEntry() const
{
    const QList<QTableWidgetItem*> chosen = ui_->gridJournal->selectedItems();
    for (const QTableWidgetItem* item : chosen) {
        if (item->column() != ColNumber || ui_->gridJournal->isRowHidden(item->row()))
            continue;
        const int index = item->data(kRowRole).toInt();
        if (index >= 0 && index < int(rows_.size()))
            return rows_[std::size_t(index)].entry;
    }
    return std::nullopt;
}

void TfrmJournal::UpdateButtons()
{
    const auto entry = CurrentEntry();
    ui_->btnView->setEnabled(entry && entry->object == kelvor::FiscalMemory);
    ui_->btnSave->setEnabled(entry.has_value());
    // Only a whole memory can be written back: not a cancelled or part-way
    // (failed) copy, nor an image --strict refused.
    ui_->btnWrite->setEnabled(
        entry && !entry->cancelled && !entry->failed && entry->what != kelvor::JournalWhat::RefusedImage);
    // An act is made of a conversion's image only.
    const bool image = entry && entry->object == kelvor::FiscalMemory
        && entry->what == kelvor::JournalWhat::Image && !entry->cancelled;
    ui_->btnAct->setEnabled(image);
    ui_->btnAct->setToolTip(image
            ? QStringLiteral("Акт конвертации этого образа в PDF")
            : QStringLiteral("Акт составляется для образа конвертации: выберите копию вида «образ»"));
}

void TfrmJournal::Run(const std::function<void(const kelvor::JournalEntry&)>& action)
{
    const auto entry = CurrentEntry();
    if (entry && action)
        action(*entry);
}

void TfrmJournal::View()
{
    if (ui_->btnView->isEnabled())
        Run(actions_.view);
}

void TfrmJournal::Save()
{
    if (ui_->btnSave->isEnabled())
        Run(actions_.save);
    BackToTable();
}

// After an act or a save, made or not, the focus goes to the table, where
// Enter views the copy instead of asking for the file again.
void TfrmJournal::BackToTable()
{
    ui_->gridJournal->setFocus(Qt::OtherFocusReason);
}

void TfrmJournal::Write()
{
    const auto entry = CurrentEntry();
    if (!entry || !ui_->btnWrite->isEnabled())
        return;
    accept();
    if (actions_.write)
        actions_.write(*entry);
}

void TfrmJournal::OpenFolder()
{
    const bool shown = actions_.openFolder ? actions_.openFolder(folder_)
                                           : QDesktopServices::openUrl(QUrl::fromLocalFile(folder_));
    SayResult(shown ? QString()
                    : QStringLiteral("Папку журнала открыть не удалось (нет файлового менеджера?): %1")
                          .arg(QDir::toNativeSeparators(folder_)),
        !shown);
}

bool TfrmJournal::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui_->gridJournal && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            View();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QTableWidget* TfrmJournal::Table() const
{
    return ui_->gridJournal;
}
