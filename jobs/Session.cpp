#include "jobs/Session.h"

#include "core//Failure.h"
#include "core/FileIo.h"
#include "core/RussianWords.h"
#include "images/VerifyWrite.h"
#include "jobs/Convert.h"
#include "jobs/FailureText.h"
#include "jobs/JournalView.h"
#include "jobs/UnfinishedConversion.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace kelvor {

JobSession::JobSession(Exchange& exchange)
    : exchange_(exchange)
    , dumpBuffer_(std::make_unique<ByteBuffer>())
    , imageBuffer_(std::make_unique<ByteBuffer>())
    , readBackBuffer_(std::make_unique<ByteBuffer>())
{
}

JobSession::~JobSession() = default;

void JobSession::UseJournal(const std::string& folder, std::function<void(const std::string&)> onProblem)
{
    UseJournal(std::make_unique<JournalKeeper>(folder, std::move(onProblem)), folder);
}

void JobSession::UseJournal(std::unique_ptr<JournalKeeper> keeper, const std::string& folder)
{
    journal_ = std::move(keeper);
    journalFolder_ = folder;
}

void JobSession::Release()
{
    dumpBuffer_.reset();
    imageBuffer_.reset();
    readBackBuffer_.reset();
}

std::vector<std::string> JobSession::CopyBasis() const
{
    std::vector<std::string> lines;
    if (!dumpBuffer_ || dumpBuffer_->Empty())
        return lines;
    if (!loadedFrom_.empty())
        lines.push_back("Копия старой памяти загружена из файла " + loadedFrom_ + " ("
            + BytesText(dumpBuffer_->Size()) + "), SHA-256 " + Sha256Hex(*dumpBuffer_) + ".");
    else if (dumpProof_.agreed)
        lines.push_back("Копия старой памяти: чтения " + std::to_string(dumpProof_.reads - 1) + " и "
            + std::to_string(dumpProof_.reads) + " из ККМ совпали (" + BytesText(dumpBuffer_->Size()) + ").");
    else
        lines.push_back("Копия старой памяти прочитана из ККМ один раз, без сравнения ("
            + BytesText(dumpBuffer_->Size()) + ").");
    lines.push_back(dumpEntry_.empty() ? std::string("В журнале копии нет.") : "В журнале: " + dumpEntry_);
    lines.push_back(savedTo_.empty() ? std::string("В файл не сохранена.") : "Сохранена в файл: " + savedTo_);
    if (dumpCheck_.oldMemory) {
        const std::vector<std::string> wrong = WrongChecksums(*dumpCheck_.oldMemory);
        lines.push_back(wrong.empty() ? std::string("Контрольные суммы всех записей верны.")
                                      : "Записи с неверной КС: " +
                    [&wrong] {
                        std::string all;
                        for (const std::string& w : wrong)
                            all += (all.empty() ? "" : "; ") + w;
                        return all;
                    }()
                    + ".");
    }
    return lines;
}

bool JobSession::ImageAlone() const
{
    return converted_ && dumpBuffer_ && dumpBuffer_->Size() == 0 && imageBuffer_ && imageBuffer_->Size() > 0;
}

void JobSession::ForgetOldMemory()
{
    dumpBuffer_->Clear();
    dumpCheck_ = {};
    dumpProof_ = {};
    converted_ = false;
    loadedFrom_.clear();
    verified_ = false;
    dumpSource_.clear();
    dumpEntry_.clear();
    savedTo_.clear();
}

TransferResult JobSession::Read(const Line& line, MemoryObject object, std::size_t* received, bool once)
{
    dumpBuffer_->Clear();
    dumpCheck_ = {};
    dumpProof_ = {};
    dumpEntry_.clear();
    const TransferResult result = ReadMemory(
        { exchange_, journal_.get() }, line, object, *dumpBuffer_, &dumpCheck_, once, &dumpProof_);
    if (result != TransferResult::Cancelled) {
        dumpEntry_ = journal_ ? journal_->LastPath() : std::string();
        return result;
    }
    if (received != nullptr)
        *received = dumpBuffer_->Size();
    dumpBuffer_->Clear();
    dumpCheck_ = {};
    return result;
}

TransferResult JobSession::ReadOldMemory(const Line& line, std::size_t* received)
{
    ForgetOldMemory();
    const TransferResult result = Read(line, FiscalMemory, received);
    if (result == TransferResult::Cancelled)
        return result;
    dumpSource_ = RegisterSourceText(QString::fromStdString(line.port.empty() ? line.device : line.port),
        int(BaudRateOf(line.baudCode)), QDateTime::currentDateTime(), LocaleFormats::System());
    return result;
}

