// The main window as an engineer meets it on a display: texts that fit their
// controls in the fonts used, the keyboard's way through the pages, the focus
// after Next, closing from outside, the place on the screen, and the folder
// the file dialogs remember.
#include "AppTestSupport.h"

#include "windows/QamProgressForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QWindow>
#include <gtest/gtest.h>

QT_BEGIN_NAMESPACE
// Readable names in the failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

using namespace kelvor;
using namespace kelvor::test;

namespace {

// Reads a minimal old fiscal memory (or what was written) under a real
// progress window, which disables the main window while it lives.
class ProgressExchange final : public Exchange {
public:
    std::function<void()> duringTransfer; // runs while the progress window is up
    int cancels = 0; // presses of the progress window's Cancel seen
    static std::vector<std::uint8_t> Dump()
    {
        std::vector<std::uint8_t> dump(2076, 0xFF);
        dump[0] = 7;
        const char serial[] = "123456789012";
        std::copy(serial, serial + 12, dump.begin() + 1);
        return dump;
    }
    TransferResult ReadDump(const std::string&, int, MemoryObject, ByteBuffer& buffer) override
    {
        Transfer();
        const std::vector<std::uint8_t> dump = Dump();
        buffer.Clear();
        buffer.Append(dump.data(), dump.size());
        return TransferResult::Completed;
    }
    TransferResult WriteDump(const std::string&, int, MemoryObject, ByteBuffer&) override
    {
        Transfer();
        return TransferResult::Completed;
    }
    // The fiscal memory as step 5 leaves it: cleared.
    TransferResult ReadStart(
        const std::string&, int, MemoryObject, ByteBuffer& buffer, std::size_t blocks) override
    {
        Transfer();
        const std::vector<std::uint8_t> cleared(blocks * 32, 0xFF);
        buffer.Clear();
        buffer.Append(cleared.data(), cleared.size());
        return TransferResult::Completed;
    }

private:
    void Transfer()
    {
        const auto progress = TQamProgressForm::CreateShown(0, 4, QStringLiteral("Отмена"));
        while (progress->StepIt()) {
            if (duringTransfer)
                duringTransfer();
            if (progress->Cancelled())
                ++cancels;
        }
    }
};

class OnScreenTest : public ::testing::Test {
protected:
    SettingsSandbox sandbox;
    FakePrompts prompts;
    ProgressExchange exchange;
};

// The width the style gives a control's text, and the text's own width.
struct Fit {
    int room;
    int text;
};

Fit TextFit(QWidget* widget)
{
    const QFontMetrics metrics = widget->fontMetrics();
    QStyle* style = widget->style();
    if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(radio);
        option.text = radio->text();
        return { style->subElementRect(QStyle::SE_RadioButtonContents, &option, radio).width(),
            metrics.horizontalAdvance(radio->text()) };
    }
    if (auto* check = qobject_cast<QCheckBox*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(check);
        option.text = check->text();
        return { style->subElementRect(QStyle::SE_CheckBoxContents, &option, check).width(),
            metrics.horizontalAdvance(check->text()) };
    }
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
        return { style->subElementRect(QStyle::SE_PushButtonContents, &option, button).width() - margin,
            metrics.horizontalAdvance(button->text()) };
    }
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        return { group->width() - 16, metrics.horizontalAdvance(group->title()) };
    auto* label = qobject_cast<QLabel*>(widget);
    // A label that grows with its text must still end inside its parent.
    return { qMin(label->width(), label->parentWidget()->width() - label->x()),
        metrics.size(Qt::TextExpandTabs, label->text()).width() };
}

// Every visible text of a window against the room its control gives it.
void ExpectTextsFit(QWidget* window, const std::string& where)
{
    QApplication::processEvents();
    int checked = 0;
    const auto widgets = window->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        if (!widget->isVisible())
            continue;
        const bool hasText = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QGroupBox*>(widget)
            || (qobject_cast<QLabel*>(widget) && !qobject_cast<QLabel*>(widget)->text().isEmpty());
        if (!hasText)
            continue;
        const Fit fit = TextFit(widget);
        ++checked;
        EXPECT_LE(fit.text, fit.room) << where << ": " << widget->objectName().toStdString() << " ("
                                      << widget->font().family().toStdString() << ", "
                                      << QFontInfo(widget->font()).family().toStdString() << ")";
    }
    EXPECT_GT(checked, 0) << where;
}

