// A memory read from the register proven by reading it again: the line's
// 32-byte blocks carry no checksum, so one read is no copy to clear a memory
// on. The memory is read twice and the reads compared; when they differ, a
// third read, and so on up to four; the result is the first two consecutive
// reads that agree. The clock is read once: it ticks.
#pragma once

#include "core/ByteBuffer.h"
#include "core/MemoryObject.h"
#include "jobs/Journal.h"
#include "jobs/Transfers.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kelvor {

inline constexpr int kMostReads = 4;

// The blocks (numbered from 1) in which two reads differ; a read shorter
// than the other differs in every block it lacks.
std::vector<std::size_t> DifferingBlocks(const ByteBuffer& a, const ByteBuffer& b);

// "Чтение (2 из 2)": the progress window's status of read n of at least
// two; "Чтение (3 из 4)" once the reads have differed.
std::string ReadStatusText(int n, bool differed);

// Reads the memory into buffer, proven (see above) unless once is set or the
// memory is the clock. A cancelled or failed read ends it as a single read
// would (buffer holds what that read received; the failure passes on). When
// no two consecutive reads agree, every read is kept in the journal marked
// as disagreeing (what tells of which read: JournalWhat::Read or
// BeforeWrite), buffer is emptied and Failure says which blocks differed and
// that the line is unreliable. Nothing is journaled otherwise: the caller
// keeps the result.
TransferResult ReadProven(const JobContext& jobs, const Line& line, MemoryObject object, ByteBuffer& buffer,
    JournalWhat what, bool once = false, ReadProof* proof = nullptr);

} // namespace kelvor
