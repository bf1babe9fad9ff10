// The progress window: its gauge, the Cancel button by mouse, Escape and
// Enter, and the task-modal life (other windows disabled, then enabled and
// the previously active one active again).
#include "windows/QamProgressForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>

namespace {

// A top-level window of the application, shown and (when asked) active.
std::unique_ptr<QWidget> ShownWindow(const char* title, bool activate = false)
{
    auto w = std::make_unique<QWidget>();
    w->setWindowTitle(title);
    w->resize(200, 100);
    w->show();
    if (activate) {
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.get())) << title;
    }
    return w;
}

// Presses the button the way a user does: through the window system, so
// modality applies.
void ClickButton(TQamProgressForm& form)
{
    QPushButton* b = form.btnButton();
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, b->mapTo(&form, b->rect().center()));
}

void PressKey(TQamProgressForm& form, Qt::Key key)
{
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(form.windowHandle(), key);
}

} // namespace

TEST(ProgressGauge, StepsHoldAtTheMaximumAndShowTheTruncatedPercentage)
{
    struct Case {
        int min, max, steps;
        int progress; // after the steps
        bool lastStepIt;
        const char* text;
    };
    const Case cases[] = {
        { 0, 0, 1, 0, false, "0%" }, // max == min: nothing moves, 0%
        { 0, 3, 1, 1, true, "33%" }, { 0, 3, 3, 3, false, "100%" }, // the step that fills it answers false
        { 0, 3, 5, 3, false, "100%" }, // full stays full
        { 0, 2048, 1, 1, true, "0%" }, { 5, 10, 2, 7, true, "40%" }, // progress starts at the minimum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " after " << c.steps);
        TQamProgressForm form(c.min, c.max, "Отмена");
        bool last = true;
        for (int i = 0; i < c.steps; ++i)
            last = form.StepIt();
        EXPECT_EQ(form.Gauge()->Progress(), c.progress);
        EXPECT_EQ(last, c.lastStepIt);
        EXPECT_EQ(form.Gauge()->Text(), QString(c.text));
    }
    TGauge gauge;
    gauge.SetMaxValue(2000000000);
    gauge.SetProgress(1999999999);
    EXPECT_EQ(gauge.PercentDone(), 99) << "no overflow on large limits";
    gauge.SetProgress(-5);
    EXPECT_EQ(gauge.Progress(), 0);
}

TEST(ProgressForm, IsLaidOutAsDesigned)
{
    auto form = TQamProgressForm::CreateShown(0, 2048, "Отмена");
    form->SetStatus("Чтение");
    EXPECT_EQ(form->windowTitle(), QString("Kelvor"));
    EXPECT_EQ(form->size(), QSize(382, 96));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_FALSE(form->windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint));
    EXPECT_EQ(form->lblStatus()->text(), QString("Чтение"));
    EXPECT_EQ(form->lblStatus()->pos(), QPoint(4, 8));
    EXPECT_EQ(form->Gauge()->geometry(), QRect(4, 28, 373, 28));
    EXPECT_EQ(form->btnButton()->geometry(), QRect(151, 64, 80, 25));
    EXPECT_EQ(form->btnButton()->text(), QString("Отмена"));
    EXPECT_TRUE(form->btnButton()->isDefault());
    EXPECT_EQ(form->Gauge()->Progress(), 0);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((form->frameGeometry().center() - screen.center()).manhattanLength(), 2);
}

TEST(ProgressForm, OnePressIsReportedOnceAlsoWhenPressedBeforeTheFirstStep)
{
    auto form = TQamProgressForm::CreateShown(0, 10, "Отмена");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ClickButton(*form);
    form->StepIt();
    EXPECT_TRUE(form->Cancelled());
    EXPECT_FALSE(form->Cancelled());
    EXPECT_TRUE(form->isVisible()) << "the window stays until it is freed";
}

