// kelvor-cli info and convert, run as a program.
#include "BytesToRecords.h"
#include "GoldenBytes.h"
#include "OldDumpFixture.h"

#include <images/ImageBuilder.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>

#include <gtest/gtest.h>

#ifdef __linux__
#include "Traced.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using namespace kelvor;
using namespace kelvor::test;

namespace {

// Holds what one run of the program left behind. A crashed process is marked with the status -1,
// which no test expects as an exit code, so a crash cannot pass for a refusal with 1, 2 or 3.
struct CliRun {
    int status = -1;
    QString out;
    QString err;
};

// Starts the program, waits for its end and collects its status and both outputs. The arguments go
// over as a list with no shell between, so spaces and quotes in them need no escaping. The
// environment is read anew at each call, so a test passes a setting such as KELVOR_JOURNAL by
// calling qputenv before Cli, and must take it back afterwards or the next run inherits it.
CliRun Cli(const QStringList& args, const char* lang = "ru_RU.UTF-8", const QString& outFile = {})
{
    QProcess process;
    // With the output sent to a file, QProcess has nothing to read back, so the run's out stays
    // empty and a test can judge it only by the status and the error text.
    if (!outFile.isEmpty())
        process.setStandardOutputFile(outFile);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LANG is the weakest of the locale variables: LC_ALL comes before it, and so do LC_TIME for
    // dates and LC_NUMERIC for numbers. These three are removed so that the machine's own settings
    // cannot override the language the test asked for.
    env.insert("LANG", lang);
    env.remove("LC_ALL");
    env.remove("LC_TIME");
    env.remove("LC_NUMERIC");
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(KELVOR_CLI), args);
    // Blocks for up to 60 seconds. EXPECT is used because ASSERT returns without a value and
    // cannot stand in a function that returns one; a start that fails or a run that hangs is
    // recorded here as a test failure.
    EXPECT_TRUE(process.waitForFinished(60000));
    CliRun run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Gives the file's bytes, or the text "<missing>" when it cannot be opened. An absent file thus
// differs from an empty one, and a failed comparison shows the reason in its message.
QByteArray ReadFile(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Creates the file or replaces its whole content, as WriteOnly truncates. The QFile is flushed and
// closed when the helper returns, so a program started next sees all the bytes. A failed ASSERT
// leaves only this helper; the calling test goes on.
void WriteFile(const QString& name, const std::vector<std::uint8_t>& bytes)
{
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
}

// The dump most tests start from. It converts, but with two losses, both in shift 2; a test that
// needs a conversion without loss replaces the shifts with a single default one.
OldDump SampleDump()
{
    OldDump dump;
    dump.records[0] = FiscalRecord {};
    // Slots 1 and 2 are left as they were, so the slot and its place in a listing differ: "info"
    // shows registration 42 as record 2, while an error of "convert" about the same slot calls it
    // number 4.
    dump.records[3] = FiscalRecord { .registration = 42, .password = 11223344 };
    // Year 200 counts from 2000 and reads as 2200, which the new layout turns into 2040. Total
    // 1005 with 3 places is 1.005: it is shown rounded as 1.01 and stored cut down to 1.00.
    dump.shifts = { ShiftRecord {}, ShiftRecord { .year = 200, .places = 3, .total = 1005 } };
    dump.padTo = 32768;
    return dump;
}

// GoogleTest builds a new fixture for each test, so each has its own empty folder, deleted with
// the fixture. Tests can therefore reuse names such as old.fp and new.fp without seeing each
// other's files.
class CliTest : public ::testing::Test {
protected:
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

} // namespace

// The expected image comes from ConvertDump called in the test itself, so what is checked is that
// the program adds nothing of its own to the bytes. The locale may change the dates in the
// messages, never the image.
TEST_F(CliTest, ConvertWritesTheImageByteForByte)
{
    const OldDump dump = SampleDump();
    WriteFile(Path("old.fp"), dump.Bytes());
    ByteBuffer expected;
    ConvertDump(dump.Buffer(), expected);
    // Each locale is paired with the way it writes 15 March 2200. The expected date after
    // conversion is then chosen to match: 3/15/2040 for the American form, 15.03.2040 for the two
    // others.
    const std::pair<const char*, QString> langs[] = { { "ru_RU.UTF-8", "15.03.2200" },
        { "en_US.UTF-8", "3/15/2200" }, { "de_DE.UTF-8", "15.03.2200" } };
    for (const auto& [lang, date] : langs) {
        const CliRun run = Cli({ "convert", Path("old.fp"), Path("new.fp") }, lang);
        EXPECT_EQ(run.status, 0) << lang << run.err.toStdString();
        // Shift 2's total has a third decimal and its year is 2200: both are
        // told, as "info" shows them, and the image is written all the same.
        const QString newDate = date == "3/15/2200" ? "3/15/2040" : "15.03.2040";
        // The whole error text is compared, so an extra or missing line fails too. The sums keep
        // the decimal point in all three locales, German and Russian included, while the dates
        // follow the locale.
        EXPECT_EQ(run.err,
            "Новая фискальная память не сможет хранить точно эти значения:\n"
            "Смена 2, Дата: было "
                + date + ", год 2200 станет 2040: будет записано " + newDate
                + "\n"
                  "Смена 2, Итог: было 1.01 (точно 1.005), будет округлено вниз до 1.00\n")
            << run.err.toStdString();
        const QByteArray image = ReadFile(Path("new.fp"));
        ASSERT_EQ(image.size(), 65536) << lang;
        EXPECT_EQ(image, QByteArray(reinterpret_cast<const char*>(expected.Data()), 65536)) << lang;
    }
}

// kelvor-cli convert of the golden old dump gives the golden image byte for
// byte (tests/data, written by hand from the two layouts), whatever the
// locale; the values the new layout cannot hold are told, and written all
// the same.
TEST_F(CliTest, ConvertGivesTheGoldenImageOfTheGoldenDump)
{
    WriteFile(Path("old.fp"), GoldenOldDump());
    for (const char* lang : { "ru_RU.UTF-8", "en_US.UTF-8", "de_DE.UTF-8" }) {
        SCOPED_TRACE(lang);
        // Without this, an image left by the previous locale's run would satisfy the comparison
        // even if the present run wrote nothing.
        QFile::remove(Path("new.fp"));
        const CliRun run = Cli({ "convert", Path("old.fp"), Path("new.fp") }, lang);
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.startsWith("Новая фискальная память не сможет хранить точно эти значения:"))
            << run.err.toStdString();
        const QByteArray image = ReadFile(Path("new.fp"));
        EXPECT_EQ(image,
            QByteArray(
                reinterpret_cast<const char*>(GoldenNewImage().data()), qsizetype(GoldenNewImage().size())));
    }
}

// Three ways to fail, each ending with status 1: a taxpayer number that cannot be converted, a
// dump cut short and a dump that does not exist. Each is run twice, first with no output file,
// which must not appear, then over an existing one, which must keep its content.
TEST_F(CliTest, FailedConvertLeavesTheImageFileAlone)
{
    OldDump badTaxpayer = SampleDump();
    badTaxpayer.records[3]->text = "1234567"
                                   "1234567890";
    OldDump cut = SampleDump();
    // Padding is turned off before Bytes() is called, and the result is then set to exactly 2080
    // bytes. That number comes back twice in the expected message: as the byte where the old
    // layout breaks off, and as the size compared with the 65536 of a new image.
    cut.padTo = 0;
    std::vector<std::uint8_t> cutBytes = cut.Bytes();
    cutBytes.resize(2080);
    WriteFile(Path("tax.fp"), badTaxpayer.Bytes());
    WriteFile(Path("cut.fp"), cutBytes);

    struct Case {
        QString dump;
        QString message;
    };
    const Case cases[] = {
        { Path("tax.fp"), "'' is not a valid integer value\nФискализация №4, ИНН, знаки 11-12\n" },
        { Path("cut.fp"),
            "Считанная прошивка имеет несоответствующий формат!\nне старая память: файл обрывается на 2080-м "
            "байте; не новый образ: в нём 2080 байт вместо 65536\n" },
        { Path("none.fp"), "Cannot open file " + Path("none.fp") + ": No such file or directory\n" },
    };
    for (const auto& c : cases) {
        // The second half of the previous case leaves a new.fp holding "old". It has to go, or the
        // check that a failed convert creates no file would find that one.
        QFile::remove(Path("new.fp"));
        CliRun run = Cli({ "convert", c.dump, Path("new.fp") });
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_FALSE(QFile::exists(Path("new.fp"))) << c.message.toStdString();

        // Three known bytes stand for an earlier result of the user's. Opening the output before
        // the dump has been read and converted would truncate them, and the comparison below would
        // show it.
        WriteFile(Path("new.fp"), { 'o', 'l', 'd' });
        run = Cli({ "convert", c.dump, Path("new.fp") });
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(ReadFile(Path("new.fp")), QByteArray("old"));
    }
}

// convert prints every value the new layout cannot hold, however many: 284
// shifts with a third decimal give 284 lines under the heading, none held
// back.
TEST_F(CliTest, ConvertPrintsEveryLoss)
{
    OldDump many = SampleDump();
    // Replaces both shifts of the sample, so the loss of the year 2200 disappears as well. Each
    // shift is left with one loss, its total, which makes 284 lines and the heading: 285.
    many.shifts.assign(284, ShiftRecord { .places = 3, .total = 1005 });
    WriteFile(Path("many.fp"), many.Bytes());
    const CliRun run = Cli({ "convert", Path("many.fp"), Path("new.fp") });
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // The text ends with a line break, which would give an empty last part and a count of 286;
    // SkipEmptyParts drops it.
    const QStringList lines = run.err.split('\n', Qt::SkipEmptyParts);
    // Must stop the test when the count is wrong, because the loop below reads the lines up to
    // index 284.
    ASSERT_EQ(lines.size(), 285) << run.err.toStdString();
    EXPECT_EQ(lines[0], "Новая фискальная память не сможет хранить точно эти значения:");
    for (int shift = 1; shift <= 284; ++shift)
        EXPECT_EQ(lines[shift],
            QStringLiteral("Смена %1, Итог: было 1.01 (точно 1.005), будет округлено вниз до 1.00")
                .arg(shift));
    // "и ещё" means "and more", the words a shortened list would end with.
    EXPECT_FALSE(run.err.contains("и ещё"));
    EXPECT_EQ(ReadFile(Path("new.fp")).size(), 65536);
}

// An image that cannot be saved is still in the journal: convert says which
// copy holds it, or that the journal could not keep it either.
TEST_F(CliTest, AFailedSaveOfTheImageNamesItsJournalCopy)
{
    OldDump fits = SampleDump();
    // One default shift converts without loss, so the error text begins with the failed save and
    // not with the heading of the losses.
    fits.shifts = { ShiftRecord {} };
    WriteFile(Path("old.fp"), fits.Bytes());
    // The folder "missing" is never created, so the conversion itself succeeds and only the
    // creation of the output file fails.
    const QString nowhere = Path("missing/new.fp");
    // Set in the test's own process, from which Cli copies it to the program. Both runs are made
    // and the variable is removed before the first ASSERT, since an ASSERT that fails returns at
    // once and would leave the setting to the tests that follow.
    qputenv("KELVOR_JOURNAL", QFile::encodeName(Path("journal")));
    CliRun run = Cli({ "convert", Path("old.fp"), nowhere });
    const QStringList names = QDir(Path("journal")).entryList(QDir::Files);
    // A file where the journal's folder should be: no copy can be kept.
    WriteFile(Path("no-journal"), { 1 });
    qputenv("KELVOR_JOURNAL", QFile::encodeName(Path("no-journal")));
    const CliRun unkept = Cli({ "convert", Path("old.fp"), nowhere });
    qunsetenv("KELVOR_JOURNAL");
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(names.size(), 1) << names.join(' ').toStdString();
    // The copy's name carries the kind of content and the factory number of the sample dump. The
    // part before them is not compared, as it varies from run to run.
    EXPECT_TRUE(names[0].contains("_fp_image_123456789012")) << names[0].toStdString();
    EXPECT_TRUE(run.err.startsWith("Cannot create file " + nowhere + ": ")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(
        "\nkelvor-cli: образ сохранён в журнале (копия №1): " + QDir::toNativeSeparators(Path("journal"))))
        << run.err.toStdString();
    // The message has to end with the very name found in the folder, so that the reader can go
    // straight to the copy.
    EXPECT_TRUE(run.err.endsWith(names[0] + "\n")) << run.err.toStdString();
    EXPECT_FALSE(QFile::exists(nowhere));
    EXPECT_EQ(unkept.status, 1);
    EXPECT_TRUE(unkept.err.endsWith("\nkelvor-cli: образ не сохранён и в журнале\n"))
        << unkept.err.toStdString();
}

TEST_F(CliTest, InfoShowsTheTablesWithPasswordsMasked)
{
    WriteFile(Path("old.fp"), SampleDump().Bytes());
    CliRun run = Cli({ "info", Path("old.fp") });
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith("Заводской номер: 123456789012\n"));
    // The patterns allow one or more spaces between the columns, so a change of width does not
    // break them. Eight bullets stand in the place of the password 11223344, and the next check
    // makes sure that it appears nowhere else in the output.
    EXPECT_TRUE(run.out.contains(
        QRegularExpression("Запись 2 +15\\.03\\.2005 +10:30:00 +1 +42 +123456789012 +•••••••• +  _верна_\n")))
        << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("11223344"));
    EXPECT_TRUE(run.out.contains(QRegularExpression("Смена 1 +15\\.03\\.2005 +1234\\.56 +2 +  _верна_\n")));
    // "info" shows what the dump holds, not what a conversion would make of it: the year is still
    // 2200. The total 1.005 is shown as 1.01, with the 3 after it telling that it has three
    // decimals.
    EXPECT_TRUE(run.out.contains(QRegularExpression("Смена 2 +15\\.03\\.2200 +1\\.01 +3 ")));

    // The second run changes two things at once: the password is shown in clear, and the American
    // locale turns the date into 3/15/2005 and the time into 10:30:00 AM.
    run = Cli({ "info", "--show-passwords", Path("old.fp") }, "en_US.UTF-8");
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.contains(
        QRegularExpression("Запись 2 +3/15/2005 +10:30:00 AM +1 +42 +123456789012 +11223344 ")))
        << run.out.toStdString();
}

