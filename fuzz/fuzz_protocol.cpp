// libFuzzer target: the receiving side of the dump exchange against the
// register model, told by the input what to answer.
//
// The first bytes of the input choose the transfer, the rest is what the
// register answers, in order:
//   byte 0  bit 0: 0 reading (ReceiveDump), 1 writing (SendDump);
//           bits 1-2: the object (3 counts as 0)
//   byte 1  the block after which Cancel is pressed (0: never)
//   byte 2  the read call (from 1) that fails as a port failure (0: none)
//   byte 3  the write call (from 1) that fails as a port failure (0: none)
//   byte 4,5 writing: the size of the buffer to write (big-endian, up to 64 KiB)
// The answers are turned into the register's memory and its one fault: a
// non-zero status where the exchange expects 0x00 is a status fault there
// (0x0A after 0x03 the end of the memory), answers that stop are silence or
// a short block. A read asking for more than the register sent is a time-out
// ("Нет cвязи!"), as on the line.
//
// A small model of the transfer predicts, from the same answers, the outcome
// (success or the exact message), the bytes the system sends, the blocks
// received and the gauge; the target checks the real transfer against it,
// that the register answered exactly the scripted bytes, that a write left
// the accepted blocks in the register, and that the progress window is
// always freed.
#include "FuzzCheck.h"
#include <core/Failure.h>
#include <link/Link.h>
#include <link/Protocol.h>
#include <tools/emulator/RegisterTransport.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using kelvor::emu::Fault;
using kelvor::emu::Where;

struct Setup {
    bool writing = false;
    kelvor::MemoryObject object = kelvor::FiscalMemory;
    int cancelAfter = 0;
    int failingRead = 0;
    int failingWrite = 0;
    std::size_t writeSize = 0;
};

// The register that gives these answers: its memory and its one fault.
void Configure(
    kelvor::emu::RegisterModel& model, const std::uint8_t* answers, std::size_t size, const Setup& setup)
{
    std::size_t at = 0;
    // A status where 0x00 is due; false when the exchange stops there.
    auto status = [&](Where where, std::size_t block) {
        if (at == size) {
            model.InjectFault(Fault::SilenceAt(where, block));
            return false;
        }
        const std::uint8_t value = answers[at++];
        if (value != kelvor::kStatusOk)
            model.InjectFault(Fault::StatusAt(where, value, block));
        return value == kelvor::kStatusOk;
    };
    const std::size_t writeBlocks = setup.writeSize / kelvor::kBlockSize;
    Bytes memory(writeBlocks * kelvor::kBlockSize, 0xFF);
    if (status(Where::Start, 0) && status(Where::Object, 0)) {
        if (setup.writing) {
            for (std::size_t block = 0; block < writeBlocks && status(Where::WriteBlock, block); ++block) { }
        } else {
            memory.clear();
            for (std::size_t block = 0; at < size && answers[at] != kelvor::kStatusEndOfMemory; ++block) {
                if (!status(Where::ReadBlock, block))
                    break;
                const std::size_t data = std::min(kelvor::kBlockSize, size - at);
                memory.insert(memory.end(), answers + at, answers + at + data);
                at += data;
                if (data < kelvor::kBlockSize) {
                    memory.resize((block + 1) * kelvor::kBlockSize, 0xFF);
                    model.InjectFault(Fault::ShortBlock(block, data));
                    break;
                }
            }
            if (at == size && model.PendingFaults() == 0)
                model.InjectFault(Fault::SilenceAt(Where::ReadBlock, memory.size() / kelvor::kBlockSize));
        }
    }
    model.SetMemory(setup.object, std::move(memory));
}

// The register model's line, with what every call must look like.
class CheckedTransport final : public kelvor::Transport {
public:
    explicit CheckedTransport(kelvor::emu::RegisterTransport& line)
        : line_(line)
    {
    }
    void Write(const std::uint8_t* data, std::size_t count) override
    {
        Require(count == 1 || count == kelvor::kBlockSize, "write of an odd size");
        line_.Write(data, count);
    }
    void Read(std::uint8_t* data, std::size_t count) override
    {
        Require(count == 1 || count == kelvor::kBlockSize, "read of an odd size");
        Require(++reads_ < 100000, "the transfer does not end");
        line_.Read(data, count);
    }

private:
    kelvor::emu::RegisterTransport& line_;
    std::size_t reads_ = 0;
};

