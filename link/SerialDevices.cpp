// The texts of SerialDevices.h that hold on every system; the listing and
// the look at a device are each system's (SerialDevicesBackend.h).
#include "link/SerialDevices.h"

#include "SerialDevicesBackend.h"

namespace kelvor {

std::string PermissionReason(const std::string& device)
{
    const Denial d = DenialOf(device);
    if (!d.known)
        return {};
    if (d.addedLater)
        return "permission denied: " + device + " belongs to group " + d.group
            + "; you were added to it after this session began: log in again";
    if (d.groupMayUse)
        return "permission denied: " + device + " belongs to group " + d.group + "; add yourself to it";
    return "permission denied: " + device + " belongs to " + d.owner + " with mode " + d.mode;
}

std::string PermissionReasonRu(const std::string& device)
{
    const Denial d = DenialOf(device);
    if (!d.known)
        return {};
    if (d.addedLater)
        return "нет прав, пользователь добавлен в группу " + d.group
            + " после входа в систему: войдите заново";
    if (d.groupMayUse)
        return "нет прав, добавьте пользователя в группу " + d.group;
    return "нет прав (владелец " + d.owner + ", права " + d.mode + ")";
}

} // namespace kelvor