bool JobSession::LoadOldMemory(const std::string& path, const QString& shownPath)
{
    ForgetOldMemory();
    LoadFromFile(*dumpBuffer_, path);
    dumpCheck_ = CheckLayout(*dumpBuffer_);
    // Before anything else, the dump is kept: after page 5 it may be the only
    // copy of the old memory, and its file may be replaced.
    loadedFrom_ = path;
    if (journal_) {
        journal_->Keep(*dumpBuffer_, FiscalMemory, JournalWhat::Loaded, false, FactoryNumberOf(dumpCheck_));
        // The act names this copy as the old memory's.
        dumpEntry_ = journal_->LastPath();
    }
    // A new-layout image needs no conversion: writing it converted again
    // would destroy it.
    RefuseNewImage(dumpCheck_);
    oldMemoryFiles_.push_back(path);
    dumpSource_ = FileSourceText(shownPath);
    dumpEntry_ = journal_ ? journal_->LastPath() : std::string();
    return journal_ && !journal_->LastPath().empty();
}

void JobSession::Convert(const LocaleFormats& formats)
{
    imageBuffer_->Clear();
    converted_ = false;
    verified_ = false;
    losses_ = ConvertMemory(journal_.get(), dumpCheck_, *imageBuffer_, formats);
    converted_ = true;
    imageEntry_ = journal_ ? journal_->LastPath() : std::string();
    factoryNumber_ = FactoryNumberOf(dumpCheck_);
}

void JobSession::RememberClearedMemory(const std::string& time)
{
    if (journalFolder_.empty() || imageEntry_.empty() || !converted_)
        return;
    KeepUnfinishedConversion(journalFolder_, { imageEntry_, factoryNumber_, time, Sha256Hex(*imageBuffer_) });
}

void JobSession::ResumeConversion(
    ByteBuffer image, const std::string& entry, const std::string& factoryNumber)
{
    *imageBuffer_ = std::move(image);
    imageBuffer_->SetPosition(0);
    dumpBuffer_->Clear();
    dumpCheck_ = {};
    losses_.clear();
    converted_ = true;
    imageEntry_ = entry;
    factoryNumber_ = factoryNumber;
}

WriteResult JobSession::WriteImage(const Line& line, JobQuestions& questions)
{
    WriteResult result;
    try {
        result = WriteImageSteps(line, questions);
    } catch (const std::exception&) {
        if (WriteStarted())
            imageSent_ = std::max(imageSent_, imageBuffer_->Position());
        throw;
    }
    if (result.outcome == WriteResult::Outcome::WriteCancelled
        || result.outcome == WriteResult::Outcome::ReadBackCancelled)
        imageSent_ = std::max(imageSent_, writeReport_.sent);
    if (result.outcome == WriteResult::Outcome::Verified)
        imageSent_ = 0;
    return result;
}

WriteResult JobSession::WriteImageSteps(const Line& line, JobQuestions& questions)
{
    WritePlan plan;
    plan.what = WritePlan::What::Image;
    plan.object = FiscalMemory;
    plan.size = imageBuffer_->Size();
    plan.line = line;
    WriteResult result;
    writeStep_ = WriteStep::File;
    const JobContext jobs { exchange_, journal_.get() };
    const FiscalProbe probe = ProbeBeforeImage(jobs, line, *imageBuffer_);
    if (probe.result == TransferResult::Cancelled) {
        result.outcome = WriteResult::Outcome::ReadCancelled;
        return result;
    }
    plan.overwrite = probe.check;
    if (!questions.MayWrite(plan))
        return result;
    verified_ = false;
    beforeEntry_.clear();
    if (plan.overwrite.verdict != OverwriteVerdict::Free) {
        // Over a memory that holds data: all of it kept first, as before
        // any other write.
        ByteBuffer before;
        if (ReadBeforeWriteOnce(jobs, line, FiscalMemory, before, plan.kept) == TransferResult::Cancelled) {
            result.outcome = WriteResult::Outcome::ReadCancelled;
            result.received = before.Size();
            return result;
        }
        plan.memoryRead = true;
        plan.memorySize = result.memorySize = before.Size();
        beforeEntry_ = plan.kept.path;
        if (!plan.kept.problem.empty()) {
            plan.overwrite = {}; // asked and answered
            if (!questions.MayWrite(plan))
                return result;
        }
        undoEntry_ = beforeEntry_;
        undoObject_ = FiscalMemory;
    }
    writeStep_ = WriteStep::Write;
    if (WriteAndVerify({ exchange_, journal_.get() }, line, FiscalMemory, *imageBuffer_, *readBackBuffer_,
            AfterCancel::Stop, &writeReport_, beforeEntry_)
        == TransferResult::Cancelled) {
        result.outcome = writeReport_.writeCancelled ? WriteResult::Outcome::WriteCancelled
                                                     : WriteResult::Outcome::ReadBackCancelled;
        return result;
    }
    verified_ = true;
    writePort_ = QString::fromStdString(line.port.empty() ? line.device : line.port);
    writeBaud_ = int(BaudRateOf(line.baudCode));
    writtenAt_ = QDateTime::currentDateTime();
    if (!journalFolder_.empty())
        ForgetUnfinishedConversion(journalFolder_);
    // The fiscal memory holds the verified image: what a file's write left
    // there before is gone, and so is its undo.
    if (undoObject_ == FiscalMemory) {
        undoEntry_.clear();
        undoUnverified_ = false;
    }
    result.outcome = WriteResult::Outcome::Verified;
    return result;
}