struct WindowRecord {
    int created = 0, destroyed = 0, minimum = -1, maximum = -1, steps = 0;
    std::string caption;
    std::vector<std::string> statuses;
    bool transfer = false;
    kelvor::TransferKind kind = kelvor::TransferKind::Read;
};

class RecordingProgress final : public kelvor::Progress {
public:
    RecordingProgress(WindowRecord& record, int cancelAfter)
        : record_(record)
        , cancelAfter_(cancelAfter)
    {
    }
    ~RecordingProgress() override { ++record_.destroyed; }
    void SetStatus(const std::string& text) override { record_.statuses.push_back(text); }
    bool StepIt() override
    {
        ++record_.steps;
        return record_.steps < record_.maximum;
    }
    bool Cancelled() override { return record_.steps == cancelAfter_; }

private:
    WindowRecord& record_;
    int cancelAfter_;
};

class RecordingFactory final : public kelvor::ProgressFactory {
public:
    RecordingFactory(WindowRecord& record, int cancelAfter)
        : record_(record)
        , cancelAfter_(cancelAfter)
    {
    }
    std::unique_ptr<kelvor::Progress> CreateTransfer(
        kelvor::TransferKind kind, int minimum, int maximum) override
    {
        record_.transfer = true;
        record_.kind = kind;
        return CreateShown(minimum, maximum, {});
    }
    std::unique_ptr<kelvor::Progress> CreateShown(
        int minimum, int maximum, const std::string& caption) override
    {
        ++record_.created;
        record_.minimum = minimum;
        record_.maximum = maximum;
        record_.caption = caption;
        return std::make_unique<RecordingProgress>(record_, cancelAfter_);
    }

private:
    WindowRecord& record_;
    int cancelAfter_;
};

// What the exchange must do with these answers.
struct Expected {
    std::optional<std::string> failure;
    Bytes sent;
    Bytes blocks; // reading: the data of the whole blocks received
    int steps = 0;
    bool bufferReplaced = false; // reading: the start and object exchange passed
};

std::string StatusMessage(std::uint8_t status)
{
    return "Ошибка обмена с ККМ " + std::to_string(static_cast<unsigned>(status)) + "!";
}

Expected Model(const std::uint8_t* answers, std::size_t size, const Setup& setup, const Bytes& toWrite)
{
    Expected e;
    std::size_t offset = 0;
    int reads = 0, writes = 0;
    // Each returns false when the transfer fails there.
    auto send = [&](const std::uint8_t* bytes, std::size_t count) {
        if (++writes == setup.failingWrite) {
            e.failure = kelvor::kPortFailed;
            return false;
        }
        e.sent.insert(e.sent.end(), bytes, bytes + count);
        return true;
    };
    auto sendByte = [&](std::uint8_t b) { return send(&b, 1); };
    auto read = [&](std::size_t count, const std::uint8_t*& out) {
        if (++reads == setup.failingRead) {
            e.failure = kelvor::kPortFailed;
            return false;
        }
        if (size - offset < count) {
            e.failure = kelvor::kNoConnection;
            return false;
        }
        out = answers + offset;
        offset += count;
        return true;
    };
    auto status = [&](bool endAllowed, bool& end) {
        const std::uint8_t* s = nullptr;
        end = false;
        if (!read(1, s))
            return false;
        if (endAllowed && *s == kelvor::kStatusEndOfMemory) {
            end = true;
            return true;
        }
        if (*s != 0) {
            e.failure = StatusMessage(*s);
            return false;
        }
        return true;
    };
    bool end = false;
    if (!sendByte(kelvor::kStartCommand) || !status(false, end))
        return e;
    if (!sendByte(static_cast<std::uint8_t>(setup.object)) || !status(false, end))
        return e;
    if (!setup.writing) {
        e.bufferReplaced = true;
        for (;;) {
            if (!sendByte(kelvor::kNextBlockCommand) || !status(true, end) || end)
                return e;
            const std::uint8_t* block = nullptr;
            if (!read(kelvor::kBlockSize, block))
                return e;
            e.blocks.insert(e.blocks.end(), block, block + kelvor::kBlockSize);
            ++e.steps;
            if (e.steps == setup.cancelAfter)
                return e;
        }
    }
    const std::size_t count = toWrite.size() / kelvor::kBlockSize;
    for (std::size_t i = 0; i < count; ++i) {
        if (!sendByte(kelvor::kWriteBlockCommand)
            || !send(toWrite.data() + i * kelvor::kBlockSize, kelvor::kBlockSize) || !status(false, end))
            return e;
        ++e.steps;
        if (e.steps == setup.cancelAfter)
            return e;
    }
    return e;
}