QString Focused()
{
    QWidget* focus = QApplication::focusWidget();
    return focus ? focus->objectName() : QStringLiteral("(none)");
}

// Back from a transfer, the main window is the active one again (the offscreen
// platform does not always hand activation back by itself).
void ActivateAgain(QWidget& window)
{
    if (!window.isActiveWindow())
        window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// The names the focus visits from start on, pressing Tab, until it comes back.
QStringList TabCycle(QWidget* start)
{
    start->setFocus(Qt::TabFocusReason);
    QStringList visited { Focused() };
    for (int i = 0; i < 30; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (Focused() == visited.front())
            break;
        visited << Focused();
    }
    return visited;
}

void Activate(QWidget& window)
{
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

} // namespace

TEST_F(OnScreenTest, EveryTextFitsItsControlOnEveryPage)
{
    Windows w(prompts, exchange);
    for (int job : { 0, 1, 2 }) {
        w.Choose(("rgAction" + std::to_string(job)).c_str());
        const std::vector<quint8> steps = job == 0
            ? std::vector<quint8> { 0, 1, 2, 3, 4, 5, 6, 7, 8 }
            : std::vector<quint8> { job == 1 ? quint8(10) : quint8(11) };
        for (quint8 step : steps) {
            w.Get<QLineEdit>("editFileName")->setText("/home/engineer/dumps/fiscal.fp");
            w.main.ShowStep(step);
            ExpectTextsFit(&w.main, "page " + std::to_string(step));
        }
    }
    w.prop.show();
    ExpectTextsFit(&w.prop, "settings");
    w.prop.hide();
    TQamProgressForm progress(0, 10, QStringLiteral("Отмена"));
    progress.SetStatus(QStringLiteral("Чтение"));
    progress.show();
    ExpectTextsFit(&progress, "progress");
}

TEST_F(OnScreenTest, ThePageItemsWriteInTheWindowsFont)
{
    Windows w(prompts, exchange);
    const QString family = QFontInfo(w.main.font()).family();
    for (const char* name : { "rgAction0", "rgAction", "lblCaption", "lblInfo", "lblFile", "rgObject0" }) {
        EXPECT_EQ(QFontInfo(w.Get(name)->font()).family(), family) << name;
        EXPECT_FALSE(w.Get(name)->styleSheet().contains("font"))
            << name << ": a style sheet's font replaces the family";
    }
    EXPECT_EQ(QFontInfo(w.Get("rgAction0")->font()).pixelSize(), 13);
    EXPECT_EQ(QFontInfo(w.Get("lblCaption")->font()).pixelSize(), 24);
    EXPECT_TRUE(w.Get("lblCaption")->font().bold());
    // The message boxes and dialogs, which belong to no window, too.
    EXPECT_EQ(QFontInfo(QApplication::font()).family(), family);
}

TEST_F(OnScreenTest, DumpPagesTabThroughTheMemoryBeforeTheFile)
{
    for (int job : { 1, 2 }) {
        for (int object : { 0, 1, 2 }) {
            SCOPED_TRACE(testing::Message() << "job " << job << ", memory " << object);
            Windows w(prompts, exchange);
            Activate(w.main);
            w.Choose(("rgAction" + std::to_string(job)).c_str());
            w.Click("ButtonUp");
            const QString item = QStringLiteral("rgObject%1").arg(object);
            w.Choose(item.toLatin1().constData());
            // Without a file name Next is disabled and out of the way.
            EXPECT_EQ(TabCycle(w.Get("ButtonExit")),
                QStringList({ "ButtonExit", "ButtonDown", "btnProp", item, "btnFile", "editFileName" }));
            prompts.saveAnswers.push_back(Chosen(sandbox.Path() + "/m.fp"));
            prompts.openAnswers.push_back(Chosen(sandbox.Path() + "/m.fp"));
            w.Click("btnFile");
            EXPECT_EQ(TabCycle(w.Get("ButtonExit")),
                QStringList(
                    { "ButtonExit", "ButtonUp", "ButtonDown", "btnProp", item, "btnFile", "editFileName" }));
        }
    }
}

TEST_F(OnScreenTest, PageZeroTabsToTheChosenJob)
{
    for (int job : { 0, 1, 2 }) {
        Windows w(prompts, exchange);
        Activate(w.main);
        const QString item = QStringLiteral("rgAction%1").arg(job);
        w.Choose(item.toLatin1().constData());
        // The test windows keep a journal, so page 0 offers it too.
        EXPECT_EQ(TabCycle(w.Get("ButtonExit")),
            QStringList({ "ButtonExit", "ButtonUp", "btnProp", "btnJournal", item }));
    }
}

// A transfer's progress window disables the main window and takes the focus
// with it; afterwards the focus is on "Далее >>", so Space goes on.
TEST_F(OnScreenTest, FocusIsOnNextAfterATransfer)
{
    {
        Windows w(prompts, exchange);
        Activate(w.main);
        EXPECT_EQ(Focused(), "ButtonUp") << "from the start";
        w.Choose("rgAction1");
        QTest::keyClick(w.Get("ButtonUp"), Qt::Key_Space);
        ASSERT_EQ(w.main.CurrentStep(), 10);
        EXPECT_EQ(Focused(), "rgObject0") << "Next waits for a file: the page's first control";
        prompts.saveAnswers.push_back(Chosen(sandbox.Path() + "/clock.clk"));
        w.Click("btnFile");
        w.Get("ButtonUp")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        ASSERT_EQ(w.main.CurrentStep(), 0);
        EXPECT_TRUE(QFile::exists(sandbox.Path() + "/clock.clk"));
        EXPECT_TRUE(w.main.isEnabled());
        ActivateAgain(w.main);
        EXPECT_EQ(Focused(), "ButtonUp");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        EXPECT_EQ(w.main.CurrentStep(), 10) << "Space went on, not to the exit question";
        EXPECT_TRUE(prompts.confirms.isEmpty());
    }
    {
        // The conversion: page 3 reads from the register, the save offer is
        // declined; and a failed transfer leaves the focus on Next as well.
        Windows w(prompts, exchange);
        Activate(w.main);
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(w.Get("ButtonUp"), Qt::Key_Space);
        ASSERT_EQ(w.main.CurrentStep(), 3);
        prompts.confirmAnswers = { false };
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        ASSERT_EQ(w.main.CurrentStep(), 4);
        ActivateAgain(w.main);
        EXPECT_EQ(Focused(), "ButtonUp");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space); // the minimal dump converts
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        ASSERT_EQ(w.main.CurrentStep(), 6);
        // The third Space was declined after the memory's start was read:
        // the read's progress window had the focus.
        ActivateAgain(w.main);
        EXPECT_EQ(Focused(), "ButtonUp");
        prompts.confirmAnswers = { true };
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space); // write, read back, compare: fails
        EXPECT_EQ(w.main.CurrentStep(), 6);
        EXPECT_EQ(prompts.errors.size(), 1);
        ActivateAgain(w.main);
        EXPECT_EQ(Focused(), "ButtonUp");
    }
}

