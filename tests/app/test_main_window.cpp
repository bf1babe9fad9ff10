// The main window's pages, Next and Back, Exit, and the stored settings,
// through the real windows (offscreen) with scripted prompts.
#include "AppTestSupport.h"
#include "BytesToRecords.h"
#include "OldDumpFixture.h"
#include "core/FileIo.h"

#include "app/Paths.h"
#include "windows/QamModalForm.h"
#include "windows/untGuide.h"
#include "windows/untJournal.h"

#include <images/ImageBuilder.h>
#include <images/OldDumpLayout.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <gtest/gtest.h>

#include <set>

using namespace kelvor;
using namespace kelvor::test;

namespace {

// A minimal old fiscal memory: format 7, factory number, no records.
std::vector<std::uint8_t> EmptyOldDump()
{
    // Every slot empty, and the shift list ended by its first day byte.
    std::vector<std::uint8_t> dump(old_dump::kShiftAreaOffset + 1, old_dump::kEmpty);
    dump[old_dump::kFormatOffset] = old_dump::kFormat;
    const char serial[] = "123456789012";
    std::copy(serial, serial + old_dump::kSerialSize, dump.begin() + old_dump::kSerialOffset);
    return dump;
}

// Stands in for the register: reads give a minimal old dump (or what was
// written), writes are kept.
class FakeExchange final : public Exchange {
public:
    std::vector<std::uint8_t> memory = EmptyOldDump();
    int reads = 0, writes = 0;
    TransferResult ReadDump(const std::string&, int, MemoryObject, ByteBuffer& buffer) override
    {
        ++reads;
        buffer.Clear();
        buffer.Append(memory.data(), memory.size());
        return TransferResult::Completed;
    }
    TransferResult WriteDump(const std::string&, int, MemoryObject, ByteBuffer& buffer) override
    {
        ++writes;
        memory.assign(buffer.Bytes().begin(), buffer.Bytes().end());
        return TransferResult::Completed;
    }
};

std::set<std::string> Shown(const Windows& w)
{
    std::set<std::string> shown;
    for (const char* name : kPageControls)
        if (w.Get(name)->isVisible())
            shown.insert(name);
    return shown;
}

class MainWindowTest : public ::testing::Test {
protected:
    SettingsSandbox sandbox;
    FakePrompts prompts;
    FakeExchange exchange;
};

struct Stop {
    const char* button; // pressed before the check; nullptr: the start
    int step;
    const char* caption;
    std::set<std::string> extra; // shown besides Exit, Next and Settings
    bool nextEnabled = true;
};

struct Walk {
    int job;
    std::vector<Stop> stops;
};

} // namespace

TEST_F(MainWindowTest, StartsOnTheJobChoice)
{
    Windows w(prompts, exchange);
    EXPECT_EQ(w.main.windowTitle(), "Kelvor");
    EXPECT_EQ(w.main.CurrentStep(), 0);
    EXPECT_EQ(w.Get<QLabel>("lblCaption")->text(), "Мастер");
    EXPECT_EQ(w.Get<QLabel>("lblInfo")->text(), "");
    EXPECT_TRUE(w.Get<QRadioButton>("rgAction0")->isChecked());
    EXPECT_TRUE(w.Get<QRadioButton>("rgStep30")->isChecked());
    EXPECT_TRUE(w.Get<QRadioButton>("rgObject0")->isChecked());
    EXPECT_EQ(w.Get<QAbstractButton>("rgAction0")->text(), "Конвертация фискальной памяти");
    EXPECT_EQ(w.Get<QAbstractButton>("rgAction1")->text(), "Чтение из ККМ дампа памяти");
    EXPECT_EQ(w.Get<QAbstractButton>("rgAction2")->text(), "Запись в ККМ дампа памяти");
    EXPECT_EQ(w.main.size(), QSize(592, 433));
    EXPECT_TRUE(prompts.errors.isEmpty());
}

// Every job walked through Next and Back: the page, its caption, its text,
// and exactly the controls shown.
TEST_F(MainWindowTest, WalksEveryJob)
{
    const std::set<std::string> dumpPage = { "ButtonDown", "rgObject", "lblFile", "editFileName", "btnFile" };
    const std::vector<Walk> walks = {
        { 0,
            { { nullptr, 0, "Мастер", { "rgAction" } }, { "ButtonUp", 1, "Шаг 1", { "ButtonDown" } },
                { "ButtonUp", 2, "Шаг 2", { "ButtonDown" } },
                { "ButtonUp", 3, "Шаг 3", { "ButtonDown", "rgStep3" } },
                { "ButtonDown", 2, "Шаг 2", { "ButtonDown" } },
                { "ButtonUp", 3, "Шаг 3", { "ButtonDown", "rgStep3" } },
                { "ButtonUp", 4, "Шаг 4", { "ButtonDown", "ButtonInfo" } },
                { "ButtonUp", 5, "Шаг 5", { "ButtonDown" } }, { "ButtonUp", 6, "Шаг 6", { "ButtonDown" } },
                // The write on page 6 was verified: page 8 offers its act.
                { "ButtonUp", 7, "Шаг 7", { "ButtonDown" } },
                { "ButtonUp", 8, "Шаг 8", { "ButtonDown", "ButtonAct" } },
                { "ButtonDown", 7, "Шаг 7", { "ButtonDown" } },
                { "ButtonUp", 8, "Шаг 8", { "ButtonDown", "ButtonAct" } },
                { "ButtonUp", 0, "Мастер", { "rgAction" } }, { "ButtonUp", 1, "Шаг 1", { "ButtonDown" } },
                { "ButtonDown", 0, "Мастер", { "rgAction" } } } },
        { 1,
            { { nullptr, 0, "Мастер", { "rgAction" } }, { "ButtonUp", 10, "Чтение", dumpPage, false },
                { "ButtonDown", 0, "Мастер", { "rgAction" } },
                { "ButtonUp", 10, "Чтение", dumpPage, false } } },
        { 2,
            { { nullptr, 0, "Мастер", { "rgAction" } }, { "ButtonUp", 11, "Запись", dumpPage, false },
                { "ButtonDown", 0, "Мастер", { "rgAction" } },
                { "ButtonUp", 11, "Запись", dumpPage, false } } },
    };
    for (const Walk& walk : walks) {
        Windows w(prompts, exchange);
        w.Choose(("rgAction" + std::to_string(walk.job)).c_str());
        prompts.confirmAnswers.assign(10, false); // decline every save offer and the write
        prompts.openAnswers.clear();
        for (const Stop& stop : walk.stops) {
            if (stop.button) {
                if (w.main.CurrentStep() == 6 && std::string(stop.button) == "ButtonUp") {
                    prompts.confirmAnswers.push_front(true); // the write's question
                    exchange.memory.assign(exchange.memory.size(), 0xFF); // cleared at step 5
                }
                w.Click(stop.button);
            }
            SCOPED_TRACE(testing::Message() << "job " << walk.job << " at " << stop.step);
            ASSERT_EQ(w.main.CurrentStep(), stop.step);
            EXPECT_EQ(w.Get<QLabel>("lblCaption")->text().toStdString(), stop.caption);
            EXPECT_EQ(w.Get<QLabel>("lblInfo")->text(), ScreenText(TMainForm::PageText(stop.step)));
            std::set<std::string> expected = { "ButtonExit", "ButtonUp", "btnProp" };
            expected.insert(stop.extra.begin(), stop.extra.end());
            EXPECT_EQ(Shown(w), expected);
            EXPECT_EQ(w.Get("ButtonUp")->isEnabled(), stop.nextEnabled);
        }
        EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
    }
}

