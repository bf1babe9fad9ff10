// The progress window of the transfers: status text, a gauge that moves once
// per block, and a Cancel button (mouse, Escape or Enter; during a write the
// mouse or Escape only). Keys pressed before the window appeared never reach
// it. It is task-modal
// for as long as it exists (TQamModalForm) and lets pending events through in
// SetStatus, StepIt and Cancelled, so the transfer loop keeps control.
#pragma once

#include "link/Progress.h"
#include "windows/QamModalForm.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class TQamProgressForm;
}

// A horizontal bar gauge: the bar over white, with the percentage done written
// across its middle.
class TGauge : public QWidget {
    Q_OBJECT

public:
    explicit TGauge(QWidget* parent = nullptr);

    int MaxValue() const { return maxValue_; }
    int Progress() const { return progress_; }
    // Progress is kept between MinValue and MaxValue.
    void SetMinValue(int value);
    void SetMaxValue(int value);
    void SetProgress(int value);
    void AddProgress(int value);
    // (Progress - MinValue) * 100 / (MaxValue - MinValue), truncated; 0 when MaxValue == MinValue.
    int PercentDone() const;
    QString Text() const { return QString::number(PercentDone()) + QLatin1Char('%'); }

    // The bar's colour: the desktop theme's highlight colour (the nearest to
    // the active caption colour that Qt knows), unless one was set.
    QColor ForeColor() const;
    void SetForeColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int minValue_ = 0;
    int maxValue_ = 100;
    int progress_ = 0;
    QColor foreColor_; // invalid: from the palette
};

class QPushButton;
class QLabel;

class TQamProgressForm : public TQamModalForm {
    Q_OBJECT

public:
    // The button's click handler (the sender is the button).
    using NotifyEvent = std::function<void(QObject* sender)>;

    // Gauge from minimum to maximum; the button hidden when its caption is
    // empty; without a click handler pressing the button sets ModalResult to
    // Cancel, with one it sets ModalResult to none and calls the handler.
    TQamProgressForm(int minimum, int maximum, const QString& buttonCaption, NotifyEvent onClick = {});
    ~TQamProgressForm() override;

    // Constructs the window as above and shows it, non-modally, centred.
    static std::unique_ptr<TQamProgressForm> CreateShown(
        int minimum, int maximum, const QString& buttonCaption, NotifyEvent onClick = {});

    // Advances the gauge by one (held at its maximum), lets pending events
    // through, answers whether the gauge is still below its maximum.
    bool StepIt();
    // Lets pending events through, then answers whether ModalResult was
    // Cancel, setting it back to none; or whether the stop check (below)
    // asks every transfer to stop.
    bool Cancelled();
    // Asked by every Cancelled: true stops the transfer after its current
    // block as Cancel does (SIGTERM or SIGHUP arrived). None by default.
    using StopCheck = bool (*)();
    static void SetStopCheck(StopCheck check);
    // Sets the status text, then lets pending events through.
    void SetStatus(const QString& text);

    // For a write: Enter and Space do nothing, the button is pressed by the
    // mouse or Escape only (a second Enter on the question before the write
    // must not stop it part way).
    void GuardWriteKeys();
    bool WriteKeysGuarded() const { return writeKeys_; }
    // Whether keys reach the window: not until CreateShown has let through
    // the keys pressed before the window appeared.
    bool KeysOpen() const { return keysOpen_; }

    TGauge* Gauge() const;
    QLabel* lblStatus() const;
    QPushButton* btnButton() const;

public slots:
    // Escape: presses the button when it can be pressed; never hides the window.
    void reject() override;
    // A guarded window's close box and Alt+F4 cancel nothing.
    void closeEvent(QCloseEvent* event) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void btnButtonClick();

    std::unique_ptr<Ui::TQamProgressForm> ui_;
    NotifyEvent onClick_;
    bool keysOpen_ = true; // closed by CreateShown until the window is there
    bool writeKeys_ = false;
};

// The progress windows of the transfers, for the link: each CreateShown gives
// a kelvor::Progress that owns a shown TQamProgressForm; destroying it frees
// the window (the other windows are enabled again, then the previously active
// one is activated).
class QtProgressFactory : public kelvor::ProgressFactory {
public:
    std::unique_ptr<kelvor::Progress> CreateShown(
        int minimum, int maximum, const std::string& buttonCaption) override;
    // A transfer's window: "Чтение" or "Запись" and the button "Отмена"; a
    // write's keys guarded.
    std::unique_ptr<kelvor::Progress> CreateTransfer(
        kelvor::TransferKind kind, int minimum, int maximum) override;
};
