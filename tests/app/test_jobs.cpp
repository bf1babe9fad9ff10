// The three jobs end to end: the real main window (offscreen, scripted
// prompts), the real serial link and progress window, and a register on a
// line mapped to a COM port. The cases every line runs are parameterised by
// the line:
// - pty: the register emulator in this process on a pseudo-terminal mapped to
//   COM1 (Linux);
// - com: a register on a real COM port of the Windows build. Under wine the
//   port is the Linux emulator's pseudo-terminal mapped to
//   COM<KELVOR_TEST_COM>, the emulator holding KELVOR_TEST_FISCAL as its
//   fiscal memory; without these two the cases are skipped.
// The cases that drive the emulator itself are Linux's alone; those that
// read the Windows registry are Windows' alone.
#include "AppTestSupport.h"
#include "BytesToRecords.h"
#include "GoldenBytes.h"

#include "OldDumpFixture.h"
#include "Pattern.h"
#include "PdfText.h"
#include "core/FileIo.h"
#include "core/StopSignals.h"
#include "images/FiscalReport.h"
#include "images/ImageBuilder.h"
#include "images/LocaleFormats.h"
#include "images/OldDump.h"
#include "jobs/Journal.h"
#include "jobs/JournalView.h"
#include "windows/FileWait.h"
#include "windows/Prompts.h"
#include "windows/QamProgressForm.h"
#include "windows/untInfo.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#ifdef _WIN32
#include <QProcess>
#include <QRegularExpression>

#include <windows.h>
#else
#include "FakeSerialTree.h"
#include "emulator/Emulator.h"
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

using namespace kelvor;
using namespace kelvor::test;

namespace {
#ifndef _WIN32
// The first line of each message: a refused file's second line tells what
// was found in it.
QStringList FirstLines(const QStringList& messages)
{
    QStringList first;
    for (const QString& message : messages)
        first << message.section(u'\n', 0, 0);
    return first;
}
#endif

// The serial exchange, with a hook that runs after every write: the test's
// way to change the register's memory between the write and the read-back.
class HookedExchange final : public Exchange {
public:
    explicit HookedExchange(ProgressFactory& progress)
        : serial_(SerialExchange(progress))
    {
    }
    std::function<void()> afterWrite;
    std::function<void()> beforeWrite;
    std::function<void()> afterRead;
    std::vector<std::string> devices; // of every transfer, in order
    TransferResult ReadDump(
        const std::string& device, int baudCode, MemoryObject object, ByteBuffer& buffer) override
    {
        devices.push_back(device);
        const TransferResult result = serial_->ReadDump(device, baudCode, object, buffer);
        if (afterRead)
            afterRead();
        return result;
    }
    TransferResult WriteDump(
        const std::string& device, int baudCode, MemoryObject object, ByteBuffer& buffer) override
    {
        devices.push_back(device);
        if (beforeWrite)
            beforeWrite();
        const TransferResult result = serial_->WriteDump(device, baudCode, object, buffer);
        if (afterWrite)
            afterWrite();
        return result;
    }

    TransferResult ReadStart(const std::string& device, int baudCode, MemoryObject object, ByteBuffer& buffer,
        std::size_t blocks) override
    {
        devices.push_back(device);
        ++starts;
        return serial_->ReadStart(device, baudCode, object, buffer, blocks);
    }
    int starts = 0; // reads of a memory's start

private:
    std::unique_ptr<Exchange> serial_;
};

#ifndef _WIN32
// What the engineer sees of a page: the step, the caption and the controls.
std::string Page(const Windows& w)
{
    std::string page
        = std::to_string(w.main.CurrentStep()) + " " + w.Get<QLabel>("lblCaption")->text().toStdString();
    for (const char* name : kPageControls) {
        const QWidget* control = w.Get(name);
        if (control->isVisible())
            page += std::string(" ") + name + (control->isEnabled() ? "" : "(disabled)");
    }
    return page;
}

// Presses Cancel in the progress window as soon as the transfer lets events
// through, that is after its first block.
void CancelAtFirstBlock()
{
    QTimer::singleShot(0, [] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* progress = qobject_cast<TQamProgressForm*>(window))
                progress->findChild<QPushButton*>("btnButton")->click();
    });
}
#endif

// Job 1 (read into a file) or 2 (write from a file) for the memory, up to
// the page where Next runs it, with the file chosen in the dialog.
void StartDumpJob(Windows& w, FakePrompts& prompts, int job, int object, const QString& file)
{
    w.Choose(("rgAction" + std::to_string(job)).c_str());
    w.Click("ButtonUp");
    w.Choose(("rgObject" + std::to_string(object)).c_str());
    (job == 1 ? prompts.saveAnswers : prompts.openAnswers).push_back(Chosen(file));
    w.Click("btnFile");
}

// A register on a line, as the jobs reach it through a COM number.
class RegisterLine {
public:
    virtual ~RegisterLine() = default;
    // Empty when the line is there; else why the cases are skipped.
    virtual std::string Missing() const { return {}; }
    virtual int Port() const = 0;
    // What the register's fiscal memory holds at first.
    virtual std::vector<std::uint8_t> Fiscal() const = 0;
    // Maps the port to the line in the settings.
    virtual void Map(const SettingsSandbox& sandbox) const = 0;
    // Where the register runs in this process, the test may look into it
    // and act for its initialisation processor; elsewhere these do nothing.
    virtual std::optional<unsigned> LastRate() const { return std::nullopt; }
    virtual std::optional<std::vector<std::uint8_t>> Held(MemoryObject) const { return std::nullopt; }
    virtual void ClearFiscal() { }
};

#ifndef _WIN32
class PtyLine final : public RegisterLine {
public:
    PtyLine()
        : sample_(GoldenOldDump())
    {
        emulator_.SetMemory(FiscalMemory, sample_);
    }
    int Port() const override { return 1; }
    std::vector<std::uint8_t> Fiscal() const override { return sample_; }
    void Map(const SettingsSandbox& sandbox) const override
    {
        sandbox.MapPort(1, QString::fromStdString(emulator_.SlavePath()));
    }
    std::optional<unsigned> LastRate() const override { return emulator_.LastObservation()->rate; }
    std::optional<std::vector<std::uint8_t>> Held(MemoryObject object) const override
    {
        return emulator_.Memory(object);
    }
    void ClearFiscal() override { emulator_.ClearFiscal(); }
    emu::Emulator& Register() { return emulator_; }

private:
    emu::Emulator emulator_;
    std::vector<std::uint8_t> sample_;
};
#else
class ComLine final : public RegisterLine {
public:
    std::string Missing() const override
    {
        return Port() == 0 || qEnvironmentVariableIsEmpty("KELVOR_TEST_FISCAL")
            ? "needs a register on KELVOR_TEST_COM holding KELVOR_TEST_FISCAL"
            : "";
    }
    int Port() const override { return qEnvironmentVariableIntValue("KELVOR_TEST_COM"); }
    std::vector<std::uint8_t> Fiscal() const override
    {
        return FileBytes(qEnvironmentVariable("KELVOR_TEST_FISCAL"));
    }
    void Map(const SettingsSandbox& sandbox) const override
    {
        // A device mapping is a Linux matter: were it read here, the port
        // would be this missing file and nothing could be opened.
        sandbox.Store()->setValue("Ports/COM" + QString::number(Port()), "Z:\\nowhere\\com");
    }
    // The emulator clears its fiscal memory when the file KELVOR_TEST_CLEAR
    // appears, and removes it (kelvor-emulator --clear-when).
    void ClearFiscal() override
    {
        const QString request = qEnvironmentVariable("KELVOR_TEST_CLEAR");
        ASSERT_FALSE(request.isEmpty())
            << "the register's fiscal memory cannot be cleared without KELVOR_TEST_CLEAR";
        QFile file(request);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << request.toStdString();
        file.close();
        QDeadlineTimer deadline(10000);
        while (QFile::exists(request) && !deadline.hasExpired())
            QThread::msleep(20);
        EXPECT_FALSE(QFile::exists(request)) << "the emulator did not clear its fiscal memory";
    }
};
#endif

// The settings, prompts and exchange of one run of the windows, and the line.
class JobsFixture {
public:
    explicit JobsFixture(std::unique_ptr<RegisterLine> line)
        : line(std::move(line))
        , exchange(progress)
    {
    }

    // Skips (answers false) when the line is not there.
    bool Prepare()
    {
        if (!line->Missing().empty())
            return false;
        sample = line->Fiscal();
        line->Map(sandbox);
        auto store = sandbox.Store();
        store->setValue("BaudRate", 115200);
        store->setValue("CommN", line->Port());
        return true;
    }
    // The sample holds records whose checksum is wrong, so Далее on page 4
    // asks before the conversion: answers OK to that question ahead of the
    // answers already queued. A dump whose checksums are all right is not
    // asked, and nothing is queued for it.
    void ConvertAnyway(Windows& w)
    {
        const LayoutCheck& dump = w.main.Session().DumpCheck();
        if (w.main.CurrentStep() == 4 && dump.oldMemory && !WrongChecksums(*dump.oldMemory).empty())
            prompts.confirmAnswers.push_front(true);
    }
    void Walk(Windows& w, int step)
    {
        while (w.main.CurrentStep() < step) {
            const int before = w.main.CurrentStep();
            ConvertAnyway(w);
            w.Click("ButtonUp");
            ASSERT_NE(w.main.CurrentStep(), before) << prompts.errors.join('\n').toStdString();
        }
    }
    QString Path(const char* name) const { return QDir::toNativeSeparators(sandbox.Path() + "/" + name); }
    void StartDumpJob(Windows& w, int job, int object, const QString& file)
    {
        ::StartDumpJob(w, prompts, job, object, file);
    }

    std::unique_ptr<RegisterLine> line;
    SettingsSandbox sandbox;
    FakePrompts prompts;
    QtProgressFactory progress;
    HookedExchange exchange;
    std::vector<std::uint8_t> sample;
};

// The cases every line runs. On a line to a register outside this process
// they run in the order written: the first reads the memory the register
// began with.
struct LineKind {
    const char* name;
    std::unique_ptr<RegisterLine> (*make)();
};