// A usage error is one line: what is wrong, the valid values where there are
// any, and where the command's help is; nothing on standard output.
TEST_F(CliTest, WrongUsageIsOneLinePointingToTheHelp)
{
    // None of the files named here exist. The arguments must therefore be judged before any file
    // is opened, or the cases with a file name would end with a message about a missing file and
    // status 1.
    const struct {
        QStringList args;
        QString problem; // the line after "kelvor-cli: "
    } cases[] = {
        { {},
            "не указана команда (команды: info, convert, read, write, report, journal, ports, find); "
            "справка: "
            "kelvor-cli --help" },
        { { "frobnicate" },
            "неизвестная команда frobnicate (команды: info, convert, read, write, report, journal, "
            "ports, find); справка: kelvor-cli --help" },
        { { "help", "frobnicate" },
            "help: нет такой команды frobnicate (команды: info, convert, read, write, "
            "report, journal, ports, find); справка: kelvor-cli --help" },
        { { "convert", "a.fp" },
            "convert: неверное число аргументов (1), нужно: ДАМП и ОБРАЗ; справка: "
            "kelvor-cli convert --help" },
        { { "convert", "a", "b", "c" },
            "convert: неверное число аргументов (3), нужно: ДАМП и ОБРАЗ; справка: "
            "kelvor-cli convert --help" },
        { { "info" }, "info: неверное число аргументов (0), нужно: ФАЙЛ; справка: kelvor-cli info --help" },
        { { "info", "a.fp", "--bogus" },
            "неизвестный параметр --bogus (параметры info: --layout, "
            "--show-passwords, --json, --help); справка: kelvor-cli info --help" },
        { { "convert", "--show-passwords", "a", "b" },
            "неизвестный параметр --show-passwords (параметры "
            "convert: --strict, --help); справка: kelvor-cli "
            "convert --help" },
        { { "info", "--layout", "old", "--layout=new", "a.fp" },
            "параметр --layout указан больше одного "
            "раза; справка: kelvor-cli info --help" },
        { { "convert", "--strict", "--strict", "a", "b" },
            "параметр --strict указан больше одного раза; "
            "справка: kelvor-cli convert --help" },
        { { "info", "a.fp", "--layout" }, "не указано значение --layout; справка: kelvor-cli info --help" },
        { { "info", "--layout", "both", "a.fp" },
            "--layout: old или new, а не both; справка: kelvor-cli info "
            "--help" },
        { { "journal", "extra" },
            "journal: неверное число аргументов (1), нужно: ни одного; справка: "
            "kelvor-cli journal --help" },
        { { "help", "read", "write" },
            "help: лишний аргумент write (kelvor-cli help КОМАНДА); справка: kelvor-cli --help" },
        { { "--version", "extra" }, "--version не принимает аргументов; справка: kelvor-cli --help" },
    };
    for (const auto& c : cases) {
        const CliRun run = Cli(c.args);
        // Status 2 is kept for a wrong command line. It differs from 1, for work that failed, and
        // from 3, for a strict conversion refused over a loss, so a script can tell the three
        // apart.
        EXPECT_EQ(run.status, 2) << c.args.join(' ').toStdString();
        // Comparing the whole text proves that it is a single line: the prefix, the problem and
        // one line break, with nothing before or after.
        EXPECT_EQ(run.err, "kelvor-cli: " + c.problem + "\n") << c.args.join(' ').toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << c.args.join(' ').toStdString();
    }
}