std::string Show(const std::optional<std::string>& failure)
{
    return failure.value_or("success");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6)
        return 0;
    Setup setup;
    setup.writing = (data[0] & 1) != 0;
    setup.object = static_cast<kelvor::MemoryObject>(((data[0] >> 1) & 3) % 3);
    setup.cancelAfter = data[1];
    setup.failingRead = data[2];
    setup.failingWrite = data[3];
    setup.writeSize = (static_cast<std::size_t>(data[4]) << 8 | data[5]);
    const std::uint8_t* answers = data + 6;
    const std::size_t answerSize = size - 6;

    // The buffer before the call: a reading must replace it, a writing must
    // leave it unchanged. An odd size shows whether the blocks are whole.
    Bytes before;
    if (setup.writing) {
        before.resize(setup.writeSize);
        for (std::size_t i = 0; i < before.size(); ++i)
            before[i] = static_cast<std::uint8_t>(i * 31 + 7);
    } else {
        before.assign(7, 0xAB);
    }
    kelvor::ByteBuffer buffer(before);
    WindowRecord window;
    RecordingFactory factory(window, setup.cancelAfter);
    kelvor::emu::RegisterModel model;
    Configure(model, answers, answerSize, setup);
    kelvor::emu::RegisterTransport line(model);
    if (setup.failingRead)
        line.failingRead = static_cast<std::size_t>(setup.failingRead - 1);
    if (setup.failingWrite)
        line.failingWrite = static_cast<std::size_t>(setup.failingWrite - 1);
    CheckedTransport port(line);

    std::optional<std::string> failure;
    try {
        if (setup.writing)
            kelvor::SendDump(buffer, port, setup.object, factory);
        else
            kelvor::ReceiveDump(buffer, port, setup.object, factory);
    } catch (const kelvor::Failure& f) {
        failure = f.Message();
    }

    const Expected expected = Model(answers, answerSize, setup, before);
    Require(failure == expected.failure, "outcome", Show(failure) + " expected " + Show(expected.failure));
    if (failure) {
        const std::string& m = *failure;
        const bool status = m.rfind("Ошибка обмена с ККМ ", 0) == 0 && m.back() == '!';
        Require(status || m == kelvor::kNoConnection || m == kelvor::kPortFailed, "unknown message", m);
    }
    Require(line.Received() == expected.sent, "bytes sent");
    const Bytes& answered = line.Answered();
    Require(answered.size() <= answerSize && std::equal(answered.begin(), answered.end(), answers),
        "the register did not answer as scripted");
    Require(window.created == 1 && window.destroyed == 1, "progress window not freed");
    Require(window.minimum == 0, "gauge minimum");
    Require(window.transfer && window.caption.empty(), "a transfer's window, its words the window's");
    Require(window.steps == expected.steps, "gauge steps");
    if (setup.writing) {
        Require(
            window.maximum == static_cast<int>(before.size() / kelvor::kBlockSize), "write gauge maximum");
        Require(window.kind == kelvor::TransferKind::Write && window.statuses.empty(), "write window");
        Require(buffer.Bytes() == before, "written buffer changed");
        const std::size_t accepted = static_cast<std::size_t>(window.steps) * kelvor::kBlockSize;
        const Bytes& stored = model.Memory(setup.object);
        Require(std::equal(before.begin(), before.begin() + static_cast<long>(accepted), stored.begin()),
            "accepted blocks not in the register");
    } else {
        Require(window.maximum == kelvor::kReadGaugeMaximum, "read gauge maximum");
        Require(window.kind == kelvor::TransferKind::Read && window.statuses.empty(), "read window");
        if (expected.bufferReplaced) {
            Require(buffer.Size() % kelvor::kBlockSize == 0, "partial block in the buffer");
            Require(buffer.Bytes() == expected.blocks, "blocks received");
        } else {
            Require(buffer.Bytes() == before, "buffer changed before the first block");
        }
    }
    return 0;
}