TEST_F(MainWindowTest, PageTextsKeepTheirLineBreakPairs)
{
    EXPECT_EQ(TMainForm::PageText(0), "");
    EXPECT_EQ(TMainForm::PageText(8), "\n\r\t\tРабота окончена!");
    EXPECT_TRUE(
        TMainForm::PageText(1).startsWith("Перед началом работы снимите все необходимые отчеты\n\rи"));
    EXPECT_TRUE(TMainForm::PageText(2).startsWith("Вставтьте в ККМ"));
    for (int step : { 1, 2, 3, 4, 5, 6, 7, 10, 11 }) {
        const QString text = TMainForm::PageText(step);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_EQ(text.count('\n'), text.count("\n\r")) << step;
        EXPECT_FALSE(ScreenText(text).contains('\r')) << step;
    }
}

// The page table: one row per page with the page's own number, the captions
// and actions of each page, and the way Next and Back go for each job.
TEST(PageTable, EachPageHasItsRowAndItsWay)
{
    using namespace kelvor::pages;
    struct Case {
        int number;
        const char* caption;
        PageAction action;
        int next[3]; // after Next, by job: conversion, read, write
        int back;
    } cases[] = {
        { 0, "Мастер", PageAction::None, { 1, 10, 11 }, 0 },
        { 1, "Шаг 1", PageAction::None, { 2, 2, 2 }, 0 },
        { 2, "Шаг 2", PageAction::None, { 3, 3, 3 }, 1 },
        { 3, "Шаг 3", PageAction::ReadOld, { 4, 4, 4 }, 2 },
        { 4, "Шаг 4", PageAction::Convert, { 5, 5, 5 }, 3 },
        { 5, "Шаг 5", PageAction::RememberCleared, { 6, 6, 6 }, 4 },
        { 6, "Шаг 6", PageAction::WriteImage, { 7, 7, 7 }, 5 },
        { 7, "Шаг 7", PageAction::None, { 8, 8, 8 }, 6 },
        { 8, "Шаг 8", PageAction::None, { 0, 0, 0 }, 7 },
        { 10, "Чтение", PageAction::ReadDump, { 0, 0, 0 }, 0 },
        { 11, "Запись", PageAction::WriteDump, { 0, 0, 0 }, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const PageRow& row = PageOf(c.number);
        EXPECT_EQ(int(row.page), c.number);
        EXPECT_EQ(row.caption, QString::fromUtf8(c.caption));
        EXPECT_EQ(row.action, c.action);
        for (int job = 0; job < 3; ++job)
            EXPECT_EQ(int(NextPage(row.page, Job(job))), c.next[job]) << "job " << job;
        EXPECT_EQ(int(PreviousPage(row.page)), c.back);
        EXPECT_EQ((row.controls & FileChoice) != 0, c.number >= 10);
        EXPECT_EQ(row.fileLabel.isEmpty(), c.number < 10);
    }
    EXPECT_EQ(PageOf(9).text, QString()) << "no page 9";
    EXPECT_EQ(PageOf(9).caption, QStringLiteral("Шаг 9"));
}

TEST_F(MainWindowTest, JobChoiceResetsTheObjectOnlyForConversion)
{
    Windows w(prompts, exchange);
    w.Choose("rgAction1");
    w.Click("ButtonUp");
    w.Choose("rgObject2");
    w.Click("ButtonDown");
    w.Choose("rgAction2");
    EXPECT_TRUE(w.Get<QRadioButton>("rgObject2")->isChecked()) << "a dump job keeps the object";
    w.Choose("rgAction0");
    EXPECT_TRUE(w.Get<QRadioButton>("rgObject0")->isChecked())
        << "the conversion addresses the fiscal memory";
}

TEST_F(MainWindowTest, DumpPagesStartWithoutAFileName)
{
    Windows w(prompts, exchange);
    w.Choose("rgAction1");
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 10);
    prompts.saveAnswers.push_back(Chosen(sandbox.Path() + "/m.fp"));
    w.Click("btnFile");
    EXPECT_EQ(w.Get<QLineEdit>("editFileName")->text(), sandbox.Path() + "/m.fp");
    EXPECT_TRUE(w.Get("ButtonUp")->isEnabled());
    w.Click("btnFile"); // cancelled: the name stays
    EXPECT_EQ(w.Get<QLineEdit>("editFileName")->text(), sandbox.Path() + "/m.fp");

    w.Click("ButtonDown");
    w.Click("ButtonUp");
    EXPECT_EQ(w.Get<QLineEdit>("editFileName")->text(), "");
    EXPECT_FALSE(w.Get("ButtonUp")->isEnabled());
}

