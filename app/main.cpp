// Kelvor: start of the application. The title first, then the main window,
// the exchange settings window and the viewer, in this order; then the event
// loop until the main window closes.
#include "AppSetup.h"
#include "Jobs.h"
#include "Prompts.h"
#include "QamProgressForm.h"
#include "Settings.h"
#include "untInfo.h"
#include "untMain.h"
#include "untProp.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    kelvor::SetUpApplication(application);

    kelvor::Prompts& prompts = kelvor::QtPrompts();
    QtProgressFactory progress;
    const std::unique_ptr<kelvor::Exchange> exchange = kelvor::SerialExchange(progress);

    TfmInfo* fmInfoRef = nullptr;
    TMainForm MainForm(
        prompts, *exchange, [&fmInfoRef](const kelvor::ByteBuffer& dump) { fmInfoRef->ShowDump(dump); });
    TfrmProp frmProp(prompts);
    MainForm.SetPropWindow(&frmProp);
    MainForm.UseJournal(kelvor::JournalFolder());
    TfmInfo fmInfo;
    fmInfoRef = &fmInfo;

    MainForm.show();
    return application.exec();
}
