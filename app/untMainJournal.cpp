// The journal from the main window: its window and what its actions do, the
// write of page 11 with the copy kept before it and the outcome kept beside
// that copy, and "Вернуть как было", which writes that copy back.
#include "app/untMain.h"
#include "core/Failure.h"
#include "core/FileIo.h"
#include "images/FiscalReport.h"
#include "images/LocaleFormats.h"
#include "images/OldDump.h"

#include "jobs/Jobs.h"
#include "jobs/JournalView.h"
#include "ui_untMain.h"
#include "windows/FileWait.h"
#include "windows/ReportPdf.h"
#include "windows/untJournal.h"

#include <QButtonGroup>
#include <QDate>

#include <optional>

using kelvor::ByteBuffer;

namespace {

QString Utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string FileName(const QString& path)
{
    return path.toStdString();
}

} // namespace

QString TMainForm::EntryText(const kelvor::JournalEntry& entry, bool genitive) const
{
    const QString number = entry.sequence != 0 ? QStringLiteral("№%1 ").arg(entry.sequence) : QString();
    return (
        genitive ? QStringLiteral("копии журнала %1(%2, %3)") : QStringLiteral("копия журнала %1(%2, %3)"))
        .arg(number, Utf8(kelvor::JournalKindWord(kelvor::KindOf(entry))),
            TfrmJournal::StampText(entry.stamp));
}

void TMainForm::btnJournalClick()
{
    if (!journal_)
        return;
    if (!journalWindow_) {
        journalWindow_ = std::make_unique<TfrmJournal>(this);
        journalWindow_->setObjectName(QStringLiteral("frmJournal"));
        TfrmJournal::Actions actions;
        actions.view = [this](const kelvor::JournalEntry& entry) {
            RunGuarded([this, &entry] { ViewJournalEntry(entry); });
        };
        actions.save = [this](const kelvor::JournalEntry& entry) {
            RunGuarded([this, &entry] { SaveJournalEntry(entry); });
        };
        actions.write = [this](const kelvor::JournalEntry& entry) {
            RunGuarded([this, &entry] { WriteJournalEntry(entry); });
        };
        actions.act = [this](const kelvor::JournalEntry& entry) {
            RunGuarded([this, &entry] { ActJournalEntry(entry); });
        };
        journalWindow_->SetActions(std::move(actions));
    }
    journalWindow_->ShowJournal(journal_->GetJournal());
}

void TMainForm::ViewJournalEntry(const kelvor::JournalEntry& entry)
{
    ByteBuffer copy;
    LoadFromFile(copy, entry.path);
    infoTitle_ = QStringLiteral("Просмотр содержимого фискальной памяти — %1").arg(EntryText(entry));
    showInfo_(copy);
}

void TMainForm::SaveJournalEntry(const kelvor::JournalEntry& entry)
{
    ByteBuffer copy;
    LoadFromFile(copy, entry.path);
    const kelvor::MemoryObject object = entry.object;
    QString memory = Utf8(kelvor::MemoryTitle(object)).toLower();
    memory.replace(QLatin1Char(' '), QLatin1Char('_'));
    QString name = entry.factoryNumber.empty() ? memory : Utf8(entry.factoryNumber);
    name += QLatin1Char('_') + Utf8(entry.stamp.substr(0, 10));
    if (entry.what == kelvor::JournalWhat::Image)
        name += QStringLiteral("_новая");
    else if (object == kelvor::FiscalMemory && entry.what != kelvor::JournalWhat::ReadBack)
        name += QStringLiteral("_старая");
    name += QLatin1Char('.') + QString::fromLatin1(kelvor::DumpExtension(object));
    const QString ext = QString::fromLatin1(kelvor::DumpExtension(object));
    const QString filter = (entry.what == kelvor::JournalWhat::Image
                                   ? QStringLiteral("Образ фискальной памяти")
                                   : QStringLiteral("Дамп ") + Utf8(kelvor::MemoryOfText(object)))
        + QStringLiteral(" (*.%1)|*.%1|Все файлы (*)|*").arg(ext);
    dialogDefaultExt_ = ext;
    const QString path = ChooseSaveFile(name, filter);
    if (path.isEmpty())
        return;
    SaveToFile(copy, path.toStdString());
    SetStatus(QStringLiteral("Сохранено: %1 (%2) — %3.")
                  .arg(path, Utf8(kelvor::BytesText(copy.Size())), EntryText(entry)));
}