// Help for every command, as "CMD --help", "CMD -h" and "help CMD", in
// Russian, within 79 columns; the program's help lists every command.
TEST_F(CliTest, EveryCommandHasItsHelp)
{
    // The reference text for the program's help. The short option and the bare "help" command must
    // print exactly the same, as must the three forms for each command below.
    const CliRun all = Cli({ "--help" });
    EXPECT_EQ(all.status, 0);
    EXPECT_TRUE(all.err.isEmpty());
    EXPECT_EQ(Cli({ "-h" }).out, all.out);
    EXPECT_EQ(Cli({ "help" }).out, all.out);
    EXPECT_TRUE(all.out.startsWith("kelvor-cli — память ККМ из командной строки")) << all.out.toStdString();
    // Written out by hand, so a new command is covered by this test only once its name is added
    // here.
    const char* const commands[]
        = { "info", "convert", "read", "write", "report", "journal", "ports", "find" };
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        // The line break, the two spaces and the space after the name pin the match to an entry of
        // the command list; the same word inside a sentence does not count.
        EXPECT_TRUE(all.out.contains(QString("\n  %1 ").arg(command))) << all.out.toStdString();
        const CliRun help = Cli({ command, "--help" });
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(help.err.isEmpty()) << help.err.toStdString();
        EXPECT_TRUE(help.out.startsWith(QString("Использование: kelvor-cli %1 ").arg(command)))
            << help.out.toStdString();
        EXPECT_TRUE(help.out.contains("\n  -h, --help ")) << help.out.toStdString();
        EXPECT_EQ(Cli({ "help", command }).out, help.out);
        // Help comes first, whatever else is on the line.
        EXPECT_EQ(Cli({ command, "--bogus", "-h" }).out, help.out);
        // The size of a QString counts UTF-16 units, and a Cyrillic letter is one of them, so for
        // this text it equals the columns on screen. Counting the UTF-8 bytes would make each
        // Russian letter two.
        for (const QString& line : help.out.split('\n'))
            EXPECT_LE(line.size(), 79) << line.toStdString();
        // No English words left from the parser.
        EXPECT_FALSE(help.out.contains(QRegularExpression("Usage|OPTIONS|REQUIRED|Print this help")))
            << help.out.toStdString();
    }
    for (const QString& line : all.out.split('\n'))
        EXPECT_LE(line.size(), 79) << line.toStdString();
    const CliRun read = Cli({ "read", "-h" });
    EXPECT_TRUE(read.out.contains("\n  -p, --port ПОРТ ")) << read.out.toStdString();
    EXPECT_TRUE(read.out.contains("\n  -b, --rate СКОРОСТЬ ")) << read.out.toStdString();
    // The line break right after the values is part of the check: with three names for the option,
    // its description starts on a line of its own.
    EXPECT_TRUE(read.out.contains("\n  -m, --memory, --object fp|fl|clk\n")) << read.out.toStdString();
    EXPECT_TRUE(Cli({ "find", "-h" }).out.contains("пробовать (можно повторять)"));
}

