// The journal from the main window: its window and what its actions do, the
// session's write of page 11 with its question asked and its outcome said,
// and "Вернуть как было", which writes the copy back.
#include "app/untMain.h"
#include "core/Failure.h"
#include "core/FileIo.h"
#include "images/FiscalReport.h"
#include "images/LocaleFormats.h"
#include "images/OldDump.h"
#include "images/QtText.h"

#include "jobs/Jobs.h"
#include "jobs/JournalView.h"
#include "link/Protocol.h"
#include "ui_untMain.h"
#include "windows/FileWait.h"
#include "windows/ReportPdf.h"
#include "windows/untJournal.h"

#include <QButtonGroup>
#include <QDate>
#include <QDateTime>

#include <optional>

using kelvor::ByteBuffer;

using kelvor::QtText;

namespace {

std::string FileName(const QString& path)
{
    return kelvor::StdText(path);
}

} // namespace

void TMainForm::btnJournalClick()
{
    if (!session_.Keeper())
        return;
    if (!journalWindow_) {
        journalWindow_ = std::make_unique<TfrmJournal>(this);
        journalWindow_->setObjectName(QStringLiteral("frmJournal"));
        TfrmJournal::Actions actions;
        actions.view = [this](const kelvor::JournalEntry& entry) {
            RunGuarded([this, &entry] { ViewJournalEntry(entry); });
        };
        // What a save or an act came to is said in front, in the journal's
        // window, where the engineer is.
        actions.save = [this](const kelvor::JournalEntry& entry) {
            SetStatus(QString());
            RunGuarded([this, &entry] { SaveJournalEntry(entry); });
            journalWindow_->SayResult(StatusText());
        };
        actions.write = [this](const kelvor::JournalEntry& entry) {
            RunGuarded([this, &entry] { WriteJournalEntry(entry); });
        };
        actions.act = [this](const kelvor::JournalEntry& entry) {
            SetStatus(QString());
            RunGuarded([this, &entry] { ActJournalEntry(entry); });
            journalWindow_->SayResult(StatusText());
        };
        journalWindow_->SetActions(std::move(actions));
    }
    journalWindow_->ShowJournal(session_.Keeper()->GetJournal());
}

void TMainForm::ViewJournalEntry(const kelvor::JournalEntry& entry)
{
    ByteBuffer copy;
    LoadFromFile(copy, entry.path);
    infoTitle_ = QStringLiteral("Просмотр содержимого фискальной памяти — копия журнала")
        + (entry.sequence != 0 ? QStringLiteral(" №%1").arg(entry.sequence) : QString());
    infoWhere_ = QStringLiteral("%1, файл %2").arg(EntryText(entry), QtText(entry.path));
    // The viewer's report names the copy as its source.
    infoOrigin_ = EntryText(entry);
    showInfo_(copy);
}

void TMainForm::SaveJournalEntry(const kelvor::JournalEntry& entry)
{
    ByteBuffer copy;
    LoadFromFile(copy, entry.path);
    const kelvor::MemoryObject object = entry.object;
    QString name
        = QtText(entry.factoryNumber.empty() ? kelvor::WordsOf(object).fileWord : entry.factoryNumber);
    name += QLatin1Char('_') + QtText(entry.stamp.substr(0, 10));
    if (entry.what == kelvor::JournalWhat::Image)
        name += QStringLiteral("_новая");
    else if (object == kelvor::FiscalMemory && entry.what != kelvor::JournalWhat::ReadBack)
        name += QStringLiteral("_старая");
    name += QLatin1Char('.') + QString::fromLatin1(kelvor::WordsOf(object).extension);
    const QString ext = QString::fromLatin1(kelvor::WordsOf(object).extension);
    const QString filter = QtText(kelvor::DumpFilter(object, entry.what == kelvor::JournalWhat::Image));
    dialogDefaultExt_ = ext;
    QString kept;
    const QString path = ChooseSaveFile(name, filter, &kept);
    if (path.isEmpty()) {
        SetStatus(NotSavedText(QStringLiteral("Копия журнала не сохранена в файл."), kept), Tone::Neutral);
        return;
    }
    SaveToFile(copy, path.toStdString());
    SetStatus(QStringLiteral("Сохранено: %1 (%2) — %3.")
                  .arg(path, QtText(kelvor::BytesText(copy.Size())), EntryText(entry)));
}

