// kelvor-cli report, run as a program: the PDF read back with pdftotext, the
// CSV byte for byte, the act of a conversion.
#include "BytesToRecords.h"
#include "OldDumpFixture.h"
#include "PdfText.h"

#include <images/FiscalReport.h>
#include <images/ImageBuilder.h>
#include <images/InfoRows.h>
#include <images/OldDump.h>
#include <sampledump/SampleDump.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvor;
using namespace kelvor::test;

namespace {

// Each test starts the command-line program as a child process through Cli and judges it by exit
// status, error text and the files it leaves in a temporary folder. The fixture keeps the sample
// memory and its converted image both as buffers and on disk, so expected digests, rows and CSV
// bytes are worked out here from the bytes the program reads. These comparisons hold only while
// the child's locale and Russian() agree. Status 0 is a finished report, 1 a refused or failed
// one, 2 wrong usage.
struct CliRun {
    // Stays -1 for a run that did not exit normally, which matches none of the statuses the tests
    // expect.
    int status = -1;
    QString err;
};

CliRun Cli(const QStringList& args, const QByteArray& input = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LANG", "ru_RU.UTF-8");
    // LC_ALL, LC_NUMERIC and LC_TIME take precedence over LANG, so a value inherited from the
    // tester's shell would change the separators and dates compared below.
    env.remove("LC_ALL");
    env.remove("LC_NUMERIC");
    env.remove("LC_TIME");
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(KELVOR_CLI), args);
    if (!input.isEmpty())
        process.write(input);
    // Ends the child's standard input once the written bytes have gone out; a report reading "-"
    // would otherwise wait for more until the timeout.
    process.closeWriteChannel();
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(process.waitForFinished(60000));
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAllStandardError()) };
}

QByteArray ReadFile(const QString& name)
{
    QFile file(name);
    // The marker keeps a file that cannot be opened distinct from an empty one in the comparisons.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void WriteFile(const QString& name, const ByteBuffer& bytes)
{
    QFile file(name);
    // A failure here leaves only this helper; the calling test runs on with the failure recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.Data()), qint64(bytes.Size()));
}

const LocaleFormats& Russian()
{
    static const LocaleFormats formats = LocaleFormats::For(QLocale("ru_RU"));
    return formats;
}

class CliReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Enough shifts for several pages, losses for the converted image.
        dump = ByteBuffer(sample::MakeSampleDump({ .shifts = 130, .records = 3, .seed = 7 }));
        // Fills image, so it has to come before image.bin is written from it.
        ConvertDump(*ParseDump(dump), image);
        WriteFile(Path("old.fp"), dump);
        WriteFile(Path("image.bin"), image);
    }
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // Each test gets its own fixture object and so its own folder, removed with it; names such as
    // old.fp cannot clash between tests.
    QTemporaryDir dir;
    ByteBuffer dump;
    ByteBuffer image;
};

} // namespace