// The act of a conversion from the journal: the image entry, the old memory
// it was converted from (the newest fiscal memory read or loaded before it
// that converts to exactly these bytes) and, when a read-back after it holds
// the same bytes, the verified write.
void TMainForm::ActJournalEntry(const kelvor::JournalEntry& entry)
{
    if (entry.object != kelvor::FiscalMemory || entry.what != kelvor::JournalWhat::Image)
        throw kelvor::Failure(
            "Акт составляется для образа конвертации: выберите в журнале копию вида «образ»");
    ByteBuffer image;
    LoadFromFile(image, entry.path);
    const std::vector<kelvor::JournalEntry> all = journal_->GetJournal().List(); // newest first
    const kelvor::JournalEntry* old = nullptr;
    ByteBuffer oldDump;
    std::optional<kelvor::OldMemory> oldMemory;
    for (const kelvor::JournalEntry& candidate : all) {
        if (candidate.sequence >= entry.sequence || candidate.object != kelvor::FiscalMemory
            || candidate.cancelled || candidate.failed
            || (candidate.what != kelvor::JournalWhat::Read && candidate.what != kelvor::JournalWhat::Loaded))
            continue;
        try {
            ByteBuffer bytes;
            LoadFromFile(bytes, candidate.path);
            kelvor::ReadResult<kelvor::OldMemory> memory = kelvor::ParseDump(bytes);
            if (memory && kelvor::ImageDifference(*memory, image) == 0) {
                old = &candidate;
                oldDump = std::move(bytes);
                oldMemory = std::move(*memory);
                break;
            }
        } catch (const std::exception&) {
            // Not an old memory that converts: the next one is tried.
        }
    }
    if (old == nullptr)
        throw kelvor::Failure(
            "В журнале нет старой памяти, из которой получен этот образ: акт составить нельзя");
    const kelvor::JournalEntry* readBack = nullptr;
    for (const kelvor::JournalEntry& candidate : all) {
        if (candidate.sequence <= entry.sequence || candidate.object != kelvor::FiscalMemory
            || candidate.what != kelvor::JournalWhat::ReadBack || candidate.cancelled || candidate.failed)
            continue;
        ByteBuffer bytes;
        LoadFromFile(bytes, candidate.path);
        if (bytes.Size() == image.Size()
            && std::equal(bytes.Data(), bytes.Data() + bytes.Size(), image.Data()))
            readBack = &candidate;
    }
    kelvor::ActRequest request;
    request.oldSource = EntryText(*old);
    request.imageSource = EntryText(entry);
    request.oldJournal = Utf8(old->path);
    request.imageJournal = Utf8(entry.path);
    request.verdict = readBack != nullptr
        ? QStringLiteral("Запись проверена: %1 совпадают (чтение после записи: %2).")
              .arg(Utf8(kelvor::BytesText(image.Size())))
              .arg(EntryText(*readBack))
        : QStringLiteral("Образ совпадает с конвертацией старой памяти: %1 совпадают "
                         "(чтения после записи в журнале нет, запись в ККМ не проверена).")
              .arg(Utf8(kelvor::BytesText(image.Size())));
    const QString number = Utf8(entry.factoryNumber).trimmed();
    dialogDefaultExt_ = QStringLiteral("pdf");
    const QString path
        = ChooseSaveFile(QStringLiteral("Акт%1.pdf").arg(number.isEmpty() ? QString() : u' ' + number),
            QStringLiteral("Акт конвертации (*.pdf)|*.pdf"));
    if (path.isEmpty())
        return;
    kelvor::SaveConversionActPdf(
        FileName(path), oldDump, *oldMemory, image, request, kelvor::LocaleFormats::System());
    SetStatus(QStringLiteral("Акт сохранён: %1").arg(path));
}

// Page 11 with the copy and its memory: Next writes it, through the same
// reading first and the question, which names the copy.
void TMainForm::WriteJournalEntry(const kelvor::JournalEntry& entry)
{
    rgAction_->button(2)->setChecked(true);
    rgActionClick();
    rgObject_->button(entry.object)->setChecked(true);
    currentStep_ = 11;
    ui->editFileName->setText(Utf8(entry.path));
    ShowStep(currentStep_);
    SetStatus(
        QStringLiteral("Выбрана %1: нажмите «Далее >>», чтобы записать её в ККМ.").arg(EntryText(entry)));
    FocusNext();
}

void TMainForm::btnUndoClick()
{
    if (undoEntry_.empty())
        return;
    rgObject_->button(undoObject_)->setChecked(true);
    const std::string entry = undoEntry_;
    offerUndo_ = false;
    UpdateOffers();
    WriteFileJob(Utf8(entry), undoObject_, true);
    UpdateOffers();
}

