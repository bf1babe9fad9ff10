// The steps every transfer of a job takes: what it received kept in the
// journal, also when it failed part way, and a failure that names the port.
#pragma once

#include "core/ByteBuffer.h"
#include "core/Failure.h"
#include "core/MemoryObject.h"
#include "jobs/JournalKeeper.h"
#include "jobs/PortDevice.h"
#include "jobs/Transfers.h"

#include <string>

namespace kelvor::steps {

inline void KeepCopy(const JobContext& jobs, const ByteBuffer& bytes, MemoryObject object, JournalWhat what,
    bool cancelled, const std::string& factoryNumber, bool failed = false)
{
    if (jobs.journal != nullptr)
        jobs.journal->Keep(bytes, object, what, cancelled, factoryNumber, failed);
}

// A read into buffer (emptied first); when it fails, the whole blocks it
// received are journaled, marked failed, and the failure passes on, saying
// under its message where they are kept (or that they are kept nowhere).
template <typename F>
TransferResult KeepingFailed(
    const JobContext& jobs, ByteBuffer& buffer, MemoryObject object, JournalWhat what, F transfer)
{
    buffer.Clear();
    try {
        return transfer();
    } catch (const Failure& failure) {
        if (buffer.Empty())
            throw;
        KeepCopy(jobs, buffer, object, what, false, std::string(), true);
        const std::string kept = JournalCopyText(
            jobs.journal != nullptr ? jobs.journal->LastPath() : std::string(), KeptMemory::Read, true);
        throw failure.WithDetail(failure.Detail().empty() ? kept : failure.Detail() + "\n" + kept);
    } catch (...) {
        if (!buffer.Empty())
            KeepCopy(jobs, buffer, object, what, false, std::string(), true);
        throw;
    }
}

// A port that cannot be opened is named by its COM number too; a register
// that does not answer, or a port that fails under the exchange, gets a
// second line naming the line and what to check; a line that stopped taking
// bytes, one naming the line and saying so.
template <typename F> TransferResult NamingThePort(const Line& line, F transfer)
{
    try {
        return transfer();
    } catch (const Failure& failure) {
        if ((failure.Kind() == FailureKind::NoAnswer || failure.Kind() == FailureKind::PortError)
            && failure.Detail().empty())
            throw failure.WithDetail(LineCheckText(line));
        if (failure.Kind() == FailureKind::LineStalled && failure.Detail().empty())
            throw failure.WithDetail(StalledLineText(line));
        if (line.port.empty())
            throw;
        throw WithPortName(failure, line.port, line.device);
    }
}

} // namespace kelvor::steps
