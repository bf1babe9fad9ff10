// The journal from the main window: its window's rows, filters, keys and
// actions; page 11's write with the copy before it and "Вернуть как было"
// after a verified, a cancelled and a failed write; the dump loaded on page 3
// kept; the question before a file is replaced; Enter on a focused button.
#include "AppTestSupport.h"
#include "BytesToRecords.h"
#include "OldDumpFixture.h"
#include "PdfText.h"
#include "RegisterExchange.h"
#include "core/Failure.h"
#include "core/FileIo.h"

#include "images/ImageBuilder.h"
#include "jobs/JournalView.h"
#include "jobs/UnfinishedConversion.h"
#include "windows/untJournal.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

using namespace kelvor;
using namespace kelvor::test;

namespace {

ByteBuffer Buffer(const std::vector<std::uint8_t>& bytes)
{
    ByteBuffer buffer;
    buffer.Append(bytes.data(), bytes.size());
    return buffer;
}

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t(seed + i * 7);
    return bytes;
}

class JournalTest : public ::testing::Test {
protected:
    JournalTest()
    {
        exchange.memory[SettingsMemory] = Pattern(2048, 1);
        exchange.memory[FiscalMemory] = Pattern(4096, 2);
        exchange.memory[Clock] = Pattern(64, 3);
    }
    std::string Folder() const { return (sandbox.Path() + "/journal").toStdString(); }
    std::vector<JournalRow> Rows() const { return JournalRows(Journal(Folder())); }
    // Page 11 with the file and the memory chosen.
    void ToPageEleven(Windows& w, const QString& file, const char* memory)
    {
        w.Choose("rgAction2");
        w.Click("ButtonUp");
        w.Choose(memory);
        prompts.openAnswers.push_back(Chosen(file));
        w.Click("btnFile");
    }

    SettingsSandbox sandbox;
    FakePrompts prompts;
    RegisterExchange exchange;
    std::vector<ByteBuffer> viewed;
};

// Stands in for the system's file manager: the addresses the program asks
// the desktop to open, while it is registered for file addresses.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;

public slots:
    void Open(const QUrl& url) { urls << url; }
};

} // namespace

