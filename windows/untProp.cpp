#include "untProp.h"

#include "Prompts.h"
#include "StoredSettings.h"
#include "ui_untProp.h"

namespace {

constexpr int kRates[] = { 1200, 2400, 4800, 9600, 14400, 38400, 57600, 115200 };

} // namespace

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
    for (int n = 1; n <= 16; ++n)
        ui->cbPort->addItem(QStringLiteral("COM%1").arg(n), n);
    SetItemIndexByObject(ui->cbPort, 1);
    for (int rate : kRates)
        ui->cbBaudRate->addItem(QString::number(rate), rate);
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
    return ui->cbPort->currentIndex() + 1;
}
int TfrmProp::BaudCode() const
{
    return ui->cbBaudRate->currentIndex() + 1;
}

void TfrmProp::LoadSettings()
{
    kelvor::WithStore(prompts_, this, [this](QSettings& store) {
        SetItemIndexByObject(
            ui->cbBaudRate, kelvor::StoredInt(store, QStringLiteral("BaudRate")).value_or(9600));
        SetItemIndexByObject(ui->cbPort, kelvor::StoredInt(store, QStringLiteral("CommN")).value_or(1));
    });
}

void TfrmProp::btnCloseClick()
{
    done(QDialog::Accepted);
}
