#include "RegisterModel.h"

#include "link/Protocol.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kelvor::emu {

namespace {

    bool IsBlock(Where where)
    {
        return where == Where::ReadBlock || where == Where::WriteBlock;
    }

    // Guards every access to the three-element array: a MemoryObject cast from some other number
    // throws instead of indexing past it.
    std::size_t Index(MemoryObject object)
    {
        const int value = static_cast<int>(object);
        if (value < 0 || value > 2)
            throw std::invalid_argument("no memory object " + std::to_string(value));
        return static_cast<std::size_t>(value);
    }

    Answer Bytes(std::initializer_list<std::uint8_t> bytes)
    {
        Answer answer;
        answer.bytes = bytes;
        return answer;
    }

} // namespace

void RegisterModel::SetMemory(MemoryObject object, std::vector<std::uint8_t> bytes)
{
    // Rounds up to whole blocks: 33 bytes become (33 + 31) / 32 * 32 = 64, 32 stay 32, and an
    // empty memory stays empty. ReadBlock and BlockByte reach whole blocks only, so a ragged tail
    // would be out of reach.
    bytes.resize((bytes.size() + kBlockSize - 1) / kBlockSize * kBlockSize, 0xFF);
    memory_[Index(object)] = std::move(bytes);
}

const std::vector<std::uint8_t>& RegisterModel::Memory(MemoryObject object) const
{
    return memory_[Index(object)];
}

std::vector<std::uint8_t>& RegisterModel::Memory(MemoryObject object)
{
    return memory_[Index(object)];
}

void RegisterModel::InjectFault(Fault fault)
{
    if (fault.kind == FaultKind::Stale)
        throw std::invalid_argument("stale bytes wait on the line, not in the register");
    faults_.push_back(std::move(fault));
}

void RegisterModel::ClearFaults()
{
    faults_.clear();
}

std::size_t RegisterModel::PendingFaults() const
{
    return faults_.size();
}

// The one place where a fault changes what the register does. `arrived`
// counts the bytes of a written block received so far (the 0x02 is the
// first, the block is complete at 33); the other answers are due at once.
RegisterModel::Strike RegisterModel::Apply(Where where, std::size_t block, std::size_t arrived, Answer normal)
{
    Strike strike;
    strike.answer = std::move(normal);
    if (!fault_ || fault_->where != where || (IsBlock(where) && fault_->block != block))
        return strike;
    const Fault& fault = *fault_;
    const bool due = where != Where::WriteBlock || arrived == 1 + kBlockSize;
    Answer& answer = strike.answer;
    switch (fault.kind) {
    case FaultKind::Status:
        if (!due)
            return strike;
        answer = Bytes({ fault.status });
        break;
    case FaultKind::Silence:
        if (!due)
            return strike;
        answer = Answer {};
        break;
    case FaultKind::ShortBlock:
        if (where != Where::ReadBlock)
            return strike;
        answer.bytes.resize(std::min(answer.bytes.size(), 1 + fault.count));
        break;
    case FaultKind::Flip:
        if (where != Where::ReadBlock || answer.bytes.size() <= 1 + fault.count)
            return strike;
        answer.bytes[1 + fault.count] ^= 0x01;
        strike.struck = true;
        return strike; // the exchange goes on
    case FaultKind::Trickle:
        if (where != Where::ReadBlock)
            return strike;
        answer.gap = fault.interval;
        strike.struck = true;
        return strike; // the exchange goes on
    case FaultKind::HangUp:
        if (where == Where::WriteBlock) {
            if (arrived != std::max<std::size_t>(fault.count, 1))
                return strike;
            answer = Answer {};
        } else if (where == Where::ReadBlock) {
            answer.bytes.resize(std::min(answer.bytes.size(), fault.count));
        } else {
            answer.bytes.clear();
        }
        answer.hangUp = true;
        break;
    case FaultKind::Stall:
        if (!due)
            return strike;
        answer.stall = fault.interval;
        return strike; // the answer is the usual one; the exchange goes on once the line moves
    case FaultKind::Stale:
        return strike;
    }
    strike.struck = true;
    strike.ends = true;
    state_ = answer.hangUp ? State::Dead : State::Idle;
    return strike;
}

void RegisterModel::Begin()
{
    // An unused fault of the previous exchange is dropped here, so it cannot strike in a later
    // one.
    fault_.reset();
    if (!faults_.empty()) {
        fault_ = std::move(faults_.front());
        faults_.pop_front();
    }
    ++started_;
    reading_ = finished_ = false;
    readBlock_ = writeBlock_ = 0;
    state_ = State::Object;
}