// Undo after a verified, a cancelled and a failed write: the copy before the
// write goes back, through the same reading and a question naming it, and the
// memory is as it was. Each copy tells its write's outcome.
TEST_F(JournalTest, UndoWritesBackTheCopyTakenBeforeTheWrite)
{
    struct Case {
        RegisterExchange::Next write;
        const char* outcome;
        int errors;
    } cases[] = {
        { RegisterExchange::Next::Complete, "записано и проверено", 0 },
        { RegisterExchange::Next::Cancel, "прервано на 32 байтах", 0 },
        { RegisterExchange::Next::Fail, "сбой на 32 байтах", 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        QDir(QString::fromStdString(Folder())).removeRecursively();
        prompts = FakePrompts();
        const std::vector<std::uint8_t> original = exchange.memory[SettingsMemory];
        const QString file = sandbox.Path() + "/new.fl";
        PutFile(file, Pattern(2048, 99));
        Windows w(prompts, exchange);
        w.main.UseJournal(Folder());
        ToPageEleven(w, file, "rgObject1");
        exchange.nextWrite = c.write;
        prompts.confirmAnswers = { true };
        w.Click("ButtonUp");
        EXPECT_EQ(prompts.errors.size(), c.errors);
        ASSERT_NE(exchange.memory[SettingsMemory], original);
        auto rows = Rows();
        ASSERT_EQ(rows.size(), c.write == RegisterExchange::Next::Complete ? 2u : 1u)
            << "the copy (and the read-back)";
        const JournalRow before = rows.back();
        EXPECT_EQ(WriteOutcomeText(before.outcome), c.outcome);
        EXPECT_EQ(w.main.Session().UndoEntry(), before.entry.path);
        ASSERT_TRUE(w.Get("btnUndo")->isVisible());
        EXPECT_TRUE(w.main.StatusText().size() > 0);

        prompts.confirms.clear();
        prompts.confirmAnswers = { true };
        w.Click("btnUndo");
        ASSERT_EQ(prompts.confirms.size(), 1);
        EXPECT_TRUE(prompts.confirms[0].startsWith("Вернуть память настроек как было"))
            << prompts.confirms[0].toStdString();
        EXPECT_TRUE(prompts.confirms[0].contains(QStringLiteral("№%1").arg(before.entry.sequence)))
            << "the question names the copy";
        EXPECT_EQ(exchange.memory[SettingsMemory], original) << "the memory is as it was";
        EXPECT_EQ(FileBytes(QString::fromStdString(before.entry.path)), original);
        EXPECT_TRUE(w.main.StatusText().startsWith("Запись проверена")) << w.main.StatusText().toStdString();
    }
}

// Declined and repeated attempts on one memory keep one copy; its outcome is
// the last attempt's.
TEST_F(JournalTest, AttemptsOnOneMemoryStateKeepOneCopy)
{
    const QString file = sandbox.Path() + "/new.fl";
    PutFile(file, Pattern(2048, 99));
    Windows w(prompts, exchange);
    w.main.UseJournal(Folder());
    ToPageEleven(w, file, "rgObject1");
    prompts.confirmAnswers = { false };
    w.Click("ButtonUp");
    prompts.confirmAnswers = { false };
    w.Click("ButtonUp");
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(WriteOutcomeText(rows[0].outcome), "отменено");
    EXPECT_FALSE(w.Get("btnUndo")->isVisible()) << "nothing reached the register";
    // Refused (the file is larger than the memory): the same copy says so.
    PutFile(file, Pattern(4096, 99));
    w.Click("ButtonUp");
    rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(WriteOutcomeText(rows[0].outcome), "отказано");
    EXPECT_EQ(exchange.writes, 0);
}

// The window: rows newest first with their words, the filters, the focus
// on the table, Enter views, Escape closes; the actions view, save and write.
TEST_F(JournalTest, JournalWindowListsViewsSavesAndWritesBack)
{
    test::OldDump old;
    old.records[0] = test::FiscalRecord {};
    exchange.memory[FiscalMemory] = old.Bytes();
    {
        Journal journal(Folder());
        journal.Record(
            Buffer(exchange.memory[FiscalMemory]), FiscalMemory, JournalWhat::Read, false, "004810273645");
        const std::string before
            = journal.Record(Buffer(Pattern(2048, 5)), SettingsMemory, JournalWhat::BeforeWrite, false, "");
        KeepWriteOutcome(before, { WriteOutcome::Interrupted, 32 });
        journal.Record(Buffer(Pattern(64, 6)), Clock, JournalWhat::Read, true, "");
    }
    Windows w(prompts, exchange, [this](const ByteBuffer& b) { viewed.push_back(b); });
    w.main.UseJournal(Folder());
    ASSERT_TRUE(w.Get("btnJournal")->isVisible()) << "offered on page 0";
    w.Click("btnJournal");
    TfrmJournal* window = w.main.JournalWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isVisible());
    QApplication::setActiveWindow(window);
    EXPECT_EQ(QApplication::focusWidget(), window->Table()) << "the table has the focus";
    QTableWidget* table = window->Table();
    ASSERT_EQ(table->rowCount(), 3);
    // What the journal keeps is said under the folder.
    const auto* folderNote = window->findChild<QLabel*>("lblFolder");
    ASSERT_NE(folderNote, nullptr);
    EXPECT_TRUE(folderNote->text().contains("не меньше 50 последних каждого вида"))
        << folderNote->text().toStdString();
    const auto cell = [table](int row, int column) { return table->item(row, column)->text(); };
    EXPECT_EQ(cell(0, TfrmJournal::ColNumber), "3");
    EXPECT_EQ(cell(0, TfrmJournal::ColKind), "прервано");
    EXPECT_EQ(cell(0, TfrmJournal::ColMemory), "Часы");
    EXPECT_EQ(cell(1, TfrmJournal::ColKind), "до записи");
    EXPECT_EQ(cell(1, TfrmJournal::ColOutcome), "прервано на 32 байтах");
    EXPECT_EQ(cell(1, TfrmJournal::ColSize), "2048 байт");
    EXPECT_EQ(cell(2, TfrmJournal::ColKind), "считана");
    EXPECT_EQ(cell(2, TfrmJournal::ColFactory), "004810273645");
    // The date and time as the locale writes them (Russian: day first).
    const auto rows = Rows();
    const QString stamp = QString::fromStdString(rows[2].entry.stamp);
    EXPECT_EQ(cell(2, TfrmJournal::ColTime),
        QLocale().toString(QDateTime::fromString(stamp, "yyyy-MM-dd_HHmmss"), QLocale::ShortFormat));
    // Where the locale writes the day first (Russian here; a wine prefix
    // names Russian but writes dates as in English), the day comes first.
    if (QLocale().dateFormat(QLocale::ShortFormat).startsWith(QStringLiteral("dd")))
        EXPECT_TRUE(cell(2, TfrmJournal::ColTime).startsWith(stamp.mid(8, 2) + "." + stamp.mid(5, 2)))
            << cell(2, TfrmJournal::ColTime).toStdString();
    else
        EXPECT_FALSE(cell(2, TfrmJournal::ColTime).contains('_')) << "the locale's form, not the file name's";

    // Filters by memory and kind.
    window->SetFilter(int(FiscalMemory), -1);
    EXPECT_EQ(window->VisibleRows(), 1);
    window->SetFilter(-1, int(JournalKind::BeforeWrite));
    EXPECT_EQ(window->VisibleRows(), 1);
    ASSERT_TRUE(window->CurrentEntry());
    EXPECT_EQ(window->CurrentEntry()->object, SettingsMemory);
    window->SetFilter(int(Clock), int(JournalKind::Image));
    EXPECT_EQ(window->VisibleRows(), 0);
    EXPECT_FALSE(window->CurrentEntry());
    window->SetFilter(-1, -1);

    // Enter on the fiscal memory views it, titled with the copy.
    table->selectRow(2);
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_EQ(viewed.size(), 1u);
    EXPECT_EQ(viewed[0].Bytes(), exchange.memory[FiscalMemory]);
    EXPECT_TRUE(w.main.InfoTitle().endsWith(" — копия журнала №1")) << w.main.InfoTitle().toStdString();
    EXPECT_TRUE(w.main.InfoWhere().startsWith("копия журнала №1 (считана, "))
        << w.main.InfoWhere().toStdString();
    EXPECT_TRUE(w.main.InfoWhere().endsWith(", файл " + QString::fromStdString(window->CurrentEntry()->path)))
        << w.main.InfoWhere().toStdString();
    EXPECT_TRUE(w.main.InfoOrigin().startsWith("копия журнала №1 (считана, ")) << "the report's source";

    // Save a copy: a name suggested, a file that exists asked about.
    const QString target = sandbox.Path() + "/copy.fp";
    PutFile(target, { 1, 2, 3 });
    // A no to replacing it opens the dialog again, on the same name; Отмена
    // there leaves the file and says so.
    prompts.saveAnswers = { Chosen(target) };
    prompts.confirmAnswers = { false };
    window->findChild<QPushButton*>("btnSave")->click();
    ASSERT_EQ(prompts.saveRequests.size(), 2u);
    EXPECT_EQ(
        prompts.saveRequests[0].fileName, QStringLiteral("004810273645_%1_старая.fp").arg(stamp.left(10)));
    ASSERT_EQ(prompts.confirms.size(), 1);
    EXPECT_TRUE(prompts.confirms[0].contains("уже существует")) << prompts.confirms[0].toStdString();
    EXPECT_EQ(prompts.saveRequests[1].fileName, "copy.fp");
    EXPECT_TRUE(prompts.loudConfirms.isEmpty()) << "a file of no old memory";
    EXPECT_EQ(FileBytes(target), (std::vector<std::uint8_t> { 1, 2, 3 })) << "declined: the file stays";
    EXPECT_EQ(w.main.StatusText(), "Не сохранено: файл " + target + " оставлен как был.");
    prompts.saveAnswers = { Chosen(target) };
    prompts.confirmAnswers = { true };
    window->findChild<QPushButton*>("btnSave")->click();
    EXPECT_EQ(FileBytes(target), exchange.memory[FiscalMemory]);

    // A cancelled copy cannot be written; the "до записи" copy goes to page 11.
    table->selectRow(0);
    EXPECT_FALSE(window->findChild<QPushButton*>("btnWrite")->isEnabled());
    EXPECT_FALSE(window->findChild<QPushButton*>("btnView")->isEnabled())
        << "the viewer shows fiscal memories";
    table->selectRow(1);
    window->findChild<QPushButton*>("btnWrite")->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(w.main.CurrentStep(), 11);
    EXPECT_TRUE(w.Get<QAbstractButton>("rgObject1")->isChecked());
    EXPECT_EQ(w.Get<QLineEdit>("editFileName")->text().toStdString(), rows[1].entry.path);
    prompts.confirms.clear();
    prompts.confirmAnswers = { true };
    w.Click("ButtonUp");
    ASSERT_EQ(prompts.confirms.size(), 1);
    EXPECT_TRUE(prompts.confirms[0].contains("из копии журнала №2 (до записи, "))
        << prompts.confirms[0].toStdString();
    EXPECT_EQ(exchange.memory[SettingsMemory], Pattern(2048, 5));
    EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();

    // Escape closes the window.
    w.Click("btnJournal");
    ASSERT_TRUE(window->isVisible());
    QTest::keyClick(window->Table(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
}

// Акт... from the journal: an image entry gives the act with the old memory
// it was converted from (not a later memory that converts otherwise), the
// write verified only when a read-back holds the same bytes; any other entry
// is refused with the reason.
TEST_F(JournalTest, JournalWindowMakesTheActOfAConversion)
{
    test::OldDump old;
    old.records[0] = test::FiscalRecord {};
    ByteBuffer image;
    ConvertDump(old.Buffer(), image);
    test::OldDump other;
    {
        Journal journal(Folder());
        journal.Record(old.Buffer(), FiscalMemory, JournalWhat::Read, false, "004810273645");
        journal.Record(other.Buffer(), FiscalMemory, JournalWhat::Loaded, false, "");
        journal.Record(image, FiscalMemory, JournalWhat::Image, false, "004810273645");
    }
    struct Case {
        bool readBack;
        const char* verdict;
    };
    for (const Case c : { Case { false, "запись в ККМ не проверена" }, Case { true, "Запись проверена" } }) {
        SCOPED_TRACE(c.verdict);
        if (c.readBack)
            Journal(Folder()).Record(image, FiscalMemory, JournalWhat::ReadBack, false, "");
        Windows w(prompts, exchange);
        w.main.UseJournal(Folder());
        w.Click("btnJournal");
        TfrmJournal* window = w.main.JournalWindow();
        ASSERT_NE(window, nullptr);
        QPushButton* act = window->findChild<QPushButton*>("btnAct");
        ASSERT_NE(act, nullptr);
        const auto rows = Rows();
        const int imageRow = c.readBack ? 1 : 0;
        ASSERT_EQ(rows[std::size_t(imageRow)].entry.what, JournalWhat::Image);
        const QString target = sandbox.Path() + (c.readBack ? "/act2.pdf" : "/act1.pdf");
        prompts.saveAnswers = { Chosen(target) };
        prompts.errors.clear();
        window->Table()->selectRow(imageRow);
        // The act made, the focus is on the table: the next Enter views,
        // it does not ask for the act again.
        QApplication::setActiveWindow(window);
        act->setFocus();
        act->click();
        EXPECT_EQ(QApplication::focusWidget(), window->Table());
        EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
        const std::vector<std::uint8_t> pdf = FileBytes(target);
        ASSERT_GT(pdf.size(), 4u);
        EXPECT_EQ(std::string(pdf.begin(), pdf.begin() + 4), "%PDF");
        EXPECT_TRUE(w.main.StatusText().startsWith("Акт сохранён")) << w.main.StatusText().toStdString();
#ifndef _WIN32
        // Read as its reader would: the verdict, and the old memory's copy №1.
        const QString text = PdfWords(PdfText(target, {})).join(' ');
        EXPECT_TRUE(text.contains(c.verdict)) << text.toStdString();
        EXPECT_TRUE(text.contains("№1")) << text.toStdString();
        EXPECT_FALSE(text.contains("№2")) << "the later memory converts to another image";
        // The write's time is the read-back's; unknown without one. The
        // act's own time follows it (the facts' values in their order).
        const QString stamp = QString::fromStdString(rows[0].entry.stamp);
        const QString written = c.readBack ? QStringLiteral("%1.%2.%3 %4:%5:%6")
                                                 .arg(stamp.mid(8, 2), stamp.mid(5, 2), stamp.left(4),
                                                     stamp.mid(11, 2), stamp.mid(13, 2), stamp.mid(15, 2))
                                           : QStringLiteral("—");
        const QString values = text.mid(text.indexOf("Журнал: образ: ") + 15);
        EXPECT_TRUE(values.startsWith(written + ' ')) << values.left(60).toStdString();
        EXPECT_TRUE(text.contains("Акт составлен")) << text.toStdString();
#endif

        // Every other row: no act, the button not offered (its tip says
        // why); the image's row offers it again.
        for (int row = 0; row < int(rows.size()); ++row) {
            window->Table()->selectRow(row);
            EXPECT_EQ(act->isEnabled(), row == imageRow) << row;
        }
        EXPECT_TRUE(act->toolTip().contains("образа конвертации")) << act->toolTip().toStdString();
        window->Table()->selectRow(imageRow);
        EXPECT_TRUE(act->isEnabled());
    }
}

// Page 3: the dump loaded from a file is kept before anything else; saving
// the image over that file asks, louder, and a no keeps the file.
TEST_F(JournalTest, LoadedDumpIsKeptAndItsFileIsNotReplacedUnasked)
{
    test::OldDump old;
    old.records[0] = test::FiscalRecord {};
    const QString file = sandbox.Path() + "/old.fp";
    PutFile(file, old.Bytes());
    Windows w(prompts, exchange);
    w.main.UseJournal(Folder());
    for (int i = 0; i < 3; ++i)
        w.Click("ButtonUp");
    w.Choose("rgStep31");
    prompts.openAnswers = { Chosen(file) };
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 4);
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, JournalKind::Loaded);
    EXPECT_EQ(FileBytes(QString::fromStdString(rows[0].entry.path)), old.Bytes());
    EXPECT_TRUE(w.main.StatusText().startsWith("Дамп загружен из файла"))
        << w.main.StatusText().toStdString();

    prompts.confirmAnswers = { true, false }; // save the image: yes; replace the old dump: no
    prompts.saveAnswers = { Chosen(file) };
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 5);
    ASSERT_EQ(prompts.saveRequests.size(), 2u) << "a no opens the dialog again";
    EXPECT_TRUE(prompts.saveRequests[0].fileName.endsWith("_новая.fp"))
        << prompts.saveRequests[0].fileName.toStdString();
    EXPECT_TRUE(prompts.saveRequests[0].filter.startsWith("Образ фискальной памяти"));
    ASSERT_EQ(prompts.confirms.size(), 2);
    EXPECT_TRUE(prompts.confirms[1].startsWith("ВНИМАНИЕ! Файл " + file))
        << prompts.confirms[1].toStdString();
    EXPECT_EQ(FileBytes(file), old.Bytes()) << "the old dump stays";
}