// The one version of the build, from project() in CMakeLists.txt, with the
// commit it was built from and the Qt it runs on.
TEST_F(CliTest, VersionSaysTheCommitAndQt)
{
    for (const char* flag : { "--version", "-V" }) {
        const CliRun version = Cli({ flag });
        EXPECT_EQ(version.status, 0);
        // Anchored at both ends, so the output is exactly three lines. The third number of the
        // version may be absent, and the commit is either 12 hexadecimal digits or "неизвестен",
        // unknown, for a build that has no commit to name.
        EXPECT_TRUE(
            QRegularExpression("^kelvor-cli [0-9]+\\.[0-9]+(\\.[0-9]+)?\nкоммит ([0-9a-f]{12}|неизвестен)\n"
                               "Qt 6\\.[0-9]+\\.[0-9]+\n$")
                .match(version.out)
                .hasMatch())
            << version.out.toStdString();
        EXPECT_TRUE(version.err.isEmpty());
    }
}

// A loss under --strict gives status 3 and no output file, yet the journal still gets the image,
// under a name with "refused". Without a loss the option changes nothing and prints nothing. The
// last part guards the dump against being given as its own output.
TEST_F(CliTest, StrictConvertRefusesALossAndKeepsTheDumpFromBeingReplaced)
{
    WriteFile(Path("old.fp"), SampleDump().Bytes());
    qputenv("KELVOR_JOURNAL", QFile::encodeName(Path("journal")));
    CliRun run = Cli({ "convert", "--strict", Path("old.fp"), Path("new.fp") });
    // The journal keeps the image, marked as the one refused.
    const CliRun journal = Cli({ "journal" });
    qunsetenv("KELVOR_JOURNAL");
    EXPECT_TRUE(
        journal.out.contains(QRegularExpression("_fp_image_refused_123456789012\\.fp +65536 +фискальная "
                                                "память, образ для новой прошивки, отвергнут")))
        << journal.out.toStdString();
    EXPECT_EQ(run.status, 3) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("Смена 2, Итог: было 1.01 (точно 1.005), будет округлено вниз до 1.00\n"));
    EXPECT_FALSE(QFile::exists(Path("new.fp")));

    OldDump fits = SampleDump();
    fits.shifts = { ShiftRecord {} };
    WriteFile(Path("fits.fp"), fits.Bytes());
    // The option stands after the file names here and before them in the first run; both places
    // have to work.
    run = Cli({ "convert", Path("fits.fp"), Path("new.fp"), "--strict" });
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();

    // The image never goes over its own dump, also through a link.
    const QByteArray before = ReadFile(Path("old.fp"));
    // On Unix this makes a symbolic link, so the output has another name but leads to the same
    // file. Comparing the two names as text would miss it and the dump would be overwritten.
    QFile::link(Path("old.fp"), Path("link.fp"));
    for (const QString& out : { Path("old.fp"), Path("link.fp") }) {
        run = Cli({ "convert", Path("old.fp"), out });
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.contains("— это сам дамп")) << run.err.toStdString();
        EXPECT_EQ(ReadFile(Path("old.fp")), before);
    }
}