// The act of a conversion from the journal: the image entry, the old memory
// it was converted from and, when a read-back after it holds the same bytes,
// the verified write.
void TMainForm::ActJournalEntry(const kelvor::JournalEntry& entry)
{
    const kelvor::ActSources sources = session_.ActSourcesOf(entry);
    const ByteBuffer& image = sources.image;
    kelvor::ActRequest request;
    request.oldSource = EntryText(sources.old);
    request.imageSource = EntryText(entry);
    request.oldJournal = QtText(sources.old.path);
    request.imageJournal = QtText(entry.path);
    // The write's time is the read-back's that verified it.
    if (sources.readBack)
        request.when
            = QDateTime::fromString(QtText(sources.readBack->stamp), QStringLiteral("yyyy-MM-dd_HHmmss"));
    request.verdict = sources.readBack
        ? QStringLiteral("Запись проверена: %1 совпадают (чтение после записи: %2).")
              .arg(QtText(kelvor::BytesText(image.Size())))
              .arg(EntryText(*sources.readBack))
        : QStringLiteral("Образ совпадает с конвертацией старой памяти: %1 совпадают "
                         "(чтения после записи в журнале нет, запись в ККМ не проверена).")
              .arg(QtText(kelvor::BytesText(image.Size())));
    SaveActAs(QtText(entry.factoryNumber), [&sources, &image, &request](const QString& path) {
        kelvor::SaveConversionActPdf(FileName(path), sources.oldDump, sources.oldMemory, image, request,
            kelvor::LocaleFormats::System());
    });
}

// Page 11 with the copy and its memory: Next writes it, through the same
// reading first and the question, which names the copy.
void TMainForm::WriteJournalEntry(const kelvor::JournalEntry& entry)
{
    rgAction_->button(int(kelvor::pages::Job::WriteDump))->setChecked(true);
    rgActionClick();
    rgObject_->button(entry.object)->setChecked(true);
    page_ = kelvor::pages::Page::WriteDump;
    ui->editFileName->setText(QtText(entry.path));
    ShowStep(quint8(page_));
    SetStatus(
        QStringLiteral("Выбрана %1: нажмите «Далее >>», чтобы записать её в ККМ.").arg(EntryText(entry)));
    FocusNext();
}

void TMainForm::btnUndoClick()
{
    if (session_.UndoEntry().empty())
        return;
    // Shown as the memory written back; the session writes it into the
    // memory the copy was taken from, whatever the window shows.
    rgObject_->button(session_.UndoObject())->setChecked(true);
    offerUndo_ = false;
    UpdateOffers();
    // The button may go with the memory back: Enter then goes on, not out.
    struct FocusAfterUndo {
        TMainForm* form;
        ~FocusAfterUndo() { form->FocusNext(); }
    } focusAfterUndo { this };
    WriteFileJob(QtText(session_.UndoEntry()), session_.UndoObject(), true);
    UpdateOffers();
}

QString TMainForm::PartlyWrittenText() const
{
    if (!session_.UndoUnverified())
        return QString();
    return QtText(kelvor::PartlyWrittenText(session_.UndoSent(), session_.UndoSize(), session_.UndoEntry()))
        + (session_.UndoSent() >= session_.UndoSize() ? QStringLiteral(" Запись не проверена.") : QString());
}

