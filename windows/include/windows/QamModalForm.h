// A window that is task-modal from its construction to its destruction: while
// it exists every other visible and enabled top-level window of the program is
// disabled, and when it goes the window that was active before is activated
// again. It is shown non-modally, so the code that created it keeps control of
// the user-interface thread and lets events through itself.
#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>

class TQamModalForm : public QDialog {
    Q_OBJECT

public:
    // The window's ModalResult values used here.
    static constexpr int mrNone = 0;
    static constexpr int mrCancel = 2;

    // owner is not made the Qt parent (a child window would be disabled with
    // it); the creator frees the window.
    explicit TQamModalForm(QWidget* owner = nullptr);
    ~TQamModalForm() override;

    int ModalResult() const { return modalResult_; }
    void SetModalResult(int value) { modalResult_ = value; }

    // The windows this one disabled.
    const QList<QPointer<QWidget>>& DisabledWindows() const { return disabledWindows_; }

protected:
    // Closing from outside (window manager, Alt+F4) does not close the
    // window: it counts as Cancel, like the button.
    void closeEvent(QCloseEvent* event) override;

private:
    QList<QPointer<QWidget>> disabledWindows_;
    QPointer<QWidget> savedActiveWindow_;
    int modalResult_ = mrNone;
};