TEST_F(CliReport, PdfOfTheConvertedImageHoldsEveryTotalAndBothDigests)
{
    ASSERT_EQ(Cli({ "report", "--old", Path("old.fp"), Path("image.bin"), Path("image.pdf") }).status, 0);
    EXPECT_TRUE(ReadFile(Path("image.pdf")).startsWith("%PDF-"));
    const QString text = PdfText(Path("image.pdf"));
    const QStringList words = PdfWords(text);
    const InfoView view = ReadNewImageInfo(image, Russian());
    EXPECT_TRUE(words.contains(view.factoryNumber)) << text.toStdString();
    EXPECT_TRUE(words.contains(Sha256Text(dump)));
    EXPECT_TRUE(words.contains(Sha256Text(image)));
    // Fatal, since the loop below would check nothing if the view had no rows.
    ASSERT_EQ(view.shifts.rows.size(), 130);
    // Each shift's row as the viewer has it: its title, date and total.
    for (const QStringList& row : view.shifts.rows) {
        QStringList parts;
        for (const QString& cell : row.mid(0, 3))
            for (const QString& word : PdfWords(cell))
                parts << QRegularExpression::escape(word);
        // Words are joined by any run of white space, so column gaps and line breaks in the
        // extracted text do not matter: words A, B and C give A\s+B\s+C\s. The closing \s stops a
        // total from matching as the beginning of a longer number.
        EXPECT_TRUE(text.contains(QRegularExpression(parts.join("\\s+") + "\\s")))
            << row.join(u'|').toStdString();
    }
    for (const LossEntry& loss : FindLosses(dump, image, Russian()))
        EXPECT_TRUE(text.simplified().contains(QString::fromStdString(LossLine(loss)).left(30)));
    // Every page numbered, of the right count.
    const int pages = int(text.count(QChar(u'\f')));
    // pdftotext ends each page with a form feed, so their count is the page count. With 3 pages
    // the loop looks for "Страница 1 из 3" to "Страница 3 из 3"; a count of 0 would let it pass
    // unchecked.
    ASSERT_GE(pages, 3);
    for (int page = 1; page <= pages; ++page)
        EXPECT_TRUE(text.contains(QStringLiteral("Страница %1 из %2").arg(page).arg(pages))) << page;
    EXPECT_TRUE(text.contains("Владелец ККМ"));
}

TEST_F(CliReport, PasswordsAreMaskedUnlessAskedAndStandardInputIsRead)
{
    OldDump withPasswords;
    withPasswords.records[0] = FiscalRecord { .password = 11223344 };
    withPasswords.records[2] = FiscalRecord { .password = 55667788 };
    withPasswords.shifts = { ShiftRecord {} };
    const ByteBuffer old = withPasswords.Buffer();
    WriteFile(Path("passwords.fp"), old);
    const QByteArray bytes(reinterpret_cast<const char*>(old.Data()), qsizetype(old.Size()));
    ASSERT_EQ(Cli({ "report", "-", Path("masked.pdf") }, bytes).status, 0);
    ASSERT_EQ(Cli({ "report", "--show-passwords", Path("passwords.fp"), Path("shown.pdf") }).status, 0);
    const QStringList masked = PdfWords(PdfText(Path("masked.pdf")));
    const QStringList shown = PdfWords(PdfText(Path("shown.pdf")));
    EXPECT_TRUE(masked.contains("ввод")) << "стандартный ввод";
    EXPECT_TRUE(shown.contains("passwords.fp"));
    // Finding the passwords in the shown report proves they can be read back from a PDF, which
    // gives their absence from the masked one its meaning.
    for (const char* password : { "11223344", "55667788" }) {
        EXPECT_FALSE(masked.contains(password)) << password;
        EXPECT_TRUE(shown.contains(password)) << password;
    }
    // The digest is of the bytes as sent, passwords included; masking changes only what is
    // printed.
    EXPECT_TRUE(masked.contains(Sha256Text(old)));
}

TEST_F(CliReport, CsvIsTheShiftTotalsWithTheLocalesSeparator)
{
    // The capital extension checks that the output format is chosen whatever the case of its
    // letters.
    ASSERT_EQ(Cli({ "report", Path("old.fp"), Path("totals.CSV") }).status, 0);
    const QByteArray csv = ReadFile(Path("totals.CSV"));
    EXPECT_EQ(csv, ShiftTotalsCsv(dump, Russian()));
    // One line end for each of the 130 shifts and one more.
    EXPECT_EQ(csv.count("\r\n"), 131);
}

