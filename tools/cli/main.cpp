// kelvor-cli: the service tool's work on the command line.
#include "CliImages.h"
#include "CliTransfer.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kelvor"));

    const auto usage = [](std::FILE* stream) {
        const QByteArray text = kelvor::cli::UsageText().toUtf8();
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stream);
    };
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    const char* verb = argv[1];
    if (std::strcmp(verb, "--help") == 0 || std::strcmp(verb, "-h") == 0) {
        usage(stdout);
        return 0;
    }
    if (std::strcmp(verb, "read") == 0 || std::strcmp(verb, "write") == 0)
        return kelvor::cli::RunTransferCommand(argc - 1, argv + 1);

    const QStringList args = QCoreApplication::arguments().mid(2);
    if (std::strcmp(verb, "info") == 0)
        return kelvor::cli::RunInfoCommand(args);
    if (std::strcmp(verb, "convert") == 0)
        return kelvor::cli::RunConvertCommand(args);
    std::fprintf(stderr, "kelvor-cli: unknown command %s\n\n", verb);
    usage(stderr);
    return 2;
}
