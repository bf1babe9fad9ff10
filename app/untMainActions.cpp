// What Next does on a page before the step moves: reading the fiscal memory
// (page 3), converting it (4), writing it back (6), and the two dump jobs
// (10, 11); with the file dialogs and the folder they remember.
#include "app/untMain.h"
#include "core/FileIo.h"

#include "Paths.h"
#include "jobs/Jobs.h"
#include "ui_untMain.h"
#include "windows/untProp.h"

#include "images/VerifyWrite.h"

#include <QButtonGroup>
#include <QDateTime>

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
    case 5:
        RememberClearedMemory();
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
        if (!ReadFromDevice())
            return false;
        const std::size_t size = dumpBuffer_->Size();
        OfferSave(QStringLiteral("Рекомендуем сохранить дамп в файл,\n\rтак как при "
                                 "инициализации память будет очищена.\n\rСохранить?"),
            *dumpBuffer_);
        SetStatus(QStringLiteral("Фискальная память считана: %1 байт.").arg(size));
        return true;
    }
    Dialog();
    const kelvor::FileDialogResult chosen = RunOpenDialog();
    if (!chosen.accepted)
        return false;
    LoadFromFile(*dumpBuffer_, FileName(chosen.path));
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
    if (chosen.accepted) {
        SaveToFile(buffer, FileName(chosen.path));
        SetStatus(QStringLiteral("Сохранено: %1 (%2 байт).").arg(chosen.path).arg(buffer.Size()));
    }
}

// From here on the fiscal memory is empty until the image is written: a
// marker beside the journal lets the next start offer to go on.
void TMainForm::RememberClearedMemory()
{
    if (journalFolder_.empty() || imageEntry_.empty() || !converted_)
        return;
    try {
        kelvor::KeepUnfinishedConversion(journalFolder_,
            { imageEntry_, factoryNumber_,
                QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString() });
    } catch (const std::exception& failure) {
        const std::string text = kelvor::FailureText(failure, true);
        prompts_.Warning(this,
            QStringLiteral("Не удалось запомнить незаконченную конвертацию:\n\r%1")
                .arg(QString::fromUtf8(text.data(), qsizetype(text.size()))));
    }
}

bool TMainForm::WriteConverted()
{
    if (!prompts_.Confirm(this, QStringLiteral("Вы действительно хотите записать дамп?")))
        return false;
    if (!WriteToDevice())
        return false;
    if (!journalFolder_.empty())
        kelvor::ForgetUnfinishedConversion(journalFolder_);
    SetStatus(QStringLiteral("Запись проверена: %1 байт совпадают.").arg(imageBuffer_->Size()));
    return true;
}

bool TMainForm::ReadDumpJob()
{
    dumpBuffer_->Clear();
    if (!ReadFromDevice())
        return false;
    const QString file = ui->editFileName->text();
    SaveToFile(*dumpBuffer_, FileName(file));
    const std::string memory = kelvor::MemoryOfText(SelectedObject());
    SetStatus(QStringLiteral("Дамп %1 сохранён: %2 (%3 байт).")
                  .arg(QString::fromStdString(memory), file)
                  .arg(dumpBuffer_->Size()));
    return true;
}

// The file first, then the memory as it is now, kept in the journal so that
// the write can be undone; a file that cannot be meant for the memory never
// reaches it; the engineer confirms, naming the memory and the file.
bool TMainForm::WriteDumpJob()
{
    imageBuffer_->Clear();
    converted_ = false;
    const QString file = ui->editFileName->text();
    const kelvor::MemoryObject object = SelectedObject();
    LoadFromFile(*imageBuffer_, FileName(file));
    kelvor::CheckWriteFile(*imageBuffer_, FileName(file));
    ByteBuffer before;
    const kelvor::TransferResult read
        = kelvor::ReadBeforeWrite({ exchange_, journal_.get() }, CurrentLine(), object, before);
    beforeEntry_ = journal_ ? journal_->LastPath() : std::string();
    if (read == kelvor::TransferResult::Cancelled) {
        SetStatus(
            QStringLiteral("Чтение памяти перед записью прервано: получено %1 байт. Ничего не записано.")
                .arg(before.Size()),
            true);
        return false;
    }
    const bool sameSize = kelvor::CheckWriteSize(imageBuffer_->Size(), before.Size(), object, FileName(file));
    QString question = QStringLiteral("Записать в ККМ память «%1» (%2 байт)\n\rиз файла %3 (%4 байт)?")
                           .arg(QString::fromStdString(kelvor::MemoryTitle(object)))
                           .arg(before.Size())
                           .arg(file)
                           .arg(imageBuffer_->Size());
    if (!sameSize)
        question += QStringLiteral("\n\r\n\r%1!")
                        .arg(QString::fromStdString(
                            kelvor::OtherSizeText(imageBuffer_->Size(), before.Size(), object)));
    question += beforeEntry_.empty() ? QStringLiteral("\n\r\n\rКопию памяти до записи сохранить не удалось.")
                                     : QStringLiteral("\n\r\n\rПамять до записи сохранена в журнале:\n\r%1")
                                           .arg(QString::fromStdString(beforeEntry_));
    if (!prompts_.Confirm(this, question)) {
        SetStatus(QStringLiteral("Запись отменена: память ККМ не изменена."));
        return false;
    }
    if (!WriteToDevice())
        return false;
    SetStatus(QStringLiteral("Запись проверена: %1 байт совпадают.").arg(imageBuffer_->Size())
        + (beforeEntry_.empty()
                ? QString()
                : QStringLiteral(" Память до записи: %1").arg(QString::fromStdString(beforeEntry_))));
    return true;
}