// A cancelled write leaves the memory partly written: "Вернуть как было" stays
// offered, with the copy from before it, on every page and through a declined
// and a refused attempt, whose status says what the register may hold; a
// verified write of another file keeps that copy, and the undo brings the
// memory back and ends the offer.
TEST_F(JournalTest, UndoStaysUntilTheMemoryIsBack)
{
    const std::vector<std::uint8_t> original = exchange.memory[SettingsMemory];
    const QString file = sandbox.Path() + "/new.fl";
    PutFile(file, Pattern(2048, 99));
    Windows w(prompts, exchange);
    w.main.UseJournal(Folder());
    ToPageEleven(w, file, "rgObject1");
    exchange.nextWrite = RegisterExchange::Next::Cancel;
    exchange.partWay = 1024;
    prompts.confirmAnswers = { true };
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 11);
    ASSERT_NE(exchange.memory[SettingsMemory], original);
    const std::string copy = w.main.Session().UndoEntry();
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(FileBytes(QString::fromStdString(copy)), original);
    ASSERT_TRUE(w.Get("btnUndo")->isVisible());

    const auto expectOffered = [&](const char* after) {
        SCOPED_TRACE(after);
        EXPECT_TRUE(w.Get("btnUndo")->isVisible());
        EXPECT_EQ(w.main.Session().UndoEntry(), copy) << "the copy from before the first write";
    };
    prompts.confirmAnswers = { false };
    w.Click("ButtonUp");
    expectOffered("declined");
    EXPECT_TRUE(w.main.StatusText().startsWith(QStringLiteral(
        "Запись отменена. Память ККМ может быть записана частично: отправлено 1024 байта из 2048.")))
        << w.main.StatusText().toStdString();
    EXPECT_TRUE(w.main.StatusText().contains(QString::fromStdString(copy)));
    EXPECT_FALSE(w.main.StatusText().contains("не изменена"));

    PutFile(file, Pattern(4096, 99)); // larger than the memory: refused
    prompts.errors.clear();
    w.Click("ButtonUp");
    ASSERT_EQ(prompts.errors.size(), 1);
    expectOffered("refused");
    EXPECT_TRUE(w.main.StatusText().startsWith("Память ККМ может быть записана частично: отправлено 1024"))
        << w.main.StatusText().toStdString();

    w.Click("ButtonDown");
    ASSERT_EQ(w.main.CurrentStep(), 0);
    expectOffered("back on page 0");

    // Another file written and verified: the register holds what was meant,
    // the copy offered is still the memory as it was.
    PutFile(file, Pattern(2048, 77));
    ToPageEleven(w, file, "rgObject1");
    prompts.confirmAnswers = { true };
    w.Click("ButtonUp");
    ASSERT_EQ(exchange.memory[SettingsMemory], Pattern(2048, 77));
    expectOffered("verified");

    prompts.confirmAnswers = { true };
    w.Click("btnUndo");
    EXPECT_EQ(exchange.memory[SettingsMemory], original) << "the memory is as it was";
    EXPECT_TRUE(w.main.Session().UndoEntry().empty()) << "nothing left to undo";
    EXPECT_FALSE(w.Get("btnUndo")->isVisible());
}