// The status line has room for three lines above the caption. A path in it
// is shortened in its middle to the line's width, the whole text in the
// tooltip and under "Копировать"; a text longer than three lines is wrapped
// whole and scrolls, never under its scroll bar.
TEST_F(MainWindowTest, ALongStatusIsShownWhole)
{
    Windows w(prompts, exchange);
    auto* area = w.Get<QScrollArea>("scrollStatus");
    auto* label = w.Get<QLabel>("lblStatus");
    ASSERT_TRUE(area && label);
    const QRect place = area->geometry();
    EXPECT_EQ(place, QRect(8, 0, 503, 46));
    EXPECT_GE(area->viewport()->height(), 3 * label->fontMetrics().height() + 3) << "three lines";
    EXPECT_LE(place.bottom(), w.Get("lblCaption")->geometry().top() + 5) << "above the caption's text";
    EXPECT_FALSE(area->verticalScrollBar()->isVisible());

    struct Case {
        const char* name;
        QString folder;
        bool scrolls;
    } cases[] = {
        { "a long path",
            sandbox.Path() + "/" + QString(60, 'd') + "/" + QString(60, 'e') + "/" + QString(60, 'f'),
            false },
        // Within the 248 characters of a Windows folder; Latin, as wine
        // without a UTF-8 locale makes only such names. Folders of words
        // are a path, shortened like any.
        { "a path of many wide words",
            sandbox.Path() + "/" + QStringLiteral("WWWW ").repeated(14).trimmed() + "/"
                + QStringLiteral("WWWW ").repeated(14).trimmed(),
            false },
        // A name with commas between its words ends the path at the first
        // one: the rest wraps as words do, past the three lines.
        { "a path of many wide words with commas",
            sandbox.Path() + "/" + QStringLiteral("WWWW, ").repeated(14).trimmed() + "/"
                + QStringLiteral("WWWW, ").repeated(14).trimmed(),
            true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(c.folder)) << c.folder.toStdString() << " (" << c.folder.size() << ")";
        const QString file = c.folder + "/fiscal.fp";
        w.Choose("rgAction1");
        w.Click("ButtonUp");
        prompts.saveAnswers.push_back(Chosen(file));
        w.Click("btnFile");
        w.Click("ButtonUp");
        ASSERT_EQ(w.main.CurrentStep(), 0) << prompts.errors.join('\n').toStdString();
        QApplication::processEvents();
        const QString status = w.main.StatusText();
        ASSERT_TRUE(status.contains(file)) << status.toStdString();
        EXPECT_EQ(label->toolTip(), status);
        QApplication::clipboard()->clear();
        auto* copy = label->findChild<QAction*>("actCopyStatus");
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(label->actions().contains(copy)) << "in the label's context menu";
        copy->trigger();
        EXPECT_EQ(QApplication::clipboard()->text(), status);
        // A screen reader reads it whole, without the marks that keep a
        // path in one piece.
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->text(QAccessible::Name), status);

        EXPECT_EQ(area->geometry(), place);
        QWidget* view = area->viewport();
        QScrollBar* bar = area->verticalScrollBar();
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        // No line under the scroll bar, whether it shows or not.
        EXPECT_LE(label->mapTo(area, QPoint(label->width(), 0)).x(),
            area->width() - area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area));
        if (!c.scrolls) {
            const QString shown = w.main.StatusShown();
            EXPECT_FALSE(shown.contains(file)) << "shortened";
            EXPECT_TRUE(shown.contains(QChar(0x2026)) && shown.contains("/fiscal.fp")) << shown.toStdString();
            EXPECT_FALSE(bar->isVisible());
            continue;
        }
        // More than three lines: the scroll bar reaches the last line.
        EXPECT_GT(label->heightForWidth(label->width()), view->height());
        EXPECT_TRUE(bar->isVisible());
        bar->setValue(bar->maximum());
        QApplication::processEvents();
        EXPECT_LE(label->mapTo(view, QPoint(0, label->height())).y(), view->height());
    }
}

TEST_F(MainWindowTest, ReadChoiceOnPageThreeIsKept)
{
    Windows w(prompts, exchange);
    for (int i = 0; i < 3; ++i)
        w.Click("ButtonUp");
    w.Choose("rgStep31");
    w.Click("ButtonDown");
    w.Click("ButtonUp");
    EXPECT_TRUE(w.Get<QRadioButton>("rgStep31")->isChecked());
}

// A file that is already a new-layout image is refused on page 3, with a
// second line that says so; an old dump goes on to page 4.
TEST_F(MainWindowTest, PageThreeRefusesANewLayoutImage)
{
    QTemporaryDir dir;
    test::OldDump dump;
    dump.records[0] = test::FiscalRecord {};
    ByteBuffer image;
    ConvertDump(dump.Buffer(), image);
    SaveToFile(image, dir.filePath("image.fp").toStdString());
    SaveToFile(dump.Buffer(), dir.filePath("old.fp").toStdString());

    Windows w(prompts, exchange);
    for (int i = 0; i < 3; ++i)
        w.Click("ButtonUp");
    w.Choose("rgStep31");
    prompts.openAnswers = { Chosen(dir.filePath("image.fp")) };
    w.Click("ButtonUp");
    EXPECT_EQ(w.main.CurrentStep(), 3);
    EXPECT_EQ(prompts.errors,
        QStringList { "Считанная прошивка имеет несоответствующий формат!\n"
                      "Это уже образ фискальной памяти нового формата, его не нужно конвертировать." });
    prompts.openAnswers = { Chosen(dir.filePath("old.fp")) };
    w.Click("ButtonUp");
    EXPECT_EQ(w.main.CurrentStep(), 4);
}

