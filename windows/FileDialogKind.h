// Which file dialog each system shows: Windows its own, elsewhere Qt's
// (FileDialogKind_posix.cpp, FileDialogKind_win32.cpp).
#pragma once

class QFileDialog;

namespace kelvor {

void ChooseDialogKind(QFileDialog& dialog);

} // namespace kelvor