WriteResult JobSession::WriteFile(const FileWrite& request, JobQuestions& questions)
{
    return WriteSequence(request, WritePlan::What::File, questions);
}

WriteResult JobSession::Undo(const Line& line, JobQuestions& questions)
{
    if (undoEntry_.empty())
        throw Failure("Копии памяти до записи нет: возвращать нечего");
    // Copied: the sequence replaces the copy offered with the new one.
    const FileWrite request { std::string(undoEntry_), undoObject_, line, true };
    return WriteSequence(request, WritePlan::What::Undo, questions);
}

// The file loaded and checked, the memory read and kept in the journal: what
// the question is told. The port's device and rate are taken once: the memory
// before the write, the write and the read-back all go to that one device.
WritePlan JobSession::PlanWrite(const FileWrite& request, WritePlan::What what, JobQuestions& questions,
    ByteBuffer& before, TransferResult& read)
{
    imageBuffer_->Clear();
    converted_ = false;
    LoadFromFile(*imageBuffer_, request.file);
    CheckWriteFile(*imageBuffer_, request.file);
    const JobContext jobs { exchange_, journal_.get() };
    writeStep_ = WriteStep::Memory;
    WritePlan plan;
    plan.what = what;
    plan.object = request.object;
    plan.file = request.file;
    plan.size = imageBuffer_->Size();
    plan.line = request.line;
    read = TransferResult::Completed;
    try {
        read = request.oncePerState
            ? ReadBeforeWriteOnce(jobs, request.line, request.object, before, plan.kept)
            : ReadBeforeWrite(jobs, request.line, request.object, before, &plan.kept);
        plan.memoryRead = true;
    } catch (const std::exception& failure) {
        if (questions.StopAsked())
            throw;
        plan.kept.problem = FailureText(failure, true);
        plan.readFailed = true;
    }
    plan.memorySize = before.Size();
    return plan;
}

WriteResult JobSession::WriteSequence(const FileWrite& request, WritePlan::What what, JobQuestions& questions)
{
    writeStep_ = WriteStep::File;
    ByteBuffer before;
    TransferResult read = TransferResult::Completed;
    WritePlan plan = PlanWrite(request, what, questions, before, read);
    const JobContext jobs { exchange_, journal_.get() };
    WriteResult result;
    result.memorySize = before.Size();
    beforeEntry_ = read == TransferResult::Cancelled ? std::string() : plan.kept.path;
    if (read == TransferResult::Cancelled) {
        result.outcome = WriteResult::Outcome::ReadCancelled;
        result.received = before.Size();
        return result;
    }
    const auto keepOutcome = [this](WriteOutcome outcome, std::size_t sent) {
        if (beforeEntry_.empty())
            return;
        try {
            KeepWriteOutcome(beforeEntry_, { outcome, sent });
        } catch (const std::exception&) {
            // The copy itself is kept; only its outcome is not told.
        }
    };
    writeStep_ = WriteStep::Question;
    try {
        if (plan.memoryRead) {
            plan.sameSize = CheckWriteSize(imageBuffer_->Size(), before.Size(), request.object, request.file);
            plan.fileKind = FileKindText(imageBuffer_->Size(), before.Size(), request.object,
                journal_ ? &journal_->GetJournal() : nullptr);
            // Writing back the copy taken before a write is no overwrite.
            if (request.object == FiscalMemory && what != WritePlan::What::Undo)
                plan.overwrite = CheckOverwrite(*imageBuffer_, before);
        }
        if (journal_)
            plan.source = JournalEntryOf(journal_->GetJournal(), request.file);
        if (!questions.MayWrite(plan)) {
            keepOutcome(WriteOutcome::Declined, 0);
            return result;
        }
        if (!plan.memoryRead) {
            // A write never sends more than the memory holds: with no read
            // before it, the size last seen whole in the journal stands for
            // the memory's, and with none the write is refused.
            const std::optional<std::size_t> known
                = journal_ ? KnownMemorySize(journal_->GetJournal(), request.object) : std::nullopt;
            if (!known)
                throw Failure(std::string("Размер ") + WordsOf(request.object).genitive
                    + " неизвестен (память не прочитана, и в журнале нет её целой копии): запись файла "
                    + request.file + " (" + BytesText(imageBuffer_->Size()) + ") отменена!");
            CheckWriteSize(imageBuffer_->Size(), *known, request.object, request.file);
        }
    } catch (const std::exception&) {
        keepOutcome(WriteOutcome::Refused, 0);
        throw;
    }
    // From here on the register may hold part of the file: the copy of the
    // memory as it was is offered back, whatever happens, until the memory is
    // verified. The undo itself, and a write over a memory an earlier write
    // left unverified, keep the copy offered.
    if (what != WritePlan::What::Undo && !(undoUnverified_ && undoObject_ == request.object)) {
        undoEntry_ = beforeEntry_;
        undoObject_ = request.object;
    }
    undoUnverified_ = true;
    undoSent_ = 0;
    undoSize_ = imageBuffer_->Size();
    writeStep_ = WriteStep::Write;
    TransferResult written = TransferResult::Completed;
    try {
        written = WriteAndVerify(jobs, request.line, request.object, *imageBuffer_, *readBackBuffer_,
            AfterCancel::Stop, &writeReport_, beforeEntry_);
    } catch (const std::exception&) {
        // The blocks taken from the image by then, the last one perhaps unanswered.
        keepOutcome(WriteOutcome::Failed, imageBuffer_->Position());
        undoSent_ = imageBuffer_->Position();
        throw;
    }
    if (written == TransferResult::Cancelled) {
        // Cancelled: the write part way, or its read-back after it (the
        // memory then holds the whole file, not compared).
        keepOutcome(writeReport_.writeCancelled ? WriteOutcome::Interrupted : WriteOutcome::Unverified,
            writeReport_.sent);
        undoSent_ = writeReport_.sent;
        result.outcome = writeReport_.writeCancelled ? WriteResult::Outcome::WriteCancelled
                                                     : WriteResult::Outcome::ReadBackCancelled;
        return result;
    }
    keepOutcome(WriteOutcome::Verified, imageBuffer_->Size());
    // The memory holds what was meant. Written back: no undo is left;
    // another file: the copy from before stays offered.
    undoUnverified_ = false;
    if (what == WritePlan::What::Undo)
        undoEntry_.clear();
    result.outcome = WriteResult::Outcome::Verified;
    return result;
}

