#include "windows/QamProgressForm.h"

#include "ui_QamProgressForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "windows/WindowPlacement.h"

#include <algorithm>
#include <climits>

// ---- TGauge -----------------------------------------------------------------

TGauge::TGauge(QWidget* parent)
    : QWidget(parent)
{
}

void TGauge::SetMinValue(int value)
{
    minValue_ = value;
    if (progress_ < minValue_)
        progress_ = minValue_;
    update();
}

void TGauge::SetMaxValue(int value)
{
    maxValue_ = value;
    if (progress_ > maxValue_)
        progress_ = maxValue_;
    update();
}

void TGauge::SetProgress(int value)
{
    // Held between the two limits; the maximum wins should they cross.
    const int shownBefore = PercentDone();
    progress_ = std::min(std::max(value, minValue_), maxValue_);
    // What is drawn depends on the percentage alone: a transfer steps once a
    // block, and repainting for every block would cost more than the block.
    if (PercentDone() != shownBefore)
        update();
}

void TGauge::AddProgress(int value)
{
    const qint64 sum = qint64(progress_) + value;
    SetProgress(static_cast<int>(std::clamp<qint64>(sum, INT_MIN, INT_MAX)));
}

int TGauge::PercentDone() const
{
    const qint64 span = qint64(maxValue_) - minValue_;
    if (span <= 0)
        return 0;
    return static_cast<int>((qint64(progress_) - minValue_) * 100 / span);
}

QColor TGauge::ForeColor() const
{
    return foreColor_.isValid() ? foreColor_ : palette().color(QPalette::Active, QPalette::Highlight);
}

void TGauge::SetForeColor(const QColor& color)
{
    foreColor_ = color;
    update();
}

void TGauge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect whole = rect();
    painter.fillRect(whole, Qt::white);
    painter.setPen(Qt::black);
    painter.drawRect(whole.adjusted(0, 0, -1, -1));
    const QRect inner = whole.adjusted(1, 1, -1, -1);
    const QRect bar(inner.left(), inner.top(), static_cast<int>(qint64(inner.width()) * PercentDone() / 100),
        inner.height());
    painter.fillRect(bar, ForeColor());
    // The percentage, dark over white and white over the bar.
    const QString text = Text();
    painter.drawText(inner, Qt::AlignCenter, text);
    painter.setClipRect(bar);
    painter.setPen(foreColor_.isValid() ? QColor(Qt::white)
                                        : palette().color(QPalette::Active, QPalette::HighlightedText));
    painter.drawText(inner, Qt::AlignCenter, text);
}

// ---- TQamProgressForm -------------------------------------------------------

TQamProgressForm::TQamProgressForm(
    int minimum, int maximum, const QString& buttonCaption, NotifyEvent onClick)
    : TQamModalForm(nullptr)
    , ui_(std::make_unique<Ui::TQamProgressForm>())
    , onClick_(std::move(onClick))
{
    ui_->setupUi(this);
    setFixedSize(382, 96);
    ui_->Gauge->SetMinValue(minimum);
    ui_->Gauge->SetMaxValue(maximum);
    setWindowTitle(QApplication::applicationName());
    if (buttonCaption.isEmpty()) {
        ui_->btnButton->hide();
    } else {
        ui_->btnButton->setText(buttonCaption);
        ui_->btnButton->show();
    }
    connect(ui_->btnButton, &QPushButton::clicked, this, &TQamProgressForm::btnButtonClick);
    // Until CreateShown opens them, and the keys of a write always, go
    // through the filter before the button or the dialog sees them.
    installEventFilter(this);
    ui_->btnButton->installEventFilter(this);
}

TQamProgressForm::~TQamProgressForm() = default;