bool TMainForm::WriteFileJob(const QString& file, kelvor::MemoryObject object, bool undo)
{
    imageBuffer_->Clear();
    converted_ = false;
    {
        const kelvor::FileWait waiting(file);
        LoadFromFile(*imageBuffer_, FileName(file));
    }
    kelvor::CheckWriteFile(*imageBuffer_, FileName(file));
    // The port's device and rate are taken once: the memory before the
    // write, the write and the read-back all go to that one device.
    jobLine_ = CurrentLine();
    ByteBuffer before;
    kelvor::KeptCopy kept;
    kelvor::TransferResult read = kelvor::TransferResult::Completed;
    bool wasRead = false;
    try {
        read = kelvor::ReadBeforeWriteOnce({ exchange_, journal_.get() }, jobLine_, object, before, kept);
        wasRead = true;
    } catch (const std::exception& failure) {
        kept.problem = "память не прочитана: " + kelvor::FailureText(failure, true);
    }
    beforeEntry_ = read == kelvor::TransferResult::Cancelled ? std::string() : kept.path;
    offerJournal_ = true;
    if (read == kelvor::TransferResult::Cancelled) {
        SetStatus(QStringLiteral("Чтение памяти перед записью прервано: получено %1. Ничего не записано.")
                      .arg(Utf8(kelvor::BytesText(before.Size()))),
            true);
        UpdateOffers();
        return false;
    }
    const auto keepOutcome = [this](kelvor::WriteOutcome outcome, std::size_t sent) {
        if (beforeEntry_.empty())
            return;
        try {
            kelvor::KeepWriteOutcome(beforeEntry_, { outcome, sent });
        } catch (const std::exception&) {
            // The copy itself is kept; only its outcome is not told.
        }
    };
    bool sameSize = true;
    try {
        if (wasRead)
            sameSize = kelvor::CheckWriteSize(imageBuffer_->Size(), before.Size(), object, FileName(file));
    } catch (const std::exception&) {
        keepOutcome(kelvor::WriteOutcome::Refused, 0);
        UpdateOffers();
        throw;
    }
    const std::optional<kelvor::JournalEntry> source
        = journal_ ? kelvor::JournalEntryOf(journal_->GetJournal(), FileName(file)) : std::nullopt;
    const QString from = source ? QStringLiteral("%1:\n\r%2").arg(EntryText(*source, !undo), file)
                                : QStringLiteral("файла %1").arg(file);
    QString question = undo
        ? QStringLiteral("Вернуть %1 как было до последней записи?\n\rБудет записана %2 (%3).")
              .arg(
                  Utf8(kelvor::MemoryAccusative(object)), from, Utf8(kelvor::BytesText(imageBuffer_->Size())))
        : wasRead ? QStringLiteral("Записать в ККМ %1 (%2)\n\rиз %3 (%4)?")
                        .arg(Utf8(kelvor::MemoryAccusative(object)), Utf8(kelvor::BytesText(before.Size())),
                            from, Utf8(kelvor::BytesText(imageBuffer_->Size())))
                  : QStringLiteral("Записать в ККМ %1\n\rиз %2 (%3)?")
                        .arg(Utf8(kelvor::MemoryAccusative(object)), from,
                            Utf8(kelvor::BytesText(imageBuffer_->Size())));
    question += QStringLiteral("\n\rПорт: %1").arg(Utf8(PortTitle(jobLine_)));
    if (!sameSize)
        question += QStringLiteral("\n\r\n\r%1!")
                        .arg(Utf8(kelvor::OtherSizeText(imageBuffer_->Size(), before.Size(), object)));
    bool goOn = false;
    if (kept.problem.empty()) {
        question
            += QStringLiteral("\n\r\n\rПамять до записи сохранена в журнале:\n\r%1").arg(Utf8(beforeEntry_));
        goOn = prompts_.Confirm(this, question);
    } else {
        // No copy: the write could never be undone. Cancel is the default;
        // writing anyway takes the second button.
        question += QStringLiteral("\n\r\n\rКопию памяти до записи сохранить нельзя:\n\r%1\n\r"
                                   "Без неё запись нельзя будет отменить.")
                        .arg(Utf8(kept.problem));
        goOn = prompts_.Choose(
                   this, question, { QStringLiteral("Отмена"), QStringLiteral("Записать без копии") }, 0)
            == 1;
    }
    if (!goOn) {
        keepOutcome(kelvor::WriteOutcome::Declined, 0);
        SetStatus(QStringLiteral("Запись отменена: память ККМ не изменена."));
        UpdateOffers();
        return false;
    }
    // From here on the register may hold part of the file: the copy taken
    // before is offered back, whatever happens.
    undoEntry_ = beforeEntry_;
    undoObject_ = object;
    offerUndo_ = !undoEntry_.empty();
    bool written = false;
    try {
        written = WriteToDevice();
    } catch (const std::exception&) {
        // The blocks taken from the image by then, the last one perhaps unanswered.
        keepOutcome(kelvor::WriteOutcome::Failed, imageBuffer_->Position());
        SetStatus(
            QStringLiteral("Сбой записи: память ККМ могла измениться.%1")
                .arg(offerUndo_ ? QStringLiteral(" «Вернуть как было» запишет копию до записи.") : QString()),
            true);
        UpdateOffers();
        throw;
    }
    if (!written) {
        // Cancelled: the write part way, or its read-back after it.
        keepOutcome(kelvor::WriteOutcome::Interrupted, writeReport_.sent);
        UpdateOffers();
        return false;
    }
    keepOutcome(kelvor::WriteOutcome::Verified, imageBuffer_->Size());
    SetStatus(
        QStringLiteral("Запись проверена: %1 совпадают.").arg(Utf8(kelvor::BytesText(imageBuffer_->Size())))
        + (beforeEntry_.empty() ? QString()
                                : QStringLiteral(" Память до записи: %1").arg(Utf8(beforeEntry_))));
    UpdateOffers();
    return true;
}
