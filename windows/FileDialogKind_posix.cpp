#include "FileDialogKind.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QSettings>

namespace kelvor {

// Qt's own dialog: it appends the default extension and speaks Russian with
// the built-in translation, whatever desktop the engineer runs.
void ChooseDialogKind(QFileDialog& dialog)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
}

// Qt's dialog reads and writes its state through a QSettings of the native
// format for "QtProject"; Kelvor names its own settings file by its path, so
// the native format's folder can be one that no system can make: a folder
// under the program's own file. Nothing is read there and nothing is
// written, not even an empty file.
QtDialogState::QtDialogState()
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
        QCoreApplication::applicationFilePath() + QStringLiteral("/none"));
}

QtDialogState::~QtDialogState() = default;

void QtDialogState::Shown() { }

void QtDialogState::Aside() { }

} // namespace kelvor