TEST_F(MainWindowTest, ExitCancelChangesNothing)
{
    Windows w(prompts, exchange);
    w.Click("ButtonUp");
    w.Click("ButtonUp");
    prompts.confirmAnswers = { false };
    w.Click("ButtonExit");
    EXPECT_EQ(prompts.confirms, QStringList { "Вы действительно хотите выйте из программы?" });
    EXPECT_TRUE(w.main.isVisible());
    EXPECT_EQ(w.main.CurrentStep(), 2);
    EXPECT_NE(w.main.Session().DumpBuffer(), nullptr);
    EXPECT_TRUE(sandbox.Store()->allKeys().isEmpty()) << "nothing stored";
}

TEST_F(MainWindowTest, ExitStoresPortRateAndFolder)
{
    {
        Windows w(prompts, exchange);
        TfrmProp::SetItemIndexByObject(w.prop.cbBaudRate(), 115200);
        TfrmProp::SetItemIndexByObject(w.prop.cbPort(), 3);
        prompts.confirmAnswers = { true };
        w.Click("ButtonExit");
        EXPECT_FALSE(w.main.isVisible());
        EXPECT_EQ(w.main.Session().DumpBuffer(), nullptr);
        EXPECT_EQ(w.main.Session().ImageBuffer(), nullptr);
        EXPECT_EQ(w.main.Session().ReadBackBuffer(), nullptr);
    }
    const auto store = sandbox.Store();
    EXPECT_EQ(store->value("BaudRate").toInt(), 115200);
    EXPECT_EQ(store->value("CommN").toInt(), 3);
    // First start: the dialogs' folder is the program's own, without the slash.
    EXPECT_EQ(
        store->value("Dir").toString(), QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));

    Windows again(prompts, exchange);
    EXPECT_EQ(again.prop.BaudCode(), 8);
    EXPECT_EQ(again.prop.PortNumber(), 3);
    EXPECT_EQ(again.main.InitialDir(), QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
    EXPECT_TRUE(prompts.messages.isEmpty());
}

// The settings window closed with another port or rate stores both at once,
// so that a Kelvor killed later comes back with them; closed without a change
// it stores nothing. The dialogs' folder still waits for Выход.
TEST_F(MainWindowTest, TheSettingsWindowStoresAChangedLineWhenItCloses)
{
    Windows w(prompts, exchange);
    const auto closeWith = [&w](int port, int rate) {
        QTimer::singleShot(0, &w.prop, [&w, port, rate] {
            TfrmProp::SetItemIndexByObject(w.prop.cbPort(), port);
            TfrmProp::SetItemIndexByObject(w.prop.cbBaudRate(), rate);
            w.prop.btnCloseClick();
        });
        w.Click("btnProp");
    };
    closeWith(1, 9600);
    EXPECT_TRUE(sandbox.Store()->allKeys().isEmpty()) << "no change, nothing stored";
    closeWith(3, 115200);
    {
        const auto store = sandbox.Store();
        EXPECT_EQ(store->value("BaudRate").toInt(), 115200);
        EXPECT_EQ(store->value("CommN").toInt(), 3);
        EXPECT_FALSE(store->contains("Dir"));
    }
    closeWith(3, 38400); // the rate alone
    EXPECT_EQ(sandbox.Store()->value("BaudRate").toInt(), 38400);
    EXPECT_TRUE(w.main.isVisible());

    // The next start, without Выход in between (a killed Kelvor).
    Windows again(prompts, exchange);
    EXPECT_EQ(again.prop.PortNumber(), 3);
    EXPECT_EQ(again.prop.BaudCode(), 6);
    EXPECT_TRUE(prompts.messages.isEmpty());
}

// Stored values and what the settings window and the dialogs make of them.
TEST_F(MainWindowTest, StoredValuesAtStart)
{
    struct Case {
        const char* baud;
        const char* port;
        int baudCode, portNumber;
    } cases[] = {
        { "115200", "1", 8, 1 }, { "14400", "16", 5, 16 },
        { "19200", "17", 0, 17 }, // rate carried by no entry: no selection; a port above 16 stays chosen
        { "38400", "255", 6, 255 }, // the highest COM number
        { "57600", "256", 7, 0 }, // no COM number: no selection
        { "-1", "-1", 0, 0 }, // what such a list is stored as
        { "fast", "2147483648", 4, 1 }, // not a 32-bit integer: as if absent
        { nullptr, nullptr, 4, 1 }, // absent: 9600, COM1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud ? c.baud : "absent");
        sandbox.Store()->clear();
        {
            const auto store = sandbox.Store();
            if (c.baud) {
                store->setValue("BaudRate", QString::fromLatin1(c.baud));
                store->setValue("CommN", QString::fromLatin1(c.port));
            }
        }
        Windows w(prompts, exchange);
        EXPECT_EQ(w.prop.BaudCode(), c.baudCode);
        EXPECT_EQ(w.prop.PortNumber(), c.portNumber);
        prompts.confirmAnswers = { true };
        w.Click("ButtonExit");
        const auto stored = sandbox.Store();
        EXPECT_EQ(
            stored->value("BaudRate").toInt(), c.baudCode ? w.prop.cbBaudRate()->currentData().toInt() : -1);
        EXPECT_EQ(stored->value("CommN").toInt(), c.portNumber ? c.portNumber : -1);
    }
    EXPECT_TRUE(prompts.messages.isEmpty());
}

