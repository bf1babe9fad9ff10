// The dump exchange with the register: a whole memory read into a buffer, or
// a buffer written into a memory, in 32-byte blocks, each step answered by
// one status byte. No Qt; the progress window comes through ProgressFactory.
//
// On the line (the system always speaks first):
//   reading: 05 -> st, object -> st, then per block 03 -> 00 + 32 bytes,
//            until 03 -> 0A (the memory is complete)
//   writing: 05 -> st, object -> st, then per block 02 + 32 bytes -> st
// Any other status is the register's error: "Ошибка обмена с ККМ <n>!".
#pragma once

#include "core/ByteBuffer.h"
#include "core/MemoryObject.h"
#include "link/Link.h"
#include "link/Progress.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace kelvor {

inline constexpr std::size_t kBlockSize = 32;
inline constexpr int kReadGaugeMaximum = 2048;

inline constexpr std::uint8_t kStartCommand = 0x05;
inline constexpr std::uint8_t kNextBlockCommand = 0x03;
inline constexpr std::uint8_t kWriteBlockCommand = 0x02;
inline constexpr std::uint8_t kStatusOk = 0x00;
inline constexpr std::uint8_t kStatusEndOfMemory = 0x0A; // only as the answer to 0x03

// Where the transfers move their bytes: the open port, or anything that acts
// as the register (tests, the fuzzer). Both calls move exactly count bytes or
// throw a Failure.
class Transport {
public:
    virtual ~Transport() = default;
    virtual void Write(const std::uint8_t* data, std::size_t count) = 0;
    virtual void Read(std::uint8_t* data, std::size_t count) = 0;
    // What a write that waits for the line asks whether to stop (it then
    // throws PortStopped); none when empty. A transport that never waits
    // needs none.
    virtual void SetStopCheck(StopCheck stop) { static_cast<void>(stop); }
};

// The transport over an open port.
class PortTransport final : public Transport {
public:
    explicit PortTransport(Port& port)
        : port_(port)
    {
    }
    void Write(const std::uint8_t* data, std::size_t count) override { port_.Write(data, count, stop_); }
    void Read(std::uint8_t* data, std::size_t count) override { port_.Read(data, count); }
    void SetStopCheck(StopCheck stop) override { stop_ = std::move(stop); }

private:
    Port& port_;
    StopCheck stop_;
};

// How a transfer ended when it raised nothing: the register sent or took
// everything, or the engineer pressed Cancel (seen after a block, or while a
// write waited for a stalled line).
enum class TransferResult { Completed, Cancelled };

// Returns for 0; otherwise fails with "Ошибка обмена с ККМ <status>!".
void CheckStatus(std::uint8_t status);

// Reads the whole memory into buffer (emptied first, after the start and
// object exchange). Returns normally when the register has sent everything
// and when Cancel was pressed (seen after a block). A failure before the
// first block leaves the buffer as it was; a later one leaves the whole
// blocks received so far. Gauge 0..2048, a window for a read.
TransferResult ReceiveDump(
    ByteBuffer& buffer, Transport& port, MemoryObject object, ProgressFactory& progress);

// Writes buffer.Size() / 32 whole blocks, taken from the buffer's position
// on (the caller sets it to the start); the bytes after the last whole block
// are never sent. The contents stay unchanged, the position moves 32 bytes
// per block. Returns normally after the last block and after a cancel.
// Gauge 0..block count, a window for a write.
TransferResult SendDump(ByteBuffer& buffer, Transport& port, MemoryObject object, ProgressFactory& progress);

// Open the device (a COM number is turned into one by DeviceName), configure
// it, run the transfer; the port closes itself on every path (a failure
// passes on unchanged after the close).
TransferResult ReadDump(const std::string& device, int baudCode, MemoryObject object, ByteBuffer& buffer,
    ProgressFactory& progress);
TransferResult WriteDump(const std::string& device, int baudCode, MemoryObject object, ByteBuffer& buffer,
    ProgressFactory& progress);

} // namespace kelvor
