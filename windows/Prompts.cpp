#include "Prompts.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace kelvor {

QString ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QChar('.'))
        return message + QChar('.');
    return message;
}

QString ScreenText(const QString& text)
{
    QString screen = text;
    screen.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    return screen;
}

namespace {

    // "Description (*.x)|*.x" to Qt's "Description (*.x)".
    QString QtFilter(const QString& filter)
    {
        const qsizetype bar = filter.indexOf('|');
        return bar < 0 ? filter : filter.left(bar);
    }

    FileDialogResult RunDialog(QWidget* parent, const FileDialogRequest& request, bool save)
    {
        QFileDialog dialog(parent, QString(), request.initialDir);
        dialog.setWindowTitle(save ? QFileDialog::tr("Save As") : QFileDialog::tr("Open"));
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        dialog.setOption(QFileDialog::ReadOnly, false);
#ifndef Q_OS_WIN
        // Qt's own dialog: it appends the default extension and speaks Russian
        // with the built-in translation, whatever desktop the engineer runs.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
#endif
        dialog.setNameFilter(QtFilter(request.filter));
        dialog.setDefaultSuffix(request.defaultSuffix);
        if (!request.fileName.isEmpty())
            dialog.selectFile(request.fileName);

        FileDialogResult result;
        result.accepted = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
        if (result.accepted)
            result.path = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
        else
            result.path = QDir::toNativeSeparators(dialog.directory().absolutePath() + '/');
        return result;
    }

    class QtPromptsImpl final : public Prompts {
    public:
        void Error(QWidget* parent, const QString& message) override
        {
            QMessageBox::critical(
                parent, QApplication::applicationName(), ScreenText(ErrorBoxText(message)), QMessageBox::Ok);
        }
        bool Confirm(QWidget* parent, const QString& question) override
        {
            QMessageBox box(QMessageBox::Information, QApplication::applicationName(), ScreenText(question),
                QMessageBox::Ok | QMessageBox::Cancel, parent);
            box.setDefaultButton(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Cancel);
            return box.exec() == QMessageBox::Ok;
        }
        void Message(QWidget* parent, const QString& text) override
        {
            QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), ScreenText(text),
                QMessageBox::Ok, parent);
            box.exec();
        }
        FileDialogResult OpenFile(QWidget* parent, const FileDialogRequest& request) override
        {
            return RunDialog(parent, request, false);
        }
        FileDialogResult SaveFile(QWidget* parent, const FileDialogRequest& request) override
        {
            return RunDialog(parent, request, true);
        }
    };

} // namespace

Prompts& QtPrompts()
{
    static QtPromptsImpl prompts;
    return prompts;
}

} // namespace kelvor