// The window manager's close button and Alt+F4 reach the window as a close
// request from outside.
TEST_F(OnScreenTest, ClosingFromOutsideIsExit)
{
    {
        Windows w(prompts, exchange);
        w.Click("ButtonUp");
        prompts.confirmAnswers = { false };
        w.main.windowHandle()->close();
        QApplication::processEvents();
        EXPECT_EQ(prompts.confirms, QStringList { "Вы действительно хотите выйте из программы?" });
        EXPECT_TRUE(w.main.isVisible());
        EXPECT_EQ(w.main.CurrentStep(), 1);
        EXPECT_NE(w.main.Session().DumpBuffer(), nullptr);
        EXPECT_FALSE(QFile::exists(sandbox.File())) << "nothing stored";

        TfrmProp::SetItemIndexByObject(w.prop.cbPort(), 5);
        prompts.confirmAnswers = { true };
        w.main.windowHandle()->close();
        QApplication::processEvents();
        EXPECT_EQ(prompts.confirms.size(), 2) << "asked once more, and only once";
        EXPECT_FALSE(w.main.isVisible());
        EXPECT_EQ(w.main.Session().DumpBuffer(), nullptr);
        EXPECT_EQ(w.main.Session().ImageBuffer(), nullptr);
        EXPECT_EQ(w.main.Session().ReadBackBuffer(), nullptr);
    }
    EXPECT_EQ(sandbox.Store()->value("CommN").toInt(), 5);
}

