#include "Console.h"

#include "core/WinText.h"

#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>

namespace kelvor::cli {

namespace {

    // The console behind a standard stream; nullptr when it goes to a file, a
    // pipe or nowhere.
    HANDLE ConsoleOf(std::FILE* stream)
    {
        DWORD which = 0;
        if (stream == stdout)
            which = STD_OUTPUT_HANDLE;
        else if (stream == stderr)
            which = STD_ERROR_HANDLE;
        else
            return nullptr;
        const HANDLE handle = GetStdHandle(which);
        DWORD mode = 0;
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
            return nullptr;
        return handle;
    }

} // namespace

void WriteText(std::FILE* stream, const std::string& text)
{
    const HANDLE console = ConsoleOf(stream);
    if (console == nullptr) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    // What the stream still holds goes first, in order.
    std::fflush(stream);
    const std::wstring wide = WideText(text);
    std::size_t done = 0;
    while (done < wide.size()) {
        // The console takes a few thousand characters a call at most.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
        DWORD written = 0;
        if (!WriteConsoleW(console, wide.data() + done, piece, &written, nullptr) || written == 0) {
            // The console went away: the bytes as they are, as to a file.
            const std::string rest = Utf8Text(std::wstring_view(wide).substr(done));
            std::fwrite(rest.data(), 1, rest.size(), stream);
            return;
        }
        done += written;
    }
}

bool IsTerminal(std::FILE* stream)
{
    // A console that takes the terminal's sequences (Windows 10 and later,
    // once asked); an older one gets no progress line.
    const HANDLE console = ConsoleOf(stream);
    DWORD mode = 0;
    return console != nullptr && GetConsoleMode(console, &mode)
        && SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT);
}

void UseBinary(std::FILE* stream)
{
    if (stream != stdin)
        std::fflush(stream);
    _setmode(_fileno(stream), _O_BINARY);
}

void UseNoDisplay() { }

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(Utf8Text(std::wstring_view(wide[i])));
    LocalFree(wide);
    return arguments;
}

bool MayCreateIn(const std::string&)
{
    return true;
}

} // namespace kelvor::cli
