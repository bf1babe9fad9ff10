#include "jobs/ProvenRead.h"
#include "TransferSteps.h"
#include "jobs/Convert.h"

#include "core/Failure.h"
#include "core/RussianWords.h"
#include "link/Protocol.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kelvor {

using namespace steps;

std::vector<std::size_t> DifferingBlocks(const ByteBuffer& a, const ByteBuffer& b)
{
    std::vector<std::size_t> blocks;
    const std::size_t size = std::max(a.Size(), b.Size());
    for (std::size_t at = 0; at < size; at += kBlockSize) {
        const std::size_t end = std::min(at + kBlockSize, size);
        const bool same
            = end <= a.Size() && end <= b.Size() && std::equal(a.Data() + at, a.Data() + end, b.Data() + at);
        if (!same)
            blocks.push_back(at / kBlockSize + 1);
    }
    return blocks;
}

std::string ReadStatusText(int n, bool differed)
{
    return "Чтение (" + std::to_string(n) + " из " + std::to_string(differed ? kMostReads : 2) + ")";
}

namespace {

    bool Same(const ByteBuffer& a, const ByteBuffer& b)
    {
        return a.Size() == b.Size() && std::equal(a.Data(), a.Data() + a.Size(), b.Data());
    }

    std::string Hex(std::size_t value)
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%04zX", value);
        return text;
    }

    // "блоки 3 (0x0040), 17 (0x0200) и ещё 2"
    std::string BlocksText(const std::vector<std::size_t>& blocks)
    {
        std::string text = blocks.size() == 1 ? "блок " : "блоки ";
        const std::size_t shown = std::min<std::size_t>(blocks.size(), 5);
        for (std::size_t i = 0; i < shown; ++i)
            text += (i ? ", " : "") + std::to_string(blocks[i]) + " (" + Hex((blocks[i] - 1) * kBlockSize)
                + ")";
        if (blocks.size() > shown)
            text += " и ещё " + std::to_string(blocks.size() - shown);
        return text;
    }

} // namespace

TransferResult ReadProven(const JobContext& jobs, const Line& line, MemoryObject object, ByteBuffer& buffer,
    JournalWhat what, bool once, ReadProof* proof)
{
    ReadProof local;
    ReadProof& p = proof != nullptr ? *proof : local;
    p = ReadProof {};
    p.once = once || object == Clock;
    const auto readInto = [&](ByteBuffer& target, const std::string& status) {
        ++p.reads;
        return KeepingFailed(jobs, target, object, what, [&] {
            return NamingThePort(line,
                [&] { return jobs.exchange.ReadDumpAs(line.device, line.baudCode, object, target, status); });
        });
    };
    if (p.once)
        return readInto(buffer, "Чтение");
    std::vector<ByteBuffer> reads;
    std::vector<std::size_t> differing;
    // The whole reads before one that failed or was cancelled: the memory as
    // read once is kept too, and said where; whole reads that did not agree
    // are each kept marked so, as when no read agrees.
    const auto keepWholeReads = [&] {
        std::string kept;
        for (std::size_t i = 0; i < reads.size(); ++i) {
            const bool one = reads.size() == 1;
            if (jobs.journal != nullptr)
                jobs.journal->Keep(reads[i], object, what, false,
                    one && object == FiscalMemory ? FactoryNumberOf(reads[i]) : std::string(), false, !one);
            kept += (i == 0 ? "" : "\n") + ("Чтение " + std::to_string(i + 1))
                + (one ? " было целым, но не сравнено: " : " было целым, но чтения не совпали: ")
                + JournalCopyText(jobs.journal != nullptr ? jobs.journal->LastPath() : std::string(),
                    KeptMemory::Read, false);
        }
        return kept;
    };
    for (int n = 1; n <= kMostReads; ++n) {
        ByteBuffer next;
        TransferResult result = TransferResult::Completed;
        try {
            result = readInto(next, ReadStatusText(n, n > 2));
        } catch (const Failure& failure) {
            if (reads.empty())
                throw;
            const std::string kept = keepWholeReads();
            throw failure.WithDetail(failure.Detail().empty() ? kept : failure.Detail() + "\n" + kept);
        }
        if (result == TransferResult::Cancelled) {
            p.keptWhole = keepWholeReads();
            buffer = std::move(next);
            return result;
        }
        if (!reads.empty()) {
            if (Same(reads.back(), next)) {
                p.agreed = true;
                buffer = std::move(next);
                return TransferResult::Completed;
            }
            for (const std::size_t block : DifferingBlocks(reads.back(), next))
                if (std::find(differing.begin(), differing.end(), block) == differing.end())
                    differing.push_back(block);
        }
        reads.push_back(std::move(next));
    }
    std::sort(differing.begin(), differing.end());
    std::string kept;
    if (jobs.journal != nullptr) {
        for (const ByteBuffer& read : reads)
            jobs.journal->Keep(read, object, what, false, std::string(), false, true);
        kept = " Все чтения — в журнале, с пометкой «чтения не совпали».";
    }
    buffer.Clear();
    throw Failure("Чтения памяти не совпали!",
        std::to_string(kMostReads) + " чтения " + std::string(WordsOf(object).genitive)
            + " подряд различаются",
        "Различаются " + BlocksText(differing) + ". Линия ненадёжна: проверьте кабель, скорость и адаптер. "
            + "Ничего не сохранено и не сконвертировано." + kept);
}

} // namespace kelvor
