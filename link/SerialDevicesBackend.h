// What each system supplies under SerialDevices.cpp: the listing of the
// ports present (SerialDevices_posix.cpp, SerialDevices_win32.cpp) and what
// the owner, group and mode of a device say about using it.
#pragma once

#include <string>

namespace kelvor {

// Why this process may not use a device, as far as its owner, group and
// mode tell.
struct Denial {
    bool known = false;
    std::string group; // the device's group
    bool groupMayUse = false; // the group may read and write it, and we are not in it
    bool addedLater = false; // the user database has us in it, the session not yet
    std::string owner; // "root:root"
    std::string mode; // "0600"
};

// Why this process may not use the device; known is false where the system
// has no such rules (Windows) or the device cannot be looked at.
Denial DenialOf(const std::string& device);

} // namespace kelvor
