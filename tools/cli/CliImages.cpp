// kelvor-cli info, convert and journal: the dump files.
#include "Cli.h"

#include "core/ByteBuffer.h"
#include "core/Failure.h"
#include "core/FileIo.h"
#include "images/InfoRows.h"
#include "jobs/Jobs.h"
#include "jobs/Settings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <algorithm>

namespace kelvor::cli {

namespace {

    void Print(std::FILE* stream, const QString& text)
    {
        PrintText(stream, text.toStdString());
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

    // A table as JSON: its columns and its rows, passwords masked unless shown.
    QJsonObject TableJson(const InfoTable& table, bool showPasswords, int passwordColumn)
    {
        QJsonArray rows;
        for (QStringList row : table.rows) {
            if (passwordColumn >= 0)
                row[passwordColumn] = PasswordCell(row[passwordColumn], showPasswords);
            rows.append(QJsonArray::fromStringList(row));
        }
        return { { "columns", QJsonArray::fromStringList(table.headers) }, { "rows", rows } };
    }

} // namespace

int RunInfo(int argc, char** argv)
{
    Args args;
    if (const auto stop = ParseArgs(argc, argv, args))
        return *stop;
    const bool showPasswords = args.Has("--show-passwords");
    DumpLayout layout = DumpLayout::Detect;
    if (args.values.count("--layout") != 0) {
        const std::string given = args.Value("--layout");
        if (given != "old" && given != "new")
            return UsageError("--layout: old или new, а не " + given);
        layout = given == "old" ? DumpLayout::Old : DumpLayout::New;
    }
    try {
        ByteBuffer dump;
        LoadInput(dump, args.operands[0]);
        DumpLayout used = layout;
        const InfoView view = ReadAnyInfo(dump, LocaleFormats::System(), layout, &used);
        const bool newLayout = used == DumpLayout::New;
        if (args.Has("--json")) {
            PrintJson({ { "layout", newLayout ? "new" : "old" }, { "size", qint64(dump.Size()) },
                { "factoryNumber", view.factoryNumber },
                { "fiscalization", TableJson(view.fiscalization, showPasswords, kPasswordColumn) },
                { "shifts", TableJson(view.shifts, true, -1) } });
            return kExitDone;
        }
        QString text
            = newLayout ? QStringLiteral("Фискальная память нового формата (образ 65536 байт)\n") : QString();
        text += QStringLiteral("Заводской номер: %1\n\n").arg(view.factoryNumber);
        text += QStringLiteral("Результаты фискализации и перерегистраций:\n");
        text += TableText(view.fiscalization, showPasswords, kPasswordColumn, -1);
        text += QStringLiteral("\nИтоги смен:\n");
        text += TableText(view.shifts, true, -1, 2);
        Print(stdout, text);
        return kExitDone;
    } catch (const std::exception& failure) {
        return Failed(failure);
    }
}

int RunConvert(int argc, char** argv)
{
    Args args;
    if (const auto stop = ParseArgs(argc, argv, args))
        return *stop;
    const std::string& dumpFile = args.operands[0];
    const std::string& imageFile = args.operands[1];
    if (SameFile(dumpFile, imageFile)) {
        PrintText(stderr, "kelvor-cli: " + imageFile + " — это сам дамп; образ запишите в другой файл\n");
        return kExitFailed;
    }
    try {
        ByteBuffer dump;
        LoadInput(dump, dumpFile);
        JournalKeeper journal = CliJournal();
        ByteBuffer image;
        const bool strict = args.Has("--strict");
        const std::vector<LossEntry> losses
            = ConvertMemory(&journal, dump, image, LocaleFormats::System(), strict);
        if (!losses.empty())
            PrintText(stderr, LossReportText(losses));
        if (!losses.empty() && strict) {
            PrintText(stderr, "kelvor-cli: --strict: " + imageFile + " не записан\n");
            return kExitLoss;
        }
        try {
            SaveOutput(imageFile, image.Data(), image.Size());
        } catch (const std::exception& failure) {
            // The image is not lost: the journal kept it as it was built.
            Failed(failure);
            PrintText(stderr,
                "kelvor-cli: " + JournalCopyText(journal.LastPath(), KeptMemory::Image, false) + "\n");
            return kExitFailed;
        }
        return kExitDone;
    } catch (const std::exception& failure) {
        return Failed(failure);
    }
}

int RunJournal(int argc, char** argv)
{
    Args args;
    if (const auto stop = ParseArgs(argc, argv, args))
        return *stop;
    const Journal journal(JournalFolder());
    JournalListing listing;
    try {
        listing = journal.Scan();
    } catch (const std::exception& failure) {
        PrintText(stderr, "kelvor-cli: журнал не читается: " + FailureText(failure, true) + "\n");
        return kExitFailed;
    }
    if (!listing.links.empty())
        PrintText(stderr, "kelvor-cli: " + SkippedLinksText(journal.Folder(), listing.links) + "\n");
    const std::vector<JournalEntry>& entries = listing.entries;
    if (args.Has("--json")) {
        QJsonArray list;
        for (const JournalEntry& entry : entries)
            list.append(QJsonObject { { "name", JsonText(entry.name) }, { "path", JsonText(entry.path) },
                { "size", qint64(entry.size) }, { "memory", WordsOf(entry.object).extension },
                { "kind", JsonText(JournalKindText(entry)) }, { "cancelled", entry.cancelled },
                { "failed", entry.failed },
                { "factoryNumber",
                    entry.factoryNumber.empty() ? QJsonValue() : JsonText(entry.factoryNumber) },
                { "stamp", JsonText(entry.stamp) } });
        PrintJson({ { "folder", JsonText(journal.Folder()) },
            { "retention", JsonText(JournalRetentionText(journal)) }, { "entries", list } });
        return kExitDone;
    }
    PrintText(stdout, "Журнал: " + journal.Folder() + "\n" + JournalRetentionText(journal) + "\n");
    if (entries.empty()) {
        PrintText(stdout, "(пусто)\n");
        return kExitDone;
    }
    std::size_t width = 0;
    for (const JournalEntry& entry : entries)
        width = std::max(width, entry.name.size());
    for (const JournalEntry& entry : entries) {
        std::string size = std::to_string(entry.size);
        PrintText(stdout,
            entry.name + std::string(width - entry.name.size() + 2, ' ')
                + std::string(size.size() < 8 ? 8 - size.size() : 0, ' ') + size + "  "
                + JournalKindText(entry) + "\n");
    }
    return kExitDone;
}

} // namespace kelvor::cli
