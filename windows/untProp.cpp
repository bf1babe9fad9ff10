#include "untProp.h"

#include "Prompts.h"
#include "StoredSettings.h"
#include "ui_untProp.h"

#include "Link.h"

TfrmProp::TfrmProp(kelvor::Prompts& prompts, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , ui(std::make_unique<Ui::TfrmProp>())
    , prompts_(prompts)
{
    ui->setupUi(this);
    setFixedSize(282, 125);
    move(443, 135);
    connect(ui->btnClose, &QPushButton::clicked, this, &TfrmProp::btnCloseClick);
    FormCreate();
}

TfrmProp::~TfrmProp() = default;

QComboBox* TfrmProp::cbPort() const
{
    return ui->cbPort;
}
QComboBox* TfrmProp::cbBaudRate() const
{
    return ui->cbBaudRate;
}

void TfrmProp::FormCreate()
{
    for (int n = kelvor::kFirstComPort; n <= kelvor::kLastComPort; ++n)
        ui->cbPort->addItem(QStringLiteral("COM%1").arg(n), n);
    SetItemIndexByObject(ui->cbPort, 1);
    for (const unsigned rate : kelvor::kBaudRates)
        ui->cbBaudRate->addItem(QString::number(rate), int(rate));
    SetItemIndexByObject(ui->cbBaudRate, 9600);
    LoadSettings();
}

void TfrmProp::SetItemIndexByObject(QComboBox* list, int number)
{
    list->setCurrentIndex(list->findData(number));
}

int TfrmProp::GetObjectByItemIndex(const QComboBox* list)
{
    return list->currentIndex() < 0 ? -1 : list->currentData().toInt();
}

int TfrmProp::PortNumber() const
{
    return ui->cbPort->currentIndex() < 0 ? 0 : ui->cbPort->currentData().toInt();
}
int TfrmProp::BaudCode() const
{
    return ui->cbBaudRate->currentIndex() < 0 ? 0
                                              : kelvor::BaudCodeOf(ui->cbBaudRate->currentData().toUInt());
}

void TfrmProp::LoadSettings()
{
    kelvor::WithStore(prompts_, this, [this](kelvor::SettingsStore& store) {
        SetItemIndexByObject(ui->cbBaudRate, store.Int(kelvor::kBaudRateKey).value_or(9600));
        SetItemIndexByObject(ui->cbPort, store.Int(kelvor::kCommNKey).value_or(1));
    });
}

void TfrmProp::btnCloseClick()
{
    done(QDialog::Accepted);
}
