#include "jobs/WriteGuard.h"
#include "TransferSteps.h"

#include "core/Failure.h"
#include "core/FileIo.h"
#include "jobs/Convert.h"
#include "jobs/JournalView.h"
#include "jobs/ProvenRead.h"
#include "link/Protocol.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kelvor {

using namespace steps;

void CheckWriteFile(const ByteBuffer& image, const std::string& file)
{
    if (image.Empty())
        throw Failure("Файл " + file + " пуст: записывать нечего!");
    // A file of exactly one block passes; whether the size is a whole number of blocks is not
    // checked here.
    if (image.Size() < kBlockSize)
        throw Failure("Файл " + file + " (" + BytesText(image.Size()) + ") короче одного блока ("
            + BytesText(kBlockSize) + "): это не дамп памяти!");
}

bool CheckWriteSize(
    std::size_t fileSize, std::size_t memorySize, MemoryObject object, const std::string& file)
{
    if (fileSize > memorySize)
        throw Failure("Файл " + file + " (" + BytesText(fileSize) + ") больше " + WordsOf(object).genitive
            + " (" + BytesText(memorySize) + "): запись отменена!");
    return fileSize == memorySize;
}

std::optional<std::size_t> KnownMemorySize(const Journal& journal, MemoryObject object)
{
    for (const JournalEntry& entry : journal.List()) { // newest first
        if (entry.object != object || entry.cancelled || entry.failed || entry.size < kBlockSize)
            continue;
        const bool whole = entry.what == JournalWhat::Read || entry.what == JournalWhat::ReadBack
            || entry.what == JournalWhat::BeforeWrite
            || (object == FiscalMemory && entry.what == JournalWhat::Image);
        if (whole)
            return static_cast<std::size_t>(entry.size);
    }
    return std::nullopt;
}

std::string OtherSizeText(std::size_t fileSize, std::size_t memorySize, MemoryObject object)
{
    return "Размер файла (" + BytesText(fileSize) + ") не равен размеру " + WordsOf(object).genitive + " ("
        + BytesText(memorySize) + ")";
}

std::size_t UsualMemorySize(MemoryObject object)
{
    switch (object) {
    case SettingsMemory:
        return 4096;
    case Clock:
        return kBlockSize;
    case FiscalMemory:
        break;
    }
    return 65536;
}

std::string FileKindText(
    std::size_t fileSize, std::size_t memorySize, MemoryObject object, const Journal* journal)
{
    if (fileSize == memorySize)
        return std::string();
    for (const MemoryWords& other : kMemoryWords) {
        if (other.object == object)
            continue;
        const std::optional<std::size_t> known
            = journal != nullptr ? KnownMemorySize(*journal, other.object) : std::nullopt;
        const std::size_t size = known ? *known : UsualMemorySize(other.object);
        // A memory of this one's size tells nothing apart.
        if (size == fileSize && size != memorySize)
            return std::string("файл похож на дамп ") + other.ofDump + " (" + BytesText(size) + ")";
    }
    return "файл не похож на дамп ни одной памяти ККМ";
}

TransferResult ReadBeforeWrite(
    const JobContext& jobs, const Line& line, MemoryObject object, ByteBuffer& before, KeptCopy* kept)
{
    const TransferResult result = ReadProven(jobs, line, object, before, JournalWhat::BeforeWrite);
    const bool cancelled = result == TransferResult::Cancelled;
    KeptCopy copy;
    if (jobs.journal == nullptr)
        copy.problem = "журнал не ведётся";
    else
        copy.problem = jobs.journal->KeepOrSay(before, object, JournalWhat::BeforeWrite, cancelled,
            object == FiscalMemory && !cancelled ? FactoryNumberOf(before) : std::string());
    if (copy.problem.empty())
        copy.path = jobs.journal->LastPath();
    if (kept != nullptr)
        *kept = copy;
    return result;
}

TransferResult ReadBeforeWriteOnce(
    const JobContext& jobs, const Line& line, MemoryObject object, ByteBuffer& before, KeptCopy& kept)
{
    kept = KeptCopy {};
    const TransferResult result = ReadProven(jobs, line, object, before, JournalWhat::BeforeWrite);
    const bool cancelled = result == TransferResult::Cancelled;
    if (jobs.journal == nullptr) {
        kept.problem = "журнал не ведётся";
        return result;
    }
    if (!cancelled) {
        if (const auto newest = NewestBeforeWrite(jobs.journal->GetJournal(), object)) {
            try {
                const std::vector<std::uint8_t> bytes = LoadFileBytes(newest->path);
                if (bytes.size() == before.Size() && std::equal(bytes.begin(), bytes.end(), before.Data())) {
                    kept.path = newest->path;
                    return result;
                }
            } catch (const Failure&) {
                // Unreadable: a new copy is kept instead.
            }
        }
    }
    kept.problem = jobs.journal->KeepOrSay(before, object, JournalWhat::BeforeWrite, cancelled,
        object == FiscalMemory && !cancelled ? FactoryNumberOf(before) : std::string());
    // A cancelled read is kept, marked, but stands for no memory state.
    if (kept.problem.empty() && !cancelled)
        kept.path = jobs.journal->LastPath();
    return result;
}

FiscalProbe ProbeBeforeImage(const JobContext& jobs, const Line& line, const ByteBuffer& image)
{
    FiscalProbe probe;
    ByteBuffer start;
    probe.result = NamingThePort(line, [&] {
        return jobs.exchange.ReadStart(line.device, line.baudCode, FiscalMemory, start, kFiscalStartBlocks);
    });
    if (probe.result == TransferResult::Completed)
        probe.check = CheckOverwrite(image, start);
    return probe;
}

std::string OverwriteText(const OverwriteCheck& check, bool conversion)
{
    const std::string& had = check.memory.factoryNumber;
    const std::string& coming = check.image.factoryNumber;
    switch (check.verdict) {
    case OverwriteVerdict::Foreign:
        return "В ККМ фискальная память другой ККМ: заводской номер " + had + ",\n"
            + (conversion ? "а образ сконвертирован" : "а файл") + " для ККМ с заводским номером " + coming
            + ".";
    case OverwriteVerdict::Uncleared: {
        const std::string what = had.empty() ? std::string("в ней есть данные")
                                             : "в ней фискальная память с заводским номером " + had;
        return conversion ? "Фискальная память не очищена: выполните шаг 5.\nВ ККМ " + what
                + ": образ записывается только в очищенную память."
                          : "Фискальная память ККМ не очищена (" + what
                + "),\nа файл — сконвертированный образ: он запишется поверх неё.";
    }
    case OverwriteVerdict::Free:
    default:
        return std::string();
    }
}

} // namespace kelvor