class LineJobsTest : public ::testing::TestWithParam<LineKind>, public JobsFixture {
protected:
    LineJobsTest()
        : JobsFixture(GetParam().make())
    {
    }
    void SetUp() override
    {
        if (!Prepare())
            GTEST_SKIP() << line->Missing();
        ASSERT_FALSE(sample.empty());
    }
};

#ifndef _WIN32
// The cases that drive the emulator itself.
class JobsTest : public ::testing::Test, public JobsFixture {
public:
    JobsTest()
        : JobsFixture(std::make_unique<PtyLine>())
        , emulator(static_cast<PtyLine&>(*line).Register())
    {
        Prepare();
    }

    emu::Emulator& emulator;
};
#endif

} // namespace

TEST_P(LineJobsTest, ConversionFromTheRegister)
{
    TfmInfo viewer;
    Windows w(prompts, exchange,
        [&viewer](const ByteBuffer& dump) { viewer.FillFromDump(dump, LocaleFormats::System()); });
    EXPECT_EQ(w.prop.PortNumber(), line->Port());
    EXPECT_EQ(w.prop.BaudCode(), 8);
    const std::string journal = Path("journal").toStdString();
    w.main.UseJournal(journal);
    Walk(w, 3);
    prompts.confirmAnswers = { true };
    prompts.saveAnswers = { Chosen(Path("old.fp")) };
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 4) << prompts.errors.join('\n').toStdString();
    EXPECT_EQ(FileBytes(Path("old.fp")), sample) << "the dump saved as read";
    EXPECT_EQ(prompts.confirms.back(),
        "Рекомендуем сохранить дамп в файл,\n\rтак как при инициализации память будет "
        "очищена.\n\rСохранить?");
    if (const auto rate = line->LastRate()) {
        EXPECT_EQ(*rate, 115200u) << "the rate chosen in the settings";
    }
    EXPECT_EQ(prompts.saveRequests.back().filter, "Дамп фискальной памяти (*.fp)|*.fp|Все файлы (*)|*");
    // The read and the save, both said.
    EXPECT_EQ(w.main.StatusText(),
        "Фискальная память считана: " + QString::number(sample.size()) + " байт. Сохранено: " + Path("old.fp")
            + " (" + QString::number(sample.size()) + " байт).");
    EXPECT_EQ(prompts.saveRequests.back().defaultSuffix, "fp");

    w.Click("ButtonInfo");
    EXPECT_EQ(TfmInfo::RowCount(viewer.findChild<QTableWidget*>("StringGrid1")), 4)
        << "header and three records";
    EXPECT_EQ(TfmInfo::RowCount(viewer.findChild<QTableWidget*>("StringGrid2")), 10);

    prompts.confirmAnswers = { true };
    ConvertAnyway(w);
    prompts.saveAnswers = { Chosen(Path("new.fp")) };
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 5) << prompts.errors.join('\n').toStdString();
    // Page 5, before the clearing, says what the copy of the old memory rests on.
    const QString basis = w.main.StatusText().section(u'\n', 1); // under the save's line
    EXPECT_TRUE(basis.startsWith(line->LastRate() ? "Копия старой памяти: чтения 1 и 2 из ККМ совпали ("
                                                  : "Копия старой памяти: чтения "))
        << basis.toStdString();
    EXPECT_TRUE(basis.contains("\nВ журнале: " + QString::fromStdString(journal))) << basis.toStdString();
    EXPECT_TRUE(basis.contains("\nСохранена в файл: " + Path("old.fp"))) << basis.toStdString();
    ASSERT_TRUE(ParseDump(ByteBuffer(sample)));
    const std::vector<std::string> wrong = WrongChecksums(*ParseDump(ByteBuffer(sample)));
    EXPECT_TRUE(
        basis.contains(wrong.empty() ? QStringLiteral("Контрольные суммы всех записей верны.")
                                     : "Записи с неверной КС: " + QString::fromStdString(wrong.front())))
        << basis.toStdString();
    // The image written by hand from the layout for the golden dump, which
    // the register holds (tests/data).
    const std::vector<std::uint8_t> image = FileBytes(Path("new.fp"));
    EXPECT_EQ(image.size(), 65536u);
    EXPECT_EQ(image, GoldenNewImage());
    EXPECT_EQ(
        prompts.confirms.back(), "Вы можете сохранить\n\rконвертированную память в файл.\n\rСохранить?");
    EXPECT_EQ(prompts.saveRequests.back().defaultSuffix, "fp") << "the image is a fiscal memory dump too";
    // Both dialogs now start in the folder of the file saved last.
    EXPECT_EQ(w.main.InitialDir(), QDir::toNativeSeparators(sandbox.Path()));

    line->ClearFiscal(); // the initialisation processor
    EXPECT_FALSE(FindUnfinishedConversion(journal)) << "the memory is not cleared before page 5";
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 6);
    const auto marker = FindUnfinishedConversion(journal);
    ASSERT_TRUE(marker) << "from page 6 on the image still has to be written";
    EXPECT_EQ(FileBytes(QString::fromStdString(marker->image)), image);
    EXPECT_EQ(marker->factoryNumber, ParseDump(ByteBuffer(sample))->serialNumber);
    prompts.confirmAnswers = { true };
    prompts.choices.clear();
    w.Click("ButtonUp"); // write, read back, compare
    ASSERT_EQ(w.main.CurrentStep(), 7) << prompts.errors.join('\n').toStdString();
    EXPECT_TRUE(prompts.choices.isEmpty()) << "a cleared memory is written unasked";
    EXPECT_EQ(w.main.StatusText(), "Запись проверена: 65536 байт совпадают.");
    EXPECT_FALSE(FindUnfinishedConversion(journal)) << "a verified write ends the conversion";
    EXPECT_EQ(prompts.confirms.back(), "Вы действительно хотите записать дамп?");
    EXPECT_EQ(w.main.Session().ReadBackBuffer()->Size(), 0u);
    EXPECT_EQ(w.main.Session().ImageBuffer()->Bytes(), image);
    Walk(w, 8);
    // Page 8: the act of the conversion as it was done.
    ASSERT_TRUE(w.Get("ButtonAct")->isVisible());
    prompts.saveAnswers = { Chosen(Path("act.pdf")) };
    w.Click("ButtonAct");
    EXPECT_EQ(prompts.saveRequests.back().filter, "Акт конвертации (*.pdf)|*.pdf");
    EXPECT_EQ(w.main.StatusText(),
        QStringLiteral("Акт сохранён: %1 (%2).")
            .arg(Path("act.pdf"), FileSizeText(QFileInfo(Path("act.pdf")).size())));
    ASSERT_TRUE(FileBytes(Path("act.pdf")).size() > 1000);
#ifndef _WIN32
    {
        QString act = PdfText(Path("act.pdf"));
        EXPECT_TRUE(act.contains("Запись проверена: 65536 байт совпадают.")) << act.toStdString();
        EXPECT_TRUE(act.contains("Страница 1 из 1"));
        EXPECT_TRUE(act.contains(QStringLiteral("COM%1").arg(line->Port())));
        EXPECT_TRUE(act.contains("115200 бит/с"));
        act.remove(QRegularExpression("\\s"));
        EXPECT_TRUE(act.contains(Sha256Text(ByteBuffer(sample))));
        EXPECT_TRUE(act.contains(Sha256Text(ByteBuffer(image))));
        for (const JournalEntry& entry : Journal(journal).List()) {
            if (entry.what != JournalWhat::ReadBack) {
                EXPECT_TRUE(act.contains(QString::fromStdString(entry.name))) << entry.name;
            }
        }
    }
#endif
    w.Click("ButtonUp");
    EXPECT_EQ(w.main.CurrentStep(), 0);
    EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
    EXPECT_FALSE(QApplication::activeModalWidget()) << "no progress window left";

    // The journal holds the memory as read, the image and its read-back,
    // newest first, whatever the engineer saved.
    const std::vector<JournalEntry> entries = Journal(journal).List();
    ASSERT_EQ(entries.size(), 3u);
    const std::pair<JournalWhat, std::vector<std::uint8_t>> expectedEntries[]
        = { { JournalWhat::ReadBack, image }, { JournalWhat::Image, image }, { JournalWhat::Read, sample } };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].what, expectedEntries[i].first) << entries[i].name;
        EXPECT_EQ(FileBytes(QString::fromStdString(entries[i].path)), expectedEntries[i].second)
            << entries[i].name;
    }
    EXPECT_FALSE(prompts.messages.join('\n').contains("Журнал")) << "the journal was kept";

    // What the register holds now is the image.
    StartDumpJob(w, 1, FiscalMemory, Path("after.fp"));
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 0) << prompts.errors.join('\n').toStdString();
    const std::vector<std::uint8_t> after = FileBytes(Path("after.fp"));
    ASSERT_GE(after.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), after.begin()));
    if (const auto held = line->Held(FiscalMemory)) {
        EXPECT_EQ(*held, image);
    }
    EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
}

// Each memory written from a file (then read back and compared by Kelvor
// itself) and read into a file again.
TEST_P(LineJobsTest, WrittenMemoriesReadBackTheSame)
{
    struct Case {
        int object;
        std::size_t size;
    } cases[] = { { FiscalMemory, 4096 }, { SettingsMemory, 4096 }, { Clock, 32 } };
    Windows w(prompts, exchange);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        const std::vector<std::uint8_t> written = Pattern(c.size, static_cast<std::uint8_t>(0x31 + c.object));
        const QString in = Path(("in." + std::string(WordsOf(MemoryObject(c.object)).extension)).c_str());
        const QString out = Path(("out." + std::string(WordsOf(MemoryObject(c.object)).extension)).c_str());
        PutFile(in, written);
        prompts.confirms.clear();
        prompts.confirmAnswers = { true }; // the question before the write
        StartDumpJob(w, 2, c.object, in);
        w.Click("ButtonUp");
        ASSERT_EQ(w.main.CurrentStep(), 0) << prompts.errors.join('\n').toStdString();
        ASSERT_EQ(prompts.confirms.size(), 1);
        EXPECT_TRUE(prompts.confirms[0].contains(in)) << prompts.confirms[0].toStdString();
        EXPECT_EQ(prompts.openRequests.back().defaultSuffix, WordsOf(MemoryObject(c.object)).extension);

        StartDumpJob(w, 1, c.object, out);
        w.Click("ButtonUp");
        ASSERT_EQ(w.main.CurrentStep(), 0) << prompts.errors.join('\n').toStdString();
        std::vector<std::uint8_t> read = FileBytes(out);
        ASSERT_GE(read.size(), written.size());
        read.resize(written.size());
        if (c.object == Clock)
            read[0] = written[0]; // the seconds run on
        EXPECT_EQ(read, written);
    }
    EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
}

