// The windows of one run of Kelvor, created in the order of the start: the
// main window, the exchange settings window and the viewer, over the serial
// exchange and the journal. main() shows the main window and runs the event
// loop; the start-up benchmark builds exactly the same.
#pragma once

#include "app/untMain.h"
#include "windows/QamProgressForm.h"
#include "windows/untInfo.h"
#include "windows/untProp.h"

#include <memory>

namespace kelvor {
class Exchange;
}

class KelvorWindows {
public:
    KelvorWindows();
    ~KelvorWindows();
    KelvorWindows(const KelvorWindows&) = delete;
    KelvorWindows& operator=(const KelvorWindows&) = delete;

    TMainForm& Main() { return *MainForm_; }

private:
    QtProgressFactory progress_;
    std::unique_ptr<kelvor::Exchange> exchange_;
    TfmInfo* fmInfoRef_ = nullptr; // the viewer exists only after the main window
    std::unique_ptr<TMainForm> MainForm_;
    std::unique_ptr<TfrmProp> frmProp_;
    std::unique_ptr<TfmInfo> fmInfo_;
};
