// The memories of the register that can be read and written. The value is the
// object byte sent after the start command, and the item of rgObject.
#pragma once

namespace kelvor {

enum MemoryObject : int {
    FiscalMemory = 0,
    SettingsMemory = 1,
    Clock = 2,
};

// Default file name extension of a dump of the given memory: "fp", "fl", "clk".
inline const char* DumpExtension(MemoryObject object)
{
    switch (object) {
    case SettingsMemory:
        return "fl";
    case Clock:
        return "clk";
    case FiscalMemory:
    default:
        return "fp";
    }
}

} // namespace kelvor