// A verified write over a memory that an earlier write left part way names
// the copy "Вернуть как было" writes back, the memory before that earlier
// write, not the part-written memory kept just before this one.
TEST_F(JournalTest, AVerifiedWriteAfterACancelledOneNamesTheCopyUndoWritesBack)
{
    const QString file = sandbox.Path() + "/new.fl";
    PutFile(file, Pattern(2048, 99));
    Windows w(prompts, exchange);
    w.main.UseJournal(Folder());
    ToPageEleven(w, file, "rgObject1");
    exchange.nextWrite = RegisterExchange::Next::Cancel;
    exchange.partWay = 1024;
    prompts.confirmAnswers = { true };
    w.Click("ButtonUp");
    const QString first = QString::fromStdString(w.main.Session().UndoEntry());
    ASSERT_FALSE(first.isEmpty());

    prompts.confirmAnswers = { true };
    w.Click("ButtonUp");
    ASSERT_EQ(exchange.memory[SettingsMemory], Pattern(2048, 99));
    const QString partWritten = QString::fromStdString(w.main.Session().BeforeEntry());
    ASSERT_NE(partWritten, first);
    const QString said = w.main.StatusText();
    EXPECT_TRUE(said.startsWith(QStringLiteral("Запись проверена: 2048 байт совпадают.")))
        << said.toStdString();
    EXPECT_TRUE(said.endsWith(QStringLiteral("Память до прерванной записи: ") + first)) << said.toStdString();
    EXPECT_FALSE(said.contains(partWritten)) << said.toStdString();
    ASSERT_EQ(w.main.Session().UndoEntry(), first.toStdString());

    // A write of a memory as it was names its own copy again.
    prompts.confirmAnswers = { true };
    w.Click("btnUndo");
    ASSERT_TRUE(w.main.Session().UndoEntry().empty());
    PutFile(file, Pattern(2048, 55));
    ToPageEleven(w, file, "rgObject1");
    prompts.confirmAnswers = { true };
    w.Click("ButtonUp");
    EXPECT_TRUE(w.main.StatusText().endsWith(
        QStringLiteral("Память до записи: ") + QString::fromStdString(w.main.Session().BeforeEntry())))
        << w.main.StatusText().toStdString();
}