TEST(ProgressForm, EscapeEnterAndClosingCountAsCancel)
{
    auto form = TQamProgressForm::CreateShown(0, 10, "Отмена");
    for (const Qt::Key key : { Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter }) {
        PressKey(*form, key);
        EXPECT_TRUE(form->Cancelled()) << key;
        EXPECT_TRUE(form->isVisible()) << key;
    }
    form->close();
    EXPECT_TRUE(form->Cancelled());
    EXPECT_TRUE(form->isVisible());
}

TEST(ProgressForm, EmptyCaptionHidesTheButtonAndOnlyModalResultCancels)
{
    auto form = TQamProgressForm::CreateShown(0, 10, "");
    EXPECT_FALSE(form->btnButton()->isVisible());
    PressKey(*form, Qt::Key_Escape);
    PressKey(*form, Qt::Key_Return);
    EXPECT_FALSE(form->Cancelled());
    form->SetModalResult(TQamModalForm::mrCancel);
    EXPECT_TRUE(form->Cancelled());
}

TEST(ProgressForm, ClickHandlerIsCalledAndTheButtonDoesNotCancel)
{
    int calls = 0;
    QObject* sender = nullptr;
    auto form = TQamProgressForm::CreateShown(0, 10, "Стоп", [&](QObject* s) {
        ++calls;
        sender = s;
    });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->SetModalResult(TQamModalForm::mrCancel);
    ClickButton(*form);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sender, form->btnButton());
    EXPECT_EQ(form->ModalResult(), TQamModalForm::mrNone) << "pressing sets none before the handler";
    EXPECT_FALSE(form->Cancelled());
}

TEST(ProgressForm, DisablesTheOtherWindowsWhileItLivesThenGivesActivationBack)
{
    auto main = ShownWindow("main");
    auto other = ShownWindow("other");
    auto disabled = ShownWindow("disabled");
    disabled->setEnabled(false);
    auto hidden = std::make_unique<QWidget>();
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));

    auto form = TQamProgressForm::CreateShown(0, 10, "Отмена");
    EXPECT_FALSE(main->isEnabled());
    EXPECT_FALSE(other->isEnabled());
    EXPECT_TRUE(hidden->isEnabled()) << "hidden windows are left alone";
    EXPECT_EQ(form->DisabledWindows().size(), 2);
    EXPECT_TRUE(form->isEnabled());

    // A click on a disabled window does nothing to the transfer.
    QTest::mouseClick(main->windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(form->Cancelled());

    // One of the disabled windows goes away before the form does.
    other.reset();
    form.reset();
    EXPECT_TRUE(main->isEnabled());
    EXPECT_FALSE(disabled->isEnabled()) << "it was disabled before, so it stays so";
    EXPECT_TRUE(QTest::qWaitForWindowActive(main.get()));
    EXPECT_EQ(QApplication::activeWindow(), main.get());
}

TEST(ProgressForm, FactoryGivesAProgressThatOwnsTheWindow)
{
    auto main = ShownWindow("main", true);
    QtProgressFactory factory;
    auto progress = factory.CreateShown(0, 2, "Отмена");
    TQamProgressForm* form = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<TQamProgressForm*>(w); f && f->isVisible())
            form = f;
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(main->isEnabled());
    progress->SetStatus("Запись");
    EXPECT_EQ(form->lblStatus()->text(), QString("Запись"));
    EXPECT_TRUE(progress->StepIt());
    EXPECT_FALSE(progress->StepIt());
    ClickButton(*form);
    EXPECT_TRUE(progress->Cancelled());
    EXPECT_FALSE(progress->Cancelled());
    QPointer<TQamProgressForm> watch(form);
    progress.reset();
    EXPECT_TRUE(watch.isNull());
    EXPECT_TRUE(main->isEnabled());
    EXPECT_TRUE(QTest::qWaitForWindowActive(main.get()));
}

