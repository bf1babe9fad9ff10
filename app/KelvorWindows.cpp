#include "app/KelvorWindows.h"

#include "jobs/Jobs.h"
#include "jobs/Journal.h"
#include "jobs/Settings.h"
#include "windows/Prompts.h"

KelvorWindows::KelvorWindows()
    : exchange_(kelvor::SerialExchange(progress_))
{
    kelvor::Prompts& prompts = kelvor::QtPrompts();
    MainForm_ = std::make_unique<TMainForm>(prompts, *exchange_, [this](const kelvor::ByteBuffer& dump) {
        fmInfoRef_->SetTitleAndOrigin(MainForm_->InfoTitle(), MainForm_->InfoWhere());
        fmInfoRef_->SetReportOrigin(MainForm_->InfoOrigin());
        fmInfoRef_->ShowDump(dump);
    });
    frmProp_ = std::make_unique<TfrmProp>(prompts);
    MainForm_->SetPropWindow(frmProp_.get());
    MainForm_->UseJournal(kelvor::JournalFolder());
    fmInfo_ = std::make_unique<TfmInfo>();
    fmInfoRef_ = fmInfo_.get();
    MainForm_->SetConvertedViewer(
        [this](const kelvor::ByteBuffer& image, const std::vector<kelvor::LossEntry>& losses) {
            fmInfoRef_->SetTitleAndOrigin(MainForm_->InfoTitle(), MainForm_->InfoWhere());
            const kelvor::ByteBuffer* old = MainForm_->Session().DumpBuffer();
            const bool known = old != nullptr && !old->Empty();
            fmInfoRef_->SetReportOrigin(QStringLiteral("сконвертирован из старой памяти"),
                known ? old : nullptr, known ? MainForm_->Session().DumpSource() : QString());
            fmInfoRef_->ShowDump(image, losses);
        });
}

// The viewer, the settings window and then the main window, as they were made
// in reverse.
KelvorWindows::~KelvorWindows() = default;