TEST_F(CliReport, ActOfTwoFilesAndARefusedPair)
{
    ASSERT_EQ(Cli({ "report", "--act", Path("old.fp"), Path("image.bin"), Path("act.pdf") }).status, 0);
    const QString text = PdfText(Path("act.pdf"));
    EXPECT_TRUE(PdfWords(text).contains(Sha256Text(dump))) << text.toStdString();
    EXPECT_TRUE(PdfWords(text).contains(Sha256Text(image)));
    EXPECT_TRUE(text.contains("Акт конвертации фискальной памяти"));
    EXPECT_TRUE(text.contains("Страница 1 из 1"));
    EXPECT_TRUE(text.contains("Инженер"));

    std::vector<std::uint8_t> other = image.Bytes();
    // Flipping a bit always changes the byte, whatever it held. Index 300 counts from zero and the
    // message from one, hence byte 301.
    other[300] ^= 0x10;
    WriteFile(Path("other.bin"), ByteBuffer(other));
    const CliRun refused = Cli({ "report", "--act", Path("old.fp"), Path("other.bin"), Path("refused.pdf") });
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains("различаются с байта 301")) << refused.err.toStdString();
    EXPECT_FALSE(QFile::exists(Path("refused.pdf")));
}

// The report of an image against an old memory is refused, as the act is,
// when the image is not what that memory converts to: the losses between
// two unrelated memories are no losses.
TEST_F(CliReport, TheLossesOfAnImageAreToldOnlyAgainstItsOwnOldMemory)
{
    WriteFile(
        Path("unrelated.fp"), ByteBuffer(sample::MakeSampleDump({ .shifts = 20, .records = 2, .seed = 3 })));
    const CliRun refused
        = Cli({ "report", "--old", Path("unrelated.fp"), Path("image.bin"), Path("losses.pdf") });
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains("не тот образ, в который конвертируется " + Path("unrelated.fp")))
        << refused.err.toStdString();
    EXPECT_FALSE(QFile::exists(Path("losses.pdf")));
}

// No report or act is written over a file it is made from, whichever
// operand it is and however its name is spelled.
TEST_F(CliReport, NoReportIsWrittenOverItsOwnInput)
{
    // The inputs carry output extensions on purpose: an extension the command does not take would
    // end in status 2 before showing anything about overwriting.
    WriteFile(Path("totals.csv"), dump);
    WriteFile(Path("img.pdf"), image);
    QFile::link(Path("old.fp"), Path("old-link.pdf"));
    // In the link cases input is the link's target, old.fp, since that is the file whose bytes a
    // write through the link would destroy.
    const struct {
        const char* name;
        QStringList args;
        QString input;
    } cases[] = {
        { "report x.csv x.csv", { "report", Path("totals.csv"), Path("totals.csv") }, Path("totals.csv") },
        { "report --act old img.pdf img.pdf",
            { "report", "--act", Path("old.fp"), Path("img.pdf"), Path("img.pdf") }, Path("img.pdf") },
        { "report --act over the old memory through a link",
            { "report", "--act", Path("old.fp"), Path("image.bin"), Path("old-link.pdf") }, Path("old.fp") },
        { "report --old over the old memory",
            { "report", "--old", Path("old-link.pdf"), Path("image.bin"), Path("old-link.pdf") },
            Path("old.fp") },
        { "report over its input spelled otherwise",
            { "report", Path("totals.csv"), dir.path() + "/./totals.csv" }, Path("totals.csv") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = ReadFile(c.input);
        const CliRun run = Cli(c.args);
        EXPECT_EQ(run.status, 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("это входной файл")) << run.err.toStdString();
        EXPECT_EQ(ReadFile(c.input), before) << "the input is kept";
    }
}

TEST_F(CliReport, WrongUsageExitsWithTwo)
{
    // In turn: an unknown output extension, an act asked for as CSV, an act with one input, and a
    // report with no output name.
    for (const QStringList& args : { QStringList { "report", Path("old.fp"), Path("out.txt") },
             QStringList { "report", "--act", Path("old.fp"), Path("image.bin"), Path("act.csv") },
             QStringList { "report", "--act", Path("old.fp"), Path("act.pdf") },
             QStringList { "report", Path("old.fp") } }) {
        EXPECT_EQ(Cli(args).status, 2) << args.join(u' ').toStdString();
    }
    // The command line is well formed here, so a missing input is a failure of the run, 1, and not
    // of usage.
    EXPECT_EQ(Cli({ "report", Path("missing.fp"), Path("out.pdf") }).status, 1);
}