// The copy a verified write names: the one "Вернуть как было" writes back.
// After a write over a memory that an earlier write left part way, that is
// the memory before the earlier one, not the part-written memory just kept.
QString TMainForm::BeforeWriteText(bool undo) const
{
    const std::string& undoCopy = session_.UndoEntry();
    if (!undo && !undoCopy.empty() && undoCopy != session_.BeforeEntry())
        return QStringLiteral(" Память до прерванной записи: %1").arg(QtText(undoCopy));
    if (session_.BeforeEntry().empty())
        return QString();
    return QStringLiteral(" Память до записи: %1").arg(QtText(session_.BeforeEntry()));
}

bool TMainForm::AskWrite(const kelvor::WritePlan& plan)
{
    using What = kelvor::WritePlan::What;
    const QString overwrite = QtText(kelvor::OverwriteText(plan.overwrite, plan.what == What::Image))
                                  .replace(QLatin1Char('\n'), QStringLiteral("\n\r"));
    if (plan.what == What::Image) {
        // Over a memory that holds data only on the second button; the whole
        // memory is then kept in the journal first.
        if (!overwrite.isEmpty())
            return prompts_.Choose(this,
                       overwrite
                           + QStringLiteral(
                               "\n\r\n\rОбраз не записан. «Записать поверх» запишет его в эту "
                               "память, прочитав её перед записью целиком и сохранив в журнале."),
                       { QStringLiteral("Отмена"), QStringLiteral("Записать поверх") }, 0)
                == 1;
        if (!plan.kept.problem.empty())
            return prompts_.Choose(this,
                       QStringLiteral(
                           "Копию памяти до записи сохранить нельзя:\n\r%1\n\rБез неё запись нельзя "
                           "будет отменить.")
                           .arg(QtText(plan.kept.problem)),
                       { QStringLiteral("Отмена"), QStringLiteral("Записать без копии") }, 0)
                == 1;
        return prompts_.Confirm(this, QStringLiteral("Вы действительно хотите записать дамп?"));
    }
    const bool undo = plan.what == What::Undo;
    const QString file = QtText(plan.file);
    const QString accusative = QtText(kelvor::WordsOf(plan.object).accusative);
    const QString size = QtText(kelvor::BytesText(plan.size));
    const QString from = plan.source ? QStringLiteral("%1:\n\r%2").arg(EntryText(*plan.source, !undo), file)
                                     : QStringLiteral("файла %1").arg(file);
    QString question = undo
        ? QStringLiteral("Вернуть %1 как было до последней записи?\n\rБудет записана %2 (%3).")
              .arg(accusative, from, size)
        : plan.memoryRead ? QStringLiteral("Записать в ККМ %1 (%2)\n\rиз %3 (%4)?")
                                .arg(accusative, QtText(kelvor::BytesText(plan.memorySize)), from, size)
                          : QStringLiteral("Записать в ККМ %1\n\rиз %2 (%3)?").arg(accusative, from, size);
    question += QStringLiteral("\n\rПорт: %1").arg(QtText(PortTitle(plan.line)));
    // The register takes whole blocks: the end of a file shorter than one
    // is never sent.
    if (const std::size_t rest = plan.size % kelvor::kBlockSize; rest != 0)
        question += QStringLiteral("\n\r\n\rПоследние %1 файла не будут записаны: ККМ принимает блоки по %2.")
                        .arg(QtText(kelvor::BytesText(rest)), QtText(kelvor::BytesText(kelvor::kBlockSize)));
    if (!plan.sameSize)
        question += QStringLiteral("\n\r\n\r%1: %2!")
                        .arg(QtText(kelvor::OtherSizeText(plan.size, plan.memorySize, plan.object)),
                            QtText(plan.fileKind));
    if (!overwrite.isEmpty())
        question += QStringLiteral("\n\r\n\rВНИМАНИЕ! %1").arg(overwrite);
    if (plan.kept.problem.empty()) {
        question += QStringLiteral("\n\r\n\rПамять до записи сохранена в журнале:\n\r%1")
                        .arg(QtText(plan.kept.path));
        if (!overwrite.isEmpty())
            return prompts_.Choose(
                       this, question, { QStringLiteral("Отмена"), QStringLiteral("Записать поверх") }, 0)
                == 1;
        // A file of another size than the memory is asked loudly: the
        // warning icon, Отмена the default.
        return plan.sameSize ? prompts_.Confirm(this, question) : prompts_.ConfirmLoud(this, question);
    }
    // No copy: the write could never be undone. Cancel is the default;
    // writing anyway takes the second button.
    const std::string problem
        = plan.readFailed ? "память не прочитана: " + plan.kept.problem : plan.kept.problem;
    question += QStringLiteral("\n\r\n\rКопию памяти до записи сохранить нельзя:\n\r%1\n\r"
                               "Без неё запись нельзя будет отменить.")
                    .arg(QtText(problem));
    return prompts_.Choose(
               this, question, { QStringLiteral("Отмена"), QStringLiteral("Записать без копии") }, 0)
        == 1;
}

