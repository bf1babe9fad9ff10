// The three jobs end to end: the real main window (offscreen, scripted
// prompts), the real serial link and progress window, and the register
// emulator on a pseudo-terminal mapped to COM1.
#include "AppTestSupport.h"

#include "Emulator.h"
#include "ImageBuilder.h"
#include "Journal.h"
#include "Pattern.h"
#include "QamProgressForm.h"
#include "SampleDump.h"
#include "untInfo.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include <set>

using namespace kelvor;
using namespace kelvor::test;

namespace {

// The first line of each message: a refused file's second line tells what
// was found in it.
QStringList FirstLines(const QStringList& messages)
{
    QStringList first;
    for (const QString& message : messages)
        first << message.section(u'\n', 0, 0);
    return first;
}

// The serial exchange, with a hook that runs after every write: the test's
// way to change the register's memory between the write and the read-back.
class HookedExchange final : public Exchange {
public:
    explicit HookedExchange(ProgressFactory& progress)
        : serial_(SerialExchange(progress))
    {
    }
    std::function<void()> afterWrite;
    TransferResult ReadDump(
        const std::string& device, int baudCode, MemoryObject object, ByteBuffer& buffer) override
    {
        return serial_->ReadDump(device, baudCode, object, buffer);
    }
    TransferResult WriteDump(
        const std::string& device, int baudCode, MemoryObject object, ByteBuffer& buffer) override
    {
        const TransferResult result = serial_->WriteDump(device, baudCode, object, buffer);
        if (afterWrite)
            afterWrite();
        return result;
    }

private:
    std::unique_ptr<Exchange> serial_;
};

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

class JobsTest : public ::testing::Test {
public:
    JobsTest()
        : exchange(progress)
    {
        auto store = sandbox.Store();
        store->setValue("Ports/COM1", QString::fromStdString(emulator.SlavePath()));
        store->setValue("BaudRate", 115200);
        sample = sample::MakeSampleDump({});
        emulator.SetMemory(FiscalMemory, sample);
    }

    void Walk(Windows& w, int step)
    {
        while (w.main.CurrentStep() < step) {
            const int before = w.main.CurrentStep();
            w.Click("ButtonUp");
            ASSERT_NE(w.main.CurrentStep(), before) << prompts.errors.join('\n').toStdString();
        }
    }
    QString Path(const char* name) const { return sandbox.Path() + "/" + name; }
    void StartDumpJob(Windows& w, int job, int object, const QString& file)
    {
        w.Choose(("rgAction" + std::to_string(job)).c_str());
        w.Click("ButtonUp");
        w.Choose(("rgObject" + std::to_string(object)).c_str());
        (job == 1 ? prompts.saveAnswers : prompts.openAnswers).push_back(Chosen(file));
        w.Click("btnFile");
    }

    SettingsSandbox sandbox;
    emu::Emulator emulator;
    FakePrompts prompts;
    QtProgressFactory progress;
    HookedExchange exchange;
    std::vector<std::uint8_t> sample;
};

} // namespace

