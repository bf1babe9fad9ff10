#include "windows/untProp.h"
#include "images/QtText.h"
#include "windows/WindowPlacement.h"

#include "ui_untProp.h"
#include "windows/Prompts.h"
#include "windows/StoredSettings.h"

#include "core/Failure.h"
#include "jobs/FindRegister.h"
#include "jobs/Jobs.h"
#include "jobs/PortChoices.h"
#include "link/Link.h"
#include "link/SerialDevices.h"
#include "windows/QamProgressForm.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTreeView>

namespace {

// Where the serial devices are looked for.
std::string& SysRoot()
{
    static std::string root = "/sys";
    return root;
}
std::string& DevRoot()
{
    static std::string root = "/dev";
    return root;
}

// The finder's prober and progress windows; null: the real ones.
kelvor::Prober*& FinderProber()
{
    static kelvor::Prober* prober = nullptr;
    return prober;
}
kelvor::ProgressFactory*& FinderProgress()
{
    static kelvor::ProgressFactory* progress = nullptr;
    return progress;
}

// The path a device entry maps when chosen; entries of COM numbers have none.
constexpr int kMapPathRole = Qt::UserRole + 1;
// Whether the entry's device is there.
constexpr int kPresentRole = Qt::UserRole + 2;

const QString kAbsentText = QStringLiteral("нет");
const QString kPresentText = QStringLiteral("есть");
const QString kNewDeviceText = QStringLiteral("Добавить");

} // namespace

