#include "link/Protocol.h"

#include "core/Failure.h"

#include <array>
#include <memory>
#include <string>

namespace kelvor {

namespace {

    void SendByte(Transport& port, std::uint8_t value)
    {
        port.Write(&value, 1);
    }

    std::uint8_t ReadStatus(Transport& port)
    {
        std::uint8_t status = 0;
        port.Read(&status, 1);
        return status;
    }

    // 0x05 and the object byte, each answered by a zero status.
    void StartTransfer(Transport& port, MemoryObject object)
    {
        SendByte(port, kStartCommand);
        CheckStatus(ReadStatus(port));
        SendByte(port, static_cast<std::uint8_t>(object));
        CheckStatus(ReadStatus(port));
    }

    // Configure and run one transfer on an open port, which closes itself
    // on every path.
    template <typename Transfer> TransferResult RunOnPort(Port port, int baudCode, Transfer&& transfer)
    {
        port.Configure(baudCode);
        PortTransport transport(port);
        return transfer(transport);
    }

    // While a transfer runs, a write that waits for the line asks the
    // progress window whether to stop; a press seen there is kept for the
    // check after the block. The transport asks nothing once it is over.
    class StopWhileWaiting {
    public:
        StopWhileWaiting(Transport& port, Progress& window)
            : port_(port)
            , window_(window)
        {
            port_.SetStopCheck([this] { return Asked(); });
        }
        ~StopWhileWaiting() { port_.SetStopCheck({}); }
        StopWhileWaiting(const StopWhileWaiting&) = delete;
        StopWhileWaiting& operator=(const StopWhileWaiting&) = delete;
        bool Asked()
        {
            if (!asked_ && window_.Cancelled())
                asked_ = true;
            return asked_;
        }
        // After a block: a press seen while waiting, or one now.
        bool AfterBlock() { return asked_ || window_.Cancelled(); }

    private:
        Transport& port_;
        Progress& window_;
        bool asked_ = false;
    };

} // namespace

void CheckStatus(std::uint8_t status)
{
    if (status != kStatusOk)
        throw Failure(FailureKind::RegisterStatus,
            "Ошибка обмена с ККМ " + std::to_string(static_cast<unsigned>(status)) + "!");
}

TransferResult ReceiveDump(
    ByteBuffer& buffer, Transport& port, MemoryObject object, ProgressFactory& progress)
{
    const std::unique_ptr<Progress> window
        = progress.CreateTransfer(TransferKind::Read, 0, kReadGaugeMaximum);
    StopWhileWaiting stop(port, *window);

    bool started = false;
    try {
        StartTransfer(port, object);
        buffer.Clear();
        started = true;

        std::array<std::uint8_t, kBlockSize> block {};
        for (;;) {
            SendByte(port, kNextBlockCommand);
            const std::uint8_t status = ReadStatus(port);
            if (status == kStatusEndOfMemory)
                return TransferResult::Completed;
            CheckStatus(status);
            port.Read(block.data(), block.size());
            buffer.Append(block.data(), block.size());
            window->StepIt(); // the memory may be longer than the gauge
            if (stop.AfterBlock())
                return TransferResult::Cancelled;
        }
    } catch (const PortStopped&) {
        // Stopped while the line held a request: what came so far is kept,
        // as after a cancel between blocks (before the start, nothing came).
        if (!started)
            buffer.Clear();
        return TransferResult::Cancelled;
    }
}

TransferResult SendDump(ByteBuffer& buffer, Transport& port, MemoryObject object, ProgressFactory& progress)
{
    const auto wholeBlocks = [&buffer] { return static_cast<int>(buffer.Size() / kBlockSize); };
    const std::unique_ptr<Progress> window = progress.CreateTransfer(TransferKind::Write, 0, wholeBlocks());
    StopWhileWaiting stop(port, *window);

    try {
        StartTransfer(port, object);

        const int count = wholeBlocks();
        std::array<std::uint8_t, kBlockSize + 1> frame {};
        for (int i = 0; i < count; ++i) {
            frame.fill(0);
            frame[0] = kWriteBlockCommand;
            // A block is sent whole or not at all: never padded with bytes the
            // buffer does not hold (a caller that left the position past the start).
            if (buffer.Read(frame.data() + 1, kBlockSize) != kBlockSize)
                throw Failure("Stream read error");
            port.Write(frame.data(), 1);
            port.Write(frame.data() + 1, kBlockSize);
            CheckStatus(ReadStatus(port));
            window->StepIt();
            if (stop.AfterBlock())
                return TransferResult::Cancelled;
        }
    } catch (const PortStopped&) {
        // Stopped while the line held part of a block: the position counts
        // that block as sent, since part of it may have reached the memory.
        return TransferResult::Cancelled;
    }
    return TransferResult::Completed;
}

TransferResult ReadDump(const std::string& device, int baudCode, MemoryObject object, ByteBuffer& buffer,
    ProgressFactory& progress)
{
    return RunOnPort(OpenDevice(device), baudCode,
        [&](Transport& transport) { return ReceiveDump(buffer, transport, object, progress); });
}

TransferResult WriteDump(const std::string& device, int baudCode, MemoryObject object, ByteBuffer& buffer,
    ProgressFactory& progress)
{
    return RunOnPort(OpenDevice(device), baudCode,
        [&](Transport& transport) { return SendDump(buffer, transport, object, progress); });
}

} // namespace kelvor