#ifdef _WIN32
const LineKind kLine { "com", [] { return std::unique_ptr<RegisterLine>(std::make_unique<ComLine>()); } };
#else
const LineKind kLine { "pty", [] { return std::unique_ptr<RegisterLine>(std::make_unique<PtyLine>()); } };
#endif
INSTANTIATE_TEST_SUITE_P(Line, LineJobsTest, ::testing::Values(kLine),
    [](const ::testing::TestParamInfo<LineKind>& info) { return std::string(info.param.name); });

#ifndef _WIN32

TEST_F(JobsTest, AJournalThatCannotBeKeptIsSaidOnceAndTheJobsGoOn)
{
    PutFile(Path("blocker"), { 1 }); // the journal's folder would lie under a file
    Windows w(prompts, exchange);
    w.main.UseJournal(Path("blocker/journal").toStdString());
    for (int run = 0; run < 2; ++run) {
        prompts.confirmAnswers = { true }; // the second run replaces the first run's file: asked
        StartDumpJob(w, 1, FiscalMemory, Path("read.fp"));
        EXPECT_EQ(prompts.confirms.size(), run);
        w.Click("ButtonUp");
        ASSERT_EQ(w.main.CurrentStep(), 0) << prompts.errors.join('\n').toStdString();
        EXPECT_EQ(FileBytes(Path("read.fp")), sample);
    }
    ASSERT_EQ(prompts.warnings.size(), 1);
    EXPECT_TRUE(prompts.warnings[0].startsWith(
        "Журнал недоступен: копии считанной памяти и образов не сохраняются.\n"))
        << prompts.warnings[0].toStdString();
    EXPECT_TRUE(prompts.warnings[0].contains("blocker")) << "with the reason";
}

// The port's device is taken once when Next starts the job: a COM map
// changed meanwhile (here just after the memory before the write was read)
// sends neither the write nor the read-back elsewhere. The question names
// the port and its device.
TEST_F(JobsTest, OneJobTalksToOneDevice)
{
    const std::vector<std::uint8_t> memory = Pattern(4096, 5), written = Pattern(4096, 9);
    emulator.SetMemory(SettingsMemory, memory);
    PutFile(Path("w.fl"), written);
    Windows w(prompts, exchange);
    StartDumpJob(w, 2, SettingsMemory, Path("w.fl"));
    exchange.afterRead = [this] {
        SettingsSandbox::Edit(sandbox.PortsFile().toStdString(), "COM1=/dev/another-register\n");
        exchange.afterRead = nullptr;
    };
    exchange.devices.clear();
    prompts.confirmAnswers = { true };
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 0) << prompts.errors.join('\n').toStdString();
    EXPECT_EQ(emulator.Memory(SettingsMemory), written);
    EXPECT_EQ(exchange.devices, std::vector<std::string>(4, emulator.SlavePath()))
        << "two reads before, the write, the read-back";
    ASSERT_EQ(prompts.confirms.size(), 1);
    EXPECT_TRUE(
        prompts.confirms[0].contains("\n\rПорт: COM1 (" + QString::fromStdString(emulator.SlavePath()) + ")"))
        << prompts.confirms[0].toStdString();
    // The next job takes the map as it is now.
    StartDumpJob(w, 2, SettingsMemory, Path("w.fl"));
    exchange.devices.clear();
    prompts.errors.clear();
    w.Click("ButtonUp");
    EXPECT_EQ(exchange.devices, std::vector<std::string> { "/dev/another-register" });
}

// Without a copy of the memory before it, a write is offered only as a
// second button, Cancel the default; Cancel sends no block.
TEST_F(JobsTest, AWriteWithoutACopyIsAskedForSeparately)
{
    const std::vector<std::uint8_t> memory = Pattern(4096, 5), written = Pattern(4096, 9);
    PutFile(Path("blocker"), { 1 });
    PutFile(Path("w.fl"), written);
    for (const int answer : { 0, 1 }) {
        SCOPED_TRACE(answer);
        emulator.SetMemory(SettingsMemory, memory);
        Windows w(prompts, exchange);
        w.main.UseJournal(Path("blocker/journal").toStdString());
        StartDumpJob(w, 2, SettingsMemory, Path("w.fl"));
        prompts.choices.clear();
        prompts.confirms.clear();
        prompts.chooseAnswers = { answer };
        const std::size_t exchanges = emulator.ExchangesStarted();
        w.Click("ButtonUp");
        EXPECT_TRUE(prompts.confirms.isEmpty());
        ASSERT_EQ(prompts.choices.size(), 1);
        EXPECT_TRUE(prompts.choices[0].contains("Копию памяти до записи сохранить нельзя:\n\r"))
            << prompts.choices[0].toStdString();
        EXPECT_TRUE(prompts.choices[0].contains("blocker")) << "with the reason";
        EXPECT_TRUE(prompts.choices[0].endsWith("[Отмена|Записать без копии]"))
            << prompts.choices[0].toStdString();
        if (answer == 0) {
            EXPECT_EQ(w.main.CurrentStep(), 11);
            EXPECT_EQ(emulator.ExchangesStarted(), exchanges + 2) << "only the two reads before the write";
            EXPECT_EQ(emulator.Memory(SettingsMemory), memory);
        } else {
            EXPECT_EQ(w.main.CurrentStep(), 0) << prompts.errors.join('\n').toStdString();
            EXPECT_EQ(emulator.Memory(SettingsMemory), written);
        }
    }
}

// A marker whose image is not the one built for the cleared memory (here a
// file of 100000 random bytes) is said at start and never written.
TEST_F(JobsTest, AMarkerOfAnUncheckedImageIsSaidAndNeverWritten)
{
    const std::string journal = Path("journal").toStdString();
    PutFile(Path("random.fp"), Pattern(100000, 7));
    KeepUnfinishedConversion(journal,
        { Path("random.fp").toStdString(), "004810273645", "2026-12-16 14:25", std::string(64, '0') });
    const std::vector<std::uint8_t> fiscal = emulator.Memory(FiscalMemory);
    for (const int answer : { 0, 1 }) {
        Windows w(prompts, exchange);
        w.main.UseJournal(journal);
        prompts.choices.clear();
        prompts.chooseAnswers = { answer };
        w.main.OfferUnfinishedConversion();
        ASSERT_EQ(prompts.choices.size(), 1);
        EXPECT_TRUE(
            prompts.choices[0].startsWith("Незаконченную конвертацию фискальной памяти нельзя продолжить,"
                                          "\n\rпотому что образ "))
            << prompts.choices[0].toStdString();
        EXPECT_TRUE(prompts.choices[0].endsWith("[Напомнить позже|Забыть]"));
        EXPECT_EQ(w.main.CurrentStep(), 0);
        EXPECT_EQ(w.main.Session().ImageBuffer()->Size(), 0u);
        EXPECT_EQ(FindUnfinishedConversion(journal).has_value(), answer == 0);
    }
    EXPECT_EQ(emulator.Memory(FiscalMemory), fiscal);
}

// SIGTERM and SIGHUP end a transfer in the window as its Cancel does: after
// the current block, said on the status line with the copy before the write.
TEST_F(JobsTest, AStopSignalEndsTheTransferAsCancelDoes)
{
    static bool stop = false;
    const std::vector<std::uint8_t> memory = Pattern(4096, 5);
    emulator.SetMemory(SettingsMemory, memory);
    PutFile(Path("w.fl"), Pattern(4096, 9));
    Windows w(prompts, exchange);
    StartDumpJob(w, 2, SettingsMemory, Path("w.fl"));
    TQamProgressForm::SetStopCheck([] { return stop; });
    exchange.beforeWrite = [] { stop = true; };
    prompts.confirmAnswers = { true };
    w.Click("ButtonUp");
    TQamProgressForm::SetStopCheck(nullptr);
    stop = false;
    exchange.beforeWrite = nullptr;
    EXPECT_EQ(w.main.CurrentStep(), 11);
    EXPECT_TRUE(
        w.main.StatusText().startsWith("Запись прервана: отправлено 32 байта из 4096. Память ККМ может быть "
                                       "записана частично! Память до записи: "))
        << w.main.StatusText().toStdString();
    const std::vector<std::uint8_t> held = emulator.Memory(SettingsMemory);
    EXPECT_TRUE(std::equal(held.begin() + 32, held.end(), memory.begin() + 32));
    EXPECT_TRUE(w.main.isEnabled());
}

TEST_F(JobsTest, ConversionFromAFile)
{
    PutFile(Path("saved.fp"), sample);
    Windows w(prompts, exchange);
    Walk(w, 3);
    w.Choose("rgStep31");
    w.Click("ButtonUp"); // the open dialog cancelled: the page stays, the dump is gone
    EXPECT_EQ(w.main.CurrentStep(), 3);
    EXPECT_EQ(w.main.Session().DumpBuffer()->Size(), 0u);
    prompts.openAnswers = { Chosen(Path("saved.fp")) };
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 4);
    EXPECT_EQ(w.main.Session().DumpBuffer()->Bytes(), sample);
    EXPECT_EQ(emulator.ExchangesStarted(), 0u) << "nothing read from the register";
    // Both dialogs now start in the folder of the file chosen.
    EXPECT_EQ(w.main.InitialDir(), sandbox.Path());
    ConvertAnyway(w);
    w.Click("ButtonUp"); // convert; the save offer declined
    EXPECT_EQ(w.main.CurrentStep(), 5);
    EXPECT_EQ(w.main.Session().ImageBuffer()->Size(), 65536u);

    prompts.confirmAnswers = { true };
    w.Click("ButtonExit");
    EXPECT_EQ(sandbox.Store()->value("Dir").toString(), sandbox.Path());
}

