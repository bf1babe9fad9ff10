// Which file dialog each system shows: Windows its own, elsewhere Qt's; and
// where Qt's file dialog keeps its own state (FileDialogKind_posix.cpp,
// FileDialogKind_win32.cpp).
#pragma once

class QFileDialog;

namespace kelvor {

void ChooseDialogKind(QFileDialog& dialog);

// Qt's file dialog reads its last folder, view and history under the name
// "QtProject" when it is made and writes them when it is destroyed:
// HKEY_CURRENT_USER\Software\QtProject on Windows (even a read creates the
// key there), ~/.config/QtProject.conf elsewhere. Kelvor's settings live in
// its own key alone, so that state is read from and kept nowhere. Made just
// before the dialog, it sets the state aside; Shown() once the dialog is made
// (the system's own dialog then sees the real settings of the user), Aside()
// once it has been used; destroyed after the dialog, it removes what was set
// aside.
class QtDialogState {
public:
    QtDialogState();
    ~QtDialogState();
    QtDialogState(const QtDialogState&) = delete;
    QtDialogState& operator=(const QtDialogState&) = delete;

    void Shown();
    void Aside();

private:
    void* key_ = nullptr;
};

} // namespace kelvor