bool TMainForm::WriteFileJob(const QString& file, kelvor::MemoryObject object, bool undo)
{
    using Step = kelvor::JobSession::WriteStep;
    Questions questions(*this);
    kelvor::WriteResult result;
    try {
        // The file is read first (a chosen FIFO may keep it waiting).
        const kelvor::FileWait waiting(file);
        result = undo ? session_.Undo(CurrentLine(), questions)
                      : session_.WriteFile({ FileName(file), object, CurrentLine(), true }, questions);
    } catch (const std::exception&) {
        // A file that could not be loaded or checked reached no register;
        // from the read before the write on, the journal has something new.
        offerJournal_ = session_.LastWriteStep() != Step::File;
        offerUndo_ = !session_.UndoEntry().empty() && session_.WriteStarted();
        // Failed part way; or refused before the write, when an earlier write
        // may still have left part of a file there.
        const QString partly = PartlyWrittenText();
        if (session_.WriteStarted())
            SetStatus(QStringLiteral("Сбой записи. ") + partly, true);
        else if (!partly.isEmpty())
            SetStatus(partly, true);
        UpdateOffers();
        throw;
    }
    offerJournal_ = true;
    // A declined attempt changes nothing in the register: what an earlier
    // write left there is said again, and its undo stays.
    const QString partly = PartlyWrittenText();
    const QString stillPartly = partly.isEmpty() ? QString() : u' ' + partly;
    using Outcome = kelvor::WriteResult::Outcome;
    if (result.outcome != Outcome::ReadCancelled && result.outcome != Outcome::Declined)
        offerUndo_ = !session_.UndoEntry().empty();
    switch (result.outcome) {
    case Outcome::ReadCancelled:
        SetStatus(QStringLiteral("Чтение памяти перед записью прервано: получено %1. Ничего не записано.")
                      .arg(QtText(kelvor::BytesText(result.received)))
                + stillPartly,
            true);
        break;
    case Outcome::Declined:
        SetStatus(stillPartly.isEmpty() ? QStringLiteral("Запись отменена: память ККМ не изменена.")
                                        : QStringLiteral("Запись отменена.") + stillPartly,
            stillPartly.isEmpty() ? Tone::Neutral : Tone::Trouble);
        break;
    case Outcome::WriteCancelled:
    case Outcome::ReadBackCancelled:
        SayWriteCancelled();
        break;
    case Outcome::Verified:
        // The clock's first byte runs on between the write and the read-back
        // and is not compared: said as the comparison is made.
        SetStatus((undo ? session_.UndoObject() : object) == kelvor::Clock
                ? QStringLiteral("Запись проверена: все байты, кроме первого (у часов он не сравнивается), "
                                 "совпадают — %1 из %2.")
                      .arg(session_.ImageBuffer()->Size() - 1)
                      .arg(session_.ImageBuffer()->Size())
                : QStringLiteral("Запись проверена: %1 совпадают.")
                        .arg(QtText(kelvor::BytesText(session_.ImageBuffer()->Size())))
                    + BeforeWriteText(undo));
        break;
    }
    UpdateOffers();
    return result.outcome == Outcome::Verified;
}