// The bar is painted in the theme's highlight colour, and follows a change of
// the theme; a colour set on purpose wins.
TEST(ProgressGauge, BarFollowsTheThemesHighlightColour)
{
    TGauge gauge;
    gauge.resize(373, 28);
    gauge.SetMaxValue(2);
    gauge.SetProgress(1);
    const auto barPixel = [&gauge] { return gauge.grab().toImage().pixelColor(20, 14); };
    for (const QColor& theme : { QColor(0, 120, 215), QColor(200, 40, 40) }) {
        QPalette palette = gauge.palette();
        palette.setColor(QPalette::Highlight, theme);
        gauge.setPalette(palette);
        EXPECT_EQ(gauge.ForeColor(), theme);
        EXPECT_EQ(barPixel(), theme);
    }
    gauge.SetForeColor(QColor(10, 36, 106));
    EXPECT_EQ(barPixel(), QColor(10, 36, 106));
}

namespace {

// Posts an Enter to every progress window as it is shown: a key pressed
// before the window appeared (the second Enter on the question that started
// the transfer), still on its way when the window is there.
class EnterBeforeItAppears : public QObject {
public:
    EnterBeforeItAppears() { qApp->installEventFilter(this); }
    ~EnterBeforeItAppears() override { qApp->removeEventFilter(this); }
    int posted = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<TQamProgressForm*>(watched)) {
            for (const Qt::Key key : { Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space }) {
                QCoreApplication::postEvent(watched, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
                QCoreApplication::postEvent(watched, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
            }
            ++posted;
        }
        return false;
    }
};

} // namespace

TEST(ProgressForm, KeysPressedBeforeTheWindowAppearedNeverReachIt)
{
    EnterBeforeItAppears keys;
    auto form = TQamProgressForm::CreateShown(0, 10, "Отмена");
    ASSERT_EQ(keys.posted, 1);
    EXPECT_TRUE(form->KeysOpen());
    form->StepIt();
    EXPECT_FALSE(form->Cancelled()) << "the queued Enter cancelled the transfer";
    // Keys pressed once the window is there do reach it.
    PressKey(*form, Qt::Key_Return);
    EXPECT_TRUE(form->Cancelled());
}

// A write is cancelled by the mouse or Escape only; a read keeps Enter too
// (EscapeEnterAndClosingCountAsCancel).
TEST(ProgressForm, DuringAWriteEnterAndSpaceDoNothing)
{
    auto form = TQamProgressForm::CreateShown(0, 10, "Отмена");
    form->GuardWriteKeys();
    EXPECT_FALSE(form->btnButton()->isDefault());
    for (const Qt::Key key : { Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space }) {
        PressKey(*form, key);
        EXPECT_FALSE(form->Cancelled()) << key;
    }
    form->btnButton()->setFocus(); // refused: the button takes no focus
    PressKey(*form, Qt::Key_Space);
    EXPECT_FALSE(form->Cancelled());
    form->close(); // the close box, Alt+F4
    EXPECT_FALSE(form->Cancelled());
    EXPECT_TRUE(form->isVisible());
    PressKey(*form, Qt::Key_Escape);
    EXPECT_TRUE(form->Cancelled());
    ClickButton(*form);
    EXPECT_TRUE(form->Cancelled());
}

// The link asks for a transfer's window by its direction; the window's
// factory says it in its words, with "Отмена", and guards a write's keys.
TEST(ProgressForm, FactoryGuardsTheKeysOfAWriteOnly)
{
    QtProgressFactory factory;
    for (const auto kind : { kelvor::TransferKind::Read, kelvor::TransferKind::Write }) {
        auto progress = factory.CreateTransfer(kind, 0, 10);
        auto* form = qobject_cast<TQamProgressForm*>(QApplication::activeModalWidget());
        if (form == nullptr) {
            const auto windows = QApplication::topLevelWidgets();
            for (QWidget* window : windows)
                if (auto* candidate = qobject_cast<TQamProgressForm*>(window);
                    candidate && candidate->isVisible())
                    form = candidate;
        }
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->WriteKeysGuarded(), kind == kelvor::TransferKind::Write);
        EXPECT_EQ(form->lblStatus()->text(), kind == kelvor::TransferKind::Write ? "Запись" : "Чтение");
        EXPECT_EQ(form->btnButton()->text(), "Отмена");
        PressKey(*form, Qt::Key_Return);
        EXPECT_EQ(progress->Cancelled(), kind == kelvor::TransferKind::Read);
    }
}
