// The transfers by COM number, as the window starts them: the number is
// turned into a device through the map, then the link's entry runs.
#pragma once

#include "link/Link.h"
#include "link/Protocol.h"

namespace kelvor {

struct LinkContext {
    const ComMap& comMap;
    ProgressFactory& progress;
};

inline TransferResult ReadDump(
    const LinkContext& context, int port, int baudCode, MemoryObject object, ByteBuffer& buffer)
{
    return ReadDump(DeviceName(port, context.comMap), baudCode, object, buffer, context.progress);
}

inline TransferResult WriteDump(
    const LinkContext& context, int port, int baudCode, MemoryObject object, ByteBuffer& buffer)
{
    return WriteDump(DeviceName(port, context.comMap), baudCode, object, buffer, context.progress);
}

} // namespace kelvor