TEST_F(MainWindowTest, StoredFolderPresentButEmptyStaysEmpty)
{
    sandbox.Store()->setValue("Dir", QString());
    Windows w(prompts, exchange);
    EXPECT_EQ(w.main.InitialDir(), "");
#ifdef Q_OS_WIN
    sandbox.Store()->setValue("Dir", "D:\\dumps\\");
    Windows again(prompts, exchange);
    EXPECT_EQ(again.main.InitialDir(), "D:\\dumps");
#else
    sandbox.Store()->setValue("Dir", "/srv/dumps/");
    Windows again(prompts, exchange);
    EXPECT_EQ(again.main.InitialDir(), "/srv/dumps");
#endif
}

#ifndef Q_OS_WIN
// A settings file others may write to is no lack of rights: the message says
// what is wrong with it and how to mend it, the path whole; the values in it
// are not used.
TEST_F(MainWindowTest, ASettingsFileWithLooseModesIsRefusedForWhatItIs)
{
    ASSERT_TRUE(SettingsSandbox::Write(sandbox.File(), "[General]\nCommN=3\n"));
    ASSERT_TRUE(QFile::setPermissions(sandbox.File(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther | QFileDevice::WriteOther));
    Windows w(prompts, exchange);
    ASSERT_FALSE(prompts.messages.isEmpty());
    const QString real = QFileInfo(sandbox.File()).canonicalFilePath();
    EXPECT_EQ(prompts.messages[0],
        QStringLiteral("Настройки не прочитаны и не сохранены: %1: в него могут писать другие: chmod 600 %1")
            .arg(real));
    EXPECT_FALSE(prompts.messages.contains("Необходимы права администратора для хранения данных в реестре!"));
    EXPECT_NE(w.prop.PortNumber(), 3);
}
#endif

TEST_F(MainWindowTest, UnwritableStoreIsReportedOncePerOperation)
{
    sandbox.MakeUnwritable();
    Windows w(prompts, exchange);
    EXPECT_EQ(
        prompts.messages, QStringList(2, "Необходимы права администратора для хранения данных в реестре!"));
    EXPECT_EQ(w.prop.PortNumber(), 1);
    EXPECT_EQ(w.prop.BaudCode(), 4);
    EXPECT_EQ(w.main.InitialDir(), "");
    w.Click("ButtonUp"); // the tool works on
    EXPECT_EQ(w.main.CurrentStep(), 1);
    prompts.confirmAnswers = { true };
    w.Click("ButtonExit");
    EXPECT_EQ(prompts.messages.size(), 3);
    EXPECT_FALSE(w.main.isVisible());
}

// The windows shown over the main window at a fixed size (settings,
// progress) and the journal's window offer no minimise or maximise: a modal
// window minimised hides the one every other waits on. (The viewer's own
// test checks it.)
TEST_F(MainWindowTest, ModalWindowsHaveNoMinimiseOrMaximise)
{
    Windows w(prompts, exchange);
    TfrmJournal journal;
    TQamModalForm progress;
    const std::pair<const char*, const QWidget*> windows[]
        = { { "settings", &w.prop }, { "journal", &journal }, { "progress", &progress } };
    for (const auto& [name, window] : windows) {
        const Qt::WindowFlags flags = window->windowFlags();
        EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint))
            << name << ": the system's own buttons otherwise";
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint)) << name;
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint)) << name;
        EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint)) << name;
    }
    // Where a window manager draws a minimise button all the same (openbox,
    // which hides the main window with it), the window comes back at once.
    for (QWidget* window : std::initializer_list<QWidget*> { &w.prop, &journal }) {
        SCOPED_TRACE(window->metaObject()->className());
        window->show();
        window->setWindowState(window->windowState() | Qt::WindowMinimized);
        QTest::qWait(100);
        EXPECT_FALSE(window->isMinimized());
        EXPECT_TRUE(window->isVisible());
        window->hide();
    }
}

// The error box adds a full stop when the message's last character sorts
// after ".", but not after a path that ends the message: "касса.fl." would
// read as a name of its own.
TEST(MainWindowTexts, ErrorBoxAddsAFullStopAfterLettersButNotAfterAPath)
{
    const struct {
        const char* name;
        QString message;
        bool fullStop;
    } cases[] = {
        { "a Russian \"!\"", QStringLiteral("Нет cвязи!"), false },
        { "a bracket after \"!\"", QStringLiteral("Верификация не пройдена! (2)"), false },
        { "an English sentence", QStringLiteral("Invalid argument to date encode"), true },
        { "its own full stop", QStringLiteral("done."), false },
        { "a POSIX path at the end", QStringLiteral("Cannot open file /x/y.fp"), false },
        { "a Windows path at the end", QStringLiteral("Cannot create file C:\\Дампы\\касса.fl"), false },
        { "a path with a folder of two words",
            QStringLiteral("Cannot create file C:\\Users\\Иван Петров\\касса.fl"), false },
        { "a share at the end", QStringLiteral("Cannot create file \\\\server\\dumps\\касса.fl"), false },
        { "the journal's copy on the last line",
            QStringLiteral("Cannot create file /x/y.fp\nПрочитанное сохранено в журнале (копия №1): "
                           "/j/000001_2027-01-05_031000_fp_read.fp"),
            false },
        { "a path in the middle, then words", QStringLiteral("Файл C:\\Дампы\\касса.fl не найден"), true },
        { "a POSIX path, then words", QStringLiteral("Cannot open file /x/y.fp: No such file or directory"),
            true },
        { "a rate is no path", QStringLiteral("COM1 (/dev/ttyUSB0), 115200 бит/с"), true },
        { "a word with a slash is no path", QStringLiteral("Скорость и/или порт"), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorBoxText(c.message), c.fullStop ? c.message + "." : c.message);
    }
}

