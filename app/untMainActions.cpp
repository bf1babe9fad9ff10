// What Next does on a page before the step moves: reading the fiscal memory
// (page 3), converting it (4), writing it back (6), and the two dump jobs
// (10, 11); with the file dialogs and the folder they remember.
#include "app/untMain.h"
#include "core/FileIo.h"

#include "Paths.h"
#include "jobs/Jobs.h"
#include "ui_untMain.h"
#include "windows/untProp.h"

#include "images/FiscalReport.h"
#include "link/Link.h"
#include "windows/FileWait.h"
#include "windows/ReportPdf.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QFileInfo>

#include "jobs/JournalView.h"

using kelvor::ByteBuffer;

namespace {

std::string FileName(const QString& path)
{
    return path.toStdString();
}

// "32 байта", "65536 байт".
QString Bytes(std::size_t count)
{
    return QString::fromStdString(kelvor::BytesText(count));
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
    dumpCheck_ = {};
    converted_ = false;
    loadedFrom_.clear();
    verified_ = false;
    dumpSource_.clear();
    dumpEntry_.clear();
    if (rgStep3_->checkedId() == 0) {
        const kelvor::Line line = CurrentLine();
        if (!ReadFromDevice())
            return false;
        dumpEntry_ = journal_ ? journal_->LastPath() : std::string();
        dumpSource_
            = kelvor::RegisterSourceText(QString::fromStdString(line.port.empty() ? line.device : line.port),
                int(kelvor::BaudRateOf(line.baudCode)), QDateTime::currentDateTime(),
                kelvor::LocaleFormats::System());
        const std::size_t size = dumpBuffer_->Size();
        OfferSave(QStringLiteral("Рекомендуем сохранить дамп в файл,\n\rтак как при "
                                 "инициализации память будет очищена.\n\rСохранить?"),
            *dumpBuffer_);
        SetStatus(QStringLiteral("Фискальная память считана: %1.")
                      .arg(QString::fromStdString(kelvor::BytesText(size))));
        offerJournal_ = true;
        return true;
    }
    Dialog();
    const kelvor::FileDialogResult chosen = RunOpenDialog();
    if (!chosen.accepted)
        return false;
    {
        const kelvor::FileWait waiting(chosen.path);
        LoadFromFile(*dumpBuffer_, FileName(chosen.path));
    }
    dumpCheck_ = kelvor::CheckLayout(*dumpBuffer_);
    // Before anything else, the dump is kept: after page 5 it may be the only
    // copy of the old memory, and its file may be replaced.
    loadedFrom_ = chosen.path;
    if (journal_)
        journal_->Keep(*dumpBuffer_, kelvor::FiscalMemory, kelvor::JournalWhat::Loaded, false,
            kelvor::FactoryNumberOf(dumpCheck_));
    // A new-layout image needs no conversion: writing it converted again
    // would destroy it.
    kelvor::RefuseNewImage(dumpCheck_);
    dumpSource_ = kelvor::FileSourceText(chosen.path);
    SetStatus(QStringLiteral("Дамп загружен из файла: %1 (%2)%3.")
                  .arg(chosen.path, QString::fromStdString(kelvor::BytesText(dumpBuffer_->Size())),
                      journal_ && !journal_->LastPath().empty() ? QStringLiteral(", копия — в журнале")
                                                                : QString()));
    offerJournal_ = true;
    return true;
}

void TMainForm::ConvertAndOfferSave()
{
    imageBuffer_->Clear();
    converted_ = false;
    verified_ = false;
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
    // The old dump and the image under names of their own, the image under
    // a filter of its own.
    const bool image = &buffer == imageBuffer_.get();
    // Before a conversion, the number of the memory just read.
    const QString number = QString::fromStdString(!factoryNumber_.empty() ? factoryNumber_
            : image                                                       ? std::string()
                    : kelvor::FactoryNumberOf(dumpCheck_));
    const QString name = (number.isEmpty() ? QString() : number + QLatin1Char('_'))
        + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
        + (image ? QStringLiteral("_новая.fp") : QStringLiteral("_старая.fp"));
    const QString filter = image ? QStringLiteral("Образ фискальной памяти (*.fp)|*.fp|Все файлы (*)|*")
                                 : QStringLiteral("Дамп фискальной памяти (*.fp)|*.fp|Все файлы (*)|*");
    const QString path = ChooseSaveFile(name, filter);
    if (path.isEmpty())
        return;
    SaveToFile(buffer, FileName(path));
    SetStatus(QStringLiteral("Сохранено: %1 (%2).")
                  .arg(path, QString::fromStdString(kelvor::BytesText(buffer.Size()))));
}

QString TMainForm::ChooseSaveFile(const QString& suggestedName, const QString& filter)
{
    dialogFilter_ = filter;
    kelvor::PrepareDialogFolder(initialDir_);
    kelvor::FileDialogRequest request = DialogRequest();
    request.fileName = suggestedName;
    const kelvor::FileDialogResult chosen = prompts_.SaveFile(this, request);
    SaveDialogClose(chosen.path);
    if (!chosen.accepted)
        return QString();
    if (!QFileInfo::exists(chosen.path))
        return chosen.path;
    const bool dumpFile
        = !loadedFrom_.isEmpty() && kelvor::SameFile(FileName(chosen.path), FileName(loadedFrom_));
    const QString question = dumpFile
        ? QStringLiteral(
            "ВНИМАНИЕ! Файл %1 — тот, из которого загружен дамп старой фискальной памяти.\n\r"
            "Если заменить его, старый дамп останется только в журнале.\n\r\n\rЗаменить этот файл?")
              .arg(chosen.path)
        : QStringLiteral("Файл %1 уже существует.\n\rЗаменить его?").arg(chosen.path);
    if (!prompts_.Confirm(this, question)) {
        SetStatus(QStringLiteral("Не сохранено: файл %1 оставлен как был.").arg(chosen.path));
        return QString();
    }
    return chosen.path;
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
                QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString(),
                kelvor::Sha256Hex(*imageBuffer_) });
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
    verified_ = false;
    jobLine_ = CurrentLine();
    beforeEntry_.clear();
    const kelvor::Line line = jobLine_;
    if (!WriteToDevice())
        return false;
    verified_ = true;
    writePort_ = QString::fromStdString(line.port.empty() ? line.device : line.port);
    writeBaud_ = int(kelvor::BaudRateOf(line.baudCode));
    writtenAt_ = QDateTime::currentDateTime();
    if (!journalFolder_.empty())
        kelvor::ForgetUnfinishedConversion(journalFolder_);
    SetStatus(QStringLiteral("Запись проверена: %1 совпадают.").arg(Bytes(imageBuffer_->Size())));
    return true;
}

