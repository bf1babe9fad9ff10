// A progress window for tests: it records what the transfer asked of it and
// presses Cancel when told to.
#pragma once

#include "link/Progress.h"

#include <memory>
#include <string>
#include <vector>

namespace kelvor::test {

struct ProgressRecord {
    int created = 0;
    int destroyed = 0;
    int minimum = -1;
    int maximum = -1;
    std::string caption;
    bool transfer = false; // asked for as a transfer's window
    TransferKind kind = TransferKind::Read;
    std::vector<std::string> statuses;
    int position = 0; // the gauge, held at the maximum
    int steps = 0; // StepIt calls
    int cancelQueries = 0;
    int cancelAfterStep = -1; // Cancelled() answers true once, at this StepIt count
    bool Alive() const { return created > destroyed; }
};

class FakeProgress final : public Progress {
public:
    explicit FakeProgress(ProgressRecord& record)
        : record_(record)
    {
    }
    ~FakeProgress() override { ++record_.destroyed; }
    void SetStatus(const std::string& text) override { record_.statuses.push_back(text); }
    bool StepIt() override
    {
        ++record_.steps;
        if (record_.position < record_.maximum)
            ++record_.position;
        return record_.position < record_.maximum;
    }
    bool Cancelled() override
    {
        ++record_.cancelQueries;
        if (record_.cancelAfterStep >= 0 && record_.steps == record_.cancelAfterStep) {
            record_.cancelAfterStep = -1;
            return true;
        }
        return false;
    }

private:
    ProgressRecord& record_;
};

class FakeProgressFactory final : public ProgressFactory {
public:
    ProgressRecord record;
    // A transfer's window: the direction recorded, no words of its own.
    std::unique_ptr<Progress> CreateTransfer(TransferKind kind, int minimum, int maximum) override
    {
        record.kind = kind;
        record.transfer = true;
        return CreateShown(minimum, maximum, {});
    }
    std::unique_ptr<Progress> CreateShown(int minimum, int maximum, const std::string& buttonCaption) override
    {
        ++record.created;
        record.minimum = minimum;
        record.maximum = maximum;
        record.position = minimum;
        record.caption = buttonCaption;
        return std::make_unique<FakeProgress>(record);
    }
};

} // namespace kelvor::test