TEST_F(OnScreenTest, ClosingFromOutsideIsRefusedDuringATransfer)
{
    Windows w(prompts, exchange);
    w.Choose("rgAction1");
    w.Click("ButtonUp");
    prompts.saveAnswers.push_back(Chosen(sandbox.Path() + "/m.fp"));
    w.Click("btnFile");
    int attempts = 0;
    exchange.duringTransfer = [&] {
        ++attempts;
        prompts.confirmAnswers = { true };
        w.main.windowHandle()->close();
        w.main.close();
    };
    w.Click("ButtonUp");
    EXPECT_GT(attempts, 0);
    EXPECT_TRUE(prompts.confirms.isEmpty());
    EXPECT_TRUE(w.main.isVisible());
    EXPECT_EQ(w.main.CurrentStep(), 0) << "the transfer ran to its end";
    EXPECT_NE(w.main.Session().DumpBuffer(), nullptr);
}

TEST_F(OnScreenTest, MainWindowIsCentredOnTheScreen)
{
    Windows w(prompts, exchange);
    const QRect screen = w.main.screen()->availableGeometry();
    EXPECT_LE((w.main.frameGeometry().center() - screen.center()).manhattanLength(), 2)
        << "window at " << w.main.x() << "," << w.main.y();
    // The settings window stays where it was designed.
    w.prop.show();
    EXPECT_EQ(w.prop.pos(), QPoint(443, 135));
}

// A cancelled dialog reports the folder it showed; that folder is what both
// dialogs open in next, and what Exit stores.
TEST_F(OnScreenTest, CancelledDialogsRememberTheirFolder)
{
    QDir(sandbox.Path()).mkpath("a/b");
    const QString elsewhere = QDir::toNativeSeparators(sandbox.Path() + "/a/b");
    Windows w(prompts, exchange);
    w.Choose("rgAction2");
    w.Click("ButtonUp");
    prompts.openAnswers.push_back(CancelledIn(elsewhere));
    w.Click("btnFile");
    EXPECT_EQ(w.Get<QLineEdit>("editFileName")->text(), "");
    EXPECT_EQ(w.main.InitialDir(), elsewhere);
    w.Click("btnFile"); // cancelled where it opened
    ASSERT_EQ(prompts.openRequests.size(), 2u);
    EXPECT_EQ(prompts.openRequests[1].initialDir, elsewhere);
    EXPECT_EQ(w.main.InitialDir(), elsewhere);
    prompts.confirmAnswers = { true };
    w.Click("ButtonExit");
    EXPECT_EQ(sandbox.Store()->value("Dir").toString(), elsewhere);
}

// Escape closes the settings window; what was selected stands.
TEST_F(OnScreenTest, EscapeClosesTheSettingsWindowKeepingTheChoice)
{
    Windows w(prompts, exchange);
    w.prop.show();
    Activate(w.prop);
    TfrmProp::SetItemIndexByObject(w.prop.cbPort(), 7);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(w.prop.isVisible());
    EXPECT_EQ(w.prop.PortNumber(), 7);
}

// The question before a write answered with Enter, Enter pressed twice: the
// second press, on its way while the progress windows appear, reaches none of
// them, and the whole file is written and verified.
TEST_F(OnScreenTest, QueuedEnterReachesNoProgressWindow)
{
    class EnterOnEachProgressWindow : public QObject {
    public:
        EnterOnEachProgressWindow() { qApp->installEventFilter(this); }
        ~EnterOnEachProgressWindow() override { qApp->removeEventFilter(this); }
        int windows = 0;

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Show && qobject_cast<TQamProgressForm*>(watched)) {
                ++windows;
                QCoreApplication::postEvent(
                    watched, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
                QCoreApplication::postEvent(
                    watched, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
            }
            return false;
        }
    } enter;
    const QString file = sandbox.Path() + "/m.fp";
    PutFile(file, ProgressExchange::Dump());
    Windows w(prompts, exchange);
    w.Choose("rgAction2");
    w.Click("ButtonUp");
    prompts.openAnswers.push_back(Chosen(file));
    w.Click("btnFile");
    prompts.confirmAnswers = { true };
    w.Click("ButtonUp");
    EXPECT_EQ(enter.windows, 4) << "the two readings before, the write, the read-back";
    EXPECT_EQ(exchange.cancels, 0);
    EXPECT_EQ(w.main.CurrentStep(), 0);
    EXPECT_TRUE(w.main.StatusText().startsWith("Запись проверена: 2076 байт совпадают"))
        << w.main.StatusText().toStdString();
    EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
}
