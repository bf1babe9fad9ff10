#include "windows/FileWait.h"

#include "core/FileIo.h"
#include "windows/QamProgressForm.h"

#include <QCoreApplication>
#include <QLabel>

namespace kelvor {

namespace {

    FileWait* current = nullptr; // the one GUI thread's wait under way

} // namespace

FileWait::FileWait(const QString& fileName)
    : fileName_(fileName)
{
    current = this;
    SetFileStopCheck(&FileWait::StopAsked);
}

FileWait::~FileWait()
{
    SetFileStopCheck(nullptr);
    current = nullptr;
}

bool FileWait::StopAsked()
{
    return current != nullptr && current->Ask();
}

bool FileWait::Ask()
{
    if (!waiting_.isValid())
        waiting_.start();
    if (!window_ && waiting_.elapsed() < kShowAfterMs) {
        // The window is painted, no click reaches it yet.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return false;
    }
    if (!window_) {
        window_ = TQamProgressForm::CreateShown(0, 0, QStringLiteral("Отмена"));
        window_->Gauge()->hide();
        window_->SetStatus(QStringLiteral("Ожидание данных файла %1").arg(fileName_));
    }
    // Task-modal: only its button and Escape reach the program meanwhile.
    return window_->Cancelled();
}

} // namespace kelvor
