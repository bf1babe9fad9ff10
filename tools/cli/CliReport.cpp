// kelvor-cli report: the report of a fiscal memory (PDF or CSV) and the act of
// a conversion (PDF), the same documents the windows save.
#include "Cli.h"
#include "Console.h"
#include "images/QtText.h"

#include "core/ByteBuffer.h"
#include "core/Failure.h"
#include "core/FileIo.h"
#include "core/RussianWords.h"
#include "images/FiscalReport.h"
#include "images/OldDump.h"
#include "windows/ReportPdf.h"

#include <QGuiApplication>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kelvor::cli {

namespace {

    // Standard input as it stands, at most kMaxFileSize bytes.
    ByteBuffer ReadStandardInput()
    {
        UseBinary(stdin);
        std::vector<std::uint8_t> bytes;
        std::uint8_t chunk[65536];
        for (;;) {
            errno = 0;
            const std::size_t got = std::fread(chunk, 1, sizeof chunk, stdin);
            bytes.insert(bytes.end(), chunk, chunk + got);
            if (bytes.size() > kMaxFileSize)
                throw Failure("Cannot open file -", "файл больше 16 МиБ");
            if (got < sizeof chunk) {
                if (std::ferror(stdin) != 0)
                    throw Failure("Cannot open file -", errno != 0 ? std::strerror(errno) : "ошибка чтения");
                break;
            }
        }
        return ByteBuffer(std::move(bytes));
    }

    ByteBuffer LoadInput(const std::string& name)
    {
        if (name == "-")
            return ReadStandardInput();
        ByteBuffer bytes;
        LoadFromFile(bytes, name);
        return bytes;
    }

    QString SourceOf(const std::string& name)
    {
        return name == "-" ? QStringLiteral("стандартный ввод") : FileSourceText(QtText(name));
    }

    // The fonts of a PDF need Qt's GUI side; no window is ever shown, so on
    // Linux it runs offscreen unless told otherwise.
    std::unique_ptr<QGuiApplication> GuiForPrinting()
    {
        if (QGuiApplication::instance() != nullptr)
            return nullptr;
        UseNoDisplay();
        static int argc = 1;
        static char name[] = "kelvor-cli";
        static char* argv[] = { name, nullptr };
        // What the platform says of itself while it starts (no runtime
        // folder, no display) is no news for a command that prints a file.
        const QtMessageHandler previous
            = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
                  if (type == QtCriticalMsg || type == QtFatalMsg)
                      std::fprintf(stderr, "kelvor-cli: %s\n", text.toLocal8Bit().constData());
              });
        auto gui = std::make_unique<QGuiApplication>(argc, argv);
        qInstallMessageHandler(previous);
        return gui;
    }

    bool EndsWith(const std::string& name, const char* suffix)
    {
        return QtText(name).endsWith(QString::fromLatin1(suffix), Qt::CaseInsensitive);
    }

} // namespace

int RunReport(int argc, char** argv)
{
    Args args;
    if (const auto stop = ParseArgs(argc, argv, args))
        return *stop;
    const bool act = args.Has("--act");
    if (args.operands.size() != (act ? 3U : 2U))
        return UsageError(act ? "report --act: нужны СТАРЫЙ ОБРАЗ ВЫХОД.pdf" : "report: нужны ВХОД и ВЫХОД");
    const std::string& output = args.operands.back();
    const bool csv = IsCsvName(QtText(output));
    if (!csv && !EndsWith(output, ".pdf"))
        return UsageError("ВЫХОД отчёта должен оканчиваться на .pdf или .csv: " + output);
    if (act && csv)
        return UsageError("акт — это PDF: " + output);
    // No report is written over a file it is made from (also through a
    // link or another spelling of its name).
    std::vector<std::string> inputs(args.operands.begin(), args.operands.end() - 1);
    if (args.values.count("--old") != 0)
        inputs.push_back(args.Value("--old"));
    for (const std::string& input : inputs) {
        if (input != "-" && SameFile(input, output)) {
            PrintText(stderr,
                "kelvor-cli: " + output + " — это входной файл " + input + "; запишите "
                    + (act ? "акт" : "отчёт") + " в другой файл\n");
            return kExitFailed;
        }
    }
    const LocaleFormats formats = LocaleFormats::System();
    try {
        const ByteBuffer input = LoadInput(args.operands[0]);
        if (act) {
            const ByteBuffer image = LoadInput(args.operands[1]);
            const ReadResult<OldMemory> old = ParseDump(input);
            if (!old)
                throw Failure(RefusalMessage(old.Refused()));
            if (const std::size_t at = ImageDifference(*old, image); at != 0)
                throw Failure(args.operands[1] + " — не тот образ, в который конвертируется "
                    + args.operands[0] + ": они различаются с байта " + std::to_string(at));
            ActRequest request;
            request.oldSource = SourceOf(args.operands[0]);
            request.verdict = QStringLiteral("Образ совпадает с конвертацией старой памяти: %1 совпадают "
                                             "(акт составлен по файлам, запись в ККМ по ним не проверяется).")
                                  .arg(QString::fromStdString(BytesText(image.Size())));
            request.imageSource = SourceOf(args.operands[1]);
            request.oldJournal = request.imageJournal = QStringLiteral("—");
            const auto gui = GuiForPrinting();
            const QByteArray pdf = ConversionActPdf(MakeConversionAct(input, *old, image, request, formats));
            SaveOutput(
                output, reinterpret_cast<const std::uint8_t*>(pdf.constData()), std::size_t(pdf.size()));
            return kExitDone;
        }
        if (csv) {
            const QByteArray text = ShiftTotalsCsv(input, formats);
            SaveOutput(
                output, reinterpret_cast<const std::uint8_t*>(text.constData()), std::size_t(text.size()));
            return kExitDone;
        }
        ReportRequest request;
        request.source = SourceOf(args.operands[0]);
        request.showPasswords = args.Has("--show-passwords");
        ByteBuffer old;
        if (args.values.count("--old") != 0) {
            old = LoadInput(args.Value("--old"));
            // The losses are told between a memory and its own image only, as
            // the act is made: an image of another memory is refused.
            const ReadResult<OldMemory> parsed = ParseDump(old);
            if (!parsed)
                throw Failure(args.Value("--old") + ": " + RefusalMessage(parsed.Refused()));
            if (const std::size_t at = ImageDifference(*parsed, input); at != 0)
                throw Failure(args.operands[0] + " — не тот образ, в который конвертируется "
                    + args.Value("--old") + ": они различаются с байта " + std::to_string(at));
            request.oldDump = &old;
            request.oldSource = SourceOf(args.Value("--old"));
        }
        const auto gui = GuiForPrinting();
        const QByteArray pdf = FiscalReportPdf(MakeFiscalReport(input, request, formats));
        SaveOutput(output, reinterpret_cast<const std::uint8_t*>(pdf.constData()), std::size_t(pdf.size()));
        return kExitDone;
    } catch (const std::exception& failure) {
        return Failed(failure);
    }
}

} // namespace kelvor::cli