kelvor::Line TMainForm::CurrentLine() const
{
    const int port = frmProp_->PortNumber();
    return { kelvor::PortDevice(port), frmProp_->BaudCode(), port > 0 ? "COM" + std::to_string(port) : "" };
}

// A cancelled read is no memory: it is said, nothing is kept but the
// journal's copy marked cancelled, and the page stays.
bool TMainForm::ReadFromDevice()
{
    const kelvor::TransferResult result
        = kelvor::ReadMemory({ exchange_, journal_.get() }, CurrentLine(), SelectedObject(), *dumpBuffer_);
    if (result != kelvor::TransferResult::Cancelled)
        return true;
    const std::size_t received = dumpBuffer_->Size();
    dumpBuffer_->Clear();
    SetStatus(QStringLiteral("Чтение прервано: получено %1 байт. Ничего не сохранено%2.")
                  .arg(received)
                  .arg(journal_ && !journal_->LastPath().empty()
                          ? QStringLiteral(" (неполная копия — в журнале, с пометкой «прервано»)")
                          : QString()),
        true);
    return false;
}

void TMainForm::ConvertDump()
{
    losses_
        = kelvor::ConvertMemory(journal_.get(), *dumpBuffer_, *imageBuffer_, kelvor::LocaleFormats::System());
    converted_ = true;
    imageEntry_ = journal_ ? journal_->LastPath() : std::string();
    factoryNumber_ = kelvor::FactoryNumberOf(*dumpBuffer_);
}

// A cancelled write, or its read-back, stops there: it is said and the page
// stays.
bool TMainForm::WriteToDevice()
{
    const kelvor::TransferResult result = kelvor::WriteAndVerify(
        { exchange_, journal_.get() }, [this] { return CurrentLine(); }, SelectedObject(), *imageBuffer_,
        *readBackBuffer_, kelvor::AfterCancel::Stop, &writeReport_);
    if (result != kelvor::TransferResult::Cancelled)
        return true;
    if (writeReport_.writeCancelled)
        SetStatus(QStringLiteral("Запись прервана: отправлено %1 байт из %2. Память ККМ может быть записана "
                                 "частично!")
                      .arg(writeReport_.sent)
                      .arg(imageBuffer_->Size()),
            true);
    else
        SetStatus(QStringLiteral("Чтение после записи прервано: получено %1 байт. Запись не проверена!")
                      .arg(writeReport_.readBack),
            true);
    return false;
}

void TMainForm::VerifyWrite()
{
    kelvor::VerifyWrite(*imageBuffer_, *readBackBuffer_, SelectedObject());
}

void TMainForm::Dialog()
{
    switch (SelectedObject()) {
    case kelvor::SettingsMemory:
        dialogFilter_ = QStringLiteral("Дамп памяти настроек (*.fl)|*.fl");
        break;
    case kelvor::Clock:
        dialogFilter_ = QStringLiteral("Дамп часов (*.clk)|*.clk");
        break;
    case kelvor::FiscalMemory:
    default:
        dialogFilter_ = QStringLiteral("Дамп фискальной памяти (*.fp)|*.fp");
        break;
    }
    dialogFilter_ += QStringLiteral("|Все файлы (*)|*");
    dialogDefaultExt_ = QString::fromLatin1(kelvor::DumpExtension(SelectedObject()));
}

void TMainForm::btnFileClick()
{
    SetStatus(QString());
    Dialog();
    const kelvor::FileDialogResult chosen = currentStep_ == 10 ? RunSaveDialog() : RunOpenDialog();
    if (chosen.accepted)
        ui->editFileName->setText(chosen.path);
    ShowStep(currentStep_);
    FocusNext();
}

void TMainForm::rgObjectClick()
{
    // Page 10 names a file still to be written: its memory's extension goes
    // with the memory. Page 11 names an existing file, which stays as chosen.
    if (currentStep_ != 10)
        return;
    const QString name = ui->editFileName->text();
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0 || dot < name.lastIndexOf('/') || dot < name.lastIndexOf('\\'))
        return;
    const QString ext = name.mid(dot + 1);
    for (const kelvor::MemoryObject object : { kelvor::FiscalMemory, kelvor::SettingsMemory, kelvor::Clock })
        if (ext == QString::fromLatin1(kelvor::DumpExtension(object))) {
            ui->editFileName->setText(
                name.left(dot + 1) + QString::fromLatin1(kelvor::DumpExtension(SelectedObject())));
            return;
        }
}

kelvor::FileDialogRequest TMainForm::DialogRequest() const
{
    return { dialogFilter_, dialogDefaultExt_, initialDir_, QString() };
}

// Both dialogs open with an empty file name, in the shared initial folder.
kelvor::FileDialogResult TMainForm::RunOpenDialog()
{
    kelvor::PrepareDialogFolder(initialDir_);
    const kelvor::FileDialogResult result = prompts_.OpenFile(this, DialogRequest());
    OpenDialogClose(result.path);
    return result;
}

kelvor::FileDialogResult TMainForm::RunSaveDialog()
{
    kelvor::PrepareDialogFolder(initialDir_);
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