std::unique_ptr<TQamProgressForm> TQamProgressForm::CreateShown(
    int minimum, int maximum, const QString& buttonCaption, NotifyEvent onClick)
{
    auto form = std::make_unique<TQamProgressForm>(minimum, maximum, buttonCaption, std::move(onClick));
    form->keysOpen_ = false;
    // Centred with the frame it will get, before it appears.
    kelvor::CentreOnScreen(form.get());
    form->show();
    // The window system shows a new window in its own time. Until it has, and
    // the window is painted, the transfer does not start: a register that
    // does not answer would otherwise leave an empty frame for its whole
    // time-out. The wait is short and bounded.
    QElapsedTimer waited;
    waited.start();
    while (form->windowHandle() != nullptr && !form->windowHandle()->isExposed() && waited.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    form->repaint();
    // The keys pressed before the window appeared (a second Enter on the
    // question that started the transfer) were held back meanwhile: they go
    // now, to windows that are disabled or to this one, which drops them.
    QCoreApplication::processEvents();
    form->keysOpen_ = true;
    return form;
}

void TQamProgressForm::GuardWriteKeys()
{
    writeKeys_ = true;
    ui_->btnButton->setDefault(false);
    ui_->btnButton->setAutoDefault(false);
    ui_->btnButton->setFocusPolicy(Qt::NoFocus);
    ui_->btnButton->clearFocus();
}

bool TQamProgressForm::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride) {
        if (!keysOpen_)
            return true;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (writeKeys_ && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space))
            return true;
    }
    return TQamModalForm::eventFilter(watched, event);
}

void TQamProgressForm::closeEvent(QCloseEvent* event)
{
    if (writeKeys_) {
        event->ignore();
        return;
    }
    TQamModalForm::closeEvent(event);
}

void TQamProgressForm::btnButtonClick()
{
    if (onClick_) {
        SetModalResult(mrNone);
        onClick_(ui_->btnButton);
    } else {
        SetModalResult(mrCancel);
    }
}

void TQamProgressForm::reject()
{
    if (ui_->btnButton->isVisible() && ui_->btnButton->isEnabled())
        ui_->btnButton->click();
}

bool TQamProgressForm::StepIt()
{
    ui_->Gauge->AddProgress(1);
    QCoreApplication::processEvents();
    return ui_->Gauge->Progress() < ui_->Gauge->MaxValue();
}

namespace {
TQamProgressForm::StopCheck stopCheck = nullptr;
} // namespace

void TQamProgressForm::SetStopCheck(StopCheck check)
{
    stopCheck = check;
}

bool TQamProgressForm::Cancelled()
{
    QCoreApplication::processEvents();
    const int result = ModalResult();
    SetModalResult(mrNone);
    return result == mrCancel || (stopCheck != nullptr && stopCheck());
}

void TQamProgressForm::SetStatus(const QString& text)
{
    ui_->lblStatus->setText(text);
    ui_->lblStatus->adjustSize();
    QCoreApplication::processEvents();
}

TGauge* TQamProgressForm::Gauge() const
{
    return ui_->Gauge;
}
QLabel* TQamProgressForm::lblStatus() const
{
    return ui_->lblStatus;
}
QPushButton* TQamProgressForm::btnButton() const
{
    return ui_->btnButton;
}

// ---- QtProgressFactory ------------------------------------------------------

namespace {

class QtProgress : public kelvor::Progress {
public:
    explicit QtProgress(std::unique_ptr<TQamProgressForm> form)
        : form_(std::move(form))
    {
    }
    ~QtProgress() override = default; // frees the window

    void SetStatus(const std::string& text) override { form_->SetStatus(QString::fromStdString(text)); }
    bool StepIt() override { return form_->StepIt(); }
    bool Cancelled() override { return form_->Cancelled(); }

private:
    std::unique_ptr<TQamProgressForm> form_;
};

} // namespace

std::unique_ptr<kelvor::Progress> QtProgressFactory::CreateShown(
    int minimum, int maximum, const std::string& buttonCaption)
{
    return std::make_unique<QtProgress>(
        TQamProgressForm::CreateShown(minimum, maximum, QString::fromStdString(buttonCaption)));
}

std::unique_ptr<kelvor::Progress> QtProgressFactory::CreateTransfer(
    kelvor::TransferKind kind, int minimum, int maximum)
{
    const bool write = kind == kelvor::TransferKind::Write;
    auto form = TQamProgressForm::CreateShown(minimum, maximum, QStringLiteral("Отмена"));
    if (write)
        form->GuardWriteKeys();
    form->SetStatus(write ? QStringLiteral("Запись") : QStringLiteral("Чтение"));
    return std::make_unique<QtProgress>(std::move(form));
}
