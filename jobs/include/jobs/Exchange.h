// The register as the jobs reach it: an Exchange of whole memories, the line
// a job talks over (one device for the whole job) and what a job needs.
#pragma once

#include "core/ByteBuffer.h"
#include "core/MemoryObject.h"
#include "jobs/JournalKeeper.h"
#include "link/Protocol.h"

#include <cstddef>
#include <memory>
#include <string>

namespace kelvor {

// The jobs' way to the register: one whole-memory transfer each, which opens,
// configures and closes the device itself, raises every failure and reports
// a cancel in its result. Tests put a register of their own behind it.
class Exchange {
public:
    virtual ~Exchange() = default;
    virtual TransferResult ReadDump(
        const std::string& device, int baudCode, MemoryObject object, ByteBuffer& buffer)
        = 0;
    virtual TransferResult WriteDump(
        const std::string& device, int baudCode, MemoryObject object, ByteBuffer& buffer)
        = 0;
    // ReadDump with the progress window's status given ("Чтение (2 из 2)");
    // the one here does not tell it.
    virtual TransferResult ReadDumpAs(const std::string& device, int baudCode, MemoryObject object,
        ByteBuffer& buffer, const std::string& status)
    {
        static_cast<void>(status);
        return ReadDump(device, baudCode, object, buffer);
    }
    // The read-back after a write: its window guards the keys as a write's
    // does (Enter, Space and closing the window cancel nothing). The one here
    // is ReadDump.
    virtual TransferResult ReadBack(
        const std::string& device, int baudCode, MemoryObject object, ByteBuffer& buffer)
    {
        return ReadDump(device, baudCode, object, buffer);
    }
    // Reads the start of the memory, at most blocks blocks, into buffer, and
    // stops there as a cancel does. Completed when it has them (or the memory
    // ended first), Cancelled when the engineer cancelled. The one here reads
    // the whole memory and keeps its start.
    virtual TransferResult ReadStart(
        const std::string& device, int baudCode, MemoryObject object, ByteBuffer& buffer, std::size_t blocks);
};

// Over the serial link, with the given progress windows.
std::unique_ptr<Exchange> SerialExchange(ProgressFactory& progress);

// Where and how fast a transfer talks.
struct Line {
    std::string device;
    int baudCode = 0;
    std::string port = {}; // "COM23" when a COM number led to the device, else ""
};

// What a job needs: the register and, when there is one, the journal.
struct JobContext {
    Exchange& exchange;
    JournalKeeper* journal = nullptr;
};

} // namespace kelvor
