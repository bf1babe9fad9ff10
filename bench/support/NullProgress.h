// A progress window that shows nothing and is never cancelled: what the
// benchmarks give a transfer to measure the link's and the job's own part.
#pragma once

#include "link/Progress.h"

#include <memory>
#include <string>

namespace kelvor::bench {

class NullProgress final : public Progress {
public:
    void SetStatus(const std::string&) override { }
    bool StepIt() override { return true; }
    bool Cancelled() override { return false; }
};

class NullProgressFactory final : public ProgressFactory {
public:
    std::unique_ptr<Progress> CreateShown(int, int, const std::string&) override
    {
        return std::make_unique<NullProgress>();
    }
};

} // namespace kelvor::bench