TEST(MainWindowTexts, DialogFolders)
{
#ifdef Q_OS_WIN
    EXPECT_EQ(FolderPart("C:\\dumps\\old.fp"), "C:\\dumps\\");
    EXPECT_EQ(FolderPart("C:old.fp"), "C:");
    EXPECT_EQ(FolderPart("old.fp"), "");
    EXPECT_EQ(DialogFolder("C:\\dumps\\"), "C:\\dumps");
    EXPECT_EQ(DialogFolder("C:\\"), "C:\\") << "the root of a drive keeps its backslash";
    EXPECT_EQ(DialogFolder(""), "");
#else
    EXPECT_EQ(FolderPart("/home/eng/dumps/old.fp"), "/home/eng/dumps/");
    EXPECT_EQ(FolderPart("old.fp"), "");
    EXPECT_EQ(FolderPart("/old.fp"), "/");
    EXPECT_EQ(DialogFolder("/home/eng/dumps/"), "/home/eng/dumps");
    EXPECT_EQ(DialogFolder("/"), "/");
    EXPECT_EQ(DialogFolder(""), "");
#endif
}

// Without a stored folder the dialogs start in the program's folder when a
// file can be made there, else in Documents/Kelvor.
TEST(MainWindowTexts, TheFirstFolderIsTheProgramsWhenItCanBeWritten)
{
    QTemporaryDir program;
    EXPECT_EQ(FirstDialogFolder(program.path()), program.path());
    EXPECT_EQ(FirstDialogFolder(program.path() + "/missing"), DocumentsFolder());
    EXPECT_EQ(FirstDialogFolder(""), DocumentsFolder());
#ifndef Q_OS_WIN
    EXPECT_EQ(FirstDialogFolder("/proc"), DocumentsFolder()) << "no file can be made there, even as root";
#endif
    EXPECT_TRUE(DocumentsFolder().endsWith(QDir::toNativeSeparators("/Kelvor")));
    EXPECT_TRUE(
        QDir(program.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << "the probe leaves nothing behind";
}

#ifndef Q_OS_WIN
// Documents/Kelvor is made when a dialog first opens there, not before.
TEST_F(MainWindowTest, TheDocumentsFolderIsMadeWhenADialogFirstOpensThere)
{
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString documents = DocumentsFolder();
    ASSERT_TRUE(documents.startsWith(home.path()));
    sandbox.Store()->setValue("Dir", documents);
    {
        Windows w(prompts, exchange);
        EXPECT_EQ(w.main.InitialDir(), documents);
        EXPECT_FALSE(QFileInfo::exists(documents));
        w.Choose("rgAction1");
        w.Click("ButtonUp");
        w.Click("btnFile");
        ASSERT_EQ(prompts.saveRequests.size(), 1u);
        EXPECT_EQ(prompts.saveRequests[0].initialDir, documents);
        EXPECT_TRUE(QFileInfo(documents).isDir());
    }
    qputenv("HOME", oldHome);
}
#endif

// Page 4: every value the new layout cannot hold is told before the save
// offer, the whole list in a report that may be saved as text; a dump whose
// values all fit runs the page as before. Once converted, Info offers the
// converted image.
// The loss report's Сохранить... asks loudly before it replaces the file the
// old dump was saved to (by its identity), and quietly about any other.
TEST_F(MainWindowTest, TheLossReportsSaveGuardsTheOldDumpsFile)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("sub");
    test::OldDump dump;
    dump.records[0] = test::FiscalRecord {};
    dump.shifts = { test::ShiftRecord { .places = 3, .total = 1005 } };
    exchange.memory = dump.Bytes();
    FakePrompts prompts;
    Windows w(prompts, exchange);
    for (int i = 0; i < 3; ++i)
        w.Click("ButtonUp");
    const QString file = dir.filePath("old.fp");
    prompts.confirmAnswers = { true };
    prompts.saveAnswers = { Chosen(file) };
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 4);
    prompts.confirmAnswers = { false };
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 5);
    ASSERT_EQ(prompts.reportSaves.size(), 1u);
    const auto& loud = prompts.reportSaves[0].loudReplace;
    ASSERT_TRUE(loud);
    EXPECT_TRUE(
        loud(dir.filePath("sub/../old.fp"))
            .startsWith("ВНИМАНИЕ! Файл " + dir.filePath("sub/../old.fp") + " — тот, в который сохранён"));
    EXPECT_EQ(loud(dir.filePath("потери.txt")), QString());
}

