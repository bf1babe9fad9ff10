// A whole-memory transfer as the jobs run it: a read that journals what it
// received and a write verified by reading it back, over an Exchange.
#pragma once

#include "core/ByteBuffer.h"
#include "core/MemoryObject.h"
#include "images/LayoutCheck.h"
#include "jobs/Exchange.h"

#include <cstddef>
#include <string>

namespace kelvor {

// How a read was proven.
struct ReadProof {
    int reads = 0; // reads made (1 when read once)
    bool once = false; // read once: the clock, or asked for
    bool agreed = false; // two consecutive reads agreed
    // A read cancelled after whole ones: where the journal keeps those ("Чтение
    // 1 было целым, но не сравнено: прочитанное сохранено в журнале (копия
    // №N): path", a line each); "" when none came before.
    std::string keptWhole;
};

// Reads the whole memory into buffer, proven by a second read (ReadProven;
// once: a single read), see ReceiveDump for what a cancel or a failure
// leaves there. A read that raised nothing is journaled, a
// cancelled one marked as such; the blocks a failed one received before its
// failure are journaled marked failed, and the failure passes on. A fiscal
// memory read whole is read once (CheckLayout) for the journal's name, and
// that reading is handed on in decoded, when given; otherwise decoded is left
// empty.
TransferResult ReadMemory(const JobContext& jobs, const Line& line, MemoryObject object, ByteBuffer& buffer,
    LayoutCheck* decoded = nullptr, bool once = false, ReadProof* proof = nullptr);

// What a write does after the engineer cancelled it or its read-back: GoOn
// reads back and compares all the same; Stop ends there, with nothing
// compared (the window and the command line).
enum class AfterCancel { GoOn, Stop };

// How far a write and its read-back came.
struct WriteReport {
    bool writeCancelled = false;
    bool readBackCancelled = false;
    std::size_t sent = 0; // bytes of the image sent, in whole blocks
    std::size_t readBack = 0; // bytes read back
};

// "the memory may be partly written: 160 of 65536 bytes sent; the memory
// before the write is in <path>" in the engineer's language, said after a
// write that failed or was stopped part way.
std::string PartlyWrittenText(std::size_t sent, std::size_t size, const std::string& keptBefore);

// The lines under "Верификация не пройдена! (N)" (ExplainDifference), the
// read-back's journal entry kept (or that none was) and what to do next.
std::string VerificationDetail(
    const ByteBuffer& image, const ByteBuffer& readBack, MemoryObject object, const std::string& kept);

// Writes the image from its start, reads the memory back over the same line
// (one device for the whole job, resolved once by the caller) and compares
// byte for byte (VerifyWrite). The read-back is journaled; readBack is empty
// afterwards, whatever the outcome. Answers Cancelled when the write or the
// read-back was cancelled (and the comparison, when it ran, passed). A write
// that fails once the port is open passes its failure on with a further line
// of detail (PartlyWrittenText, naming keptBefore, the copy before it).
TransferResult WriteAndVerify(const JobContext& jobs, const Line& line, MemoryObject object,
    ByteBuffer& image, ByteBuffer& readBack, AfterCancel afterCancel, WriteReport* report = nullptr,
    const std::string& keptBefore = {});

} // namespace kelvor
