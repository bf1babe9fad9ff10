// What the main window says and offers after an act: where the focus goes
// after "Вернуть как было" and after Акт..., and which questions have Отмена
// as their default (the exit while the fiscal memory is cleared or partly
// written), with what they say.
#include "AppTestSupport.h"
#include "OldDumpFixture.h"
#include "Pattern.h"
#include "PdfText.h"
#include "RegisterExchange.h"

#include "jobs/Journal.h"
#include "windows/Prompts.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

using namespace kelvor;
using namespace kelvor::test;

namespace {

class WindowSaysTest : public ::testing::Test {
protected:
    WindowSaysTest()
    {
        old.records[0] = test::FiscalRecord {};
        old.padTo = 65536;
        exchange.memory[FiscalMemory] = old.Bytes();
        exchange.memory[SettingsMemory] = Pattern(2048, 1);
    }
    std::string Folder() const { return (sandbox.Path() + "/journal").toStdString(); }
    // The conversion from the register up to page 6, the memory cleared.
    void ToPageSix(Windows& w)
    {
        for (int i = 0; i < 3; ++i)
            w.Click("ButtonUp");
        prompts.confirmAnswers = { false };
        w.Click("ButtonUp"); // page 3: read, no save
        prompts.confirmAnswers = { false };
        w.Click("ButtonUp"); // page 4: convert, no save
        exchange.memory[FiscalMemory].assign(65536, 0xFF); // the initialisation processor
        w.Click("ButtonUp"); // page 5: cleared
        ASSERT_EQ(w.main.CurrentStep(), 6) << prompts.errors.join('\n').toStdString();
    }

    SettingsSandbox sandbox;
    FakePrompts prompts;
    RegisterExchange exchange;
    test::OldDump old;
};

} // namespace

// After "Вернуть как было" and after Акт... the focus is on Далее: the next
// Enter goes on, it neither asks to leave nor opens the act again.
TEST_F(WindowSaysTest, FocusGoesToNextAfterUndoAndAfterTheAct)
{
    {
        SCOPED_TRACE("undo");
        const QString file = sandbox.Path() + "/new.fl";
        PutFile(file, Pattern(2048, 99));
        Windows w(prompts, exchange);
        w.main.UseJournal(Folder());
        w.Choose("rgAction2");
        w.Click("ButtonUp");
        w.Choose("rgObject1");
        prompts.openAnswers = { Chosen(file) };
        w.Click("btnFile");
        prompts.confirmAnswers = { true };
        w.Click("ButtonUp");
        ASSERT_TRUE(w.Get("btnUndo")->isVisible());
        w.Get("btnUndo")->setFocus();
        prompts.confirmAnswers = { true };
        w.Click("btnUndo");
        ASSERT_EQ(exchange.memory[SettingsMemory], Pattern(2048, 1)) << "written back";
        EXPECT_FALSE(w.Get("btnUndo")->isVisible());
        EXPECT_EQ(w.main.focusWidget(), w.Get("ButtonUp"))
            << (w.main.focusWidget() ? w.main.focusWidget()->objectName().toStdString() : "none");
    }
    {
        SCOPED_TRACE("act");
        prompts = FakePrompts();
        Windows w(prompts, exchange);
        w.main.UseJournal(Folder());
        ToPageSix(w);
        prompts.confirmAnswers = { true };
        w.Click("ButtonUp"); // the write, verified
        w.Click("ButtonUp");
        ASSERT_EQ(w.main.CurrentStep(), 8) << prompts.errors.join('\n').toStdString();
        ASSERT_TRUE(w.Get("ButtonAct")->isVisible());
        w.Get("ButtonAct")->setFocus();
        const QString act = sandbox.Path() + "/act.pdf";
        prompts.saveAnswers = { Chosen(act) };
        w.Click("ButtonAct");
        ASSERT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
        EXPECT_EQ(w.main.StatusText(),
            QStringLiteral("Акт сохранён: %1 (%2).").arg(act, FileSizeText(QFileInfo(act).size())));
        EXPECT_EQ(w.main.focusWidget(), w.Get("ButtonUp"))
            << (w.main.focusWidget() ? w.main.focusWidget()->objectName().toStdString() : "none");
    }
}