TEST_F(MainWindowTest, ConversionTellsEveryLossBeforeTheSaveOffer)
{
    struct Case {
        std::vector<test::ShiftRecord> shifts;
        int lossLines; // shown; 0: no report at all
    };
    const Case cases[] = {
        { { test::ShiftRecord {} }, 0 },
        { { test::ShiftRecord {}, test::ShiftRecord { .places = 3, .total = 1005 } }, 1 },
        { std::vector<test::ShiftRecord>(25, test::ShiftRecord { .places = 3, .total = 1005 }), 25 },
        { std::vector<test::ShiftRecord>(284, test::ShiftRecord { .places = 3, .total = 1005 }), 284 },
    };
    for (const Case& c : cases) {
        test::OldDump dump;
        dump.records[0] = test::FiscalRecord {};
        dump.shifts = c.shifts;
        exchange.memory = dump.Bytes();
        FakePrompts prompts;
        std::vector<ByteBuffer> shown;
        Windows w(prompts, exchange, [&shown](const ByteBuffer& b) { shown.push_back(b); });
        for (int i = 0; i < 3; ++i)
            w.Click("ButtonUp");
        prompts.confirmAnswers = { false }; // the read's save offer
        w.Click("ButtonUp");
        ASSERT_EQ(w.main.CurrentStep(), 4);
        prompts.confirmAnswers = { false }; // the image's save offer
        w.Click("ButtonUp");
        ASSERT_EQ(w.main.CurrentStep(), 5);
        // The report comes whole, in the report window (warning icon,
        // scrollable, Сохранить...), never cut in a message box.
        EXPECT_TRUE(prompts.messages.isEmpty());
        EXPECT_TRUE(prompts.warnings.isEmpty());
        ASSERT_EQ(prompts.reports.size(), c.lossLines == 0 ? 0 : 1);
        ASSERT_EQ(prompts.confirms.size(), 2); // the two save offers, nothing else asked
        if (c.lossLines > 0) {
            const QStringList lines = prompts.reports[0].split('\n', Qt::SkipEmptyParts);
            EXPECT_EQ(lines[0], "Новая фискальная память не сможет хранить точно эти значения:");
            EXPECT_TRUE(lines[1].endsWith(", Итог: было 1.01 (точно 1.005), будет округлено вниз до 1.00"))
                << lines[1].toStdString();
            EXPECT_TRUE(
                lines.last().endsWith(", Итог: было 1.01 (точно 1.005), будет округлено вниз до 1.00"))
                << lines.last().toStdString();
            EXPECT_EQ(lines.size(), 1 + c.lossLines);
            EXPECT_FALSE(prompts.reports[0].contains("и ещё"));
            // Kept as a text file, offered in the folder of the dialogs.
            ASSERT_EQ(prompts.reportSaves.size(), 1u);
            EXPECT_EQ(prompts.reportSaves[0].defaultSuffix, "txt");
            EXPECT_TRUE(prompts.reportSaves[0].filter.endsWith("|*.txt"));
        }
        // Back on page 4: Info asks which memory with a button for each;
        // Отмена (and Escape, and the box's close box) shows nothing.
        w.Click("ButtonDown");
        prompts.chooseAnswers = { 0, 1, 2 };
        std::vector<QString> titles, wheres;
        for (int i = 0; i < 4; ++i) {
            w.Click("ButtonInfo");
            if (shown.size() > titles.size()) {
                titles.push_back(w.main.InfoTitle());
                wheres.push_back(w.main.InfoWhere());
            }
        }
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(prompts.choices.size(), 4);
        EXPECT_EQ(prompts.choices[0], "Что показать: образ или старую память? [Образ|Старую память|Отмена]");
        EXPECT_EQ(shown[0].Bytes(), w.main.Session().ImageBuffer()->Bytes());
        EXPECT_EQ(shown[1].Bytes(), exchange.memory);
        EXPECT_TRUE(titles[0].endsWith(" — образ")) << titles[0].toStdString();
        EXPECT_TRUE(titles[1].endsWith(" — считанная из ККМ")) << titles[1].toStdString();
        ASSERT_EQ(wheres.size(), 2u);
        EXPECT_TRUE(
            wheres[0].startsWith("образ, построенный конвертацией старой памяти (считана из ККМ через "))
            << wheres[0].toStdString();
        EXPECT_TRUE(wheres[1].startsWith("считана из ККМ через ")) << wheres[1].toStdString();
        EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
    }
}

namespace {

// Prompts whose every box leaves another window active when it closes, as a
// native file dialog did under wine.
class ActivationStealingPrompts final : public Prompts {
public:
    explicit ActivationStealingPrompts(FakePrompts& inner)
        : inner_(inner)
    {
        other.resize(100, 60);
    }
    void Error(QWidget* parent, const QString& m) override
    {
        Steal([&] { inner_.Error(parent, m); });
    }
    bool Confirm(QWidget* parent, const QString& q) override
    {
        bool answer = false;
        Steal([&] { answer = inner_.Confirm(parent, q); });
        return answer;
    }
    bool ConfirmLoud(QWidget* parent, const QString& q) override
    {
        bool answer = false;
        Steal([&] { answer = inner_.ConfirmLoud(parent, q); });
        return answer;
    }
    void Message(QWidget* parent, const QString& t) override
    {
        Steal([&] { inner_.Message(parent, t); });
    }
    void Warning(QWidget* parent, const QString& t) override
    {
        Steal([&] { inner_.Warning(parent, t); });
    }
    void Report(QWidget* parent, const QString& t, const FileDialogRequest& s) override
    {
        Steal([&] { inner_.Report(parent, t, s); });
    }
    int Choose(QWidget* parent, const QString& t, const QStringList& b, int e) override
    {
        int answer = e;
        Steal([&] { answer = inner_.Choose(parent, t, b, e); });
        return answer;
    }
    FileDialogResult OpenFile(QWidget* parent, const FileDialogRequest& r) override
    {
        FileDialogResult answer;
        Steal([&] { answer = inner_.OpenFile(parent, r); });
        return answer;
    }
    FileDialogResult SaveFile(QWidget* parent, const FileDialogRequest& r) override
    {
        FileDialogResult answer;
        Steal([&] { answer = inner_.SaveFile(parent, r); });
        return answer;
    }
    void About(QWidget* parent, const QString& t) override
    {
        Steal([&] { inner_.About(parent, t); });
    }

    QWidget other;

private:
    template <typename F> void Steal(F ask)
    {
        ask();
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    }
    FakePrompts& inner_;
};

} // namespace