// Leaving while a file's write may have left part of it in a memory ends the
// offer of "Вернуть как было": Выход says so and asks loudly (Отмена the
// default), and a no stays; after the memory is written back and verified the
// question is the plain one again.
TEST_F(JournalTest, ExitWhileAMemoryIsPartlyWrittenAsksLoudly)
{
    const QString file = sandbox.Path() + "/new.fl";
    PutFile(file, Pattern(2048, 99));
    Windows w(prompts, exchange);
    w.main.UseJournal(Folder());
    ToPageEleven(w, file, "rgObject1");
    exchange.nextWrite = RegisterExchange::Next::Cancel;
    exchange.partWay = 1024;
    prompts.confirmAnswers = { true };
    w.Click("ButtonUp");
    ASSERT_TRUE(w.main.Session().UndoUnverified());
    const QString copy = QString::fromStdString(w.main.Session().UndoEntry());

    prompts.confirms.clear();
    prompts.confirmAnswers = { false };
    w.Click("ButtonExit");
    ASSERT_EQ(prompts.loudConfirms.size(), 1);
    const QString asked = prompts.loudConfirms.front();
    EXPECT_TRUE(asked.startsWith(
        QStringLiteral("Внимание: память ККМ может быть записана частично: отправлено 1024 байта из 2048")))
        << asked.toStdString();
    EXPECT_TRUE(asked.contains(copy)) << asked.toStdString();
    EXPECT_TRUE(asked.endsWith(QStringLiteral("Вы действительно хотите выйте из программы?")));
    EXPECT_TRUE(w.main.isVisible()) << "a no stays";
    EXPECT_TRUE(w.Get("btnUndo")->isVisible());

    prompts.confirmAnswers = { true };
    w.Click("btnUndo");
    ASSERT_FALSE(w.main.Session().UndoUnverified());
    prompts.confirms.clear();
    prompts.loudConfirms.clear();
    prompts.confirmAnswers = { false };
    w.Click("ButtonExit");
    EXPECT_TRUE(prompts.loudConfirms.isEmpty());
    EXPECT_EQ(
        prompts.confirms, QStringList { QStringLiteral("Вы действительно хотите выйте из программы?") });
}

// Page 3 from the register: the file the dump was saved to holds the old
// memory as much as one it was loaded from. Saving the image over it, by its
// name, another spelling of it or a link to it, asks the loud question (Отмена
// the default); a no opens the save dialog again and the file stays.
TEST_F(JournalTest, TheFileTheDumpWasSavedToIsGuarded)
{
    test::OldDump old;
    old.records[0] = test::FiscalRecord {};
    exchange.memory[FiscalMemory] = old.Bytes();
    QDir(sandbox.Path()).mkpath("sub");
    const QString file = sandbox.Path() + "/old.fp";
    struct Case {
        const char* name;
        QString spelling; // the name chosen for the image
    };
    std::vector<Case> cases = {
        { "the same name", file },
        { "another spelling", sandbox.Path() + "/sub/../old.fp" },
    };
#ifndef _WIN32
    const QString link = sandbox.Path() + "/link.fp";
    cases.push_back({ "a link to it", link });
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(file);
        prompts = FakePrompts();
        Windows w(prompts, exchange);
        w.main.UseJournal(Folder());
        for (int i = 0; i < 3; ++i)
            w.Click("ButtonUp");
        prompts.confirmAnswers = { true };
        prompts.saveAnswers = { Chosen(file) };
        w.Click("ButtonUp");
        ASSERT_EQ(w.main.CurrentStep(), 4);
        ASSERT_EQ(FileBytes(file), old.Bytes());
#ifndef _WIN32
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(file, link));
#endif
        prompts.confirms.clear();
        prompts.saveRequests.clear();
        prompts.confirmAnswers = { true, false }; // save the image: yes; replace the old dump: no
        prompts.saveAnswers = { Chosen(c.spelling) };
        w.Click("ButtonUp");
        ASSERT_EQ(w.main.CurrentStep(), 5);
        ASSERT_EQ(prompts.loudConfirms.size(), 1) << prompts.confirms.join('\n').toStdString();
        EXPECT_TRUE(prompts.loudConfirms[0].startsWith(
            "ВНИМАНИЕ! Файл " + c.spelling + " — тот, в который сохранён дамп старой фискальной памяти."))
            << prompts.loudConfirms[0].toStdString();
        ASSERT_EQ(prompts.saveRequests.size(), 2u) << "a no opens the dialog again";
        EXPECT_EQ(prompts.saveRequests[1].fileName, QFileInfo(c.spelling).fileName());
        EXPECT_EQ(FileBytes(file), old.Bytes()) << "the old dump stays";
        // Its first line; page 5 then says what the old copy rests on.
        EXPECT_EQ(w.main.StatusText().section(u'\n', 0, 0),
            "Не сохранено: файл " + c.spelling + " оставлен как был.");
    }
}

