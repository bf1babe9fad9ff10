#include "windows/QamModalForm.h"
#include "windows/WindowPlacement.h"

#include <QApplication>
#include <QCloseEvent>

namespace {

// The window active right now; taken before the form exists.
QWidget* CaptureActiveWindow(QWidget*& out)
{
    out = QApplication::activeWindow();
    return nullptr;
}

thread_local QWidget* capturedActive = nullptr;

} // namespace

TQamModalForm::TQamModalForm(QWidget* owner)
    : QDialog(CaptureActiveWindow(capturedActive), Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    Q_UNUSED(owner);
    savedActiveWindow_ = capturedActive;
    capturedActive = nullptr;
    setWindowModality(Qt::ApplicationModal);
    kelvor::KeepFromMinimising(this);
    winId(); // the window exists from here on
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (window == this || !window->isWindow() || !window->isVisible() || !window->isEnabled())
            continue;
        window->setEnabled(false);
        disabledWindows_.append(window);
    }
}

TQamModalForm::~TQamModalForm()
{
    for (const QPointer<QWidget>& window : std::as_const(disabledWindows_)) {
        if (window)
            window->setEnabled(true);
    }
    disabledWindows_.clear();
    // The window goes away before the previous one is activated again.
    hide();
    if (savedActiveWindow_)
        savedActiveWindow_->activateWindow();
}

void TQamModalForm::closeEvent(QCloseEvent* event)
{
    event->ignore();
    modalResult_ = mrCancel;
}
