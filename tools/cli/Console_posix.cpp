#include "Console.h"

#include <QByteArray>
#include <QtGlobal>

#include <unistd.h>

namespace kelvor::cli {

void WriteText(std::FILE* stream, const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

bool IsTerminal(std::FILE* stream)
{
    return isatty(fileno(stream)) != 0;
}

void UseBinary(std::FILE*) { }

void UseNoDisplay()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

bool MayCreateIn(const std::string& folder)
{
    return access(folder.c_str(), W_OK | X_OK) == 0;
}

} // namespace kelvor::cli