// F1 opens the user guide, built in: its text and its pictures read from the
// program's own resources, with "О программе" beside it (the version, the
// licences). A second F1 brings the same window forward.
TEST_F(MainWindowTest, F1OpensTheGuideWithAboutBesideIt)
{
    Windows w(prompts, exchange);
    QTest::keyClick(&w.main, Qt::Key_F1);
    TfrmGuide* guide = w.main.GuideWindow();
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(guide->isVisible());
    QTextDocument* text = guide->Browser()->document();
    EXPECT_TRUE(text->toPlainText().startsWith(QStringLiteral("Руководство пользователя Kelvor")))
        << text->toPlainText().left(80).toStdString();
    for (const char* heading :
        { "Задание 1. Конвертация фискальной памяти", "Задание 2. Чтение из ККМ дампа памяти",
            "Задание 3. Запись в ККМ дампа памяти", "Журнал и отмена записи", "Найти ККМ", "Отчёты и акт",
            "Командная строка", "Если что-то не так", "dialout", "brltty", "ModemManager", "Latency Timer" })
        EXPECT_TRUE(text->toPlainText().contains(QString::fromUtf8(heading))) << heading;
    // Every picture the guide shows is there (an image of its own size, not
    // the browser's empty stand-in).
    int pictures = 0;
    for (QTextBlock block = text->begin(); block.isValid(); block = block.next()) {
        for (auto part = block.begin(); !part.atEnd(); ++part) {
            const QTextCharFormat format = part.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            const QString name = format.toImageFormat().name();
            const QVariant image = text->resource(QTextDocument::ImageResource, QUrl(name));
            const QVariant loaded = image.isValid()
                ? image
                : guide->Browser()->loadResource(
                    QTextDocument::ImageResource, guide->Browser()->source().resolved(QUrl(name)));
            EXPECT_FALSE(loaded.value<QImage>().isNull() && loaded.value<QPixmap>().isNull()
                && loaded.toByteArray().isEmpty())
                << name.toStdString();
            ++pictures;
        }
    }
    EXPECT_GE(pictures, 10);

    guide->AboutButton()->click();
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_TRUE(prompts.messages[0].startsWith(QStringLiteral("Kelvor 1.1.0")));
    EXPECT_TRUE(prompts.messages[0].contains(QStringLiteral("лицензии MIT")));
    EXPECT_TRUE(prompts.messages[0].contains(QStringLiteral("GNU LGPL версии 3")));

    guide->close();
    QTest::keyClick(&w.main, Qt::Key_F1);
    EXPECT_EQ(w.main.GuideWindow(), guide);
    EXPECT_TRUE(guide->isVisible());
}

// The guide reads without scrolling sideways: every picture as wide as its
// line allows (never wider than its own width), its proportions kept, at the
// window's size and when the window is made narrower or wider.
TEST_F(MainWindowTest, TheGuidesPicturesFitItsWidth)
{
    Windows w(prompts, exchange);
    QTest::keyClick(&w.main, Qt::Key_F1);
    TfrmGuide* guide = w.main.GuideWindow();
    ASSERT_NE(guide, nullptr);
    QTextBrowser* browser = guide->Browser();
    for (const int width : { 0, 560, 1500 }) {
        SCOPED_TRACE(width);
        if (width != 0)
            guide->resize(width, guide->height());
        QCoreApplication::processEvents();
        QTest::qWait(50);
        EXPECT_EQ(browser->horizontalScrollBar()->maximum(), 0) << "at " << guide->width() << " pixels";
        EXPECT_LE(browser->document()->size().width(), browser->viewport()->width() + 1);
        int pictures = 0, shrunk = 0;
        QTextDocument* text = browser->document();
        for (QTextBlock block = text->begin(); block.isValid(); block = block.next()) {
            for (auto part = block.begin(); !part.atEnd(); ++part) {
                const QTextCharFormat format = part.fragment().charFormat();
                if (!format.isImageFormat())
                    continue;
                const QTextImageFormat image = format.toImageFormat();
                QVariant own = text->resource(QTextDocument::ImageResource, QUrl(image.name()));
                const QSize size = own.typeId() == QMetaType::QImage ? own.value<QImage>().size()
                    : own.typeId() == QMetaType::QPixmap             ? own.value<QPixmap>().size()
                                                         : QImage::fromData(own.toByteArray()).size();
                ASSERT_FALSE(size.isEmpty()) << image.name().toStdString();
                ++pictures;
                EXPECT_LE(image.width(), size.width() + 0.5) << image.name().toStdString();
                EXPECT_NEAR(image.height() / image.width(), double(size.height()) / size.width(), 0.01)
                    << image.name().toStdString();
                shrunk += image.width() < size.width() - 0.5 ? 1 : 0;
            }
        }
        EXPECT_GE(pictures, 10);
        if (width == 560) {
            EXPECT_GT(shrunk, 0) << "a narrow window shows the wide pictures smaller";
        }
    }
}

// After every box and dialog the main window opens, the keyboard is back on
// it: the window active again, the focus where the page puts it.
TEST_F(MainWindowTest, TheKeyboardComesBackAfterEveryDialog)
{
    ActivationStealingPrompts stealing(prompts);
    Windows w(stealing, exchange);
    w.main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.main));
    const auto backOnMain = [&w](const char* after) {
        SCOPED_TRACE(after);
        EXPECT_TRUE(QTest::qWaitFor([&w] { return w.main.isActiveWindow(); }, 2000))
            << "the main window active";
        EXPECT_FALSE(w.prop.isVisible());
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->window(), &w.main);
    };

    // A message: the confirmation of Выход, answered Cancel.
    w.Click("ButtonExit");
    backOnMain("Выход cancelled");
    EXPECT_EQ(QApplication::focusWidget(), w.Get("ButtonUp"));

    // The file dialog of page 10, and "О программе" (F1).
    w.Choose("rgAction1");
    w.Click("ButtonUp");
    w.Click("btnFile");
    backOnMain("file dialog");
    // The guide (F1) and "О программе" beside it: the keyboard is on the
    // guide after the box, and on the main window once the guide closes.
    QTest::keyClick(&w.main, Qt::Key_F1);
    TfrmGuide* guide = w.main.GuideWindow();
    ASSERT_NE(guide, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(guide->isActiveWindow(), 2000);
    guide->AboutButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(guide->isActiveWindow(), 2000);
    QTest::keyClick(guide, Qt::Key_Escape);
    EXPECT_FALSE(guide->isVisible());
    backOnMain("F1");
    ASSERT_EQ(prompts.messages.size(), 1);

    // The settings window, a window of Kelvor's own.
    QTimer::singleShot(0, &w.prop, [&w, &stealing] {
        stealing.other.show();
        stealing.other.activateWindow();
        w.prop.btnCloseClick();
    });
    w.Click("btnProp");
    backOnMain("settings window");
}