// Выход while the fiscal memory is cleared, or partly written by a write that
// was cancelled, says which and has Отмена as its default; elsewhere it is the
// plain question with OK as the default.
TEST_F(WindowSaysTest, ExitAfterTheClearingIsAskedLoudlyAndSaysWhatTheMemoryHolds)
{
    const QString plain = QStringLiteral("Вы действительно хотите выйте из программы?");
    Windows w(prompts, exchange);
    w.main.UseJournal(Folder());
    const auto exitQuestion = [this, &w] {
        prompts.confirms.clear();
        prompts.loudConfirms.clear();
        prompts.confirmAnswers = { false };
        w.Click("ButtonExit");
        EXPECT_TRUE(w.main.isVisible());
    };
    exitQuestion();
    EXPECT_EQ(prompts.confirms, QStringList { plain });
    EXPECT_TRUE(prompts.loudConfirms.isEmpty()) << "page 0: the plain question";

    ToPageSix(w);
    exitQuestion();
    ASSERT_EQ(prompts.loudConfirms.size(), 1);
    EXPECT_TRUE(prompts.loudConfirms[0].startsWith(
        "Внимание: фискальная память ККМ очищена, а образ для неё ещё не записан.\n\r"))
        << prompts.loudConfirms[0].toStdString();
    EXPECT_TRUE(prompts.loudConfirms[0].endsWith(plain));

    exchange.nextWrite = RegisterExchange::Next::Cancel;
    exchange.partWay = 2208;
    prompts.confirmAnswers = { true };
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 6);
    exitQuestion();
    ASSERT_EQ(prompts.loudConfirms.size(), 1);
    EXPECT_TRUE(prompts.loudConfirms[0].startsWith("Внимание: фискальная память ККМ записана частично "
                                                   "(отправлено 2208 байт из 65536), образ не проверен.\n\r"))
        << prompts.loudConfirms[0].toStdString();
    EXPECT_FALSE(prompts.loudConfirms[0].contains("очищена"));
}

// Page 8's act after a conversion from a file names the loaded dump's copy in
// the journal as the old memory's.
TEST_F(WindowSaysTest, TheActOfAConversionFromAFileFindsItsJournalCopy)
{
    const QString file = sandbox.Path() + "/old.fp";
    PutFile(file, old.Bytes());
    Windows w(prompts, exchange);
    w.main.UseJournal(Folder());
    for (int i = 0; i < 3; ++i)
        w.Click("ButtonUp");
    w.Choose("rgStep31");
    prompts.openAnswers = { Chosen(file) };
    w.Click("ButtonUp"); // page 3: loaded
    prompts.confirmAnswers = { false };
    w.Click("ButtonUp"); // page 4: converted, not saved
    exchange.memory[FiscalMemory].assign(65536, 0xFF); // the initialisation processor
    w.Click("ButtonUp"); // page 5
    prompts.confirmAnswers = { true };
    w.Click("ButtonUp"); // page 6: written and verified
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 8) << prompts.errors.join('\n').toStdString();
    const QString act = sandbox.Path() + "/act.pdf";
    prompts.saveAnswers = { Chosen(act) };
    w.Click("ButtonAct");
    ASSERT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
    ASSERT_GT(FileBytes(act).size(), 4u);
#ifndef _WIN32
    const QString text = PdfWords(PdfText(act, {})).join(' ');
    EXPECT_FALSE(text.contains("нет копии")) << text.toStdString();
    EXPECT_TRUE(text.contains("Журнал: старая память")) << text.toStdString();
#endif
}

// Page 10: the name suggested for one memory follows the memory chosen after
// it, its word and its extension; a name of the engineer's own keeps its word.
TEST_F(WindowSaysTest, PageTenNamesTheFileAfterTheMemory)
{
    Windows w(prompts, exchange);
    w.Choose("rgAction1");
    w.Click("ButtonUp");
    w.Click("btnFile"); // cancelled: the suggested name seen
    ASSERT_EQ(prompts.saveRequests.size(), 1u);
    const QString suggested = prompts.saveRequests[0].fileName;
    ASSERT_TRUE(suggested.startsWith("фискальная_память_")) << suggested.toStdString();
    prompts.saveAnswers = { Chosen(sandbox.Path() + "/" + suggested) };
    w.Click("btnFile");
    auto* name = w.Get<QLineEdit>("editFileName");
    w.Choose("rgObject2");
    EXPECT_EQ(name->text(), sandbox.Path() + "/часы_" + suggested.mid(18, 10) + ".clk");
    w.Choose("rgObject1");
    EXPECT_EQ(name->text(), sandbox.Path() + "/память_настроек_" + suggested.mid(18, 10) + ".fl");
    prompts.saveAnswers = { Chosen(sandbox.Path() + "/касса_3.fl") };
    w.Click("btnFile");
    w.Choose("rgObject2");
    EXPECT_EQ(name->text(), sandbox.Path() + "/касса_3.clk");
}