// One journal folder serves the whole test. The first convert makes both the image that "info"
// reads and the entry that "journal" must list at the end, so the variable stays set until that
// last run.
TEST_F(CliTest, InfoReadsEitherLayoutAndTheJournalListsTheImages)
{
    OldDump fits = SampleDump();
    fits.shifts = { ShiftRecord {} };
    WriteFile(Path("old.fp"), fits.Bytes());
    const QString journal = Path("journal");
    qputenv("KELVOR_JOURNAL", QFile::encodeName(journal));
    ASSERT_EQ(Cli({ "convert", Path("old.fp"), Path("new.fp") }).status, 0);

    // No layout is given, so the program has to recognize it. A new image is announced by a
    // heading of its own before the factory number, whereas the output for an old dump starts with
    // the number itself.
    CliRun run = Cli({ "info", Path("new.fp") });
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith("Фискальная память нового формата (образ 65536 байт)\nЗаводской номер: "
                                   "123456789012\n"))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QRegularExpression("Смена 1 +15\\.03\\.2005 +1234\\.56 ")))
        << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("11223344"));
    // Forced to the other reader, each file is refused.
    run = Cli({ "info", "--layout=old", Path("new.fp") });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Считанная прошивка имеет несоответствующий формат!\n");
    // An image is not converted again.
    run = Cli({ "convert", Path("new.fp"), Path("again.fp") });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
        "Считанная прошивка имеет несоответствующий формат!\n"
        "Это уже образ фискальной памяти нового формата, его не нужно конвертировать.\n");
    EXPECT_FALSE(QFile::exists(Path("again.fp")));
    // One damaged month byte: neither reader reads the file cleanly, and it
    // is refused with what each found; asked for, the old reader reads it
    // and shows its control characters as escapes.
    OldDump seventh;
    seventh.records[0] = FiscalRecord { .day = 7 };
    seventh.shifts = { ShiftRecord {} };
    ByteBuffer image;
    // The conversion is made in the test, giving a sound image in which a single byte is then
    // changed; whatever the program reports comes from that byte or from reading the image with
    // the old layout.
    ConvertDump(seventh.Buffer(), image);
    std::vector<std::uint8_t> damaged = image.Bytes();
    // The month of shift 1, as the expected message says. 0x1E is no month either as a plain
    // number, which is 30, or as two decimal digits, since E is not one.
    damaged[256 + 1] = 0x1E;
    WriteFile(Path("damaged.fp"), damaged);
    run = Cli({ "info", Path("damaged.fp") });
    EXPECT_EQ(run.status, 1);
    // The refusal gives both findings, the old reader's first and the new reader's last. The bytes
    // 3 and 5 are written as \x03\x05 and never sent raw to the terminal.
    EXPECT_TRUE(run.err.startsWith("Считанная прошивка имеет несоответствующий формат!\nне старая память: "
                                   "заводской номер начинается с управляющего символа: \\x03\\x05"))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith("; не новый образ: смена 1, месяц 0x1E\n")) << run.err.toStdString();
    run = Cli({ "info", "--layout", "old", Path("damaged.fp") });
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith("Заводской номер: \\x03\\x05")) << run.out.toStdString();
    // Goes through the output character by character: below 0x20 only the line break is allowed,
    // so a tab would fail as well.
    for (const QChar c : run.out)
        EXPECT_TRUE(c == u'\n' || c.unicode() >= 0x20) << "a control character in the output";
    run = Cli({ "info", Path("old.fp"), "--layout", "new" });
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.isEmpty());
    // A value the option does not know is a wrong command line, status 2. The old dump forced to
    // the new reader, just above, was a correct command that failed, status 1.
    EXPECT_EQ(Cli({ "info", Path("old.fp"), "--layout", "both" }).status, 2);

    run = Cli({ "journal" });
    qunsetenv("KELVOR_JOURNAL");
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.contains("Журнал хранит 500 последних копий, и из них всегда не меньше 50 последних "
                                 "каждого вида: копий фискальной памяти, образов для новой прошивки"))
        << run.out.toStdString();
    // An entry's name holds the date, six digits for the time, the kind and the factory number, as
    // in 2026-12-16_142501_fp_image_123456789012.fp. The pattern is not anchored, so a number in
    // front of the date is accepted too.
    EXPECT_TRUE(run.out.contains(QRegularExpression(
        "\\d{4}-\\d\\d-\\d\\d_\\d{6}_fp_image_123456789012\\.fp +65536 +фискальная память, образ")))
        << run.out.toStdString();
}

TEST_F(CliTest, DoubleDashEndsTheOptions)
{
    WriteFile(Path("-old.fp"), SampleDump().Bytes());
    // The name has to begin with a dash to look like an option, which a full path never does. So
    // the test moves into its folder, and the program, started from there, inherits it as the
    // current one.
    QDir::setCurrent(dir.path());
    const CliRun run = Cli({ "info", "--", "-old.fp" });
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // The same name without the double dash is taken for options, which is a usage error.
    EXPECT_EQ(Cli({ "info", "-old.fp" }).status, 2);
}

TEST_F(CliTest, PortsListsTheComMappingInUse)
{
    QDir().mkpath(Path("config/OMRY/Utils"));
    QFile settings(Path("config/OMRY/Utils/Kelvor-ports.conf"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("COM1=/dev/pts/7\n");
    settings.close();
    // Qt looks for a user's settings under XDG_CONFIG_HOME on Linux, so this leads the program to
    // the map written above and away from that of the person running the tests.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Path("config")));
    const CliRun run = Cli({ "ports" });
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith("Последовательные устройства:\n")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("\nCOM-порты (карта: ")) << run.out.toStdString();
    // COM1 is in the map and is marked as such. A number the map does not mention falls back to
    // the serial device one lower, as Linux counts from 0: COM2 is ttyS1 and COM16 is ttyS15.
    for (const char* line :
        { "\n  COM1   /dev/pts/7  [по карте]\n", "\n  COM2   /dev/ttyS1\n", "\n  COM16  /dev/ttyS15\n" })
        EXPECT_TRUE(run.out.contains(QString::fromUtf8(line))) << line << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(Path("config/OMRY/Utils/Kelvor-ports.conf"))) << "names the map's file";
    // A line the map cannot use makes the whole map unknown: shown with its
    // number, control bytes escaped.
    ASSERT_TRUE(settings.open(QIODevice::Append));
    settings.write("COM3=ttyUSB0\x1b[2J\n");
    settings.close();
    const CliRun bad = Cli({ "ports" });
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_TRUE(bad.out.contains("Kelvor-ports.conf: line 2 (COM3=ttyUSB0\\x1B[2J)"))
        << bad.out.toStdString();
    // The good first line must not be shown either: with one line unusable, no part of the map is
    // presented as in force.
    EXPECT_FALSE(bad.out.contains("\n  COM1   /dev/pts/7")) << bad.out.toStdString();
    EXPECT_FALSE(bad.out.contains(QChar(0x1b))) << bad.out.toStdString();
    EXPECT_EQ(Cli({ "ports", "extra" }).status, 2);

    // As JSON: the map unknown, and why.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Path("config")));
    const CliRun badJson = Cli({ "ports", "--json" });
    // An unusable map is something to report, not a failure of the command, so the status stays 0
    // and the answer carries the problem.
    EXPECT_EQ(badJson.status, 0);
    const QJsonObject unknown = QJsonDocument::fromJson(badJson.out.toUtf8()).object();
    // The key must be there with the value null. A key left out would read as undefined, for which
    // isNull is false, so the two cannot be confused.
    EXPECT_TRUE(unknown.value("comPorts").isNull()) << badJson.out.toStdString();
    EXPECT_TRUE(unknown.value("problem").toString().contains("line 2 (COM3=ttyUSB0\\x1B[2J)"))
        << badJson.out.toStdString();
    // Opening with WriteOnly drops both old lines, and the map is good again for the next run.
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("COM1=/dev/pts/7\n");
    settings.close();
    const CliRun json = Cli({ "ports", "--json" });
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(json.status, 0) << json.err.toStdString();
    const QJsonObject known = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_EQ(known.value("map").toString(), Path("config/OMRY/Utils/Kelvor-ports.conf"));
    EXPECT_TRUE(known.value("devices").isArray());
    const QJsonArray com = known.value("comPorts").toArray();
    ASSERT_EQ(com.size(), 16);
    // The comparison does not depend on the order of the keys, but a missing or extra key fails
    // it. The parentheses around the object are needed because the macro would otherwise split its
    // arguments at the commas inside the braces.
    EXPECT_EQ(com[0].toObject(),
        (QJsonObject { { "port", "COM1" }, { "device", "/dev/pts/7" }, { "mapped", true } }));
    EXPECT_EQ(com[15].toObject(),
        (QJsonObject { { "port", "COM16" }, { "device", "/dev/ttyS15" }, { "mapped", false } }));
}