// A record whose checksum is wrong is converted only when the engineer says
// so: Далее on page 4 asks loudly, naming the records, and Отмена keeps the
// page with nothing converted. A dump whose checksums are all right goes on
// unasked.
TEST_F(JobsTest, WrongChecksumsAreAskedBeforeTheConversion)
{
    OldDump right;
    right.records[0] = FiscalRecord {};
    right.shifts = { ShiftRecord {}, ShiftRecord {}, ShiftRecord {} };
    OldDump wrong = right;
    wrong.records[1] = FiscalRecord {};
    wrong.records[1]->checksumError = 1;
    wrong.shifts[2].checksumError = 3;
    const struct {
        const char* file;
        OldDump dump;
        QString asked; // empty: not asked
    } cases[] = {
        { "right.fp", right, QString() },
        { "wrong.fp", wrong,
            "Записи старой памяти с неверной КС (2):\n\rФискализация 2: КС неверна\n\rСмена 3: КС "
            "неверна\n\rОни будут перенесены в новую память такими, как прочитаны.\n\rКонвертировать?" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        PutFile(Path(c.file), c.dump.Bytes());
        Windows w(prompts, exchange);
        Walk(w, 3);
        w.Choose("rgStep31");
        prompts.openAnswers = { Chosen(Path(c.file)) };
        w.Click("ButtonUp");
        ASSERT_EQ(w.main.CurrentStep(), 4) << prompts.errors.join('\n').toStdString();
        prompts.confirms.clear();
        prompts.loudConfirms.clear();
        prompts.saveRequests.clear();
        prompts.confirmAnswers = { false }; // Отмена, the default
        w.Click("ButtonUp");
        if (c.asked.isEmpty()) {
            EXPECT_TRUE(prompts.loudConfirms.isEmpty()) << prompts.loudConfirms.join('\n').toStdString();
            ASSERT_EQ(w.main.CurrentStep(), 5) << "converted; the save offer declined";
            EXPECT_EQ(w.main.Session().ImageBuffer()->Size(), 65536u);
            continue;
        }
        EXPECT_EQ(prompts.loudConfirms, QStringList { c.asked });
        EXPECT_EQ(prompts.confirms.size(), 1) << "nothing asked after Отмена";
        EXPECT_EQ(w.main.CurrentStep(), 4) << "Отмена keeps the page";
        EXPECT_TRUE(!w.main.Session().ImageBuffer() || w.main.Session().ImageBuffer()->Size() == 0u)
            << "nothing converted";
        EXPECT_TRUE(prompts.saveRequests.empty());
        prompts.confirmAnswers = { true }; // OK: converted as read
        w.Click("ButtonUp");
        ASSERT_EQ(w.main.CurrentStep(), 5) << prompts.errors.join('\n').toStdString();
        EXPECT_EQ(w.main.Session().ImageBuffer()->Size(), 65536u);
    }
}

// The dump just read and not saved is said so, after the read, whether the
// offer to save it was declined or its dialog cancelled.
TEST_F(JobsTest, ADumpReadAndNotSavedIsSaid)
{
    for (const bool offerTaken : { false, true }) {
        SCOPED_TRACE(offerTaken ? "the dialog cancelled" : "Отмена at the question");
        Windows w(prompts, exchange);
        Walk(w, 3);
        prompts.confirmAnswers = { offerTaken };
        prompts.saveAnswers.clear(); // the dialog cancelled
        w.Click("ButtonUp");
        ASSERT_EQ(w.main.CurrentStep(), 4) << prompts.errors.join('\n').toStdString();
        EXPECT_TRUE(prompts.confirms.back().startsWith("Рекомендуем сохранить дамп"));
        EXPECT_EQ(w.main.StatusText(),
            "Фискальная память считана: " + QString::number(w.main.Session().DumpBuffer()->Size())
                + " байт. Дамп не сохранён в файл.")
            << w.main.StatusText().toStdString();
    }
}

// A cancelled read is said and never taken for a memory: the page stays,
// nothing is saved or offered for saving, and only the journal keeps the
// blocks received, marked cancelled.
TEST_F(JobsTest, ACancelledReadIsSaidAndTheStepStays)
{
    for (const int job : { 0, 1 }) {
        SCOPED_TRACE(job);
        Windows w(prompts, exchange);
        const std::string journal = Path(("journal" + std::to_string(job)).c_str()).toStdString();
        w.main.UseJournal(journal);
        prompts.confirms.clear();
        prompts.saveRequests.clear();
        if (job == 0)
            Walk(w, 3);
        else
            StartDumpJob(w, 1, FiscalMemory, Path("cancelled.fp"));
        const std::string before = Page(w);
        const std::size_t asked = prompts.saveRequests.size();
        CancelAtFirstBlock();
        prompts.confirmAnswers = { true };
        prompts.saveAnswers = { Chosen(Path("offered.fp")) };
        w.Click("ButtonUp");
        EXPECT_EQ(Page(w), before) << "the page stays";
        EXPECT_TRUE(w.main.StatusText().startsWith("Чтение прервано: получено 32 байта. Ничего не сохранено"))
            << w.main.StatusText().toStdString();
        EXPECT_EQ(w.main.Session().DumpBuffer()->Size(), 0u);
        EXPECT_TRUE(prompts.confirms.isEmpty()) << "no save offered";
        EXPECT_EQ(prompts.saveRequests.size(), asked);
        EXPECT_FALSE(QFile::exists(Path("cancelled.fp")));
        EXPECT_FALSE(QFile::exists(Path("offered.fp")));
        EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
        const std::vector<JournalEntry> entries = Journal(journal).List();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(entries[0].cancelled);
        EXPECT_EQ(entries[0].size, 32u);
        EXPECT_TRUE(w.Get("ButtonUp")->isEnabled() && w.main.isEnabled()) << "the windows are enabled again";
        // The next Next reads again, whole, and the status line goes.
        prompts.confirmAnswers = { false };
        w.Click("ButtonUp");
        EXPECT_EQ(w.main.CurrentStep(), job == 0 ? 4 : 0);
        EXPECT_FALSE(w.main.StatusText().startsWith("Чтение прервано"));
    }
}

// A cancelled write, or its read-back, is said the same way: the page stays,
// nothing is compared, and the status line tells how far it came.
TEST_F(JobsTest, ACancelledWriteOrReadBackIsSaidAndTheStepStays)
{
    const std::vector<std::uint8_t> memory = Pattern(4096, 5);
    PutFile(Path("w.fl"), Pattern(4096, 9));
    struct Case {
        const char* name;
        bool cancelWrite;
        QString status;
    } cases[] = {
        { "write", true,
            "Запись прервана: отправлено 32 байта из 4096. Память ККМ может быть записана частично!" },
        { "read-back", false, "Чтение после записи прервано: получено 32 байта. Запись не проверена!" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.SetMemory(SettingsMemory, memory);
        Windows w(prompts, exchange);
        StartDumpJob(w, 2, SettingsMemory, Path("w.fl"));
        const std::string before = Page(w);
        exchange.beforeWrite = c.cancelWrite ? std::function<void()>(CancelAtFirstBlock) : nullptr;
        exchange.afterWrite = c.cancelWrite ? nullptr : std::function<void()>(CancelAtFirstBlock);
        prompts.confirmAnswers = { true };
        prompts.errors.clear();
        w.Click("ButtonUp");
        exchange.beforeWrite = nullptr;
        exchange.afterWrite = nullptr;
        EXPECT_EQ(Page(w), before) << "the page stays";
        EXPECT_TRUE(w.main.StatusText().startsWith(c.status)) << w.main.StatusText().toStdString();
        // A write stopped part way says where the memory before it is kept.
        EXPECT_EQ(
            w.main.StatusText().contains(" Память до записи: " + QString::fromStdString(JournalFolder())),
            c.cancelWrite)
            << w.main.StatusText().toStdString();
        EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
        EXPECT_EQ(w.main.Session().ReadBackBuffer()->Size(), 0u);
        const std::vector<std::uint8_t> held = emulator.Memory(SettingsMemory);
        EXPECT_EQ(std::equal(held.begin() + 32, held.end(), memory.begin() + 32), c.cancelWrite)
            << "only the first block was written before the cancel";
    }
}

// Ending the program between pages 5 and 6 leaves the fiscal memory empty:
// the next start offers the image; "Напомнить позже" keeps the marker,
// "Продолжить" goes to page 6 with the image, whose verified write ends it.
TEST_F(JobsTest, AnUnfinishedConversionIsOfferedAtTheNextStart)
{
    const std::string journal = Path("journal").toStdString();
    std::vector<std::uint8_t> image;
    {
        Windows w(prompts, exchange);
        w.main.UseJournal(journal);
        Walk(w, 5);
        image = w.main.Session().ImageBuffer()->Bytes();
        emulator.ClearFiscal();
        w.Click("ButtonUp");
        ASSERT_EQ(w.main.CurrentStep(), 6);
    } // the program ends here
    ASSERT_TRUE(FindUnfinishedConversion(journal));
    {
        Windows w(prompts, exchange);
        w.main.UseJournal(journal);
        prompts.chooseAnswers = { 1 }; // later
        w.main.OfferUnfinishedConversion();
        ASSERT_EQ(prompts.choices.size(), 1);
        EXPECT_TRUE(prompts.choices[0].startsWith("Конвертация фискальной памяти не закончена"));
        EXPECT_TRUE(prompts.choices[0].endsWith("[Продолжить|Напомнить позже|Забыть]"));
        EXPECT_EQ(w.main.CurrentStep(), 0);
    }
    ASSERT_TRUE(FindUnfinishedConversion(journal)) << "kept for later";
    Windows w(prompts, exchange);
    w.main.UseJournal(journal);
    w.Choose("rgAction1"); // whatever was chosen, the conversion goes on
    prompts.chooseAnswers = { 0 };
    w.main.OfferUnfinishedConversion();
    ASSERT_EQ(w.main.CurrentStep(), 6) << prompts.errors.join('\n').toStdString();
    EXPECT_EQ(w.main.Session().ImageBuffer()->Bytes(), image);
    prompts.confirmAnswers = { true };
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 7) << prompts.errors.join('\n').toStdString();
    EXPECT_EQ(emulator.Memory(FiscalMemory), image);
    EXPECT_FALSE(FindUnfinishedConversion(journal));
    // No act here, and the reason why, with where to make it.
    EXPECT_TRUE(w.main.StatusText().startsWith("Запись проверена: "));
    EXPECT_TRUE(w.main.StatusText().contains(
        "Акт здесь не составить: конвертация продолжена из журнала, старой памяти в этом сеансе нет."))
        << w.main.StatusText().toStdString();
    EXPECT_FALSE(w.main.Session().ActReady());
    prompts.choices.clear();
    w.main.OfferUnfinishedConversion();
    EXPECT_TRUE(prompts.choices.isEmpty()) << "nothing left to offer";
}

// Before the image goes in, the start of the fiscal memory is read: a memory
// never cleared at step 5 (the same factory number) or another register's
// gets nothing, on page 6 and after Продолжить alike; Отмена is the default.
// The line shows it: the start and object bytes, five block requests, and no
// write command.
TEST_F(JobsTest, TheImageGoesOnlyIntoThisRegistersClearedMemory)
{
    std::vector<std::uint8_t> foreign = sample;
    std::copy_n("999999999999", 12, foreign.begin() + 1); // the factory number
    struct Case {
        const char* name;
        bool resumed; // after Продолжить at the next start
        bool other; // another register's memory on the port
        const char* said;
    } cases[] = {
        { "page 6, not cleared", false, false, "Фискальная память не очищена: выполните шаг 5." },
        { "page 6, another register", false, true,
            "В ККМ фискальная память другой ККМ: заводской номер 999999999999," },
        { "resumed, not cleared", true, false, "Фискальная память не очищена: выполните шаг 5." },
        { "resumed, another register", true, true,
            "В ККМ фискальная память другой ККМ: заводской номер 999999999999," },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string journal = Path(c.name).toStdString();
        emulator.SetMemory(FiscalMemory, sample);
        auto w = std::make_unique<Windows>(prompts, exchange);
        w->main.UseJournal(journal);
        Walk(*w, 6); // step 5 passed without the initialisation processor
        if (c.resumed) {
            w = std::make_unique<Windows>(prompts, exchange);
            w->main.UseJournal(journal);
            prompts.chooseAnswers = { 0 }; // Продолжить
            w->main.OfferUnfinishedConversion();
            ASSERT_EQ(w->main.CurrentStep(), 6);
        }
        const std::vector<std::uint8_t> held = c.other ? foreign : sample;
        emulator.SetMemory(FiscalMemory, held);
        emulator.ClearLog();
        prompts.choices.clear();
        prompts.chooseAnswers.clear(); // the escape button
        prompts.confirmAnswers = { true };
        w->Click("ButtonUp");
        EXPECT_EQ(w->main.CurrentStep(), 6);
        ASSERT_EQ(prompts.choices.size(), 1);
        EXPECT_TRUE(prompts.choices[0].startsWith(c.said)) << prompts.choices[0].toStdString();
        EXPECT_TRUE(prompts.choices[0].endsWith("[Отмена|Записать поверх]"))
            << prompts.choices[0].toStdString();
        EXPECT_EQ(emulator.Received(), (std::vector<std::uint8_t> { 5, 0, 3, 3, 3, 3, 3 }))
            << "the first five blocks read, no block written";
        EXPECT_EQ(emulator.Memory(FiscalMemory), held);
        EXPECT_EQ(w->main.StatusText(), "Запись отменена: память ККМ не изменена.");
        EXPECT_TRUE(FindUnfinishedConversion(journal)) << "the image still to be written";
    }
    // Written anyway, on the second button: the whole memory is kept in the
    // journal first.
    const std::string journal = Path("anyway").toStdString();
    Windows w(prompts, exchange);
    w.main.UseJournal(journal);
    emulator.SetMemory(FiscalMemory, sample);
    Walk(w, 6);
    emulator.SetMemory(FiscalMemory, foreign);
    prompts.chooseAnswers = { 1 };
    prompts.confirmAnswers = { true };
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 7) << prompts.errors.join('\n').toStdString();
    EXPECT_EQ(emulator.Memory(FiscalMemory), w.main.Session().ImageBuffer()->Bytes());
    const auto kept = NewestBeforeWrite(Journal(journal), FiscalMemory);
    ASSERT_TRUE(kept);
    EXPECT_EQ(FileBytes(QString::fromStdString(kept->path)), foreign);
}