// Enter presses the focused button; Далее only when the focus is on no
// other button.
TEST_F(JournalTest, EnterPressesTheFocusedButton)
{
    test::OldDump old;
    old.records[0] = test::FiscalRecord {};
    exchange.memory[FiscalMemory] = old.Bytes();
    Windows w(prompts, exchange, [this](const ByteBuffer& b) { viewed.push_back(b); });
    w.main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.main));
    for (int i = 0; i < 3; ++i)
        w.Click("ButtonUp");
    prompts.confirmAnswers = { false };
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 4);
    w.Get("ButtonInfo")->setFocus();
    QTest::keyClick(w.Get("ButtonInfo"), Qt::Key_Return);
    EXPECT_EQ(w.main.CurrentStep(), 4) << "Enter on Инфо ran the conversion";
    EXPECT_EQ(viewed.size(), 1u);
    // On page 11 Enter on "..." opens the dialog, not the write.
    w.Click("ButtonDown");
    w.Click("ButtonDown");
    w.Click("ButtonDown");
    w.Click("ButtonDown");
    ASSERT_EQ(w.main.CurrentStep(), 0);
    w.Choose("rgAction2");
    w.Click("ButtonUp");
    prompts.openAnswers.push_back(Chosen(sandbox.Path() + "/x.fp"));
    w.Click("btnFile");
    w.Get("btnFile")->setFocus();
    QTest::keyClick(w.Get("btnFile"), Qt::Key_Enter);
    EXPECT_EQ(prompts.openRequests.size(), 2u);
    EXPECT_EQ(w.main.CurrentStep(), 11);
    EXPECT_EQ(exchange.writes, 0);
    // A radio button is no button: Enter there goes on.
    w.Get("rgObject0")->setFocus();
    prompts.confirmAnswers = { false };
    PutFile(sandbox.Path() + "/x.fp", Pattern(exchange.memory[FiscalMemory].size(), 1));
    QTest::keyClick(w.Get("rgObject0"), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([this] { return prompts.confirms.size() == 2; }, 2000))
        << "Next ran page 11's question";
}

// "Открыть папку" asks the desktop to open the journal's folder, and nothing
// else; the window stays.
TEST_F(JournalTest, OpenFolderOpensTheJournalsFolder)
{
    Journal(Folder()).Record(Buffer(Pattern(64, 6)), Clock, JournalWhat::Read, false, "");
    Windows w(prompts, exchange);
    w.main.UseJournal(Folder());
    w.Click("btnJournal");
    TfrmJournal* window = w.main.JournalWindow();
    ASSERT_NE(window, nullptr);
    OpenedUrls opened;
    auto* button = window->findChild<QPushButton*>("btnFolder");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Открыть папку");
    button->click();
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_TRUE(opened.urls[0].isLocalFile()) << opened.urls[0].toString().toStdString();
    EXPECT_EQ(QDir(opened.urls[0].toLocalFile()).canonicalPath(),
        QDir(QString::fromStdString(Folder())).canonicalPath());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
}

#include "test_journal.moc"

// Undo writes the copy back into the memory it was taken from, whatever job
// and memory the window shows by then: after a settings write, the conversion
// job chosen on page 0 selects the fiscal memory, and "Вернуть как было"
// still goes to the settings memory and leaves the fiscal memory alone.
TEST_F(JournalTest, UndoAfterAnotherJobIsChosenWritesTheCopysOwnMemory)
{
    const std::vector<std::uint8_t> settings = exchange.memory[SettingsMemory];
    const std::vector<std::uint8_t> fiscal = exchange.memory[FiscalMemory];
    const QString file = sandbox.Path() + "/new.fl";
    PutFile(file, Pattern(2048, 99));
    Windows w(prompts, exchange);
    w.main.UseJournal(Folder());
    ToPageEleven(w, file, "rgObject1");
    prompts.confirmAnswers = { true };
    w.Click("ButtonUp");
    ASSERT_TRUE(prompts.errors.empty()) << prompts.errors.join('\n').toStdString();
    ASSERT_NE(exchange.memory[SettingsMemory], settings);
    ASSERT_TRUE(w.Get("btnUndo")->isVisible());

    w.Choose("rgAction0");
    ASSERT_TRUE(w.Get<QAbstractButton>("rgObject0")->isChecked()) << "the conversion job's memory";
    ASSERT_TRUE(w.Get("btnUndo")->isVisible());
    prompts.confirms.clear();
    prompts.confirmAnswers = { true };
    w.Click("btnUndo");
    EXPECT_TRUE(prompts.errors.empty()) << prompts.errors.join('\n').toStdString();
    ASSERT_EQ(prompts.confirms.size(), 1);
    EXPECT_TRUE(prompts.confirms[0].startsWith("Вернуть память настроек как было"))
        << prompts.confirms[0].toStdString();
    EXPECT_EQ(exchange.memory[FiscalMemory], fiscal) << "the settings copy written into the fiscal memory";
    EXPECT_EQ(exchange.memory[SettingsMemory], settings) << "the settings memory is as it was";
}

