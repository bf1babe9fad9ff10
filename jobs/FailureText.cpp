#include "jobs/FailureText.h"

#include "core/Failure.h"

namespace kelvor {

std::string FailureText(const std::exception& failure, bool withReason)
{
    if (const auto* own = dynamic_cast<const Failure*>(&failure)) {
        if (!own->Detail().empty()) // says in Russian what the reason says
            return own->Message() + "\n" + own->Detail();
        if (withReason && !own->Reason().empty())
            return own->Message() + ": " + own->Reason();
        return own->Message();
    }
    return failure.what();
}

} // namespace kelvor
