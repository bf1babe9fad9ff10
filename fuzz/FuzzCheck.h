// What the fuzz targets do when an invariant breaks: say which one, with the
// detail's control bytes escaped, and abort so libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

[[noreturn]] inline void Fail(const char* what, const std::string& detail = {})
{
    std::string shown;
    for (const char c : detail) {
        if (static_cast<unsigned char>(c) < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            shown += hex;
        } else {
            shown += c;
        }
    }
    std::fprintf(stderr, "INVARIANT BROKEN: %s %s\n", what, shown.c_str());
    std::abort();
}

inline void Require(bool condition, const char* what, const std::string& detail = {})
{
    if (!condition)
        Fail(what, detail);
}