// Page 11 asks the same from the copy it reads before every write: a new
// image over a fiscal memory not cleared, or over another register's, only
// on the second button.
TEST_F(JobsTest, PageElevenAsksBeforeAnImageGoesOverAFiscalMemory)
{
    ByteBuffer image;
    ConvertDump(ByteBuffer(sample), image);
    PutFile(Path("new.fp"), image.Bytes());
    std::vector<std::uint8_t> foreign = sample;
    std::copy_n("999999999999", 12, foreign.begin() + 1);
    PutFile(Path("theirs.fp"), foreign);
    struct Case {
        const char* name;
        const char* file;
        const char* said;
    } cases[] = {
        { "image over the uncleared memory", "new.fp", "ВНИМАНИЕ! Фискальная память ККМ не очищена" },
        { "another register's dump", "theirs.fp",
            "ВНИМАНИЕ! В ККМ фискальная память другой ККМ: заводской номер " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.SetMemory(FiscalMemory, sample);
        Windows w(prompts, exchange);
        w.main.UseJournal(Path("journal").toStdString());
        StartDumpJob(w, 2, FiscalMemory, Path(c.file));
        prompts.choices.clear();
        prompts.confirms.clear();
        prompts.chooseAnswers.clear();
        const std::size_t exchanges = emulator.ExchangesStarted();
        w.Click("ButtonUp");
        EXPECT_TRUE(prompts.confirms.isEmpty());
        ASSERT_EQ(prompts.choices.size(), 1);
        EXPECT_TRUE(prompts.choices[0].contains(c.said)) << prompts.choices[0].toStdString();
        EXPECT_TRUE(prompts.choices[0].endsWith("[Отмена|Записать поверх]"))
            << prompts.choices[0].toStdString();
        EXPECT_EQ(w.main.CurrentStep(), 11);
        EXPECT_EQ(emulator.ExchangesStarted(), exchanges + 2) << "only the two reads before the write";
        EXPECT_EQ(emulator.Memory(FiscalMemory), sample);
    }
}

// A file of another size than the memory (a settings dump into the fiscal
// memory) is asked loudly: the warning icon and Отмена the default.
TEST_F(JobsTest, AFileOfAnotherSizeIsAskedLoudly)
{
    PutFile(Path("settings.fl"), Pattern(4096, 3));
    const std::vector<std::uint8_t> fiscal = emulator.Memory(FiscalMemory);
    Windows w(prompts, exchange);
    w.main.UseJournal(Path("journal").toStdString());
    StartDumpJob(w, 2, FiscalMemory, Path("settings.fl"));
    prompts.confirms.clear();
    prompts.loudConfirms.clear();
    w.Click("ButtonUp");
    ASSERT_EQ(prompts.confirms.size(), 1) << "one question";
    ASSERT_EQ(prompts.loudConfirms.size(), 1) << "and that one loud";
    // What the file is and what the memory is, both named.
    EXPECT_TRUE(
        prompts.loudConfirms[0].contains("Размер файла (4096 байт) не равен размеру фискальной памяти ("
            + QString::number(fiscal.size()) + " байт): файл похож на дамп памяти настроек (4096 байт)!"))
        << prompts.loudConfirms[0].toStdString();
    EXPECT_EQ(w.main.CurrentStep(), 11);
    EXPECT_EQ(emulator.Memory(FiscalMemory), fiscal) << "declined: nothing written";
}

// While the fiscal memory is cleared and its image not yet written (pages 5
// and 6 with the marker kept), Выход says so before its question; Назад from
// the resumed write keeps the image and goes back to page 5 only.
TEST_F(JobsTest, WhileTheMemoryIsClearedExitWarnsAndBackKeepsTheImage)
{
    const std::string journal = Path("journal").toStdString();
    const QString plain = QStringLiteral("Вы действительно хотите выйте из программы?");
    // Выход declined on the page: the question asked, and the page stays.
    const auto exitQuestion = [this](Windows& w) {
        const int step = w.main.CurrentStep();
        prompts.confirms.clear();
        prompts.confirmAnswers = { false };
        w.Click("ButtonExit");
        EXPECT_EQ(w.main.CurrentStep(), step);
        EXPECT_TRUE(w.main.isVisible());
        return prompts.confirms.size() == 1 ? prompts.confirms[0] : QString();
    };
    const auto expectWarning = [&plain](const QString& question, const std::string& image) {
        EXPECT_TRUE(question.startsWith("Внимание: фискальная память ККМ очищена, а образ для неё ещё не "
                                        "записан.\n\rОбраз сохранён в журнале:\n\r"
            + QString::fromStdString(image)))
            << question.toStdString();
        EXPECT_TRUE(question.endsWith("\n\r\n\r" + plain)) << question.toStdString();
    };
    std::vector<std::uint8_t> image;
    {
        Windows w(prompts, exchange);
        w.main.UseJournal(journal);
        Walk(w, 5);
        EXPECT_EQ(exitQuestion(w), plain) << "not cleared yet";
        image = w.main.Session().ImageBuffer()->Bytes();
        emulator.ClearFiscal();
        w.Click("ButtonUp");
        ASSERT_EQ(w.main.CurrentStep(), 6);
        const auto marker = FindUnfinishedConversion(journal);
        ASSERT_TRUE(marker);
        expectWarning(exitQuestion(w), marker->image);
        w.Click("ButtonDown");
        ASSERT_EQ(w.main.CurrentStep(), 5);
        expectWarning(exitQuestion(w), marker->image);
    } // the program ends here
    const auto marker = FindUnfinishedConversion(journal);
    ASSERT_TRUE(marker);
    Windows w(prompts, exchange);
    w.main.UseJournal(journal);
    prompts.chooseAnswers = { 0 }; // Продолжить
    w.main.OfferUnfinishedConversion();
    ASSERT_EQ(w.main.CurrentStep(), 6) << prompts.errors.join('\n').toStdString();
    expectWarning(exitQuestion(w), marker->image);
    w.Click("ButtonDown");
    ASSERT_EQ(w.main.CurrentStep(), 5);
    EXPECT_EQ(w.main.Session().ImageBuffer()->Bytes(), image) << "the image is kept";
    EXPECT_FALSE(w.Get("ButtonDown")->isVisible()) << "no old memory to go back to";
    expectWarning(exitQuestion(w), marker->image);
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 6);
    EXPECT_EQ(w.main.Session().ImageBuffer()->Bytes(), image);
    prompts.confirmAnswers = { true };
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 7) << prompts.errors.join('\n').toStdString();
    EXPECT_EQ(emulator.Memory(FiscalMemory), image);
    EXPECT_FALSE(FindUnfinishedConversion(journal));
    w.Click("ButtonDown");
    ASSERT_EQ(w.main.CurrentStep(), 6);
    EXPECT_EQ(exitQuestion(w), plain) << "written and verified: nothing to warn of";
}

