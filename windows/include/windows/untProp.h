// The exchange settings window: the port and the rate of the exchange. Its two
// lists are the live configuration; every transfer reads them when it starts.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QStandardItemModel;

namespace Ui {
class TfrmProp;
}

namespace kelvor {
class Prompts;
class Prober;
class ProgressFactory;
}

class TfrmProp : public QDialog {
    Q_OBJECT

public:
    TfrmProp(kelvor::Prompts& prompts, QWidget* parent = nullptr);
    ~TfrmProp() override;

    QComboBox* cbPort() const;
    QComboBox* cbBaudRate() const;
    QLabel* lblPortDevice() const;

    // The port list anew from the system and the [Ports] mapping, keeping the
    // selected port (an absent one too). Done each time the window is shown,
    // so an adapter plugged in meanwhile appears.
    void RefreshPorts();

    // Where the port list looks for serial devices (sysfs and /dev); tests
    // lay out trees of their own. Holds for every settings window.
    static void UseDeviceTrees(const std::string& sysRoot, const std::string& devRoot);
    // What "Найти ККМ" tries each port with and shows its progress in; null:
    // the serial link and the progress window. Tests put their own here.
    static void UseFinder(kelvor::Prober* prober, kelvor::ProgressFactory* progress);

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
    // A device no COM number reaches yet, chosen: it is mapped to the first
    // free COM number from 17 on and that port is selected.
    void cbPortChange(int index);
    // "Найти ККМ": the chosen port at the chosen rate, then at the other
    // rates, then every other present port (FindRegister). Found: the box
    // "ККМ отвечает на COM3 на скорости 57600." asks to take the port and
    // rate (OK selects them in the lists, Отмена keeps the old choice).
    // Nothing found: a warning with what was tried; the choice stays.
    void btnFindClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FillPorts(int keep);
    void ShowPortDevice();

    std::unique_ptr<Ui::TfrmProp> ui;
    kelvor::Prompts& prompts_;
    QStandardItemModel* ports_ = nullptr;
    bool filling_ = false;
    int lastPort_ = 0; // the port selected before the list changed
};