bool TMainForm::ReadDumpJob()
{
    dumpBuffer_->Clear();
    dumpCheck_ = {};
    if (!ReadFromDevice())
        return false;
    const QString file = ui->editFileName->text();
    SaveToFile(*dumpBuffer_, FileName(file));
    const std::string memory = kelvor::MemoryOfText(SelectedObject());
    SetStatus(QStringLiteral("Дамп %1 сохранён: %2 (%3).")
                  .arg(QString::fromStdString(memory), file,
                      QString::fromStdString(kelvor::BytesText(dumpBuffer_->Size()))));
    offerJournal_ = true;
    return true;
}

bool TMainForm::WriteDumpJob()
{
    return WriteFileJob(ui->editFileName->text(), SelectedObject(), false);
}

std::string TMainForm::PortTitle(const kelvor::Line& line)
{
    return line.port.empty() ? line.device : line.port + " (" + line.device + ")";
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
    const kelvor::TransferResult result = kelvor::ReadMemory(
        { exchange_, journal_.get() }, CurrentLine(), SelectedObject(), *dumpBuffer_, &dumpCheck_);
    if (result != kelvor::TransferResult::Cancelled)
        return true;
    const std::size_t received = dumpBuffer_->Size();
    dumpBuffer_->Clear();
    dumpCheck_ = {};
    SetStatus(QStringLiteral("Чтение прервано: получено %1. Ничего не сохранено%2.")
                  .arg(Bytes(received))
                  .arg(journal_ && !journal_->LastPath().empty()
                          ? QStringLiteral(" (неполная копия — в журнале, с пометкой «прервано»)")
                          : QString()),
        true);
    return false;
}