// info and journal as JSON: the tables with their columns, passwords masked
// unless asked for; the journal's entries with their memory and kind.
TEST_F(CliTest, InfoAndJournalAsJson)
{
    WriteFile(Path("old.fp"), SampleDump().Bytes());
    // Checks the form shared by the JSON outputs, one line that ends with the closing brace, and
    // hands back the object. When the text does not parse, the object is empty, so the checks that
    // follow fail instead of crashing.
    const auto parsed = [](const CliRun& run) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << run.out.toStdString();
        EXPECT_TRUE(run.out.endsWith("}\n"));
        EXPECT_EQ(run.out.count('\n'), 1) << "one line";
        return document.object();
    };
    const CliRun masked = Cli({ "info", "--json", Path("old.fp") });
    EXPECT_EQ(masked.status, 0) << masked.err.toStdString();
    const QJsonObject info = parsed(masked);
    EXPECT_EQ(info.value("layout").toString(), "old");
    EXPECT_EQ(info.value("factoryNumber").toString(), "123456789012");
    const QJsonObject fiscalization = info.value("fiscalization").toObject();
    // A row is a plain list of cells and gets its meaning from the columns by position, so the two
    // must have the same length.
    EXPECT_EQ(fiscalization.value("columns").toArray().size(),
        fiscalization.value("rows").toArray()[0].toArray().size());
    EXPECT_FALSE(masked.out.contains("11223344"));
    EXPECT_TRUE(masked.out.contains("••••••••"));
    EXPECT_EQ(info.value("shifts").toObject().value("rows").toArray().size(), 2);
    EXPECT_EQ(info.value("shifts").toObject().value("rows").toArray()[1].toArray()[0].toString(), "Смена 2");
    const CliRun shown = Cli({ "info", "--json", "--show-passwords", Path("old.fp") });
    EXPECT_TRUE(shown.out.contains("\"11223344\"")) << shown.out.toStdString();

    OldDump fits = SampleDump();
    fits.shifts = { ShiftRecord {} };
    WriteFile(Path("fits.fp"), fits.Bytes());
    qputenv("KELVOR_JOURNAL", QFile::encodeName(Path("journal")));
    // Has to come before the convert: at this point nothing has been put in the journal, and the
    // answer must be an empty list. The run after the convert then shows exactly one entry.
    const CliRun empty = Cli({ "journal", "--json" });
    ASSERT_EQ(Cli({ "convert", Path("fits.fp"), Path("new.fp") }).status, 0);
    const CliRun listed = Cli({ "journal", "--json" });
    qunsetenv("KELVOR_JOURNAL");
    const QJsonObject none = parsed(empty);
    EXPECT_EQ(none.value("folder").toString(), Path("journal"));
    // Requires an array that is present and empty; a missing key would not compare equal to it.
    EXPECT_EQ(none.value("entries"), QJsonArray());
    EXPECT_TRUE(none.value("retention").toString().contains("50")) << empty.out.toStdString();
    const QJsonArray entries = parsed(listed).value("entries").toArray();
    ASSERT_EQ(entries.size(), 1) << listed.out.toStdString();
    const QJsonObject entry = entries[0].toObject();
    EXPECT_EQ(entry.value("memory").toString(), "fp");
    EXPECT_EQ(entry.value("size").toInt(), 65536);
    EXPECT_EQ(entry.value("factoryNumber").toString(), "123456789012");
    EXPECT_EQ(entry.value("kind").toString(), "фискальная память, образ для новой прошивки");
    EXPECT_EQ(entry.value("path").toString(), Path("journal") + "/" + entry.value("name").toString());
    const CliRun image = Cli({ "info", "--json", Path("new.fp") });
    EXPECT_EQ(parsed(image).value("layout").toString(), "new");
}

// Output that cannot be written is a failure, as in the system's own tools:
// every command with its standard output on a full device fails with the
// reason, and none claims success.
TEST_F(CliTest, OutputThatCannotBeWrittenIsAFailure)
{
    // /dev/full is a device that opens normally and refuses each write with "no space left", which
    // makes the failure repeatable without filling a disk.
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    WriteFile(Path("old.fp"), SampleDump().Bytes());
    qputenv("KELVOR_JOURNAL", QFile::encodeName(Path("journal")));
    // Puts an entry in the journal first, so "journal" has something to list when its output goes
    // to the full device.
    ASSERT_EQ(Cli({ "convert", Path("old.fp"), Path("new.fp") }).status, 0);
    const QStringList commands[] = { { "--help" }, { "info", Path("old.fp") }, { "journal" }, { "ports" },
        { "convert", Path("old.fp"), "-" } };
    for (const QStringList& args : commands) {
        SCOPED_TRACE(args.join(' ').toStdString());
        // With the output redirected, the error text is the only place where the reason can
        // appear. The last command of the list sends the binary image there, so the check covers
        // more than printed text.
        const CliRun run = Cli(args, "ru_RU.UTF-8", "/dev/full");
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.contains("No space left on device")) << run.err.toStdString();
    }
    qunsetenv("KELVOR_JOURNAL");
}