// The answers that leave the pages as they are: "Напомнить позже" keeps the
// marker and the next start asks again; "Забыть" removes it, and the next
// start offers nothing.
TEST_F(JobsTest, AnUnfinishedConversionIsKeptForLaterOrForgotten)
{
    const std::string journal = Path("journal").toStdString();
    const QString marker = QString::fromStdString(UnfinishedConversionPath(journal));
    {
        Windows w(prompts, exchange);
        w.main.UseJournal(journal);
        Walk(w, 5);
        emulator.ClearFiscal();
        w.Click("ButtonUp");
        ASSERT_EQ(w.main.CurrentStep(), 6);
    } // the program ends here
    const struct {
        const char* answer;
        int choice;
        bool kept;
    } answers[] = { { "Напомнить позже", 1, true }, { "Забыть", 2, false } };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.answer);
        ASSERT_TRUE(FindUnfinishedConversion(journal));
        {
            Windows w(prompts, exchange);
            w.main.UseJournal(journal);
            prompts.choices.clear();
            prompts.chooseAnswers = { a.choice };
            w.main.OfferUnfinishedConversion();
            ASSERT_EQ(prompts.choices.size(), 1);
            EXPECT_EQ(w.main.CurrentStep(), 0);
            EXPECT_EQ(QFile::exists(marker), a.kept);
            EXPECT_EQ(FindUnfinishedConversion(journal).has_value(), a.kept);
        }
        // The next start.
        Windows w(prompts, exchange);
        w.main.UseJournal(journal);
        prompts.choices.clear();
        prompts.chooseAnswers = { 1 };
        w.main.OfferUnfinishedConversion();
        EXPECT_EQ(prompts.choices.size(), a.kept ? 1 : 0);
        EXPECT_EQ(w.main.CurrentStep(), 0);
    }
}