bool JobSession::ActReady() const
{
    return converted_ && verified_ && dumpBuffer_ && imageBuffer_ && !dumpBuffer_->Empty()
        && !imageBuffer_->Empty();
}

ActRequest JobSession::Act() const
{
    ActRequest request;
    request.when = writtenAt_;
    request.port = writePort_;
    request.baud = writeBaud_;
    request.oldSource = dumpSource_;
    request.oldJournal = QString::fromStdString(dumpEntry_);
    request.imageJournal = QString::fromStdString(imageEntry_);
    return request;
}

ActSources JobSession::ActSourcesOf(const JournalEntry& imageEntry) const
{
    if (!journal_)
        throw Failure("Журнал не ведётся: акт составить нельзя");
    return FindActSources(journal_->GetJournal(), imageEntry);
}

ActSources FindActSources(const Journal& journal, const JournalEntry& entry)
{
    if (entry.object != FiscalMemory || entry.what != JournalWhat::Image)
        throw Failure("Акт составляется для образа конвертации: выберите в журнале копию вида «образ»");
    ActSources sources;
    LoadFromFile(sources.image, entry.path);
    const std::vector<JournalEntry> all = journal.List(); // newest first
    bool found = false;
    for (const JournalEntry& candidate : all) {
        if (candidate.sequence >= entry.sequence || candidate.object != FiscalMemory || candidate.cancelled
            || candidate.failed
            || (candidate.what != JournalWhat::Read && candidate.what != JournalWhat::Loaded))
            continue;
        try {
            ByteBuffer bytes;
            LoadFromFile(bytes, candidate.path);
            ReadResult<OldMemory> memory = ParseDump(bytes);
            if (memory && ImageDifference(*memory, sources.image) == 0) {
                sources.old = candidate;
                sources.oldDump = std::move(bytes);
                sources.oldMemory = std::move(*memory);
                found = true;
                break;
            }
        } catch (const std::exception&) {
            // Not an old memory that converts: the next one is tried.
        }
    }
    if (!found)
        throw Failure("В журнале нет старой памяти, из которой получен этот образ: акт составить нельзя");
    for (const JournalEntry& candidate : all) {
        if (candidate.sequence <= entry.sequence || candidate.object != FiscalMemory
            || candidate.what != JournalWhat::ReadBack || candidate.cancelled || candidate.failed)
            continue;
        ByteBuffer bytes;
        LoadFromFile(bytes, candidate.path);
        if (bytes.Size() == sources.image.Size()
            && std::equal(bytes.Data(), bytes.Data() + bytes.Size(), sources.image.Data()))
            sources.readBack = candidate;
    }
    return sources;
}

} // namespace kelvor
