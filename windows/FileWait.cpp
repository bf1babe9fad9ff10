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
    over_.setSingleShot(true);
    over_.setInterval(kOneWaitMs);
    QObject::connect(&over_, &QTimer::timeout, [this] { EndWait(); });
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

void FileWait::EndWait()
{
    over_.stop();
    window_.reset();
    waiting_.invalidate();
    lastAsk_.invalidate();
}

bool FileWait::Ask()
{
    // A pause since the last ask that no event loop ran through: the wait
    // before is over all the same.
    if (lastAsk_.isValid() && lastAsk_.elapsed() > kOneWaitMs)
        EndWait();
    lastAsk_.start();
    over_.start();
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