Answer RegisterModel::Take(std::uint8_t byte)
{
    switch (state_) {
    case State::Dead:
        return {};
    case State::Idle:
        if (byte != kStartCommand)
            return {};
        break;
    case State::Object:
        // Must come before the range test, since 0x05 is itself greater than 2 and would be
        // refused as an unknown object.
        if (byte == kStartCommand)
            break;
        if (byte > 2) {
            state_ = State::Idle;
            return Bytes({ kStatusUnknownObject });
        }
        object_ = static_cast<MemoryObject>(byte);
        state_ = State::Command;
        return Apply(Where::Object, 0, 0, Bytes({ kStatusOk })).answer;
    case State::Command:
        if (byte == kStartCommand) {
            // Has to run before Begin, which clears the flags that tell whether the old exchange
            // still needs counting.
            FinishWrite();
            break;
        }
        if (byte == kNextBlockCommand)
            return ReadBlock();
        if (byte == kWriteBlockCommand) {
            blockData_.clear();
            state_ = State::BlockData;
            // Passes the old counter value as this block's index; BlockByte gets it back as
            // writeBlock_ - 1. The 0x02 is byte 1 of the block, so a hang-up can strike already
            // here.
            return Apply(Where::WriteBlock, writeBlock_++, 1, {}).answer;
        }
        // The state stays Command, so the next valid command is still accepted.
        return Bytes({ kStatusBadCommand });
    case State::BlockData:
        // Inside a block 0x05 is ordinary data and does not start an exchange.
        return BlockByte(byte);
    }
    Begin(); // 0x05: a new exchange
    return Apply(Where::Start, 0, 0, Bytes({ kStatusOk })).answer;
}

Answer RegisterModel::ReadBlock()
{
    reading_ = true;
    const std::size_t index = readBlock_++;
    const auto& memory = memory_[Index(object_)];
    Answer normal;
    // With 64 bytes, indexes 0 and 1 fit and the third 0x03 gets 0x0A. An empty memory gives 0x0A
    // at once.
    if ((index + 1) * kBlockSize <= memory.size()) {
        normal.bytes.push_back(kStatusOk);
        normal.bytes.insert(normal.bytes.end(), memory.begin() + static_cast<long>(index * kBlockSize),
            memory.begin() + static_cast<long>((index + 1) * kBlockSize));
    } else {
        normal.bytes.push_back(kStatusEndOfMemory);
    }
    Strike strike = Apply(Where::ReadBlock, index, 0, std::move(normal));
    // struck is tested first because a silence or hang-up may leave no bytes[0]. finished_ keeps
    // repeated 0x03 past the end from counting the exchange again.
    if (!strike.struck && strike.answer.bytes[0] == kStatusEndOfMemory && !finished_) {
        finished_ = true;
        ++completed_;
    }
    return std::move(strike.answer);
}

Answer RegisterModel::BlockByte(std::uint8_t byte)
{
    blockData_.push_back(byte);
    const std::size_t index = writeBlock_ - 1;
    const bool complete = blockData_.size() == kBlockSize;
    auto& memory = memory_[Index(object_)];
    const bool fits = (index + 1) * kBlockSize <= memory.size();
    Answer normal;
    if (complete)
        normal = Bytes({ fits ? kStatusOk : kStatusBeyondEnd });
    Strike strike = Apply(Where::WriteBlock, index, 1 + blockData_.size(), std::move(normal));
    // A struck block is never stored, even when all its bytes came. Until the 32nd byte the answer
    // is empty.
    if (strike.struck || !complete)
        return std::move(strike.answer);
    if (!fits) {
        // A block past the end closes the exchange uncounted: FinishWrite is reached only from
        // Command.
        state_ = State::Idle;
        return std::move(strike.answer);
    }
    std::copy(blockData_.begin(), blockData_.end(), memory.begin() + static_cast<long>(index * kBlockSize));
    strike.answer.storedBlock = index;
    state_ = State::Command;
    return std::move(strike.answer);
}

void RegisterModel::FinishWrite()
{
    // Reads are counted at their 0x0A, so an exchange with any 0x03 in it is left out here.
    if (!reading_ && !finished_) {
        finished_ = true;
        ++completed_;
    }
}

void RegisterModel::LineClosed()
{
    // In BlockData the last block is torn, and in Idle the exchange is already over, so neither
    // counts as completed.
    if (state_ == State::Command)
        FinishWrite();
    if (state_ != State::Dead)
        state_ = State::Idle;
}

bool RegisterModel::AwaitingBlockData() const
{
    return state_ == State::BlockData;
}

void RegisterModel::AbandonBlock()
{
    if (state_ == State::BlockData)
        state_ = State::Idle;
}

MemoryObject RegisterModel::Object() const
{
    return object_;
}

std::size_t RegisterModel::ExchangesStarted() const
{
    return started_;
}

std::size_t RegisterModel::ExchangesCompleted() const
{
    return completed_;
}

bool RegisterModel::HungUp() const
{
    return state_ == State::Dead;
}

} // namespace kelvor::emu