#ifdef __linux__
// A write that fails once is a failure even when every later one and the
// final flush succeed: output longer than one buffer, of which only the
// first write to standard output fails. The command runs traced: at that
// write's entry the tracer lowers the command's file size limit to 0, so the
// system refuses it (EFBIG, the SIGXFSZ it raises kept from the command), and
// puts the limit back at its exit.
TEST_F(CliTest, OutputCutByAWriteThatFailsOnceIsAFailure)
{
    // A journal of 300 entries: a line each, some 30 KB in all.
    ASSERT_TRUE(QDir().mkpath(Path("journal")));
    // The number in front, from 000001 to 000300, makes the names different, since the rest is the
    // same for all of them.
    for (int i = 1; i <= 300; ++i)
        WriteFile(Path("journal") + QString::asprintf("/%06d_2026-12-16_142501_fp_read.fp", i), { 1, 2, 3 });
    const std::string cli = KELVOR_CLI;
    // The paths and the environment are prepared before the command is launched, so the child has
    // nothing left to do but open its files, redirect its outputs and execute the program.
    const std::string out = Path("out.txt").toStdString(), err = Path("err.txt").toStdString();
    std::vector<std::string> environment { "LANG=ru_RU.UTF-8",
        "KELVOR_JOURNAL=" + QFile::encodeName(Path("journal")).toStdString() };
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string text = *variable;
        // rfind with position 0 tests whether the text starts with the prefix. The inherited
        // language, all LC_ variables and the journal setting are left out, so the values placed
        // first in the list are the only ones for their names.
        if (text.rfind("LANG=", 0) != 0 && text.rfind("LC_", 0) != 0 && text.rfind("KELVOR_JOURNAL=", 0) != 0)
            environment.push_back(text);
    }
    // These pointers lead into the strings of the environment list, so they are taken only after
    // its last push_back; a later one could move the strings and leave the pointers dangling.
    std::vector<char*> envp;
    for (std::string& text : environment)
        envp.push_back(text.data());
    // execle finds the end of the environment by this null pointer.
    envp.push_back(nullptr);

    int writes = 0;
    std::int64_t firstResult = 0;
    rlimit limit {};
    // Takes what the child does, what to do at the entry and exit of its system calls, and the
    // signals to keep from it. No status means that tracing is not possible here, and the test is
    // then skipped.
    const std::optional<int> status = RunTraced(
        [&] {
            // The output is a regular file on purpose, as the file size limit does not apply to a
            // pipe. Close-on-exec removes these two descriptors when the program starts; the
            // copies made by dup2 on 1 and 2 do not carry the flag and stay open.
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            // 126 for a failed setup and 127 for a program that could not be executed both differ
            // from the 1 expected in the end, so neither can pass for the failure under test.
            if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
                return 126;
            ::execle(cli.c_str(), cli.c_str(), "journal", nullptr, envp.data());
            return 127;
        },
        [&](const SystemCallStop& call) {
            const bool write
                = call.number == SYS_write || call.number == SYS_writev || call.number == SYS_pwrite64;
            // Counts writes to descriptor 1 alone; messages on standard error or writes to other
            // files must not use up the one failure.
            if (!write || call.args[0] != 1)
                return;
            // The counter grows at entries only, because the left side of && is tested first. At
            // the first entry the call saves the old limit while setting the new one. Only the
            // soft limit becomes 0: with the hard one at 0 too, an ordinary user could not raise
            // it again.
            if (call.entry && ++writes == 1) {
                const rlimit none { 0, RLIM_INFINITY };
                ASSERT_EQ(::prlimit(call.thread, RLIMIT_FSIZE, &none, &limit), 0);
            } else if (!call.entry && writes == 1) {
                // The exit of the same write, as the count is still 1. The result is the raw one
                // of the system call, an error being a negative number, hence the later comparison
                // with -EFBIG.
                firstResult = call.result;
                ASSERT_EQ(::prlimit(call.thread, RLIMIT_FSIZE, &limit, nullptr), 0);
            }
        },
        { SIGXFSZ });
    if (!status)
        GTEST_SKIP() << "cannot trace a child process here";
    // This check and the next confirm that the setup worked. If the first write had not failed, or
    // had been the only one, the exit status would say nothing about an early failure hidden by
    // later successes.
    ASSERT_EQ(firstResult, -EFBIG) << "the first write to standard output did not fail as set up";
    ASSERT_GE(writes, 2) << "the output fits one write";
    const QByteArray written = ReadFile(Path("out.txt"));
    EXPECT_GT(written.size(), 0) << "the later writes went through";
    // The listing starts with this heading, so its absence shows that the first part was lost
    // while later parts reached the file.
    EXPECT_FALSE(written.startsWith("Журнал: ")) << "the first part is missing";
    // The exit code can be read only from a process that ended by itself, not from one killed by a
    // signal.
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1) << "output cut, yet the command claims success";
    EXPECT_TRUE(ReadFile(Path("err.txt")).contains("kelvor-cli: не удалось записать стандартный вывод"))
        << ReadFile(Path("err.txt")).toStdString();
}
#endif

// "-" names standard output for convert, and /dev/stdout works when it is a
// pipe (it leads to no file that could be replaced).
TEST_F(CliTest, ConvertWritesTheImageToStandardOutput)
{
    const OldDump dump = SampleDump();
    WriteFile(Path("old.fp"), dump.Bytes());
    ByteBuffer expected;
    ConvertDump(dump.Buffer(), expected);
    qputenv("KELVOR_JOURNAL", QFile::encodeName(Path("journal")));
    for (const char* out : { "-", "/dev/stdout" }) {
        SCOPED_TRACE(out);
        // QProcess is used directly because Cli decodes the output as UTF-8, which would change
        // the bytes of an image. The raw output must equal the expected image exactly, so no
        // message may be mixed into it.
        QProcess process;
        process.start(QStringLiteral(KELVOR_CLI), { "convert", Path("old.fp"), out });
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        const QByteArray image = process.readAllStandardOutput();
        EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.end()), expected.Bytes());
    }
    qunsetenv("KELVOR_JOURNAL");
}