// Each memory read into a file and written back from files of awkward sizes.
TEST_F(JobsTest, DumpJobsForEveryMemory)
{
    struct Case {
        MemoryObject object;
        std::size_t memorySize;
        const char* bytes; // the word after both sizes: 4096 and 100, or 32 and 32
    } cases[] = { { FiscalMemory, 4096, "байт" }, { SettingsMemory, 4096, "байт" }, { Clock, 32, "байта" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        const std::vector<std::uint8_t> memory
            = Pattern(c.memorySize, static_cast<std::uint8_t>(c.object + 1));
        emulator.SetMemory(c.object, memory);
        Windows w(prompts, exchange);
        const QString file = Path(("m" + std::to_string(c.object)).c_str());
        StartDumpJob(w, 1, c.object, file);
        EXPECT_EQ(prompts.saveRequests.back().defaultSuffix,
            WordsOf(static_cast<MemoryObject>(c.object)).extension);
        w.Click("ButtonUp");
        ASSERT_EQ(w.main.CurrentStep(), 0) << prompts.errors.join('\n').toStdString();
        std::vector<std::uint8_t> read = FileBytes(file);
        if (c.object == Clock)
            read[0] = memory[0]; // the seconds run on
        EXPECT_EQ(read, memory);

        // A file 4 bytes past a whole block (the clock: one whole block): its
        // tail is not sent, yet it is compared with what the memory already
        // holds there.
        std::vector<std::uint8_t> written = Pattern(c.object == Clock ? 32 : 100, 0x40);
        std::copy(memory.begin() + (written.size() / 32 * 32), memory.begin() + written.size(),
            written.begin() + (written.size() / 32 * 32));
        PutFile(file, written);
        StartDumpJob(w, 2, c.object, file);
        prompts.confirms.clear();
        prompts.confirmAnswers = { true };
        w.Click("ButtonUp");
        ASSERT_EQ(w.main.CurrentStep(), 0) << prompts.errors.join('\n').toStdString();
        std::vector<std::uint8_t> stored = emulator.Memory(c.object);
        EXPECT_TRUE(std::equal(written.begin() + 1, written.end(), stored.begin() + 1));
        // The question named the memory, the file and the sizes that differ.
        ASSERT_EQ(prompts.confirms.size(), 1);
        const QString memoryName = QString::fromStdString(WordsOf(c.object).accusative);
        EXPECT_TRUE(
            prompts.confirms[0].startsWith(QStringLiteral("Записать в ККМ %1 (%2 %5)\n\rиз файла %3 (%4 %5)?")
                                               .arg(memoryName)
                                               .arg(c.memorySize)
                                               .arg(file)
                                               .arg(written.size())
                                               .arg(c.bytes)))
            << prompts.confirms[0].toStdString();
        EXPECT_EQ(prompts.confirms[0].contains(
                      QString::fromStdString(std::string("не равен размеру ") + WordsOf(c.object).genitive)),
            written.size() != c.memorySize)
            << prompts.confirms[0].toStdString();
        // The clock's first byte is not compared, and that is said.
        EXPECT_TRUE(w.main.StatusText().startsWith(c.object == Clock
                ? QStringLiteral("Запись проверена: все байты, кроме первого (у часов он не сравнивается), "
                                 "совпадают — %1 из %2.")
                      .arg(written.size() - 1)
                      .arg(written.size())
                : QStringLiteral("Запись проверена: %1 %2 совпадают.").arg(written.size()).arg(c.bytes)))
            << w.main.StatusText().toStdString();

        // An empty file, and a file larger than the memory, never reach it.
        for (const std::size_t size : { std::size_t(0), c.memorySize + 32 }) {
            PutFile(file, std::vector<std::uint8_t>(size, 0x77));
            const std::vector<std::uint8_t> held = emulator.Memory(c.object);
            StartDumpJob(w, 2, c.object, file);
            prompts.errors.clear();
            prompts.confirmAnswers = { true };
            w.Click("ButtonUp");
            EXPECT_EQ(w.main.CurrentStep(), 11);
            ASSERT_EQ(prompts.errors.size(), 1);
            EXPECT_TRUE(prompts.errors[0].contains(size == 0
                    ? QStringLiteral("пуст")
                    : QString::fromStdString(std::string("больше ") + WordsOf(c.object).genitive)))
                << prompts.errors[0].toStdString();
            EXPECT_EQ(emulator.Memory(c.object), held);
            prompts.errors.clear();
            w.Click("ButtonDown");
        }
    }
}

TEST_F(JobsTest, ClockVerificationPassesTheSeconds)
{
    emulator.SetMemory(Clock, Pattern(32, 3));
    const QString file = Path("c.clk");
    PutFile(file, Pattern(32, 9));
    Windows w(prompts, exchange);
    StartDumpJob(w, 2, Clock, file);
    std::vector<std::uint8_t> changed;
    exchange.afterWrite = [&] {
        changed = emulator.Memory(Clock);
        changed[0] ^= 0x11;
        emulator.SetMemory(Clock, changed);
    };
    prompts.confirmAnswers = { true };
    w.Click("ButtonUp");
    EXPECT_EQ(w.main.CurrentStep(), 0) << prompts.errors.join('\n').toStdString();

    StartDumpJob(w, 2, Clock, file);
    exchange.afterWrite = [&] {
        changed = emulator.Memory(Clock);
        changed[1] ^= 0x11;
        emulator.SetMemory(Clock, changed);
    };
    prompts.confirmAnswers = { true };
    w.Click("ButtonUp");
    EXPECT_EQ(w.main.CurrentStep(), 11);
    EXPECT_EQ(FirstLines(prompts.errors), QStringList { "Верификация не пройдена! (2)" });
}

// A failure on a page leaves that page as it was; Next then repeats the action.
TEST_F(JobsTest, FailuresLeaveThePageAndNextRepeats)
{
    struct Case {
        const char* name;
        int job, step;
        std::function<void(JobsTest&, Windows&)> arrange; // makes the next action fail
        QString message;
    };
    const QString dir = sandbox.Path();
    const std::vector<Case> cases = {
        { "no answer on page 3", 0, 3,
            [](JobsTest& t, Windows&) { t.emulator.InjectFault(emu::Fault::SilenceAt(emu::Where::Start)); },
            "Нет cвязи!" },
        { "error status on page 3", 0, 3,
            [](JobsTest& t, Windows&) {
                t.emulator.InjectFault(emu::Fault::StatusAt(emu::Where::ReadBlock, 21, 5));
            },
            "Ошибка обмена с ККМ 21!" },
        { "wrong dump on page 4", 0, 4,
            [](JobsTest& t, Windows&) { t.emulator.SetMemory(FiscalMemory, { 6 }); },
            "Считанная прошивка имеет несоответствующий формат!" },
        { "mismatch on page 6", 0, 6,
            [](JobsTest& t, Windows&) {
                t.emulator.ClearFiscal(); // step 5
                t.exchange.afterWrite = [&t] {
                    auto memory = t.emulator.Memory(FiscalMemory);
                    memory[1024] ^= 1;
                    t.emulator.SetMemory(FiscalMemory, memory);
                    t.exchange.afterWrite = nullptr;
                };
            },
            "Верификация не пройдена! (1025)" },
        { "file not created on page 10", 1, 10,
            [dir](JobsTest& t, Windows& w) {
                t.prompts.saveAnswers.push_back(Chosen(dir + "/missing/dump.fp"));
                w.Click("btnFile");
            },
            "Cannot create file " + dir + "/missing/dump.fp" },
        { "error status on page 11", 2, 11,
            [](JobsTest& t, Windows&) {
                // The two reads of the memory before the write use up the first two.
                t.emulator.InjectFault(emu::Fault::StatusAt(emu::Where::WriteBlock, 1, 0));
                t.emulator.InjectFault(emu::Fault::StatusAt(emu::Where::WriteBlock, 1, 0));
                t.emulator.InjectFault(emu::Fault::StatusAt(emu::Where::WriteBlock, 1, 0));
            },
            "Ошибка обмена с ККМ 1!" },
    };
    PutFile(Path("w.fp"), Pattern(64, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.SetMemory(FiscalMemory, sample);
        Windows w(prompts, exchange);
        prompts.errors.clear();
        prompts.confirmAnswers.assign(20, true);
        prompts.saveAnswers.clear();
        if (c.job == 0) {
            prompts.saveAnswers.assign(2, Chosen(Path("x.fp")));
            if (c.step == 4) // the register's memory goes bad before it is read
                c.arrange(*this, w);
            Walk(w, c.step);
        } else {
            StartDumpJob(w, c.job, FiscalMemory, c.job == 1 ? Path("r.fp") : Path("w.fp"));
        }
        if (c.step != 4)
            c.arrange(*this, w);
        const std::string before = Page(w);
        if (c.step == 6)
            prompts.confirmAnswers.assign(1, true);
        w.Click("ButtonUp");
        EXPECT_EQ(FirstLines(prompts.errors), QStringList { c.message });
        EXPECT_EQ(Page(w), before);
        EXPECT_EQ(w.main.Session().ReadBackBuffer()->Size(), 0u);

        if (c.step == 4) { // the dump read stays wrong: the conversion fails again
            prompts.errors.clear();
            w.Click("ButtonUp");
            EXPECT_EQ(FirstLines(prompts.errors), QStringList { c.message });
            EXPECT_EQ(Page(w), before);
            continue;
        }
        // Mended: Next runs the action again and moves on (page 6 into the
        // memory as its failed write left it: the image's own start).
        if (c.step != 6)
            emulator.SetMemory(FiscalMemory, sample);
        if (c.step == 10)
            w.Get<QLineEdit>("editFileName")->setText(Path("r.fp"));
        prompts.errors.clear();
        prompts.confirmAnswers.assign(1, true);
        prompts.saveAnswers.assign(1, Chosen(Path("x.fp")));
        w.Click("ButtonUp");
        EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
        EXPECT_EQ(w.main.CurrentStep(), c.job == 0 ? c.step + 1 : 0);
    }
}

// An adapter as the engineer finds it, with no settings file yet: present (a
// pseudo-terminal behind a /dev/serial/by-id link), picked in the settings
// window, mapped to COM17 and chosen there, and the memory is read from it.
TEST(PortsAsFound, AnAdapterPickedInTheSettingsWindowReadsTheMemory)
{
    SettingsSandbox sandbox;
    emu::Emulator emulator;
    const std::vector<std::uint8_t> memory = Pattern(4096, 0x21);
    emulator.SetMemory(SettingsMemory, memory);
    FakeSerialTree tree("picked");
    const std::string byId = tree.AddUsbAdapter(0, "A10K2DQE", emulator.SlavePath());
    TfrmProp::UseDeviceTrees(tree.Sys(), tree.Dev());
    FakePrompts prompts;
    QtProgressFactory progress;
    HookedExchange exchange(progress);
    {
        Windows w(prompts, exchange);
        EXPECT_FALSE(QFile::exists(sandbox.File()));
        w.prop.show();
        const int entry = w.prop.cbPort()->findText("Добавить");
        ASSERT_EQ(entry, 16);
        w.prop.cbPort()->setCurrentIndex(entry);
        w.prop.hide();
        EXPECT_EQ(w.prop.PortNumber(), 17);

        const QString file = sandbox.Path() + "/settings.fl";
        StartDumpJob(w, prompts, 1, SettingsMemory, file);
        w.Click("ButtonUp");
        EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
        EXPECT_EQ(FileBytes(file), memory);
        prompts.confirmAnswers = { true };
        w.Click("ButtonExit");
    }
    TfrmProp::UseDeviceTrees("/sys", "/dev");
    const auto stored = sandbox.Store();
    EXPECT_EQ(stored->value("CommN").toInt(), 17);
    EXPECT_EQ(sandbox.Read(sandbox.PortsFile()).toStdString(), "COM17=" + byId + "\n");
}

// A port that cannot be opened: the error box says which port, which device
// and why under the message.
TEST_F(JobsTest, APortThatCannotBeOpenedIsNamedWithItsDeviceAndWhy)
{
    const QString missing = sandbox.Path() + "/ttyUSB7";
    ASSERT_TRUE(sandbox.MapPort(23, missing));
    sandbox.Store()->setValue("CommN", 23);
    Windows w(prompts, exchange);
    ASSERT_EQ(w.prop.PortNumber(), 23);
    StartDumpJob(w, 1, FiscalMemory, Path("fp.fp"));
    w.Click("ButtonUp");
    EXPECT_EQ(w.main.CurrentStep(), 10);
    EXPECT_EQ(prompts.errors,
        QStringList { "Ошибка отрытия порта!\nCOM23 (" + missing + "): нет такого устройства" });
}

// A line that takes no byte (another program stopped its output with
// tcflow): the window stays alive and the read ends on Отмена, on Escape and
// on a stop signal at once, or, left alone, after 10 s with the port message
// and a second line naming the stalled line. The windows are enabled again.
TEST_F(JobsTest, AStalledLineEndsOnCancelEscapeOrAStopSignalOrAfterTenSeconds)
{
    static bool stop = false;
    const int other = ::open(emulator.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::tcflow(other, TCOOFF), 0);
    enum class How { Cancel, Escape, Signal, LeftAlone };
    for (const How how : { How::Cancel, How::Escape, How::Signal, How::LeftAlone }) {
        SCOPED_TRACE(static_cast<int>(how));
        Windows w(prompts, exchange);
        prompts.errors.clear();
        StartDumpJob(w, 1, SettingsMemory, Path("stalled.fl"));
        TQamProgressForm::SetStopCheck([] { return stop; });
        QTimer::singleShot(300, [how] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (auto* progress = qobject_cast<TQamProgressForm*>(window);
                    progress && progress->isVisible()) {
                    if (how == How::Cancel)
                        progress->findChild<QPushButton*>("btnButton")->click();
                    if (how == How::Escape) {
                        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                        QApplication::sendEvent(progress, &escape);
                    }
                }
            if (how == How::Signal)
                stop = true;
        });
        QElapsedTimer took;
        took.start();
        w.Click("ButtonUp");
        TQamProgressForm::SetStopCheck(nullptr);
        stop = false;
        EXPECT_FALSE(QFile::exists(Path("stalled.fl")));
        EXPECT_TRUE(w.main.isEnabled());
        if (how == How::LeftAlone) {
            EXPECT_GE(took.elapsed(), kWriteStallMs);
            ASSERT_EQ(prompts.errors.size(), 1);
            EXPECT_TRUE(prompts.errors[0].startsWith(QString::fromStdString("Ошибка работы с портом!\nCOM1 ("
                + emulator.SlavePath() + "), 115200 бит/с: линия не принимает данные 10 с")))
                << prompts.errors[0].toStdString();
        } else {
            EXPECT_LT(took.elapsed(), 3000);
            EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
            EXPECT_TRUE(w.main.StatusText().startsWith("Чтение прервано"))
                << w.main.StatusText().toStdString();
        }
    }
    ::tcflow(other, TCOON);
    ::close(other);
}

// A file chosen in the window that is a FIFO whose writer never writes
// (another user can plant one in /tmp): the window is not frozen (its events
// go on), the wait shows its own window, and Отмена or SIGTERM ends it; the
// load fails with the file's name and nothing is sent. On page 3 (a dump
// loaded for the conversion) and page 11 (a file written into the register).
TEST_F(JobsTest, AChosenFifoThatGivesNothingNeitherFreezesTheWindowNorOutlivesAStop)
{
    const QString fifo = Path("silent.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const StopSignals stopSignals(StopSignals::kEnding);
    TQamProgressForm::SetStopCheck(StopSignals::Asked);
    emulator.SetMemory(SettingsMemory, Pattern(4096, 5));
    for (const bool pageEleven : { false, true }) {
        for (const bool bySignal : { false, true }) {
            SCOPED_TRACE(
                std::string(pageEleven ? "page 11" : "page 3") + (bySignal ? ", SIGTERM" : ", Отмена"));
            StopSignals::Clear();
            const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(writer, 0);
            ::close(reader); // the writer stays, silent
            // Should the wait never end, the writer goes after 6 s (the load
            // then ends) and the test fails on the time instead of hanging.
            std::atomic<bool> over { false };
            std::thread rescue([&over, writer] {
                for (int i = 0; i < 60 && !over; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                ::close(writer);
            });
            Windows w(prompts, exchange);
            prompts.errors.clear();
            if (pageEleven) {
                StartDumpJob(w, 2, SettingsMemory, fifo);
            } else {
                for (int i = 0; i < 3; ++i)
                    w.Click("ButtonUp");
                w.Choose("rgStep31");
                prompts.openAnswers = { Chosen(fifo) };
            }
            const std::size_t writesBefore = emulator.ExchangesStarted();
            int ticks = 0; // the window's own timers go on while it waits
            QTimer tick;
            QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
            tick.start(50);
            bool waitShown = false;
            QTimer::singleShot(FileWait::kShowAfterMs + 400, [&waitShown, bySignal] {
                for (QWidget* window : QApplication::topLevelWidgets())
                    if (auto* progress = qobject_cast<TQamProgressForm*>(window);
                        progress && progress->isVisible()) {
                        waitShown = progress->lblStatus()->text().startsWith("Ожидание данных файла");
                        if (!bySignal)
                            progress->findChild<QPushButton*>("btnButton")->click();
                    }
                if (bySignal)
                    ::raise(SIGTERM);
            });
            QElapsedTimer took;
            took.start();
            w.Click("ButtonUp");
            tick.stop();
            over = true;
            rescue.join();
            EXPECT_LT(took.elapsed(), 3000);
            EXPECT_GE(ticks, 5);
            EXPECT_TRUE(waitShown);
            EXPECT_EQ(prompts.errors.size(), 1);
            EXPECT_TRUE(prompts.errors.join('\n').contains(fifo)) << prompts.errors.join('\n').toStdString();
            EXPECT_EQ(emulator.ExchangesStarted(), writesBefore) << "nothing sent";
            EXPECT_TRUE(w.main.isEnabled());
        }
    }
    TQamProgressForm::SetStopCheck(nullptr);
    StopSignals::Clear();
}

// One scope of the window's file wait holds more than one load or save (on
// page 11 the file, then the journal's copies around the memory's read, the
// question, the write): each wait has its own moment before its window, and
// its window goes once the data came, not at the end of the scope (under
// wine a journal copy's quick read 20 s after the file's showed "Ожидание
// данных файла" over the write's question, and held it there through the
// write).
TEST_F(JobsTest, TheFileWaitsWindowStaysOnlyWhileItsFileKeepsItWaiting)
{
    const QString fifo = Path("slow.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A load of the FIFO whose writer gives 32 bytes after `after` ms.
    const auto load = [&fifo](int after) {
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ::close(reader);
        ASSERT_GE(fd, 0);
        std::thread writer([fd, after] {
            std::this_thread::sleep_for(std::chrono::milliseconds(after));
            const std::vector<std::uint8_t> block(32, 0x5A);
            EXPECT_EQ(::write(fd, block.data(), block.size()), 32);
            ::close(fd);
        });
        std::vector<std::uint8_t> got;
        try {
            got = LoadFileBytes(fifo.toStdString());
        } catch (const std::exception& failure) {
            ADD_FAILURE() << failure.what();
        }
        writer.join();
        EXPECT_EQ(got.size(), 32u);
    };
    const auto waitWindowShown = [] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* progress = qobject_cast<TQamProgressForm*>(window); progress && progress->isVisible()
                && progress->lblStatus()->text().startsWith(QStringLiteral("Ожидание данных файла")))
                return true;
        return false;
    };
    {
        SCOPED_TRACE("a wait that outlasts the moment, then an event loop (a question)");
        const FileWait waiting(fifo);
        bool shownWhileWaiting = false;
        QTimer::singleShot(FileWait::kShowAfterMs + 300, [&] { shownWhileWaiting = waitWindowShown(); });
        load(FileWait::kShowAfterMs + 600);
        EXPECT_TRUE(shownWhileWaiting);
        QElapsedTimer loop;
        loop.start();
        while (loop.elapsed() < FileWait::kOneWaitMs + 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_FALSE(waitWindowShown()) << "the window outlived its wait";
    }
    {
        SCOPED_TRACE("two short waits far apart");
        const FileWait waiting(fifo);
        load(100);
        QThread::msleep(FileWait::kShowAfterMs + FileWait::kOneWaitMs);
        load(150);
        EXPECT_FALSE(waitWindowShown()) << "the second wait took the first one's start";
    }
}

#else // _WIN32

// A line that takes no byte, on COM1 under wine: the emulator of this run
// was started with --fault stall:start:1500 three times and then
// --fault stall:start (it answers 0x05, then stops the line towards it, as a
// stuck adapter holds it: for 1.5 s, the last for good). The read ends on
// Отмена, on Escape and on a stop signal at once, or, left alone, after 10 s
// with the port message and a second line naming the stalled line; the
// windows are enabled again and no file is made. Skipped without
// KELVOR_TEST_STALL.
TEST(ComStall, AReadOnAStalledLineEndsOnCancelEscapeOrAStopSignalOrAfterTenSeconds)
{
    if (qEnvironmentVariableIsEmpty("KELVOR_TEST_STALL"))
        GTEST_SKIP() << "needs a register on KELVOR_TEST_COM whose line stalls (KELVOR_TEST_STALL)";
    JobsFixture fixture(std::make_unique<ComLine>());
    ASSERT_TRUE(fixture.Prepare()) << fixture.line->Missing();
    static bool stop = false;
    enum class How { Cancel, Escape, Signal, LeftAlone };
    for (const How how : { How::Cancel, How::Escape, How::Signal, How::LeftAlone }) {
        SCOPED_TRACE(static_cast<int>(how));
        Windows w(fixture.prompts, fixture.exchange);
        fixture.prompts.errors.clear();
        fixture.StartDumpJob(w, 1, SettingsMemory, fixture.Path("stalled.fl"));
        TQamProgressForm::SetStopCheck([] { return stop; });
        QTimer::singleShot(300, [how] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (auto* progress = qobject_cast<TQamProgressForm*>(window);
                    progress && progress->isVisible()) {
                    if (how == How::Cancel)
                        progress->findChild<QPushButton*>("btnButton")->click();
                    if (how == How::Escape) {
                        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                        QApplication::sendEvent(progress, &escape);
                    }
                }
            if (how == How::Signal)
                stop = true;
        });
        QElapsedTimer took;
        took.start();
        w.Click("ButtonUp");
        TQamProgressForm::SetStopCheck(nullptr);
        stop = false;
        EXPECT_FALSE(QFile::exists(fixture.Path("stalled.fl")));
        EXPECT_TRUE(w.main.isEnabled());
        if (how == How::LeftAlone) {
            EXPECT_GE(took.elapsed(), kWriteStallMs);
            EXPECT_LT(took.elapsed(), kWriteStallMs + 3000);
            ASSERT_EQ(fixture.prompts.errors.size(), 1);
            EXPECT_TRUE(fixture.prompts.errors[0].startsWith("Ошибка работы с портом!\nCOM1"))
                << fixture.prompts.errors[0].toStdString();
            EXPECT_TRUE(fixture.prompts.errors[0].contains("115200 бит/с: линия не принимает данные 10 с"))
                << fixture.prompts.errors[0].toStdString();
        } else {
            EXPECT_LT(took.elapsed(), 3000);
            EXPECT_TRUE(fixture.prompts.errors.isEmpty()) << fixture.prompts.errors.join('\n').toStdString();
            EXPECT_TRUE(w.main.StatusText().startsWith("Чтение прервано"))
                << w.main.StatusText().toStdString();
            QThread::msleep(1700); // the stall's time ends: the next read finds the register again
        }
    }
}

// Exit answered with OK stores the three values in the registry with their
// types. The key is left for scripts/windows-test.sh, which reads wine's
// user.reg afterwards: run this one on its own, last.
TEST(ComJobsExit, ExitWithOkStoresTypedValues)
{
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\OMRY");
    FakePrompts prompts;
    QtProgressFactory progress;
    const std::unique_ptr<Exchange> exchange = SerialExchange(progress);
    {
        Windows w(prompts, *exchange);
        TfrmProp::SetItemIndexByObject(w.prop.cbBaudRate(), 57600);
        TfrmProp::SetItemIndexByObject(w.prop.cbPort(), 2);
        prompts.confirmAnswers = { true };
        w.Click("ButtonExit");
        EXPECT_FALSE(w.main.isVisible());
    }
    struct Value {
        const wchar_t* name;
        DWORD type;
    } values[] = { { L"BaudRate", REG_DWORD }, { L"CommN", REG_DWORD }, { L"Dir", REG_SZ } };
    for (const Value& v : values) {
        DWORD type = 0;
        EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\OMRY\\Utils\\Kelvor", v.name, RRF_RT_ANY, &type,
                      nullptr, nullptr),
            ERROR_SUCCESS);
        EXPECT_EQ(type, v.type) << QString::fromWCharArray(v.name).toStdString();
    }
    DWORD rate = 0, size = sizeof rate;
    RegGetValueW(HKEY_CURRENT_USER, L"Software\\OMRY\\Utils\\Kelvor", L"BaudRate", RRF_RT_REG_DWORD, nullptr,
        &rate, &size);
    EXPECT_EQ(rate, 57600u);
    EXPECT_TRUE(prompts.messages.isEmpty());
}