TEST_F(JobsTest, ConversionFromTheRegister)
{
    TfmInfo viewer;
    Windows w(prompts, exchange,
        [&viewer](const ByteBuffer& dump) { viewer.FillFromDump(dump, LocaleFormats::System()); });
    w.main.UseJournal(Path("journal").toStdString());
    Walk(w, 3);
    prompts.confirmAnswers = { true };
    prompts.saveAnswers = { Chosen(Path("old.fp")) };
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 4) << prompts.errors.join('\n').toStdString();
    EXPECT_EQ(FileBytes(Path("old.fp")), sample) << "the dump saved as read";
    EXPECT_EQ(prompts.confirms.back(),
        "Рекомендуем сохранить дамп в файл,\n\rтак как при инициализации память будет "
        "очищена.\n\rСохранить?");
    EXPECT_EQ(emulator.LastObservation()->rate, 115200u) << "the rate chosen in the settings";
    EXPECT_EQ(prompts.saveRequests.back().filter, "Фискальная память (*.fp)|*.fp");
    EXPECT_EQ(prompts.saveRequests.back().defaultSuffix, "fp");

    w.Click("ButtonInfo");
    EXPECT_EQ(TfmInfo::RowCount(viewer.findChild<QTableWidget*>("StringGrid1")), 3)
        << "header and two records";
    EXPECT_EQ(TfmInfo::RowCount(viewer.findChild<QTableWidget*>("StringGrid2")), 41);

    prompts.confirmAnswers = { true };
    prompts.saveAnswers = { Chosen(Path("new.fp")) };
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 5) << prompts.errors.join('\n').toStdString();
    ByteBuffer expected;
    ConvertDump(ByteBuffer(sample), expected);
    const std::vector<std::uint8_t> image = FileBytes(Path("new.fp"));
    EXPECT_EQ(image.size(), 65536u);
    EXPECT_EQ(image, expected.Bytes());
    EXPECT_EQ(
        prompts.confirms.back(), "Вы можете сохранить\n\rконвертированную память в файл.\n\rСохранить?");
    EXPECT_EQ(prompts.saveRequests.back().defaultSuffix, "fp") << "the image is a fiscal memory dump too";

    emulator.ClearFiscal(); // the initialisation processor
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 6);
    prompts.confirmAnswers = { true };
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 7) << prompts.errors.join('\n').toStdString();
    EXPECT_EQ(prompts.confirms.back(), "Вы действительно хотите записать дамп?");
    EXPECT_EQ(emulator.Memory(FiscalMemory), image);
    EXPECT_EQ(w.main.ReadBackBuffer()->Size(), 0u);
    EXPECT_EQ(w.main.ImageBuffer()->Bytes(), image);
    Walk(w, 8);
    w.Click("ButtonUp");
    EXPECT_EQ(w.main.CurrentStep(), 0);
    EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
    EXPECT_FALSE(QApplication::activeModalWidget()) << "no progress window left";

    // The journal holds the memory as read, the image and its read-back,
    // newest first, whatever the engineer saved.
    const std::vector<JournalEntry> entries = Journal(Path("journal").toStdString()).List();
    ASSERT_EQ(entries.size(), 3u);
    const std::pair<JournalWhat, std::vector<std::uint8_t>> expectedEntries[]
        = { { JournalWhat::ReadBack, image }, { JournalWhat::Image, image }, { JournalWhat::Read, sample } };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].what, expectedEntries[i].first) << entries[i].name;
        EXPECT_EQ(FileBytes(QString::fromStdString(entries[i].path)), expectedEntries[i].second)
            << entries[i].name;
    }
    EXPECT_FALSE(prompts.messages.join('\n').contains("Журнал")) << "the journal was kept";
}

TEST_F(JobsTest, AJournalThatCannotBeKeptIsSaidOnceAndTheJobsGoOn)
{
    PutFile(Path("blocker"), { 1 }); // the journal's folder would lie under a file
    Windows w(prompts, exchange);
    w.main.UseJournal(Path("blocker/journal").toStdString());
    for (int run = 0; run < 2; ++run) {
        StartDumpJob(w, 1, FiscalMemory, Path("read.fp"));
        w.Click("ButtonUp");
        ASSERT_EQ(w.main.CurrentStep(), 0) << prompts.errors.join('\n').toStdString();
        EXPECT_EQ(FileBytes(Path("read.fp")), sample);
    }
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_TRUE(prompts.messages[0].startsWith(
        "Журнал недоступен: копии считанной памяти и образов не сохраняются.\n"))
        << prompts.messages[0].toStdString();
    EXPECT_TRUE(prompts.messages[0].contains("blocker")) << "with the reason";
}

TEST_F(JobsTest, ConversionFromAFile)
{
    PutFile(Path("saved.fp"), sample);
    Windows w(prompts, exchange);
    Walk(w, 3);
    w.Choose("rgStep31");
    w.Click("ButtonUp"); // the open dialog cancelled: the page stays, the dump is gone
    EXPECT_EQ(w.main.CurrentStep(), 3);
    EXPECT_EQ(w.main.DumpBuffer()->Size(), 0u);
    prompts.openAnswers = { Chosen(Path("saved.fp")) };
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 4);
    EXPECT_EQ(w.main.DumpBuffer()->Bytes(), sample);
    EXPECT_EQ(emulator.ExchangesStarted(), 0u) << "nothing read from the register";
    // Both dialogs now start in the folder of the file chosen.
    EXPECT_EQ(w.main.InitialDir(), sandbox.Path());
    w.Click("ButtonUp"); // convert; the save offer declined
    EXPECT_EQ(w.main.CurrentStep(), 5);
    EXPECT_EQ(w.main.ImageBuffer()->Size(), 65536u);

    prompts.confirmAnswers = { true };
    w.Click("ButtonExit");
    EXPECT_EQ(sandbox.Store()->value("Dir").toString(), sandbox.Path());
}

