#include "CliImages.h"

#include <ByteBuffer.h>
#include <Failure.h>
#include <ImageBuilder.h>
#include <InfoRows.h>

#include <cstdio>

namespace kelvor::cli {

namespace {

    void Print(std::FILE* stream, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        std::fwrite(utf8.constData(), 1, std::size_t(utf8.size()), stream);
    }

    // A table for the terminal: columns padded to their widest cell, the total
    // column kept right-aligned.
    QString TableText(const InfoTable& table, bool showPasswords, int passwordColumn, int rightColumn)
    {
        QList<QStringList> lines;
        lines.append(table.headers);
        for (QStringList row : table.rows) {
            if (passwordColumn >= 0)
                row[passwordColumn] = PasswordCell(row[passwordColumn], showPasswords);
            lines.append(row);
        }
        QList<qsizetype> widths(table.headers.size(), 0);
        for (const QStringList& line : lines) {
            for (qsizetype c = 0; c < line.size(); ++c)
                widths[c] = std::max(widths[c], line[c].size());
        }
        QString text;
        for (const QStringList& line : lines) {
            QString out;
            for (qsizetype c = 0; c < line.size(); ++c) {
                if (c > 0)
                    out += QStringLiteral("  ");
                out += c == rightColumn ? line[c].rightJustified(widths[c])
                                        : line[c].leftJustified(widths[c]);
            }
            while (out.endsWith(u' '))
                out.chop(1);
            text += out + u'\n';
        }
        return text;
    }

    int UsageError(const QString& problem)
    {
        Print(stderr, QStringLiteral("kelvor-cli: %1\n\n").arg(problem) + UsageText());
        return 2;
    }

} // namespace

QString UsageText()
{
    return QStringLiteral("Usage:\n"
                          "  kelvor-cli info DUMP [--show-passwords]\n"
                          "      the factory number, the fiscalization records and the shift totals of an\n"
                          "      old fiscal memory dump; passwords are masked unless --show-passwords\n"
                          "  kelvor-cli convert DUMP IMAGE\n"
                          "      converts an old fiscal memory dump into the 65536-byte image IMAGE\n"
                          "  kelvor-cli read --port PORT --rate BAUD --object fp|fl|clk FILE\n"
                          "      reads a memory of the register into FILE\n"
                          "  kelvor-cli write --port PORT --rate BAUD --object fp|fl|clk FILE\n"
                          "      writes FILE into a memory of the register, reads it back and compares\n"
                          "  kelvor-cli --help\n"
                          "Exit status: 0 done, 1 failed (the message on stderr), 2 wrong usage.\n");
}

int RunInfoCommand(const QStringList& args)
{
    QStringList files;
    bool showPasswords = false;
    for (const QString& arg : args) {
        if (arg == QLatin1String("--show-passwords"))
            showPasswords = true;
        else if (arg.startsWith(u'-') && arg.size() > 1)
            return UsageError(QStringLiteral("unknown option %1").arg(arg));
        else
            files.append(arg);
    }
    if (files.size() != 1)
        return UsageError(QStringLiteral("info takes one DUMP file"));
    try {
        ByteBuffer dump;
        dump.LoadFromFile(files[0].toStdString());
        const InfoView view = ReadInfo(dump, LocaleFormats::System());
        QString text = QStringLiteral("Заводской номер: %1\n\n").arg(view.factoryNumber);
        text += QStringLiteral("Результаты фискализации и перерегистраций:\n");
        text += TableText(view.fiscalization, showPasswords, kPasswordColumn, -1);
        text += QStringLiteral("\nИтоги смен:\n");
        text += TableText(view.shifts, true, -1, 2);
        Print(stdout, text);
        return 0;
    } catch (const Failure& failure) {
        Print(
            stderr, QString::fromUtf8(failure.Message().data(), qsizetype(failure.Message().size())) + u'\n');
        return 1;
    }
}

int RunConvertCommand(const QStringList& args)
{
    for (const QString& arg : args) {
        if (arg.startsWith(u'-') && arg.size() > 1)
            return UsageError(QStringLiteral("unknown option %1").arg(arg));
    }
    if (args.size() != 2)
        return UsageError(QStringLiteral("convert takes a DUMP file and an IMAGE file"));
    try {
        ByteBuffer dump;
        dump.LoadFromFile(args[0].toStdString());
        ByteBuffer image;
        ConvertDump(dump, image, LocaleFormats::System());
        image.SaveToFile(args[1].toStdString());
        return 0;
    } catch (const Failure& failure) {
        Print(
            stderr, QString::fromUtf8(failure.Message().data(), qsizetype(failure.Message().size())) + u'\n');
        return 1;
    }
}

} // namespace kelvor::cli