// A file that does not end on a whole block: the question says its last bytes
// are not written.
TEST_F(WindowSaysTest, TheWriteQuestionSaysTheEndOfAShortBlockIsNotWritten)
{
    exchange.memory[Clock] = Pattern(128, 3);
    const QString file = sandbox.Path() + "/clock.clk";
    PutFile(file, Pattern(100, 9));
    Windows w(prompts, exchange);
    w.main.UseJournal(Folder());
    w.Choose("rgAction2");
    w.Click("ButtonUp");
    w.Choose("rgObject2");
    prompts.openAnswers = { Chosen(file) };
    w.Click("btnFile");
    w.Click("ButtonUp"); // the question answered no
    ASSERT_EQ(prompts.confirms.size(), 1);
    EXPECT_TRUE(prompts.confirms[0].contains(
        "Последние 4 байта файла не будут записаны: ККМ принимает блоки по 32 байта."))
        << prompts.confirms[0].toStdString();
    EXPECT_EQ(exchange.writes, 0);
}

// A verified write of the clock says its comparison as it is made: every byte
// but the first, which the clock runs on.
TEST_F(WindowSaysTest, AClockWriteSaysItsFirstByteIsNotCompared)
{
    struct Case {
        const char* memory;
        MemoryObject object;
        std::size_t size;
        QString said;
    } cases[] = {
        { "rgObject2", Clock, 64,
            "Запись проверена: все байты, кроме первого (у часов он не сравнивается), совпадают — 63 из "
            "64." },
        { "rgObject1", SettingsMemory, 2048, "Запись проверена: 2048 байт совпадают." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.memory);
        exchange.memory[c.object] = Pattern(c.size, 3);
        const QString file = sandbox.Path() + "/new.dump";
        PutFile(file, Pattern(c.size, 9));
        prompts = FakePrompts();
        Windows w(prompts, exchange);
        w.main.UseJournal(Folder());
        w.Choose("rgAction2");
        w.Click("ButtonUp");
        w.Choose(c.memory);
        prompts.openAnswers = { Chosen(file) };
        w.Click("btnFile");
        prompts.confirmAnswers = { true };
        w.Click("ButtonUp");
        ASSERT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
        EXPECT_TRUE(w.main.StatusText().startsWith(c.said)) << w.main.StatusText().toStdString();
    }
}