// A read before the write that failed part way keeps its bytes, marked
// failed, but they are no copy of the memory: the next attempt, whose read
// gives the whole memory, keeps a whole copy, and undo writes the whole
// memory back, not the first 64 bytes.
// Записать is offered for whole memories only: never for a copy cancelled,
// one that a failed read left part way ("до записи" included), nor an image
// --strict refused.
TEST_F(JournalTest, OnlyWholeMemoriesCanBeWrittenFromTheJournal)
{
    const struct {
        const char* name;
        MemoryObject object;
        JournalWhat what;
        bool cancelled, failed, writable;
    } cases[] = {
        { "a read", SettingsMemory, JournalWhat::Read, false, false, true },
        { "before a write", SettingsMemory, JournalWhat::BeforeWrite, false, false, true },
        { "an image", FiscalMemory, JournalWhat::Image, false, false, true },
        { "a read cancelled", SettingsMemory, JournalWhat::Read, true, false, false },
        { "a read that failed part way", SettingsMemory, JournalWhat::Read, false, true, false },
        { "before a write, part way", SettingsMemory, JournalWhat::BeforeWrite, false, true, false },
        { "a refused image", FiscalMemory, JournalWhat::RefusedImage, false, false, false },
    };
    Journal journal(Folder());
    for (const auto& c : cases)
        journal.Record(Buffer(Pattern(64, 1)), c.object, c.what, c.cancelled, "",
            std::chrono::system_clock::now(), c.failed);
    Windows w(prompts, exchange);
    w.main.UseJournal(Folder());
    w.Click("btnJournal");
    TfrmJournal* window = w.main.JournalWindow();
    ASSERT_NE(window, nullptr);
    QTableWidget* table = window->Table();
    ASSERT_EQ(table->rowCount(), int(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[std::size(cases) - 1 - i]; // newest first
        SCOPED_TRACE(c.name);
        table->selectRow(int(i));
        EXPECT_EQ(window->findChild<QPushButton*>("btnWrite")->isEnabled(), c.writable);
    }
}

TEST_F(JournalTest, APartReadBeforeTheWriteStandsForNoMemoryState)
{
    const std::vector<std::uint8_t> original = exchange.memory[SettingsMemory];
    const QString file = sandbox.Path() + "/new.fl";
    PutFile(file, Pattern(2048, 99));
    Windows w(prompts, exchange);
    w.main.UseJournal(Folder());
    ToPageEleven(w, file, "rgObject1");
    exchange.failNextReadAt = 64;
    w.Click("ButtonUp"); // no copy: the question's default, Cancel
    ASSERT_EQ(prompts.choices.size(), 1);
    ASSERT_EQ(exchange.writes, 0);
    std::vector<JournalRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].entry.size, 64u) << "the part read is kept";

    prompts.confirmAnswers = { true };
    w.Click("ButtonUp");
    ASSERT_EQ(exchange.writes, 1);
    ASSERT_FALSE(w.main.Session().UndoEntry().empty());
    EXPECT_EQ(FileBytes(QString::fromStdString(w.main.Session().UndoEntry())), original)
        << "the copy offered back is the whole memory";
    prompts.confirmAnswers = { true };
    w.Click("btnUndo");
    EXPECT_EQ(exchange.memory[SettingsMemory], original);
}

// The old dump's file is the old dump's under any spelling: a link to it, a
// path through "..", "." or a hard link get the loud question; another file
// gets the plain one.
TEST_F(JournalTest, TheLoadedDumpsFileIsKnownUnderEverySpelling)
{
    test::OldDump old;
    old.records[0] = test::FiscalRecord {};
    const QString folder = sandbox.Path();
    const QString file = folder + "/old.fp";
    PutFile(file, old.Bytes());
    ASSERT_TRUE(QDir().mkpath(folder + "/sub"));
    PutFile(folder + "/other.fp", { 1, 2, 3 });
    struct Case {
        QString spelling;
        bool loud;
    };
    std::vector<Case> cases {
        { folder + "/sub/../old.fp", true },
        { folder + "/./old.fp", true },
        { folder + "/other.fp", false },
    };
#ifndef _WIN32
    ASSERT_TRUE(QFile::link(file, folder + "/link.fp"));
    ASSERT_EQ(
        ::link(QFile::encodeName(file).constData(), QFile::encodeName(folder + "/hard.fp").constData()), 0);
    cases.push_back({ folder + "/link.fp", true });
    cases.push_back({ folder + "/hard.fp", true });
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spelling.toStdString());
        prompts = FakePrompts();
        Windows w(prompts, exchange);
        w.main.UseJournal(Folder());
        for (int i = 0; i < 3; ++i)
            w.Click("ButtonUp");
        w.Choose("rgStep31");
        prompts.openAnswers = { Chosen(file) };
        w.Click("ButtonUp");
        ASSERT_EQ(w.main.CurrentStep(), 4);
        prompts.confirmAnswers = { true, false }; // save the image: yes; replace: no
        prompts.saveAnswers = { Chosen(c.spelling) };
        w.Click("ButtonUp");
        ASSERT_EQ(prompts.confirms.size(), 2);
        EXPECT_EQ(prompts.confirms[1].startsWith("ВНИМАНИЕ! Файл " + c.spelling), c.loud)
            << prompts.confirms[1].toStdString();
        EXPECT_EQ(prompts.confirms[1].startsWith("Файл " + c.spelling + " уже существует"), !c.loud)
            << prompts.confirms[1].toStdString();
        EXPECT_EQ(FileBytes(file), old.Bytes()) << "the old dump stays";
    }
}