// A USB adapter on COM23, as Windows lists it: a value of
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM set here. It is listed after COM16 in
// the settings window and by kelvor-cli.exe ports, chosen, used for a read,
// and stored as CommN REG_DWORD 23 at Exit. Under wine COM23 is the
// emulator's pseudo-terminal (KELVOR_TEST_COM23 set); skipped otherwise.
TEST(ComPortsAsFound, AnAdapterOnCom23IsListedChosenStoredAndUsed)
{
    if (qEnvironmentVariableIsEmpty("KELVOR_TEST_COM23") || qEnvironmentVariableIsEmpty("KELVOR_TEST_FISCAL"))
        GTEST_SKIP() << "needs a register on COM23 holding KELVOR_TEST_FISCAL";
    const std::vector<std::uint8_t> sample = FileBytes(qEnvironmentVariable("KELVOR_TEST_FISCAL"));
    ASSERT_FALSE(sample.empty());
    HKEY ports = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                  REG_OPTION_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &ports, nullptr),
        ERROR_SUCCESS);
    const wchar_t com23[] = L"COM23";
    ASSERT_EQ(RegSetValueExW(ports, L"\\Device\\KelvorVCP0", 0, REG_SZ, reinterpret_cast<const BYTE*>(com23),
                  sizeof com23),
        ERROR_SUCCESS);

    QProcess cli;
    cli.start(QCoreApplication::applicationDirPath() + "/kelvor-cli.exe", { "ports" });
    ASSERT_TRUE(cli.waitForFinished(60000));
    const QString listed = QString::fromUtf8(cli.readAllStandardOutput());
    EXPECT_TRUE(listed.contains(QRegularExpression("\n  COM23  \\\\\\\\\\.\\\\COM23  \\S")))
        << listed.toStdString();

    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\OMRY");
    SettingsSandbox sandbox;
    FakePrompts prompts;
    QtProgressFactory progress;
    const std::unique_ptr<Exchange> exchange = SerialExchange(progress);
    {
        Windows w(prompts, *exchange);
        w.prop.show(); // the list is made anew
        const int entry = w.prop.cbPort()->findText("COM23");
        EXPECT_GE(entry, 16);
        w.prop.cbPort()->setCurrentIndex(entry);
        w.prop.hide();
        EXPECT_EQ(w.prop.PortNumber(), 23);
        TfrmProp::SetItemIndexByObject(w.prop.cbBaudRate(), 115200);

        const QString file = QDir::toNativeSeparators(sandbox.Path() + "/com23.fp");
        StartDumpJob(w, prompts, 1, FiscalMemory, file);
        w.Click("ButtonUp");
        EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
        EXPECT_EQ(FileBytes(file), sample) << "the fiscal memory read through \\\\.\\COM23";
        prompts.confirmAnswers = { true };
        w.Click("ButtonExit");
    }
    DWORD type = 0, port = 0, size = sizeof port;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\OMRY\\Utils\\Kelvor", L"CommN", RRF_RT_ANY, &type,
                  &port, &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(port, 23u);
    RegDeleteValueW(ports, L"\\Device\\KelvorVCP0");
    RegCloseKey(ports);
}

#endif
