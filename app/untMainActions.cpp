// What Next does on a page before the step moves, through the job session:
// reading the fiscal memory (page 3), converting it (4), writing it back (6),
// and the two dump jobs (10, 11); the file button and the act of page 8.
#include "app/untMain.h"
#include "core/FileIo.h"

#include "Paths.h"
#include "jobs/Jobs.h"
#include "ui_untMain.h"
#include "windows/untProp.h"

#include "images/FiscalReport.h"
#include "images/OldDump.h"
#include "link/Link.h"
#include "windows/FileWait.h"
#include "windows/ReportPdf.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QFileInfo>
#include <algorithm>

#include "images/QtText.h"
#include "jobs/JournalView.h"

using kelvor::ByteBuffer;
using kelvor::QtText;

namespace {

std::string FileName(const QString& path)
{
    return path.toStdString();
}

// A memory that cannot be saved into its file ("Cannot create file ...") is
// still in the journal: the failure says so under its message and the
// system's reason ("No space left on device"), naming the copy, or says that
// the journal holds none.
void SaveKept(
    const ByteBuffer& buffer, const QString& path, const std::string& entry, kelvor::KeptMemory what)
{
    try {
        SaveToFile(buffer, FileName(path));
    } catch (const kelvor::Failure& failure) {
        const std::string kept = kelvor::JournalCopyText(entry, what, true);
        const std::string said = failure.Detail().empty() ? failure.Reason() : failure.Detail();
        throw failure.WithDetail(said.empty() ? kept : said + "\n" + kept);
    }
}

// "32 байта", "65536 байт".
QString Bytes(std::size_t count)
{
    return QString::fromStdString(kelvor::BytesText(count));
}

} // namespace

bool TMainForm::RunPageAction()
{
    switch (kelvor::pages::PageOf(int(page_)).action) {
    case kelvor::pages::PageAction::ReadOld:
        return ReadFiscalMemory();
    case kelvor::pages::PageAction::Convert:
        return ConvertAndOfferSave();
    case kelvor::pages::PageAction::RememberCleared:
        RememberClearedMemory();
        return true;
    case kelvor::pages::PageAction::WriteImage:
        return WriteConverted();
    case kelvor::pages::PageAction::ReadDump:
        return ReadDumpJob();
    case kelvor::pages::PageAction::WriteDump:
        return WriteDumpJob();
    case kelvor::pages::PageAction::None:
    default:
        return true;
    }
}

bool TMainForm::ReadFiscalMemory()
{
    session_.ForgetOldMemory();
    if (rgStep3_->checkedId() == 0) {
        std::size_t received = 0;
        if (session_.ReadOldMemory(CurrentLine(), &received) == kelvor::TransferResult::Cancelled) {
            SayReadCancelled(received);
            return false;
        }
        const std::size_t size = session_.DumpBuffer()->Size();
        const QString saved = OfferSave(QStringLiteral("Рекомендуем сохранить дамп в файл,\n\rтак как при "
                                                       "инициализации память будет очищена.\n\rСохранить?"),
            false);
        SetStatus(QStringLiteral("Фискальная память считана: %1.")
                      .arg(QString::fromStdString(kelvor::BytesText(size)))
            + (saved.isEmpty() ? QString() : u' ' + saved));
        offerJournal_ = true;
        return true;
    }
    Dialog();
    const kelvor::FileDialogResult chosen = RunOpenDialog();
    if (!chosen.accepted)
        return false;
    bool kept = false;
    {
        const kelvor::FileWait waiting(chosen.path);
        kept = session_.LoadOldMemory(FileName(chosen.path), chosen.path);
    }
    SetStatus(QStringLiteral("Дамп загружен из файла: %1 (%2)%3.")
                  .arg(chosen.path, QString::fromStdString(kelvor::BytesText(session_.DumpBuffer()->Size())),
                      kept ? QStringLiteral(", копия — в журнале") : QString()));
    offerJournal_ = true;
    return true;
}

