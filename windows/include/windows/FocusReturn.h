// The keyboard goes back to the window that opened a dialog once the dialog
// is gone: a native file dialog, a message box or a window of Kelvor's own.
// Without this the main window stayed inactive after a native file dialog
// until it was clicked (seen under wine), and Enter or Space did nothing.
#pragma once

#include "windows/Prompts.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace kelvor {

// Remembers the window and the control that has its focus; when it goes out
// of scope the window is activated again and the control gets the focus
// back (when it is still there, shown and enabled). Nothing is done while
// the window is disabled or another window is modal: a transfer's progress
// window keeps the keyboard.
class FocusReturn {
public:
    explicit FocusReturn(QWidget* window);
    ~FocusReturn();
    FocusReturn(const FocusReturn&) = delete;
    FocusReturn& operator=(const FocusReturn&) = delete;

private:
    QPointer<QWidget> window_;
    QPointer<QWidget> focus_;
};

// Prompts that pass every box and dialog on to inner and then give the
// keyboard back to window (FocusReturn).
std::unique_ptr<Prompts> FocusReturningPrompts(Prompts& inner, QWidget* window);

} // namespace kelvor
