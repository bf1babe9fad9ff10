// The register model as the far end of a transfer, in memory, for the
// protocol tests and the protocol fuzzer. What the program writes goes into
// the model byte by byte; the model's answers wait in a queue for the
// program's reads. As on the line:
//   - a read asking for more than has come back fails with "Нет cвязи!" and
//     the bytes that did come are lost;
//   - once the register has hung up, a read it cannot fill and every write
//     fail with "Ошибка работы с портом!";
//   - a trickling block is slow only on a real line: here it arrives at once.
// A port failure can be put on one read or write call (counted from 0), as a
// broken adapter would give.
#pragma once

#include "RegisterModel.h"
#include "link/Protocol.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace kelvor::emu {

class RegisterTransport final : public Transport {
public:
    explicit RegisterTransport(RegisterModel& model);

    void Write(const std::uint8_t* data, std::size_t count) override;
    void Read(std::uint8_t* data, std::size_t count) override;
    // The program closed the port: the register's exchange ends.
    void Close();

    std::optional<std::size_t> failingRead; // this read call fails as a port failure
    std::optional<std::size_t> failingWrite; // this write call fails, its bytes never arrive

    const std::vector<std::uint8_t>& Received() const { return received_; } // all the program sent
    const std::vector<std::uint8_t>& Answered() const { return answered_; } // all the register sent
    const std::vector<std::size_t>& WriteCallSizes() const { return writeCallSizes_; }
    std::size_t ReadCalls() const { return reads_; }

private:
    RegisterModel& model_;
    std::deque<std::uint8_t> answers_;
    std::vector<std::uint8_t> received_, answered_;
    std::vector<std::size_t> writeCallSizes_;
    std::size_t reads_ = 0, writes_ = 0;
    bool hungUp_ = false;
};

} // namespace kelvor::emu