bool TMainForm::ConvertAndOfferSave()
{
    // A record whose checksum is wrong goes into the new memory as it reads:
    // the engineer decides before the conversion, Отмена the default.
    if (session_.DumpCheck().oldMemory) {
        const std::vector<std::string> wrong = kelvor::WrongChecksums(*session_.DumpCheck().oldMemory);
        if (!wrong.empty()) {
            const std::size_t shown = std::min<std::size_t>(wrong.size(), 10);
            QString list;
            for (std::size_t i = 0; i < shown; ++i)
                list += QtText(wrong[i]) + QStringLiteral("\n\r");
            if (wrong.size() > shown)
                list += QStringLiteral("и ещё %1 (все — в строке состояния на странице 5)\n\r")
                            .arg(wrong.size() - shown);
            Dialog();
            if (!prompts_.ConfirmLoud(this,
                    QStringLiteral(
                        "Записи старой памяти с неверной КС (%1):\n\r%2"
                        "Они будут перенесены в новую память такими, как прочитаны.\n\rКонвертировать?")
                        .arg(wrong.size())
                        .arg(list)))
                return false;
        }
    }
    session_.Convert(kelvor::LocaleFormats::System());
    // Before the memory is cleared, the engineer learns of every value the
    // new memory will hold differently; without such a value nothing is said.
    // The whole list, however long; it may be kept in a text file.
    if (!session_.Losses().empty())
        prompts_.Report(this, kelvor::QtText(kelvor::LossReportText(session_.Losses())),
            { QStringLiteral("Текст (*.txt)|*.txt"), QStringLiteral("txt"), initialDir_,
                QStringLiteral("Потери при конвертации"),
                [this](const QString& path) { return OldMemoryFileQuestion(path); } });
    const QString saved = OfferSave(
        QStringLiteral("Вы можете сохранить\n\rконвертированную память в файл.\n\rСохранить?"), true);
    // Page 5, before the memory is cleared, says what the old copy rests on.
    QString status = saved;
    for (const std::string& line : session_.CopyBasis())
        status += (status.isEmpty() ? QString() : QStringLiteral("\n")) + QtText(line);
    SetStatus(status, saved.startsWith(QStringLiteral("Сохранено")) ? Tone::Done : Tone::Neutral);
    return true;
}

// The question; on OK the save dialog, and the memory or image into the file
// chosen. The dump declined at the question is said as one declined in the
// dialog; the image is only offered, its Отмена goes unsaid.
QString TMainForm::OfferSave(const QString& question, bool image)
{
    Dialog();
    if (!prompts_.Confirm(this, question))
        return image ? QString() : QStringLiteral("Дамп не сохранён в файл.");
    const ByteBuffer& buffer = image ? *session_.ImageBuffer() : *session_.DumpBuffer();
    // The old dump and the image under names of their own, the image under
    // a filter of its own.
    // Before a conversion, the number of the memory just read.
    const QString number = QString::fromStdString(!session_.FactoryNumber().empty() ? session_.FactoryNumber()
            : image                                                                 ? std::string()
                    : kelvor::FactoryNumberOf(session_.DumpCheck()));
    const QString name = (number.isEmpty() ? QString() : number + QLatin1Char('_'))
        + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
        + (image ? QStringLiteral("_новая.fp") : QStringLiteral("_старая.fp"));
    const QString filter = QtText(kelvor::DumpFilter(kelvor::FiscalMemory, image));
    QString kept;
    const QString path = ChooseSaveFile(name, filter, &kept);
    if (path.isEmpty())
        return NotSavedText(
            image ? QStringLiteral("Образ не сохранён в файл.") : QStringLiteral("Дамп не сохранён в файл."),
            kept);
    SaveKept(buffer, path, image ? session_.ImageEntry() : session_.DumpEntry(),
        image ? kelvor::KeptMemory::Image : kelvor::KeptMemory::Read);
    if (!image)
        session_.OldMemorySavedTo(FileName(path));
    return QStringLiteral("Сохранено: %1 (%2).")
        .arg(path, QString::fromStdString(kelvor::BytesText(buffer.Size())));
}

// From here on the fiscal memory is empty until the image is written: a
// marker beside the journal lets the next start offer to go on.
void TMainForm::RememberClearedMemory()
{
    try {
        session_.RememberClearedMemory(
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString());
    } catch (const std::exception& failure) {
        prompts_.Warning(this,
            QStringLiteral("Не удалось запомнить незаконченную конвертацию:\n\r%1")
                .arg(kelvor::QtText(kelvor::FailureText(failure, true))));
    }
}

bool TMainForm::WriteConverted()
{
    Questions questions(*this);
    const kelvor::WriteResult result = session_.WriteImage(CurrentLine(), questions);
    switch (result.outcome) {
    case kelvor::WriteResult::Outcome::Verified: {
        QString said
            = QStringLiteral("Запись проверена: %1 совпадают.").arg(Bytes(session_.ImageBuffer()->Size()));
        // A conversion continued from the journal holds no old memory in
        // this run: its act is made where both are, in the journal.
        if (!session_.ActReady() && session_.DumpBuffer()->Empty())
            said += QStringLiteral(
                "\nАкт здесь не составить: конвертация продолжена из журнала, старой памяти "
                "в этом сеансе нет. Составьте его в окне «Журнал»: копия вида «образ», "
                "кнопка «Акт...».");
        SetStatus(said);
        return true;
    }
    case kelvor::WriteResult::Outcome::WriteCancelled:
    case kelvor::WriteResult::Outcome::ReadBackCancelled:
        SayWriteCancelled();
        return false;
    case kelvor::WriteResult::Outcome::ReadCancelled:
        SetStatus(result.received == 0
                ? QStringLiteral("Проверка памяти ККМ перед записью прервана. Ничего не записано.")
                : QStringLiteral("Чтение памяти перед записью прервано: получено %1. Ничего не записано.")
                      .arg(Bytes(result.received)),
            true);
        return false;
    case kelvor::WriteResult::Outcome::Declined:
    default:
        SetStatus(QStringLiteral("Запись отменена: память ККМ не изменена."));
        return false;
    }
}

