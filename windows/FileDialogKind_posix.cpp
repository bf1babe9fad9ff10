#include "FileDialogKind.h"

#include <QFileDialog>

namespace kelvor {

// Qt's own dialog: it appends the default extension and speaks Russian with
// the built-in translation, whatever desktop the engineer runs.
void ChooseDialogKind(QFileDialog& dialog)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
}

} // namespace kelvor