#ifndef _WIN32
// A convert killed at any moment leaves no temporary file in the journal:
// the entry is written unnamed and only then linked in.
TEST_F(CliTest, AKilledConvertLeavesNoTemporaryFile)
{
    WriteFile(Path("old.fp"), SampleDump().Bytes());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KELVOR_JOURNAL", Path("journal"));
    // The moment of the kill moves in steps of 1.5 ms from 0 to 28.5 ms, and the 40 runs go
    // through these 20 delays twice, to hit the program at different stages of its work.
    for (int run = 0; run < 40; ++run) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(KELVOR_CLI), { "convert", Path("old.fp"), Path("new.fp") });
        ASSERT_TRUE(process.waitForStarted());
        QThread::usleep(static_cast<unsigned long>(run % 20) * 1500);
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        // The result is not checked, since the program may have been killed or may have finished
        // first. The wait matters all the same: each process should be gone before the next starts
        // and before the folder is read.
        process.waitForFinished(60000);
    }
    // Names that begin with a dot are left out of a listing unless Hidden is asked for; without it
    // the loop below could never find a leftover.
    const QStringList names = QDir(Path("journal")).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names)
        EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
}
#endif

// "-" names standard input for convert and info.
TEST_F(CliTest, ConvertAndInfoReadStandardInput)
{
    const OldDump dump = SampleDump();
    WriteFile(Path("old.fp"), dump.Bytes());
    ByteBuffer expected;
    ConvertDump(dump.Buffer(), expected);
    qputenv("KELVOR_JOURNAL", QFile::encodeName(Path("journal")));
    QProcess convert;
    // Must be set before start. The dump arrives without a name, so the program has to work from
    // the bytes alone.
    convert.setStandardInputFile(Path("old.fp"));
    convert.start(QStringLiteral(KELVOR_CLI), { "convert", "-", Path("new.fp") });
    ASSERT_TRUE(convert.waitForFinished(60000));
    EXPECT_EQ(convert.exitCode(), 0) << convert.readAllStandardError().toStdString();
    const QByteArray image = ReadFile(Path("new.fp"));
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.end()), expected.Bytes());
    QProcess info;
    // Feeds the image just written back through standard input; the expected heading shows that
    // the layout is recognized there as well as from a named file.
    info.setStandardInputFile(Path("new.fp"));
    info.start(QStringLiteral(KELVOR_CLI), { "info", "-" });
    ASSERT_TRUE(info.waitForFinished(60000));
    EXPECT_EQ(info.exitCode(), 0) << info.readAllStandardError().toStdString();
    EXPECT_TRUE(
        QString::fromUtf8(info.readAllStandardOutput()).startsWith("Фискальная память нового формата"));
    qunsetenv("KELVOR_JOURNAL");
}

// The journal's folder exists but cannot be listed: a failure with the
// reason, never an empty journal. An absent folder is an empty journal.
TEST_F(CliTest, AJournalThatCannotBeListedFails)
{
    qputenv("KELVOR_JOURNAL", QFile::encodeName(Path("absent")));
    CliRun run = Cli({ "journal" });
    EXPECT_EQ(run.status, 0);
    // "(пусто)" means "(empty)". Nothing has been saved yet on a new machine, so an absent folder
    // is a normal state with status 0.
    EXPECT_TRUE(run.out.endsWith("(пусто)\n")) << run.out.toStdString();
    WriteFile(Path("plain"), { 1, 2, 3 });
    // A plain file in the folder's place exists but cannot be listed, so the system answers "Not a
    // directory". Unlike file permissions, this also works when the tests run as root.
    qputenv("KELVOR_JOURNAL", QFile::encodeName(Path("plain")));
    run = Cli({ "journal" });
    qunsetenv("KELVOR_JOURNAL");
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(run.out.contains("(пусто)")) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(Path("plain") + ": Not a directory")) << run.err.toStdString();
}

// A settings file that exists but cannot be read: ports warns and shows no
// mapping (the COM numbers open nothing until the file can be read).
TEST_F(CliTest, PortsWarnsWhenTheSettingsCannotBeRead)
{
    QDir().mkpath(Path("config/OMRY/Utils/Kelvor.conf")); // a folder where the file should be
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Path("config")));
    const CliRun run = Cli({ "ports" });
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(run.status, 0);
    // The trouble with the settings goes to standard error as a warning, while the status stays 0
    // and the listing is still printed.
    EXPECT_TRUE(run.err.contains("kelvor-cli: настройки не прочитаны: ")) << run.err.toStdString();
    EXPECT_FALSE(run.out.contains("COM1 ")) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("\n  COM1   /dev/ttyS0")) << run.out.toStdString();
    // The listing says "unknown" with the reason. Showing the usual COM1 as /dev/ttyS0 would be
    // misleading, since the settings that could not be read may say otherwise.
    EXPECT_TRUE(run.out.contains("  неизвестно: настройки не прочитаны")) << run.out.toStdString();
}

// A register that does not answer: the window's message on the first line,
// the line and what to check on the second. A pseudo-terminal of the
// test's own whose master nobody reads plays a cable with nothing at its end
// (/dev/ptmx itself would do, but a second Kelvor opening it at the same
// time finds it locked).
TEST_F(CliTest, ARegisterThatDoesNotAnswerIsToldWithTheLineToCheck)
{
    // O_NOCTTY keeps the new terminal from becoming the controlling one of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // Access has to be granted and the lock removed before the other end can be opened; the
    // program would otherwise fail to open the port and never reach the wait for an answer.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // ptsname returns a buffer that its next call may overwrite, so the name is copied into a
    // string at once.
    const QString slave = QString::fromLocal8Bit(ptsname(master));
    qputenv("KELVOR_JOURNAL", QFile::encodeName(Path("journal")));
    // The master stays open until the end of the test. Closed earlier, it would make the other end
    // report a hang-up or an error, which is a different failure from a line that is silent.
    const CliRun run
        = Cli({ "read", "--port", slave, "--rate", "115200", "--object", "clk", Path("clock.clk") });
    qunsetenv("KELVOR_JOURNAL");
    EXPECT_EQ(run.status, 1);
    // Compared in full: the port and the speed given on the command line must both come back in
    // the text, the speed twice, as it is also what has to be set on the register.
    EXPECT_EQ(run.err,
        QStringLiteral("Нет cвязи!\n") + slave
            + QStringLiteral(
                ", 115200 бит/с: проверьте кабель (первый порт ККМ), что ККМ включена "
                "с процессором чтения-записи (шаг 2) и что на ней выбрана та же скорость 115200.\n"));
    // Nothing was read, so no file may be left that could be mistaken for a copy of the clock.
    EXPECT_FALSE(QFile::exists(Path("clock.clk")));
    ::close(master);
}
