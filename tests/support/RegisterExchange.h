// A register of three memories for the main window's tests: reads give the
// memory, writes put the bytes sent into it; the next write may be cancelled
// or fail part way, the bytes sent by then written.
#pragma once

#include "core/Failure.h"
#include "jobs/Jobs.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace kelvor::test {

class RegisterExchange final : public Exchange {
public:
    std::map<MemoryObject, std::vector<std::uint8_t>> memory;
    enum class Next { Complete, Cancel, Fail } nextWrite = Next::Complete;
    std::size_t partWay = 32;
    int writes = 0;
    TransferResult ReadDump(const std::string&, int, MemoryObject object, ByteBuffer& buffer) override
    {
        buffer = ByteBuffer(memory[object]);
        return TransferResult::Completed;
    }
    TransferResult WriteDump(const std::string&, int, MemoryObject object, ByteBuffer& buffer) override
    {
        ++writes;
        const Next what = std::exchange(nextWrite, Next::Complete);
        const std::size_t sent = what == Next::Complete ? buffer.Size() : partWay;
        std::vector<std::uint8_t>& held = memory[object];
        if (held.size() < sent)
            held.resize(sent);
        std::copy(buffer.Bytes().begin(), buffer.Bytes().begin() + std::ptrdiff_t(sent), held.begin());
        buffer.SetPosition(sent);
        if (what == Next::Fail)
            throw Failure("Нет cвязи!");
        return what == Next::Cancel ? TransferResult::Cancelled : TransferResult::Completed;
    }
};

} // namespace kelvor::test
