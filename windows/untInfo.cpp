#include "windows/untInfo.h"
#include "images/QtText.h"

#include "ui_untInfo.h"

#include <core/Failure.h>
#include <core/FileIo.h>
#include <images/FiscalReport.h>
#include <images/InfoRows.h>
#include <windows/Prompts.h>
#include <windows/ReportPdf.h>
#include <windows/WindowPlacement.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QScrollBar>
#include <QStandardPaths>

#include <QHeaderView>
#include <QStyle>

#include <QTableWidgetItem>
#include <algorithm>

namespace {

// Column widths of the grids, the row-title column first.
constexpr int kFiscalWidths[] = { 64, 64, 64, 64, 82, 81, 70, 66 };
constexpr int kShiftWidths[] = { 64, 76, 165, 86, 96 };
constexpr int kTotalColumn = 2;

template <std::size_t N> void SetWidths(QTableWidget* grid, const int (&widths)[N])
{
    // Row titles up to "Смена 3000" fit, in whatever font stands in.
    const QHeaderView* rows = grid->verticalHeader();
    const int title = rows->fontMetrics().horizontalAdvance(QStringLiteral("Смена 3000"))
        + 2 * rows->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, rows) + 4;
    grid->verticalHeader()->setFixedWidth(std::max(widths[0], title));
    for (std::size_t c = 1; c < N; ++c)
        grid->setColumnWidth(int(c) - 1, widths[c]);
}

// The labels keep their places and sizes; where the font that stands in for
// the form's font is wider, a label's text is made smaller until it fits.
void FitLabel(QLabel* label, int pixels)
{
    kelvor::SetPixelFont(label, pixels);
    while (pixels > 11 && label->fontMetrics().horizontalAdvance(label->text()) > label->width()) {
        --pixels;
        kelvor::SetPixelFont(label, pixels);
    }
}

} // namespace

TfmInfo::TfmInfo(QWidget* parent)
    : QDialog(parent,
        // A fixed window shown modally: its title and close box, no
        // minimise (it would hide the window every other one waits on).
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint)
    , ui_(std::make_unique<Ui::fmInfo>())
{
    ui_->setupUi(this);
    Label1 = ui_->Label1;
    Edit1 = ui_->Edit1;
    cbShowPasswords = ui_->cbShowPasswords;
    Button1 = ui_->Button1;
    btnReport = ui_->btnReport;
    Label2 = ui_->Label2;
    StringGrid1 = ui_->StringGrid1;
    Label3 = ui_->Label3;
    editOrigin = ui_->editOrigin;
    editOrigin->hide();
    StringGrid2 = ui_->StringGrid2;

    setFixedSize(592, 433);
    kelvor::KeepFromMinimising(this);
    // The form's font is 11 pixels high, the labels' 16, whatever the screen.
    kelvor::SetPixelFont(this, 11);
    for (QLabel* label : { Label1, Label2, Label3 })
        FitLabel(label, 16);
    SetWidths(StringGrid1, kFiscalWidths);
    SetWidths(StringGrid2, kShiftWidths);
    for (QTableWidget* grid : { StringGrid1, StringGrid2 }) {
        grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        grid->verticalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    }
    connect(cbShowPasswords, &QCheckBox::toggled, this, &TfmInfo::cbShowPasswordsClick);
}

TfmInfo::~TfmInfo() = default;

void TfmInfo::FillGrid(QTableWidget* grid, const kelvor::InfoTable& table)
{
    grid->setUpdatesEnabled(false);
    grid->clearContents();
    grid->setRowCount(0);
    grid->setRowCount(int(table.rows.size()));
    grid->setHorizontalHeaderLabels(table.headers.mid(1));
    QStringList titles;
    titles.reserve(table.rows.size());
    for (int r = 0; r < table.rows.size(); ++r) {
        const QStringList& row = table.rows[r];
        titles.append(row[0]);
        for (int c = 1; c < row.size(); ++c)
            grid->setItem(r, c - 1, new QTableWidgetItem(row[c]));
    }
    grid->setVerticalHeaderLabels(titles);
    grid->setUpdatesEnabled(true);
}

QColor TfmInfo::MarkColour()
{
    return QColor(255, 214, 153);
}

