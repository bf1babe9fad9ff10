// While the window opens and reads a file the engineer chose: a FIFO or a
// device that gives nothing (a writer that never writes, planted by another
// user in /tmp) neither freezes the window nor outlives a stop. The load
// waits without blocking (the file layer's stop check); after a moment a
// progress window says what it waits for and offers Отмена (Escape too), and
// a stop signal ends the wait as it ends a transfer. A stopped load fails
// with FileInterrupted ("Cannot open file ...", reason "прервано").
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <memory>

class TQamProgressForm;

namespace kelvor {

class FileWait {
public:
    // From now until the end of the scope, loads and saves that wait ask here.
    explicit FileWait(const QString& fileName);
    ~FileWait();
    FileWait(const FileWait&) = delete;
    FileWait& operator=(const FileWait&) = delete;

    // How long a load waits before its progress window appears.
    static constexpr int kShowAfterMs = 300;
    // One wait is a run of asks (the file layer asks at least every quarter
    // of a second while it waits): a longer pause, and the data came. The
    // scope may hold more than one load or save (a file, then the journal's
    // copies): each wait has its own moment before the window, and the
    // window goes when its wait is over, not at the end of the scope.
    static constexpr int kOneWaitMs = 500;

private:
    static bool StopAsked();
    bool Ask();
    void EndWait();

    QString fileName_;
    QElapsedTimer waiting_;
    QElapsedTimer lastAsk_;
    QTimer over_; // no ask for kOneWaitMs: the wait is over
    std::unique_ptr<TQamProgressForm> window_;
};

} // namespace kelvor
