// The viewer of the old fiscal memory: the factory number, the fiscalization
// and re-registration records and the shift totals of a dump, in two grids.
// Created once, refilled at every showing.
#pragma once

#include <core/ByteBuffer.h>
#include <images/LocaleFormats.h>
#include <images/LossReport.h>

#include <QDialog>
#include <QStringList>

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace Ui {
class fmInfo;
}

namespace kelvor {
struct InfoTable;
class Prompts;
}

class TfmInfo : public QDialog {
    Q_OBJECT

public:
    explicit TfmInfo(QWidget* parent = nullptr);
    ~TfmInfo() override;

    // Reads the dump and fills the window; every call replaces all rows and
    // hides the passwords again. Throws kelvor::Failure with "Считанная
    // прошивка имеет несоответствующий формат!" (the window is left as it
    // was) or with the reader's date and time failures.
    // The cells (and the factory number) of the losses given are marked,
    // with the loss's line as their tooltip: the values of a converted image
    // that the conversion changed.
    void FillFromDump(const kelvor::ByteBuffer& dump, const kelvor::LocaleFormats& formats,
        const std::vector<kelvor::LossEntry>& marks = {});
    // FillFromDump in the user's locale, then the modal showing.
    void ShowDump(const kelvor::ByteBuffer& dump, const std::vector<kelvor::LossEntry>& marks = {});

    // Where the memory shown came from, for the report ("считана из ККМ через
    // COM1 ...", "файл dump.fp"); for a converted image also the old memory
    // and its source. Kept until set again: set it before each showing.
    void SetReportOrigin(const QString& source, const kelvor::ByteBuffer* oldDump = nullptr,
        const QString& oldSource = QString());
    // The title, fitted to the title bar (TitleShown), and the whole origin
    // of what is shown in the line beside "Итоги смен:" and its tooltip
    // ("Источник: загруженная из файла /full/path/dump.fp"); none: no line.
    void SetTitleAndOrigin(const QString& title, const QString& origin);
    // The title as the title bar can show it whole: the part after its
    // first " — " (where the memory came from) shortened in the middle when
    // the whole is wider than TitleRoom(). "Просмотр содержимого фискальной
    // памяти" always stays whole. The title bar's font stands in as
    // TitleFont: the application's bold font or the usual sans serif of the
    // desktops, bold, 8 points, whichever is widest for the title.
    static QString TitleShown(const QString& title);
    static int TitleRoom();
    static QFont TitleFont(const QString& title);
    static int TitleWidth(const QString& title);
    // The boxes and the save dialog of "Отчёт..." (Qt's own unless set).
    void SetPrompts(kelvor::Prompts* prompts) { prompts_ = prompts; }
    // Saves the report of the memory shown into the file: the shift totals
    // as CSV for a name ending in .csv, else the PDF, passwords as the box
    // shows them. Throws kelvor::Failure when it cannot.
    void SaveReport(const QString& path) const;

    // The colour of a marked cell.
    static QColor MarkColour();

    // The grids as the engineer sees them: row 0 is the header row, column 0
    // the row titles ("Запись 1", "Смена 1" ...).
    static QString CellText(const QTableWidget* grid, int row, int column);
    static int RowCount(const QTableWidget* grid);

    // The controls of the form.
    QLabel* Label1;
    QLineEdit* Edit1;
    QCheckBox* cbShowPasswords;
    QPushButton* Button1;
    QPushButton* btnReport;
    QLabel* Label2;
    QTableWidget* StringGrid1;
    QLabel* Label3;
    QLineEdit* editOrigin;
    QTableWidget* StringGrid2;

public slots:
    void Button1Click();
    // The save dialog, then the report into the file chosen (PDF or CSV).
    void btnReportClick();

private slots:
    void cbShowPasswordsClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FillGrid(QTableWidget* grid, const kelvor::InfoTable& table);
    void Mark(const std::vector<kelvor::LossEntry>& marks);
    void ShowPasswords();

    std::unique_ptr<Ui::fmInfo> ui_;
    QStringList passwords_; // the numbers, shown only when the box is ticked
    kelvor::ByteBuffer shown_; // the memory shown
    kelvor::LocaleFormats formats_;
    QString source_;
    // The folder the report's dialog showed when it last closed; at first
    // the user's documents.
    QString reportDir_;
    std::optional<kelvor::ByteBuffer> oldDump_;
    QString oldSource_;
    kelvor::Prompts* prompts_ = nullptr;
};
