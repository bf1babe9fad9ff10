#include "images/ReadResult.h"

#include "images/OldDump.h"

namespace kelvor {

std::string RefusalMessage(const Refusal& refusal)
{
    switch (refusal.fault) {
    case ReadFault::ImpossibleDate:
        return "Invalid argument to date encode";
    case ReadFault::ImpossibleTime:
        return "Invalid argument to time encode";
    case ReadFault::NotNewImage:
        return "Это не образ фискальной памяти нового формата: " + refusal.why + "!";
    case ReadFault::NotOldDump:
    default:
        return kWrongFormatMessage;
    }
}

} // namespace kelvor
