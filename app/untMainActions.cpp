// What Next does on a page before the step moves: reading the fiscal memory
// (page 3), converting it (4), writing it back (6), and the two dump jobs
// (10, 11); with the file dialogs and the folder they remember.
#include "untMain.h"

#include "Jobs.h"
#include "Paths.h"
#include "ui_untMain.h"
#include "untProp.h"

#include "VerifyWrite.h"

#include <QButtonGroup>

using kelvor::ByteBuffer;

namespace {

std::string FileName(const QString& path)
{
    return path.toStdString();
}

} // namespace

bool TMainForm::RunPageAction()
{
    switch (currentStep_) {
    case 3:
        return ReadFiscalMemory();
    case 4:
        ConvertAndOfferSave();
        return true;
    case 6:
        return WriteConverted();
    default:
        return true;
    }
}

bool TMainForm::ReadFiscalMemory()
{
    dumpBuffer_->Clear();
    converted_ = false;
    if (rgStep3_->checkedId() == 0) {
        ReadFromDevice();
        OfferSave(QStringLiteral("Рекомендуем сохранить дамп в файл,\n\rтак как при "
                                 "инициализации память будет очищена.\n\rСохранить?"),
            *dumpBuffer_);
        return true;
    }
    Dialog();
    const kelvor::FileDialogResult chosen = RunOpenDialog();
    if (!chosen.accepted)
        return false;
    dumpBuffer_->LoadFromFile(FileName(chosen.path));
    // A new-layout image needs no conversion: writing it converted again
    // would destroy it.
    kelvor::RefuseNewImage(*dumpBuffer_);
    return true;
}

void TMainForm::ConvertAndOfferSave()
{
    imageBuffer_->Clear();
    converted_ = false;
    ConvertDump();
    // Before the memory is cleared, the engineer learns of every value the
    // new memory will hold differently; without such a value nothing is said.
    if (!losses_.empty()) {
        const std::string report = kelvor::LossReportText(losses_);
        prompts_.Warning(this, QString::fromUtf8(report.data(), qsizetype(report.size())));
    }
    OfferSave(QStringLiteral("Вы можете сохранить\n\rконвертированную память в файл.\n\rСохранить?"),
        *imageBuffer_);
}

// The question; on OK the save dialog, and the buffer into the file chosen.
void TMainForm::OfferSave(const QString& question, const ByteBuffer& buffer)
{
    Dialog();
    if (!prompts_.Confirm(this, question))
        return;
    const kelvor::FileDialogResult chosen = RunSaveDialog();
    if (chosen.accepted)
        buffer.SaveToFile(FileName(chosen.path));
}

bool TMainForm::WriteConverted()
{
    if (!prompts_.Confirm(this, QStringLiteral("Вы действительно хотите записать дамп?")))
        return false;
    WriteToDevice();
    return true;
}

void TMainForm::ReadDumpJob()
{
    dumpBuffer_->Clear();
    ReadFromDevice();
    dumpBuffer_->SaveToFile(FileName(ui->editFileName->text()));
}

void TMainForm::WriteDumpJob()
{
    imageBuffer_->Clear();
    converted_ = false;
    imageBuffer_->LoadFromFile(FileName(ui->editFileName->text()));
    WriteToDevice();
}

kelvor::Line TMainForm::CurrentLine() const
{
    return { kelvor::PortDevice(frmProp_->PortNumber()), frmProp_->BaudCode() };
}

// A cancelled read goes on like a complete one: the blocks received so far
// are the dump.
void TMainForm::ReadFromDevice()
{
    kelvor::ReadMemory({ exchange_, journal_.get() }, CurrentLine(), SelectedObject(), *dumpBuffer_);
}

void TMainForm::ConvertDump()
{
    losses_
        = kelvor::ConvertMemory(journal_.get(), *dumpBuffer_, *imageBuffer_, kelvor::LocaleFormats::System());
    converted_ = true;
}

// A cancelled write still reads back and compares.
void TMainForm::WriteToDevice()
{
    kelvor::WriteAndVerify(
        { exchange_, journal_.get() }, [this] { return CurrentLine(); }, SelectedObject(), *imageBuffer_,
        *readBackBuffer_, kelvor::AfterCancel::GoOn);
}

void TMainForm::VerifyWrite()
{
    kelvor::VerifyWrite(*imageBuffer_, *readBackBuffer_, SelectedObject());
}

void TMainForm::Dialog()
{
    switch (SelectedObject()) {
    case kelvor::SettingsMemory:
        dialogFilter_ = QStringLiteral("Память настроек (*.fl)|*.fl");
        break;
    case kelvor::Clock:
        dialogFilter_ = QStringLiteral("Часы (*.clk)|*.clk");
        break;
    case kelvor::FiscalMemory:
    default:
        dialogFilter_ = QStringLiteral("Фискальная память (*.fp)|*.fp");
        break;
    }
    dialogDefaultExt_ = QString::fromLatin1(kelvor::DumpExtension(SelectedObject()));
}

void TMainForm::btnFileClick()
{
    Dialog();
    const kelvor::FileDialogResult chosen = currentStep_ == 10 ? RunSaveDialog() : RunOpenDialog();
    if (chosen.accepted)
        ui->editFileName->setText(chosen.path);
    ShowStep(currentStep_);
}

kelvor::FileDialogRequest TMainForm::DialogRequest() const
{
    return { dialogFilter_, dialogDefaultExt_, initialDir_, QString() };
}

// Both dialogs open with an empty file name, in the shared initial folder.
kelvor::FileDialogResult TMainForm::RunOpenDialog()
{
    const kelvor::FileDialogResult result = prompts_.OpenFile(this, DialogRequest());
    OpenDialogClose(result.path);
    return result;
}

kelvor::FileDialogResult TMainForm::RunSaveDialog()
{
    const kelvor::FileDialogResult result = prompts_.SaveFile(this, DialogRequest());
    SaveDialogClose(result.path);
    return result;
}

void TMainForm::OpenDialogClose(const QString& path)
{
    SetInitialDir(kelvor::FolderPart(path));
}

void TMainForm::SaveDialogClose(const QString& path)
{
    SetInitialDir(kelvor::FolderPart(path));
}