void TfmInfo::Mark(const std::vector<kelvor::LossEntry>& marks)
{
    Edit1->setStyleSheet(QString());
    Edit1->setToolTip(QString());
    for (const kelvor::LossEntry& loss : marks) {
        const QString line = QString::fromStdString(kelvor::LossLine(loss));
        if (loss.place == kelvor::LossPlace::FactoryNumber) {
            Edit1->setStyleSheet(QStringLiteral("background-color: %1").arg(MarkColour().name()));
            Edit1->setToolTip(line);
            continue;
        }
        QTableWidget* grid = loss.place == kelvor::LossPlace::Fiscalization ? StringGrid1
            : loss.place == kelvor::LossPlace::Shift                        ? StringGrid2
                                                                            : nullptr;
        if (grid == nullptr || loss.column < 1)
            continue;
        if (QTableWidgetItem* item = grid->item(loss.row, loss.column - 1)) {
            item->setBackground(MarkColour());
            // A password stays hidden until it is asked for, also in the tooltip.
            const bool password = grid == StringGrid1 && loss.column == kelvor::kPasswordColumn;
            if (!password)
                item->setToolTip(item->toolTip().isEmpty() ? line : item->toolTip() + u'\n' + line);
        }
    }
}

void TfmInfo::FillFromDump(const kelvor::ByteBuffer& dump, const kelvor::LocaleFormats& formats,
    const std::vector<kelvor::LossEntry>& marks)
{
    // An old dump, or an image of the new layout (what is written into the
    // register, or read back from a new-firmware register).
    const kelvor::InfoView view = kelvor::ReadAnyInfo(dump, formats);
    shown_ = dump;
    formats_ = formats;
    Edit1->setText(view.factoryNumber);
    FillGrid(StringGrid1, view.fiscalization);
    FillGrid(StringGrid2, view.shifts);
    for (int r = 0; r < StringGrid2->rowCount(); ++r)
        StringGrid2->item(r, kTotalColumn - 1)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);

    passwords_.clear();
    for (const QStringList& row : view.fiscalization.rows)
        passwords_.append(row[kelvor::kPasswordColumn]);
    const QSignalBlocker blocker(cbShowPasswords);
    cbShowPasswords->setChecked(false);
    ShowPasswords();
    Mark(marks);
    // Each memory shown from its first row and column, whatever the one
    // before was scrolled to.
    for (QTableWidget* grid : { StringGrid1, StringGrid2 }) {
        grid->scrollToTop();
        grid->horizontalScrollBar()->setValue(0);
        grid->setCurrentCell(-1, -1);
    }
}

void TfmInfo::ShowDump(const kelvor::ByteBuffer& dump, const std::vector<kelvor::LossEntry>& marks)
{
    FillFromDump(dump, kelvor::LocaleFormats::System(), marks);
    exec();
}

void TfmInfo::showEvent(QShowEvent* event)
{
    // Centred on the screen at every showing, with or without a window
    // manager, and never placed relative to the main window.
    kelvor::CentreOnScreen(this);
    QDialog::showEvent(event);
}

void TfmInfo::ShowPasswords()
{
    const bool show = cbShowPasswords->isChecked();
    for (int r = 0; r < passwords_.size() && r < StringGrid1->rowCount(); ++r) {
        if (QTableWidgetItem* item = StringGrid1->item(r, kelvor::kPasswordColumn - 1))
            item->setText(kelvor::PasswordCell(passwords_[r], show));
    }
}

void TfmInfo::cbShowPasswordsClick()
{
    ShowPasswords();
}

void TfmInfo::Button1Click()
{
    accept();
}

QString TfmInfo::CellText(const QTableWidget* grid, int row, int column)
{
    if (row == 0) {
        const QTableWidgetItem* header = column == 0 ? nullptr : grid->horizontalHeaderItem(column - 1);
        return header ? header->text() : QString();
    }
    if (column == 0) {
        const QTableWidgetItem* title = grid->verticalHeaderItem(row - 1);
        return title ? title->text() : QString();
    }
    const QTableWidgetItem* item = grid->item(row - 1, column - 1);
    return item ? item->text() : QString();
}

int TfmInfo::RowCount(const QTableWidget* grid)
{
    return grid->rowCount() + 1;
}

void TfmInfo::SetReportOrigin(
    const QString& source, const kelvor::ByteBuffer* oldDump, const QString& oldSource)
{
    source_ = source;
    oldDump_.reset();
    if (oldDump != nullptr)
        oldDump_ = *oldDump;
    oldSource_ = oldSource;
}

QFont TfmInfo::TitleFont(const QString& title)
{
    // The title bar's font is the system's or the window manager's, which
    // the program cannot read: it is taken to be the application's font in
    // bold or the desktops' usual sans serif, bold, 8 points (named, and as
    // the X window managers' "sans" resolves it, which also draws the title
    // of Kelvor.exe under wine), whichever draws the title widest.
    QFont application = QApplication::font();
    application.setBold(true);
    QFont widest = application;
    for (const QString& family : { QStringLiteral("Sans Serif"), QStringLiteral("DejaVu Sans") }) {
        QFont sans(family, 8, QFont::Bold);
        sans.setStyleHint(QFont::SansSerif);
        if (QFontMetrics(sans).horizontalAdvance(title) > QFontMetrics(widest).horizontalAdvance(title))
            widest = sans;
    }
    return widest;
}

