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
    QLabel* Label2;
    QTableWidget* StringGrid1;
    QLabel* Label3;
    QTableWidget* StringGrid2;

public slots:
    void Button1Click();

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
};