TEST_F(JobsTest, CancelledReadIsNeverConverted)
{
    Windows w(prompts, exchange);
    Walk(w, 3);
    CancelAtFirstBlock();
    w.Click("ButtonUp"); // the save offer declined
    ASSERT_EQ(w.main.CurrentStep(), 4) << "a cancel is no failure";
    EXPECT_EQ(w.main.DumpBuffer()->Size(), 32u);
    w.Click("ButtonUp");
    EXPECT_EQ(w.main.CurrentStep(), 4);
    ASSERT_EQ(prompts.errors.size(), 1);
    EXPECT_TRUE(prompts.errors[0].startsWith("Считанная прошивка имеет несоответствующий формат!\nне старая "
                                             "память: файл обрывается на 32-м байте; "))
        << prompts.errors[0].toStdString();
    EXPECT_TRUE(w.Get("ButtonUp")->isEnabled() && w.main.isEnabled()) << "the windows are enabled again";
}

// Each memory read into a file and written back from files of awkward sizes.
TEST_F(JobsTest, DumpJobsForEveryMemory)
{
    struct Case {
        MemoryObject object;
        std::size_t memorySize;
    } cases[] = { { FiscalMemory, 4096 }, { SettingsMemory, 4096 }, { Clock, 32 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        const std::vector<std::uint8_t> memory
            = Pattern(c.memorySize, static_cast<std::uint8_t>(c.object + 1));
        emulator.SetMemory(c.object, memory);
        Windows w(prompts, exchange);
        const QString file = Path(("m" + std::to_string(c.object)).c_str());
        StartDumpJob(w, 1, c.object, file);
        EXPECT_EQ(
            prompts.saveRequests.back().defaultSuffix, DumpExtension(static_cast<MemoryObject>(c.object)));
        w.Click("ButtonUp");
        ASSERT_EQ(w.main.CurrentStep(), 0) << prompts.errors.join('\n').toStdString();
        std::vector<std::uint8_t> read = FileBytes(file);
        if (c.object == Clock)
            read[0] = memory[0]; // the seconds run on
        EXPECT_EQ(read, memory);

        // A file 4 bytes past a whole block: its tail is not sent, yet it is
        // compared with what the memory already holds there.
        std::vector<std::uint8_t> written = Pattern(c.object == Clock ? 20 : 100, 0x40);
        std::copy(memory.begin() + (written.size() / 32 * 32), memory.begin() + written.size(),
            written.begin() + (written.size() / 32 * 32));
        PutFile(file, written);
        StartDumpJob(w, 2, c.object, file);
        w.Click("ButtonUp");
        ASSERT_EQ(w.main.CurrentStep(), 0) << prompts.errors.join('\n').toStdString();
        std::vector<std::uint8_t> stored = emulator.Memory(c.object);
        EXPECT_TRUE(std::equal(written.begin() + 1, written.end(), stored.begin() + 1));

        PutFile(file, {}); // an empty file: only the start and the object
        StartDumpJob(w, 2, c.object, file);
        w.Click("ButtonUp");
        EXPECT_EQ(w.main.CurrentStep(), 0);
        EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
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
    w.Click("ButtonUp");
    EXPECT_EQ(w.main.CurrentStep(), 0) << prompts.errors.join('\n').toStdString();

    StartDumpJob(w, 2, Clock, file);
    exchange.afterWrite = [&] {
        changed = emulator.Memory(Clock);
        changed[1] ^= 0x11;
        emulator.SetMemory(Clock, changed);
    };
    w.Click("ButtonUp");
    EXPECT_EQ(w.main.CurrentStep(), 11);
    EXPECT_EQ(prompts.errors, QStringList { "Верификация не пройдена! (2)" });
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
        EXPECT_EQ(w.main.ReadBackBuffer()->Size(), 0u);

        if (c.step == 4) { // the dump read stays wrong: the conversion fails again
            prompts.errors.clear();
            w.Click("ButtonUp");
            EXPECT_EQ(FirstLines(prompts.errors), QStringList { c.message });
            EXPECT_EQ(Page(w), before);
            continue;
        }
        // Mended: Next runs the action again and moves on.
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