int TfmInfo::TitleWidth(const QString& title)
{
    return QFontMetrics(TitleFont(title)).horizontalAdvance(title);
}

int TfmInfo::TitleRoom()
{
    // The window's width without the window manager's icon, its buttons
    // (openbox draws three, whatever the window asks for) and margins: on
    // openbox the title of a 592-pixel window has 485 pixels.
    return 592 - 130;
}

QString TfmInfo::TitleShown(const QString& title)
{
    if (TitleWidth(title) <= TitleRoom())
        return title;
    const QString dash = QStringLiteral(" — ");
    const qsizetype at = title.indexOf(dash);
    if (at < 0)
        return title;
    const QFontMetrics metrics(TitleFont(title));
    const QString head = title.left(at + dash.size());
    const int room = TitleRoom() - metrics.horizontalAdvance(head);
    return head + metrics.elidedText(title.mid(head.size()), Qt::ElideMiddle, qMax(room, 0));
}

void TfmInfo::SetTitleAndOrigin(const QString& title, const QString& origin)
{
    setWindowTitle(TitleShown(title));
    const QString line = origin.isEmpty() ? QString() : QStringLiteral("Источник: ") + origin;
    editOrigin->setText(line);
    editOrigin->setToolTip(line);
    editOrigin->setCursorPosition(0);
    editOrigin->setVisible(!origin.isEmpty());
}

void TfmInfo::SaveReport(const QString& path) const
{
    QByteArray bytes;
    if (kelvor::IsCsvName(path)) {
        bytes = kelvor::ShiftTotalsCsv(shown_, formats_);
    } else {
        kelvor::ReportRequest request;
        request.source = source_;
        request.showPasswords = cbShowPasswords->isChecked();
        request.oldDump = oldDump_ ? &*oldDump_ : nullptr;
        request.oldSource = oldSource_;
        bytes = kelvor::FiscalReportPdf(kelvor::MakeFiscalReport(shown_, request, formats_));
    }
    kelvor::SaveFileBytes(path.toStdString(), reinterpret_cast<const std::uint8_t*>(bytes.constData()),
        std::size_t(bytes.size()));
}

void TfmInfo::btnReportClick()
{
    kelvor::Prompts& prompts = prompts_ != nullptr ? *prompts_ : kelvor::QtPrompts();
    const QString number = Edit1->text().trimmed();
    const QString name = QStringLiteral("Отчёт%1").arg(number.isEmpty() ? QString() : u' ' + number);
    // At first the user's documents; without such a folder the home folder,
    // never the program's current one.
    if (reportDir_.isEmpty()) {
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        reportDir_ = QDir::toNativeSeparators(
            !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath());
    }
    const kelvor::FileDialogResult chosen
        = prompts.SaveFile(this, { kelvor::ReportDialogFilter(), QString(), reportDir_, name });
    // Where the engineer went, chosen or cancelled there, is where the next
    // report's dialog opens.
    if (!chosen.path.isEmpty())
        reportDir_ = QDir::toNativeSeparators(
            chosen.accepted ? QFileInfo(chosen.path).absolutePath() : QDir::cleanPath(chosen.path));
    if (!chosen.accepted)
        return;
    const QString path = kelvor::ReportPath(chosen.path, chosen.filterIndex);
    // The dialog asked about the name it gave back; a file under the name
    // the report really takes is asked about here, Отмена the default (the
    // engineer never saw that name in the dialog).
    if (path != chosen.path && QFileInfo::exists(path)
        && !prompts.ConfirmLoud(this, QStringLiteral("Файл %1 уже существует.\n\rЗаменить его?").arg(path))) {
        prompts.Message(this, QStringLiteral("Отчёт не сохранён: файл %1 оставлен как был.").arg(path));
        return;
    }
    try {
        SaveReport(path);
    } catch (const kelvor::Failure& failure) {
        QString text = QString::fromStdString(failure.Message());
        if (!failure.Reason().empty())
            text += QStringLiteral(": ") + QString::fromStdString(failure.Reason());
        prompts.Error(this, text);
        return;
    } catch (const std::exception& failure) {
        prompts.Error(this, kelvor::QtText(failure.what()));
        return;
    }
    prompts.Message(this,
        QStringLiteral("Отчёт сохранён: %1 (%2).").arg(path, kelvor::FileSizeText(QFileInfo(path).size())));
}