bool TMainForm::ReadDumpJob()
{
    if (!ReadFromDevice())
        return false;
    const QString file = ui->editFileName->text();
    SaveKept(*session_.DumpBuffer(), file, session_.DumpEntry(), kelvor::KeptMemory::Read);
    const std::string memory = kelvor::WordsOf(SelectedObject()).ofDump;
    SetStatus(QStringLiteral("Дамп %1 сохранён: %2 (%3).")
                  .arg(QString::fromStdString(memory), file,
                      QString::fromStdString(kelvor::BytesText(session_.DumpBuffer()->Size()))));
    offerJournal_ = true;
    return true;
}

bool TMainForm::WriteDumpJob()
{
    return WriteFileJob(ui->editFileName->text(), SelectedObject(), false);
}

// A cancelled read is no memory: it is said, nothing is kept but the
// journal's copy marked cancelled, and the page stays.
bool TMainForm::ReadFromDevice()
{
    std::size_t received = 0;
    if (session_.Read(CurrentLine(), SelectedObject(), &received) != kelvor::TransferResult::Cancelled)
        return true;
    SayReadCancelled(received);
    return false;
}

void TMainForm::btnFileClick()
{
    SetStatus(QString());
    Dialog();
    if (page_ == kelvor::pages::Page::ReadDump) {
        // A name of its own: the memory and the date.
        const QString path = ChooseSaveFile(QtText(kelvor::WordsOf(SelectedObject()).fileWord)
                + QLatin1Char('_') + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
                + QLatin1Char('.') + dialogDefaultExt_,
            dialogFilter_);
        if (!path.isEmpty())
            ui->editFileName->setText(path);
        ShowStep(quint8(page_));
        FocusNext();
        return;
    }
    const kelvor::FileDialogResult chosen = RunOpenDialog();
    if (chosen.accepted)
        ui->editFileName->setText(chosen.path);
    ShowStep(quint8(page_));
    FocusNext();
}

void TMainForm::rgObjectClick()
{
    // Page 10 names a file still to be written: its memory's extension goes
    // with the memory. Page 11 names an existing file, which stays as chosen.
    if (page_ != kelvor::pages::Page::ReadDump)
        return;
    const QString name = ui->editFileName->text();
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0 || dot < name.lastIndexOf('/') || dot < name.lastIndexOf('\\'))
        return;
    if (!kelvor::MemoryOfExtension(kelvor::StdText(name.mid(dot + 1))))
        return;
    QString named = name.left(dot + 1) + QString::fromLatin1(kelvor::WordsOf(SelectedObject()).extension);
    // The name suggested for another memory ("фискальная_память_<date>")
    // takes this memory's word too.
    const qsizetype slash = std::max(named.lastIndexOf('/'), named.lastIndexOf('\\')) + 1;
    for (const kelvor::MemoryObject object :
        { kelvor::FiscalMemory, kelvor::SettingsMemory, kelvor::Clock }) {
        const QString word = QtText(kelvor::WordsOf(object).fileWord) + QLatin1Char('_');
        if (named.mid(slash).startsWith(word)) {
            named.replace(
                slash, word.size(), QtText(kelvor::WordsOf(SelectedObject()).fileWord) + QLatin1Char('_'));
            break;
        }
    }
    ui->editFileName->setText(named);
}

void TMainForm::SaveAct(const QString& path) const
{
    kelvor::ActRequest request = session_.Act();
    request.verdict
        = QStringLiteral("Запись проверена: %1 совпадают.").arg(Bytes(session_.ImageBuffer()->Size()));
    const kelvor::LayoutCheck& dump = session_.DumpCheck();
    if (!dump.oldMemory) // a conversion has read it
        throw kelvor::Failure(kelvor::kWrongFormatMessage);
    kelvor::SaveConversionActPdf(FileName(path), *session_.DumpBuffer(), *dump.oldMemory,
        *session_.ImageBuffer(), request, kelvor::LocaleFormats::System());
}

void TMainForm::ButtonActClick()
{
    SetStatus(QString());
    if (!ActReady())
        return;
    // Whatever comes of it, Enter then goes on to page 0, not into the act again.
    struct FocusAfterAct {
        TMainForm* form;
        ~FocusAfterAct() { form->FocusNext(); }
    } focusAfterAct { this };
    SaveActAs(QtText(session_.FactoryNumber()), [this](const QString& path) { SaveAct(path); });
}