TfrmProp::TfrmProp(kelvor::Prompts& prompts, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , ui(std::make_unique<Ui::TfrmProp>())
    , prompts_(prompts)
{
    ui->setupUi(this);
    kelvor::KeepFromMinimising(this);
    setFixedSize(282, 125);
    move(443, 135);
    connect(ui->btnClose, &QPushButton::clicked, this, &TfrmProp::btnCloseClick);
    connect(ui->btnFind, &QPushButton::clicked, this, &TfrmProp::btnFindClick);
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
QLabel* TfrmProp::lblPortDevice() const
{
    return ui->lblPortDevice;
}

void TfrmProp::UseDeviceTrees(const std::string& sysRoot, const std::string& devRoot)
{
    SysRoot() = sysRoot;
    DevRoot() = devRoot;
}

void TfrmProp::UseFinder(kelvor::Prober* prober, kelvor::ProgressFactory* progress)
{
    FinderProber() = prober;
    FinderProgress() = progress;
}

void TfrmProp::FormCreate()
{
    // The drop-down shows three columns: the port, its device, and what is
    // on it ("нет" when it is not there); the closed list shows the port.
    ports_ = new QStandardItemModel(0, 3, this);
    auto* view = new QTreeView(ui->cbPort);
    view->setHeaderHidden(true);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setAllColumnsShowFocus(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->cbPort->setView(view);
    ui->cbPort->setModel(ports_);
    ui->cbPort->setModelColumn(0);
    connect(ui->cbPort, &QComboBox::currentIndexChanged, this, &TfrmProp::cbPortChange);
    FillPorts(1);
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
        const int port = store.Int(kelvor::kCommNKey).value_or(1);
        // A stored port above COM16 that is not there now keeps its entry.
        if (kelvor::StoredComPort(store) && ui->cbPort->findData(port) < 0)
            FillPorts(port);
        SetItemIndexByObject(ui->cbPort, port);
    });
}

void TfrmProp::FillPorts(int keep)
{
    filling_ = true;
    const std::vector<kelvor::SerialDevice> devices = kelvor::ListSerialDevices(SysRoot(), DevRoot());
    const std::vector<kelvor::PortChoice> choices
        = kelvor::PortChoices(kelvor::StoredPortMap(), devices, keep, SysRoot());
    ports_->removeRows(0, ports_->rowCount());
    for (const kelvor::PortChoice& choice : choices) {
        auto* name = new QStandardItem(
            choice.number > 0 ? kelvor::QtText(kelvor::ComName(choice.number)) : kNewDeviceText);
        if (choice.number > 0)
            name->setData(choice.number, Qt::UserRole);
        else
            name->setData(kelvor::QtText(choice.mapPath), kMapPathRole);
        name->setData(choice.present, kPresentRole);
        auto* device = new QStandardItem(kelvor::QtText(choice.device));
        auto* about = new QStandardItem(!choice.present ? kAbsentText
                : choice.about.empty()                  ? kPresentText
                                                        : kelvor::QtText(choice.about));
        const QString tip = device->text() + QStringLiteral(" — ") + about->text();
        for (QStandardItem* item : { name, device, about }) {
            item->setEditable(false);
            item->setToolTip(tip);
            if (!choice.present)
                item->setForeground(ui->cbPort->palette().brush(QPalette::Disabled, QPalette::Text));
        }
        ports_->appendRow({ name, device, about });
    }
    // The drop-down as wide as its columns.
    auto* view = static_cast<QTreeView*>(ui->cbPort->view());
    int width = 2 * view->frameWidth() + 24;
    for (int column = 0; column < 3; ++column) {
        view->resizeColumnToContents(column);
        width += view->columnWidth(column);
    }
    view->setMinimumWidth(width);
    filling_ = false;
}

void TfrmProp::RefreshPorts()
{
    const int current = PortNumber();
    FillPorts(current);
    filling_ = true;
    if (current > 0)
        SetItemIndexByObject(ui->cbPort, current);
    else
        ui->cbPort->setCurrentIndex(-1);
    filling_ = false;
    lastPort_ = PortNumber();
    ShowPortDevice();
}

void TfrmProp::cbPortChange(int index)
{
    if (filling_)
        return;
    const QVariant path = index < 0 ? QVariant() : ui->cbPort->itemData(index, kMapPathRole);
    if (!path.isValid()) {
        lastPort_ = PortNumber();
        ShowPortDevice();
        return;
    }
    int mapped = 0;
    kelvor::WithStore(prompts_, this, [&mapped, &path](kelvor::SettingsStore& store) {
        mapped = store.MapNewPort(path.toString().toStdString());
    });
    const int select = mapped > 0 ? mapped : lastPort_;
    FillPorts(select);
    filling_ = true;
    if (select > 0)
        SetItemIndexByObject(ui->cbPort, select);
    else
        ui->cbPort->setCurrentIndex(-1);
    filling_ = false;
    lastPort_ = PortNumber();
    ShowPortDevice();
}

void TfrmProp::ShowPortDevice()
{
    const int row = ui->cbPort->currentIndex();
    if (row < 0) {
        ui->lblPortDevice->clear();
        ui->lblPortDevice->setToolTip({});
        return;
    }
    const QString device = ports_->item(row, 1)->text();
    const QString about = QStringLiteral(" — ") + ports_->item(row, 2)->text();
    // The device shortened in its middle, what is on it at the end; the
    // whole line in the tool tip.
    const QFontMetrics metrics(ui->lblPortDevice->font());
    const int width = ui->lblPortDevice->width();
    const int room = width - qMin(metrics.horizontalAdvance(about), width / 2);
    ui->lblPortDevice->setText(
        metrics.elidedText(metrics.elidedText(device, Qt::ElideMiddle, room) + about, Qt::ElideRight, width));
    ui->lblPortDevice->setToolTip(device + about);
}

void TfrmProp::showEvent(QShowEvent* event)
{
    RefreshPorts();
    QDialog::showEvent(event);
}

void TfrmProp::btnFindClick()
{
    kelvor::SearchResult result;
    try {
        const std::vector<kelvor::SearchPort> ports = kelvor::SearchPorts(PortNumber(), SysRoot(), DevRoot());
        std::unique_ptr<kelvor::Prober> ownProber;
        kelvor::Prober* prober = FinderProber();
        if (prober == nullptr) {
            ownProber = kelvor::SerialProber();
            prober = ownProber.get();
        }
        QtProgressFactory windows;
        kelvor::ProgressFactory& progress = FinderProgress() != nullptr ? *FinderProgress() : windows;
        result = kelvor::FindRegister(ports, kelvor::SearchRates(BaudCode()), *prober, progress);
    } catch (const std::exception& failure) {
        prompts_.Error(this, kelvor::QtText(kelvor::FailureText(failure, false)));
        return;
    }
    activateWindow();
    if (!result.port) {
        prompts_.Warning(this, kelvor::QtText(kelvor::NotFoundText(result)));
        return;
    }
    if (!prompts_.Confirm(this,
            kelvor::QtText(kelvor::FoundText(result)) + QStringLiteral("\nВыбрать этот порт и скорость?")))
        return;
    const kelvor::SearchPort& port = *result.port;
    int number = port.comNumber;
    if (number == 0) {
        // A device no COM number reaches yet: mapped as choosing it in the list does.
        kelvor::WithStore(prompts_, this, [&number, &port](kelvor::SettingsStore& store) {
            number = store.MapNewPort(port.mapPath.empty() ? port.device : port.mapPath);
        });
        if (number == 0)
            return;
    }
    FillPorts(number);
    filling_ = true;
    SetItemIndexByObject(ui->cbPort, number);
    filling_ = false;
    lastPort_ = PortNumber();
    ShowPortDevice();
    SetItemIndexByObject(ui->cbBaudRate, int(kelvor::BaudRateOf(result.baudCode)));
}

void TfrmProp::btnCloseClick()
{
    done(QDialog::Accepted);
}