// Enter and a double-click view only a fiscal memory: a settings or clock
// copy is never handed to the fiscal viewer, whichever way it is asked.
TEST_F(JournalTest, OnlyAFiscalCopyReachesTheViewerByEnterOrDoubleClick)
{
    test::OldDump old;
    old.records[0] = test::FiscalRecord {};
    {
        Journal journal(Folder());
        journal.Record(Buffer(old.Bytes()), FiscalMemory, JournalWhat::Read, false, "004810273645");
        journal.Record(Buffer(Pattern(2048, 5)), SettingsMemory, JournalWhat::Read, false, "");
        journal.Record(Buffer(Pattern(64, 6)), Clock, JournalWhat::Read, false, "");
    }
    Windows w(prompts, exchange, [this](const ByteBuffer& b) { viewed.push_back(b); });
    w.main.UseJournal(Folder());
    w.Click("btnJournal");
    TfrmJournal* window = w.main.JournalWindow();
    ASSERT_NE(window, nullptr);
    QApplication::setActiveWindow(window);
    QTableWidget* table = window->Table();
    ASSERT_EQ(table->rowCount(), 3);
    const struct {
        int row;
        MemoryObject object;
        bool viewed;
    } cases[] = { { 0, Clock, false }, { 1, SettingsMemory, false }, { 2, FiscalMemory, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        table->selectRow(c.row);
        ASSERT_TRUE(window->CurrentEntry());
        ASSERT_EQ(window->CurrentEntry()->object, c.object);
        viewed.clear();
        QTest::keyClick(table, Qt::Key_Return);
        EXPECT_EQ(viewed.size(), c.viewed ? 1u : 0u) << "Enter";
        viewed.clear();
        const QRect cell = table->visualItemRect(table->item(c.row, TfrmJournal::ColMemory));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        EXPECT_EQ(viewed.size(), c.viewed ? 1u : 0u) << "double-click";
        for (const ByteBuffer& shown : viewed)
            EXPECT_EQ(shown.Bytes(), old.Bytes());
    }
}

// Escape on the question about an unfinished conversion is "Напомнить
// позже": the pages stay at 0 and the marker is kept for the next start;
// only "Продолжить" itself goes to the write.
TEST_F(JournalTest, EscapeOnTheUnfinishedConversionQuestionGoesOnLater)
{
    test::OldDump old;
    old.records[0] = test::FiscalRecord {};
    const auto memory = ParseDump(old.Buffer());
    ASSERT_TRUE(memory);
    ByteBuffer image;
    ConvertDump(*memory, image);
    std::string entry;
    {
        Journal journal(Folder());
        entry = journal.Record(image, FiscalMemory, JournalWhat::Image, false, old.serial);
    }
    KeepUnfinishedConversion(Folder(), { entry, old.serial, "2026-12-16 14:25", Sha256Hex(image) });
    ASSERT_TRUE(FindUnfinishedConversion(Folder()));
    ASSERT_EQ(FindUnfinishedConversion(Folder())->unusable, "");
    for (const bool escape : { true, false }) {
        SCOPED_TRACE(escape ? "Escape" : "Продолжить");
        prompts = FakePrompts();
        if (!escape)
            prompts.chooseAnswers = { 0 };
        Windows w(prompts, exchange);
        w.main.UseJournal(Folder());
        w.main.OfferUnfinishedConversion();
        ASSERT_EQ(prompts.choices.size(), 1);
        EXPECT_TRUE(prompts.choices[0].endsWith("[Продолжить|Напомнить позже|Забыть]"))
            << prompts.choices[0].toStdString();
        EXPECT_EQ(w.main.CurrentStep(), escape ? 0 : 6);
        EXPECT_TRUE(FindUnfinishedConversion(Folder())) << "kept";
    }
}

// What the journal window's actions come to is said in that window, in front:
// a save, a save not made, and a folder no file manager could show.
TEST_F(JournalTest, TheJournalWindowSaysWhatItsActionsCameTo)
{
    Journal(Folder()).Record(Buffer(Pattern(64, 6)), Clock, JournalWhat::Read, false, "");
    Windows w(prompts, exchange);
    w.main.UseJournal(Folder());
    w.Click("btnJournal");
    TfrmJournal* window = w.main.JournalWindow();
    ASSERT_NE(window, nullptr);
    window->Table()->selectRow(0);
    const QString target = sandbox.Path() + "/clock.clk";
    prompts.saveAnswers = { Chosen(target) };
    // Saved or not, the focus goes back to the table, where Enter does not
    // ask for the file again.
    QPushButton* save = window->findChild<QPushButton*>("btnSave");
    QApplication::setActiveWindow(window);
    save->setFocus();
    save->click();
    EXPECT_TRUE(window->ResultText().startsWith("Сохранено: " + target))
        << window->ResultText().toStdString();
    EXPECT_TRUE(window->findChild<QLabel*>("lblResult")->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), window->Table()) << "after the save";
    save->setFocus();
    save->click(); // the dialog cancelled
    EXPECT_EQ(window->ResultText(), "Копия журнала не сохранена в файл.");
    EXPECT_EQ(QApplication::focusWidget(), window->Table()) << "after the save not made";

    TfrmJournal alone;
    TfrmJournal::Actions actions;
    actions.openFolder = [](const QString&) { return false; };
    alone.SetActions(std::move(actions));
    alone.Load(Journal(Folder()));
    alone.show();
    alone.findChild<QPushButton*>("btnFolder")->click();
    EXPECT_TRUE(alone.ResultText().startsWith("Папку журнала открыть не удалось"))
        << alone.ResultText().toStdString();
    EXPECT_TRUE(alone.ResultText().contains(QDir::toNativeSeparators(QString::fromStdString(Folder()))));
}
