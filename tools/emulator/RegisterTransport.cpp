#include "RegisterTransport.h"

#include "core/Failure.h"
#include "link/Link.h"

namespace kelvor::emu {

RegisterTransport::RegisterTransport(RegisterModel& model)
    : model_(model)
{
}

void RegisterTransport::Write(const std::uint8_t* data, std::size_t count)
{
    const std::size_t call = writes_++;
    writeCallSizes_.push_back(count);
    if (hungUp_ || failingWrite == call)
        throw Failure(FailureKind::PortError, kPortFailed);
    for (std::size_t i = 0; i < count && !hungUp_; ++i) {
        received_.push_back(data[i]);
        const Answer answer = model_.Take(data[i]);
        answers_.insert(answers_.end(), answer.bytes.begin(), answer.bytes.end());
        answered_.insert(answered_.end(), answer.bytes.begin(), answer.bytes.end());
        hungUp_ = answer.hangUp;
    }
}

void RegisterTransport::Read(std::uint8_t* data, std::size_t count)
{
    const std::size_t call = reads_++;
    if (failingRead == call)
        throw Failure(FailureKind::PortError, kPortFailed);
    if (answers_.size() < count) {
        answers_.clear();
        throw Failure(hungUp_ ? kPortFailed : kNoConnection);
    }
    for (std::size_t i = 0; i < count; ++i) {
        data[i] = answers_.front();
        answers_.pop_front();
    }
}

void RegisterTransport::Close()
{
    model_.LineClosed();
    answers_.clear();
}

} // namespace kelvor::emu
