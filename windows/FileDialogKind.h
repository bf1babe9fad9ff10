// Which file dialog each system shows: Windows its own, elsewhere Qt's; and
// where Qt's file dialog keeps its own state (FileDialogKind_posix.cpp,
// FileDialogKind_win32.cpp).
#pragma once

class QFileDialog;

namespace kelvor {

void ChooseDialogKind(QFileDialog& dialog);

// Qt's file dialog keeps its last folder, view and history under the name
// "QtProject" when it is destroyed: HKEY_CURRENT_USER\Software\QtProject on
// Windows, ~/.config/QtProject.conf elsewhere. Kelvor's settings live in its
// own key alone, so that state is kept nowhere. Made before the dialog (it is
// destroyed after it); Aside() once the dialog has been used, before its end.
class QtDialogState {
public:
    QtDialogState();
    ~QtDialogState();
    QtDialogState(const QtDialogState&) = delete;
    QtDialogState& operator=(const QtDialogState&) = delete;

    void Aside();

private:
    void* key_ = nullptr;
};

} // namespace kelvor