// A save that cannot be made ("Cannot create file ...") and a read that fails
// part way name, under the error's message, the journal's copy of what is not
// lost (its number and its path), or say that the journal holds none.
TEST_F(WindowSaysTest, FailuresNameTheJournalCopyOfWhatWasRead)
{
    const QString nowhere = sandbox.Path() + "/missing/x";
    struct Case {
        const char* name;
        bool journal; // false: the journal cannot keep a copy
        std::function<void(Windows&, FakePrompts&, RegisterExchange&)> run;
        QString message; // the error's first line, before the copy's
        const char* kept; // the copy's kind in its name ("" for none)
        const char* said; // the line naming it, up to its number
    };
    const auto toPageThree = [](Windows& w) {
        for (int i = 0; i < 3; ++i)
            w.Click("ButtonUp");
    };
    const auto pageTen = [](Windows& w, FakePrompts& prompts, MemoryObject object, const QString& file) {
        w.Choose("rgAction1");
        w.Click("ButtonUp");
        w.Choose(object == SettingsMemory ? "rgObject1" : "rgObject0");
        prompts.saveAnswers = { Chosen(file) };
        w.Click("btnFile");
    };
    const Case cases[] = {
        { "page 3's save", true,
            [&](Windows& w, FakePrompts& prompts, RegisterExchange&) {
                toPageThree(w);
                prompts.confirmAnswers = { true };
                prompts.saveAnswers = { Chosen(nowhere + ".fp") };
                w.Click("ButtonUp");
            },
            "Cannot create file " + nowhere + ".fp", "_fp_read",
            "Прочитанное сохранено в журнале (копия №1): " },
        { "page 4's save", true,
            [&](Windows& w, FakePrompts& prompts, RegisterExchange&) {
                toPageThree(w);
                prompts.confirmAnswers = { false };
                w.Click("ButtonUp");
                prompts.confirmAnswers = { true };
                prompts.saveAnswers = { Chosen(nowhere + ".fp") };
                w.Click("ButtonUp");
            },
            "Cannot create file " + nowhere + ".fp", "_fp_image", "Образ сохранён в журнале (копия №2): " },
        { "page 10's save", true,
            [&](Windows& w, FakePrompts& prompts, RegisterExchange&) {
                pageTen(w, prompts, SettingsMemory, nowhere + ".fl");
                w.Click("ButtonUp");
            },
            "Cannot create file " + nowhere + ".fl", "_fl_read.",
            "Прочитанное сохранено в журнале (копия №1): " },
        { "page 3's read part way", true,
            [&](Windows& w, FakePrompts&, RegisterExchange& exchange) {
                toPageThree(w);
                exchange.failNextReadAt = 2208;
                w.Click("ButtonUp");
            },
            "Ошибка обмена с ККМ 21!", "_fp_read_failed", "Прочитанное сохранено в журнале (копия №1): " },
        { "page 10's read part way", true,
            [&](Windows& w, FakePrompts& prompts, RegisterExchange& exchange) {
                pageTen(w, prompts, SettingsMemory, sandbox.Path() + "/y.fl");
                exchange.failNextReadAt = 1024;
                w.Click("ButtonUp");
            },
            "Ошибка обмена с ККМ 21!", "_fl_read_failed", "Прочитанное сохранено в журнале (копия №1): " },
        { "page 11's read-back part way", true,
            [&](Windows& w, FakePrompts& prompts, RegisterExchange& exchange) {
                const QString file = sandbox.Path() + "/new.fl";
                PutFile(file, Pattern(2048, 99));
                w.Choose("rgAction2");
                w.Click("ButtonUp");
                w.Choose("rgObject1");
                prompts.openAnswers = { Chosen(file) };
                w.Click("btnFile");
                prompts.confirmAnswers = { true };
                exchange.wholeReadsFirst = 2; // the memory before the write, read twice
                exchange.failNextReadAt = 1024;
                w.Click("ButtonUp");
            },
            "Ошибка обмена с ККМ 21!", "_fl_readback_failed",
            "Прочитанное сохранено в журнале (копия №2): " },
        { "page 10's read part way, no journal", false,
            [&](Windows& w, FakePrompts& prompts, RegisterExchange& exchange) {
                pageTen(w, prompts, SettingsMemory, sandbox.Path() + "/y.fl");
                exchange.failNextReadAt = 1024;
                w.Click("ButtonUp");
            },
            "Ошибка обмена с ККМ 21!", "", "Прочитанное не сохранено и в журнале" },
        { "page 3's save, no journal", false,
            [&](Windows& w, FakePrompts& prompts, RegisterExchange&) {
                toPageThree(w);
                prompts.confirmAnswers = { true };
                prompts.saveAnswers = { Chosen(nowhere + ".fp") };
                w.Click("ButtonUp");
            },
            "Cannot create file " + nowhere + ".fp", "", "Прочитанное не сохранено и в журнале" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(QString::fromStdString(Folder())).removeRecursively();
        QFile::remove(QString::fromStdString(Folder()));
        if (!c.journal) // a file where the journal's folder should be: no copy can be kept
            PutFile(QString::fromStdString(Folder()), { 1 });
        FakePrompts prompts;
        RegisterExchange exchange = this->exchange;
        Windows w(prompts, exchange);
        w.main.UseJournal(Folder());
        const int page = [&] {
            c.run(w, prompts, exchange);
            return int(w.main.CurrentStep());
        }();
        ASSERT_EQ(prompts.errors.size(), 1) << prompts.errors.join('\n').toStdString();
        const QStringList lines = prompts.errors[0].split('\n');
        EXPECT_EQ(lines.first(), c.message) << prompts.errors[0].toStdString();
        // A file not made says the system's reason before the copy.
        if (c.message.startsWith("Cannot create file ")) {
            ASSERT_GE(lines.size(), 3) << prompts.errors[0].toStdString();
            EXPECT_FALSE(lines[1].isEmpty() || lines[1].startsWith(c.said))
                << prompts.errors[0].toStdString();
        }
        EXPECT_TRUE(page == 3 || page == 4 || page == 10 || page == 11) << page << ": the page stays";
        // The copy's line, after the message and what it says of the line.
        const auto said = std::find_if(
            lines.begin() + 1, lines.end(), [&](const QString& line) { return line.startsWith(c.said); });
        ASSERT_NE(said, lines.end()) << prompts.errors[0].toStdString();
        if (*c.kept == '\0') {
            EXPECT_EQ(*said, c.said) << prompts.errors[0].toStdString();
            continue;
        }
        const std::vector<JournalEntry> entries = Journal(Folder()).List();
        const auto copy = std::find_if(entries.begin(), entries.end(),
            [&](const JournalEntry& e) { return e.name.find(c.kept) != std::string::npos; });
        ASSERT_NE(copy, entries.end()) << c.kept;
        EXPECT_EQ(*said, c.said + QString::fromStdString(copy->path)) << prompts.errors[0].toStdString();
    }
}