void TMainForm::ConvertDump()
{
    losses_
        = kelvor::ConvertMemory(journal_.get(), dumpCheck_, *imageBuffer_, kelvor::LocaleFormats::System());
    converted_ = true;
    imageEntry_ = journal_ ? journal_->LastPath() : std::string();
    factoryNumber_ = kelvor::FactoryNumberOf(dumpCheck_);
}

// A cancelled write, or its read-back, stops there: it is said and the page
// stays.
bool TMainForm::WriteToDevice()
{
    const kelvor::TransferResult result
        = kelvor::WriteAndVerify({ exchange_, journal_.get() }, jobLine_, SelectedObject(), *imageBuffer_,
            *readBackBuffer_, kelvor::AfterCancel::Stop, &writeReport_, beforeEntry_);
    if (result != kelvor::TransferResult::Cancelled)
        return true;
    if (writeReport_.writeCancelled)
        SetStatus(
            QStringLiteral("Запись прервана: отправлено %1 из %2. Память ККМ может быть записана "
                           "частично!%3")
                .arg(Bytes(writeReport_.sent))
                .arg(imageBuffer_->Size())
                .arg(beforeEntry_.empty()
                        ? QString()
                        : QStringLiteral(" Память до записи: %1").arg(QString::fromStdString(beforeEntry_))),
            true);
    else
        SetStatus(QStringLiteral("Чтение после записи прервано: получено %1. Запись не проверена!")
                      .arg(Bytes(writeReport_.readBack)),
            true);
    return false;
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
    if (currentStep_ == 10) {
        // A name of its own: the memory and the date.
        QString memory = QString::fromStdString(kelvor::MemoryTitle(SelectedObject())).toLower();
        memory.replace(QLatin1Char(' '), QLatin1Char('_'));
        const QString path = ChooseSaveFile(memory + QLatin1Char('_')
                + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('.')
                + dialogDefaultExt_,
            dialogFilter_);
        if (!path.isEmpty())
            ui->editFileName->setText(path);
        ShowStep(currentStep_);
        FocusNext();
        return;
    }
    const kelvor::FileDialogResult chosen = RunOpenDialog();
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

void TMainForm::OpenDialogClose(const QString& path)
{
    SetInitialDir(kelvor::FolderPart(path));
}

void TMainForm::SaveDialogClose(const QString& path)
{
    SetInitialDir(kelvor::FolderPart(path));
}

bool TMainForm::ActReady() const
{
    return converted_ && verified_ && !dumpBuffer_->Empty() && !imageBuffer_->Empty();
}

void TMainForm::SaveAct(const QString& path) const
{
    kelvor::ActRequest request;
    request.when = writtenAt_;
    request.port = writePort_;
    request.baud = writeBaud_;
    request.oldSource = dumpSource_;
    request.verdict = QStringLiteral("Запись проверена: %1 совпадают.").arg(Bytes(imageBuffer_->Size()));
    request.oldJournal = QString::fromStdString(dumpEntry_);
    request.imageJournal = QString::fromStdString(imageEntry_);
    if (!dumpCheck_.oldMemory) // a conversion has read it
        throw kelvor::Failure(kelvor::kWrongFormatMessage);
    kelvor::SaveConversionActPdf(FileName(path), *dumpBuffer_, *dumpCheck_.oldMemory, *imageBuffer_, request,
        kelvor::LocaleFormats::System());
}

void TMainForm::ButtonActClick()
{
    SetStatus(QString());
    if (!ActReady())
        return;
    const QString number = QString::fromStdString(factoryNumber_).trimmed();
    kelvor::PrepareDialogFolder(initialDir_);
    const kelvor::FileDialogResult chosen = prompts_.SaveFile(this,
        { QStringLiteral("Акт конвертации (*.pdf)|*.pdf"), QStringLiteral("pdf"), initialDir_,
            QStringLiteral("Акт%1.pdf").arg(number.isEmpty() ? QString() : u' ' + number) });
    SaveDialogClose(chosen.path);
    if (!chosen.accepted)
        return;
    SaveAct(chosen.path);
    SetStatus(QStringLiteral("Акт сохранён: %1").arg(chosen.path));
}
