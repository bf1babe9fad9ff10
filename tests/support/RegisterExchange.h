// A register of three memories for the main window's tests: reads give the
// memory, writes put the bytes sent into it; the next write may be cancelled
// or fail part way, the bytes sent by then written, and the next read may fail
// after some bytes with the register's status.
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
    std::size_t failNextReadAt = 0; // a read that fails after so many bytes (0: none)
    int wholeReadsFirst = 0; // reads that go whole before that one
    TransferResult ReadDump(const std::string&, int, MemoryObject object, ByteBuffer& buffer) override
    {
        if (failNextReadAt != 0 && wholeReadsFirst > 0) {
            --wholeReadsFirst;
        } else if (const std::size_t at = std::exchange(failNextReadAt, 0)) {
            buffer = ByteBuffer(std::vector<std::uint8_t>(
                memory[object].begin(), memory[object].begin() + std::ptrdiff_t(at)));
            throw Failure(FailureKind::RegisterStatus, "Ошибка обмена с ККМ 21!");
        }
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
            throw Failure(FailureKind::NoAnswer, "Нет cвязи!");
        return what == Next::Cancel ? TransferResult::Cancelled : TransferResult::Completed;
    }
};

} // namespace kelvor::test
