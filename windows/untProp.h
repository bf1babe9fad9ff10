// The exchange settings window: the port and the rate of the exchange. Its two
// lists are the live configuration; every transfer reads them when it starts.
#pragma once

#include <QDialog>

#include <memory>

class QComboBox;

namespace Ui {
class TfrmProp;
}

namespace kelvor {
class Prompts;
}

class TfrmProp : public QDialog {
    Q_OBJECT

public:
    TfrmProp(kelvor::Prompts& prompts, QWidget* parent = nullptr);
    ~TfrmProp() override;

    QComboBox* cbPort() const;
    QComboBox* cbBaudRate() const;

    // Selects the first entry carrying number; none carries it: no selection.
    static void SetItemIndexByObject(QComboBox* list, int number);
    // The number carried by the selected entry; -1 without a selection.
    static int GetObjectByItemIndex(const QComboBox* list);

    // Port number and BaudCode for a transfer, from the selected entries' data
    // (the lists hold the COM numbers and the rate table in order, so these are
    // their positions counted from 1), or 0 without a selection.
    int PortNumber() const;
    int BaudCode() const;

    void LoadSettings();

public slots:
    void btnCloseClick();

private:
    void FormCreate();

    std::unique_ptr<Ui::TfrmProp> ui;
    kelvor::Prompts& prompts_;
};
