/*
 * Makes control bytes visible: ESC (0x1B) becomes the four characters \x1B, while bytes from 0x80
 * up, and so UTF-8 letters, pass unchanged.
 */
#include "core/ShownText.h"

#include <cstdio>

namespace kelvor {

std::string ShownOnTerminal(const std::string& text)
{
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            shown += hex;
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace kelvor
