// Texts of the Windows API (WinText.h).
#include "core/WinText.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace kelvor {

std::wstring WideText(std::string_view utf8)
{
    // The conversion call treats a length of zero as an error, so empty text is answered here.
    if (utf8.empty())
        return {};
    // This first call only measures. The explicit length means that no terminating zero is needed
    // or counted; a failure gives 0 and so an empty result.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string Utf8Text(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    const int n = WideCharToMultiByte(
        CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(
            CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::string WinErrorText(unsigned long error)
{
    wchar_t* text = nullptr;
    // The system allocates the text, hence the cast of &text and the LocalFree below. Inserts stay
    // unexpanded because no arguments are passed for them.
    const DWORD flags
        = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD n = FormatMessageW(flags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // The English text may not be installed; language 0 lets the system pick one it has.
    if (n == 0)
        n = FormatMessageW(flags, nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n == 0 || text == nullptr)
        return "Windows error " + std::to_string(error);
    // Drops the sentence ending, so "Access is denied.\r\n" becomes "Access is denied".
    while (
        n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ' || text[n - 1] == L'.'))
        --n;
    // Converted before LocalFree, since the view points into the system's buffer.
    const std::string utf8 = Utf8Text(std::wstring_view(text, n));
    LocalFree(text);
    return utf8;
}

} // namespace kelvor
