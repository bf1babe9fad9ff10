// The fiscal memory viewer, offscreen.
#include "BytesToRecords.h"
#include "windows/untInfo.h"

#include "OldDumpFixture.h"
#include "PdfText.h"

#include <core/Failure.h>
#include <images/FiscalReport.h>
#include <images/ImageBuilder.h>
#include <images/InfoRows.h>
#include <images/OldDump.h>
#include <windows/Prompts.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <deque>

#include <QStyle>
#include <gtest/gtest.h>

using namespace kelvor;
using namespace kelvor::test;

namespace {

// The locale is named outright, so the dates and separators expected below do not depend on the
// machine's own. Built on the first call and shared by the tests.
const LocaleFormats& Russian()
{
    static const LocaleFormats formats = LocaleFormats::For(QLocale("ru_RU"));
    return formats;
}

// The texts of one row as CellText counts them: row 0 is the header and column 0 the row titles.
// The loop therefore runs up to columnCount() itself: a table of 7 columns gives 8 texts.
QStringList Row(const QTableWidget* grid, int row)
{
    QStringList cells;
    for (int c = 0; c <= grid->columnCount(); ++c)
        cells << TfmInfo::CellText(grid, row, c);
    return cells;
}

// Two fiscalization records, in slots 1 and 4 with empty slots around them, and four shift totals.
// The viewer numbers the records it finds and not the slots, so these two show as "Запись 1" and
// "Запись 2".
OldDump TwoRecordDump()
{
    OldDump dump;
    // The length is passed because a string made from the bare literal would end at the zero byte.
    // Seven digits, the zero and "9999" make the 12 characters, of which the viewer shows the
    // first seven.
    dump.serial = std::string("0012345\0"
                              "9999",
        12);
    dump.records[1] = FiscalRecord { .registration = 777, .password = 4321 };
    // Year 0 shows as 2000, and a checksumError other than 0 makes the КС column read "неверна".
    dump.records[4] = FiscalRecord { .day = 1,
        .month = 1,
        .year = 0,
        .hour = 0,
        .minute = 5,
        .shift = 2,
        .registration = 0xFFFFFFFF,
        .password = 87654321,
        .checksumError = 3 };
    // The value shown is total divided by 10^places: 12345 with one place is 1234.5, 125 with
    // three is 0.125. The third total is the largest that 48 bits hold.
    dump.shifts = { ShiftRecord { .places = 1, .total = 12345 }, ShiftRecord { .places = 3, .total = 125 },
        ShiftRecord { .places = 0, .total = 0xFFFFFFFFFFFF }, ShiftRecord { .places = 5, .total = 0 } };
    return dump;
}

// The report's save dialog and boxes, scripted.
class ReportPrompts final : public Prompts {
public:
    // Taken from the front, one for each save dialog, so a test queues its answers before the
    // clicks that use them.
    std::deque<FileDialogResult> saveAnswers; // empty: Cancel
    std::vector<FileDialogRequest> saveRequests;
    QStringList errors, messages, questions;
    bool replace = false; // the answer to a loud question

    void Error(QWidget*, const QString& message) override { errors << message; }
    // The calls that are not scripted answer as a user who declines: no here, the escape index
    // from Choose, an empty result from OpenFile.
    bool Confirm(QWidget*, const QString&) override { return false; }
    bool ConfirmLoud(QWidget*, const QString& question) override
    {
        questions << question;
        return replace;
    }
    void Message(QWidget*, const QString& text) override { messages << text; }
    void Warning(QWidget*, const QString&) override { }
    void Report(QWidget*, const QString&, const FileDialogRequest&) override { }
    int Choose(QWidget*, const QString&, const QStringList&, int escapeIndex) override { return escapeIndex; }
    FileDialogResult OpenFile(QWidget*, const FileDialogRequest&) override { return {}; }
    FileDialogResult SaveFile(QWidget*, const FileDialogRequest& request) override
    {
        // Noted before the queue is looked at, so a cancelled dialog leaves its request too and
        // its starting folder can be checked.
        saveRequests.push_back(request);
        if (saveAnswers.empty())
            return {};
        // A copy, since pop_front destroys the element it was read from.
        const FileDialogResult answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
};

// A file that cannot be opened gives "<missing>", which differs from an empty file and begins like
// neither report format, so the checks on it fail with a readable value.
QByteArray FileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(Viewer, FormHasItsCaptionSizeAndControls)
{
    TfmInfo form;
    EXPECT_EQ(form.objectName(), "fmInfo");
    EXPECT_EQ(form.windowTitle(), "Просмотр содержимого фискальной памяти");
    EXPECT_EQ(form.size(), QSize(592, 433));
    // Equal minimum and maximum sizes make a window that cannot be resized, so the fixed
    // geometries checked below hold for as long as it is open.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    // Shown modally: its title and close box, no minimise or maximise.
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(form.StringGrid1->geometry(), QRect(8, 56, 569, 153));
    EXPECT_EQ(form.StringGrid2->geometry(), QRect(8, 240, 569, 185));
    EXPECT_TRUE(form.Edit1->isReadOnly());
    EXPECT_EQ(form.Button1->text(), "Выход");
    EXPECT_EQ(form.btnReport->text(), "Отчёт...");
    // Beside the exit button, above the first grid, clear of the labels.
    for (const QWidget* other : std::initializer_list<const QWidget*> {
             form.Label1, form.Edit1, form.cbShowPasswords, form.Button1, form.Label2, form.StringGrid1 })
        EXPECT_FALSE(form.btnReport->geometry().intersects(other->geometry()))
            << other->objectName().toStdString();
    // The row titles are at least as wide as designed, and "Смена 3000" fits.
    for (const QTableWidget* grid : { form.StringGrid1, form.StringGrid2 }) {
        const QHeaderView* rows = grid->verticalHeader();
        EXPECT_GE(rows->width(), 64);
        // The header draws its text inside a margin on either side, hence twice PM_HeaderMargin.
        // "Смена 3000" is the longest row title these tests show.
        EXPECT_GT(rows->width(),
            rows->fontMetrics().horizontalAdvance("Смена 3000")
                + 2 * rows->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, rows));
    }
    EXPECT_EQ(form.StringGrid1->columnWidth(3), 82);
    EXPECT_EQ(form.StringGrid2->columnWidth(1), 165);
    // Without edit triggers no click or key opens an editor on a cell, so the memory shown cannot
    // be typed over.
    EXPECT_EQ(form.StringGrid1->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(form.StringGrid2->editTriggers(), QAbstractItemView::NoEditTriggers);
}

// The title fits the title bar, "Просмотр содержимого фискальной памяти"
// first and whole, the origin short after it (a long name shortened in its
// middle); the whole origin is in the window, beside "Итоги смен:", clear of
// the other controls, and in its tooltip.
TEST(Viewer, TheTitleFitsAndTheWholeOriginIsInTheWindow)
{
    const QString viewer = QStringLiteral("Просмотр содержимого фискальной памяти");
    const QString longName
        = QStringLiteral("фискальная_память_0048102736_2027-01-04_перед_заменой_прошивки.fp");
    const QString longPath
        = QStringLiteral("/home/engineer/Документы/Замена прошивки/Магазин 12/") + longName;
    // Only the end of the shown title is given, because a title too long is shortened in its
    // middle: the long file name must still end in ".fp". The last case has no origin, and the
    // origin line must then be hidden.
    const struct {
        QString title;
        QString origin;
        QString shownEnd; // how the shown title ends
    } cases[] = {
        { viewer + QStringLiteral(" — считанная из ККМ"),
            QStringLiteral("считана из ККМ через COM1 (115200 бит/с) 04.01.2027 23:50:12"),
            QStringLiteral("считанная из ККМ") },
        { viewer + QStringLiteral(" — копия журнала №123"),
            QStringLiteral(
                "копия журнала №123 (считана, 04.01.2027 23:50), файл /root/.local/x/000123_fp.fp"),
            QStringLiteral("копия журнала №123") },
        { viewer + QStringLiteral(" — dump.fp"), QStringLiteral("загруженная из файла /tmp/dump.fp"),
            QStringLiteral("dump.fp") },
        { viewer + QStringLiteral(" — ") + longName, QStringLiteral("загруженная из файла ") + longPath,
            QStringLiteral(".fp") },
        { viewer + QStringLiteral(" — образ"), QString(), QStringLiteral(" — образ") },
    };
    TfmInfo form;
    form.FillFromDump(TwoRecordDump().Buffer(), Russian());
    EXPECT_LE(TfmInfo::TitleRoom(), form.width() - 60) << "room for the icon and the close box";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        form.SetTitleAndOrigin(c.title, c.origin);
        // A child counts as visible only when its window is shown too, so this has to come before
        // editOrigin is asked.
        form.show();
        const QString shown = form.windowTitle();
        EXPECT_LE(TfmInfo::TitleWidth(shown), TfmInfo::TitleRoom()) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(viewer + QStringLiteral(" — "))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(c.shownEnd)) << shown.toStdString();
        // Comparing the two conditions checks both directions: a title that fits is shown
        // unaltered, and one that does not fit is altered.
        EXPECT_EQ(shown == c.title, TfmInfo::TitleWidth(c.title) <= TfmInfo::TitleRoom());
        EXPECT_EQ(form.editOrigin->isVisible(), !c.origin.isEmpty());
        if (c.origin.isEmpty())
            continue;
        EXPECT_EQ(form.editOrigin->text(), QStringLiteral("Источник: ") + c.origin);
        EXPECT_EQ(form.editOrigin->toolTip(), form.editOrigin->text());
        EXPECT_TRUE(form.editOrigin->isReadOnly());
        form.hide();
    }
    for (const QString& usual : { QStringLiteral(" — считанная из ККМ"),
             QStringLiteral(" — копия журнала №9999"), QStringLiteral(" — образ") })
        EXPECT_LE(TfmInfo::TitleWidth(viewer + usual), TfmInfo::TitleRoom())
            << usual.toStdString() << ": the usual origins are never shortened";
    // In the row of "Итоги смен:", inside the window, over no other control;
    // the controls of the form keep their places.
    const QRect line = form.editOrigin->geometry();
    // A child's geometry is in its parent's coordinates, the same ones rect() uses.
    EXPECT_TRUE(form.rect().contains(line));
    for (const QWidget* other : form.findChildren<QWidget*>()) {
        // Only direct children share the form's coordinates, so deeper widgets are left out.
        // isVisibleTo asks whether the child would show along with the form, whatever the form's
        // own state is at this point.
        if (other == form.editOrigin || other->parentWidget() != &form || !other->isVisibleTo(&form))
            continue;
        EXPECT_FALSE(line.intersects(other->geometry())) << other->objectName().toStdString();
    }
    EXPECT_EQ(form.Label3->geometry(), QRect(16, 216, 90, 20));
    // ClickFocus takes the focus from the mouse but not from Tab. The Tab order itself is walked
    // in KeyboardWalksTheControlsAndEscapeCloses.
    EXPECT_EQ(form.editOrigin->focusPolicy(), Qt::ClickFocus) << "the tab order stays as it was";
}

// Where a window manager draws a minimise button all the same (openbox,
// which hides the main window with it), the viewer comes back at once.
TEST(Viewer, ComesBackWhenMinimised)
{
    TfmInfo form;
    form.FillFromDump(TwoRecordDump().Buffer(), Russian());
    form.show();
    // Adds the minimised flag to the present state, in place of a window manager's button.
    form.setWindowState(form.windowState() | Qt::WindowMinimized);
    // Runs the event loop for a while, so that a restore which is queued and not done at once has
    // happened before the checks.
    QTest::qWait(100);
    EXPECT_FALSE(form.isMinimized());
    EXPECT_TRUE(form.isVisible());
}

// A viewer closed before its minimising was undone stays closed: it is not
// shown again, on its own and without its modal loop, over the main window.
TEST(Viewer, StaysClosedWhenClosedWhileMinimised)
{
    TfmInfo form;
    form.FillFromDump(TwoRecordDump().Buffer(), Russian());
    form.show();
    form.setWindowState(form.windowState() | Qt::WindowMinimized);
    // The test does not run the event loop between minimising and closing, so a restore queued by
    // the first is still pending when the window closes.
    form.close();
    // Checking right after close() would miss a window that comes back late; the wait gives a
    // pending restore its time to run.
    QTest::qWait(100);
    EXPECT_FALSE(form.isVisible());
}

TEST(Viewer, FillsHeadersAndRowsFromTheDump)
{
    TfmInfo form;
    form.FillFromDump(TwoRecordDump().Buffer(), Russian());
    EXPECT_EQ(form.Edit1->text(), "0012345"); // ends at the zero byte

    // RowCount includes the header: two records make 3 rows, and the four totals below make 5.
    ASSERT_EQ(TfmInfo::RowCount(form.StringGrid1), 3);
    EXPECT_EQ(Row(form.StringGrid1, 0),
        (QStringList { "", "Дата", "Время", "Смена", "РНМ", "ИНН", "Пароль", "КС" }));
    // Only the registration number and the password were set for this record; the other values
    // come from FiscalRecord's defaults.
    EXPECT_EQ(Row(form.StringGrid1, 1),
        (QStringList {
            "Запись 1", "15.03.2005", "10:30:00", "1", "777", "123456789012", "••••••••", " _верна_" }));
    // The registration number 0xFFFFFFFF has all 32 bits set and shows as the signed number -1.
    EXPECT_EQ(Row(form.StringGrid1, 2),
        (QStringList {
            "Запись 2", "01.01.2000", "00:05:00", "2", "-1", "123456789012", "••••••••", " неверна" }));

    ASSERT_EQ(TfmInfo::RowCount(form.StringGrid2), 5);
    EXPECT_EQ(Row(form.StringGrid2, 0), (QStringList { "", "Дата", "Итог", "Точка", "КС" }));
    EXPECT_EQ(Row(form.StringGrid2, 1),
        (QStringList { "Смена 1", "15.03.2005", "       1234.50", "1", " _верна_" }));
    // 0.125 is rounded to two decimals and padded on the left to 14 characters. The grid uses a
    // dot even with the Russian formats; the CSV check further down has to swap it for a comma.
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid2, 2, 2), "          0.13");
    // With its 18 characters this total is wider than the padding and must come out whole, not
    // cut.
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid2, 3, 2), "281474976710655.00");
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid2, 4, 2), "          0.00");
}

// Shows a large memory, a small one and an empty one in the same form, in falling order of size,
// so that any row left over from the showing before would be counted.
TEST(Viewer, EveryShowingReplacesAllRows)
{
    TfmInfo form;
    OldDump big;
    for (auto& slot : big.records)
        slot = FiscalRecord {};
    // 3000 totals and the header make 3001 rows, so row 3000 is the last and carries the last
    // shift's title.
    big.shifts.assign(3000, ShiftRecord {});
    form.FillFromDump(big.Buffer(), Russian());
    ASSERT_EQ(TfmInfo::RowCount(form.StringGrid1), 6);
    ASSERT_EQ(TfmInfo::RowCount(form.StringGrid2), 3001);
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid2, 3000, 0), "Смена 3000");

    form.FillFromDump(TwoRecordDump().Buffer(), Russian());
    EXPECT_EQ(TfmInfo::RowCount(form.StringGrid1), 3);
    EXPECT_EQ(TfmInfo::RowCount(form.StringGrid2), 5);
    // The value belongs to the small dump's second record, so the rows were filled anew and not
    // merely cut down in number.
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid1, 2, 4), "-1");

    // A dump without records is still a valid one: it is shown as the two header rows alone.
    form.FillFromDump(OldDump {}.Buffer(), Russian());
    EXPECT_EQ(TfmInfo::RowCount(form.StringGrid1), 1);
    EXPECT_EQ(TfmInfo::RowCount(form.StringGrid2), 1);
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid1, 0, 1), "Дата");
}

// A memory is shown from its top and its first column each time, whatever
// the memory before was scrolled to.
TEST(Viewer, EveryShowingStartsAtTheTop)
{
    TfmInfo form;
    OldDump big;
    for (auto& slot : big.records)
        slot = FiscalRecord {};
    // Far more rows than a grid 185 pixels high can show, so there is something to scroll.
    big.shifts.assign(300, ShiftRecord {});
    form.show();
    // The first round leaves both grids scrolled; the second is the one that shows whether filling
    // resets them.
    for (int showing = 0; showing < 2; ++showing) {
        SCOPED_TRACE(showing);
        form.FillFromDump(big.Buffer(), Russian());
        // Item views leave part of their layout to the event loop, so the scroll bars are read
        // only after it has run.
        QCoreApplication::processEvents();
        for (QTableWidget* grid : { form.StringGrid1, form.StringGrid2 }) {
            EXPECT_EQ(grid->verticalScrollBar()->value(), 0) << grid->objectName().toStdString();
            EXPECT_EQ(grid->horizontalScrollBar()->value(), 0) << grid->objectName().toStdString();
        }
        // The engineer scrolls down and right, and closes.
        form.StringGrid2->scrollToBottom();
        form.StringGrid2->horizontalScrollBar()->setValue(form.StringGrid2->horizontalScrollBar()->maximum());
        form.StringGrid1->scrollToBottom();
        QCoreApplication::processEvents();
        // Proves that the grid really scrolled; otherwise the second round would find 0 without
        // anything having been reset.
        ASSERT_GT(form.StringGrid2->verticalScrollBar()->value(), 0);
    }
    form.hide();
}

TEST(Viewer, PasswordsAreMaskedUntilAsked)
{
    TfmInfo form;
    form.FillFromDump(TwoRecordDump().Buffer(), Russian());
    EXPECT_FALSE(form.cbShowPasswords->isChecked());
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid1, 1, 6), "••••••••");
    // The passwords 4321 and 87654321 get the same eight dots, so the mask does not give away a
    // password's length.
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid1, 2, 6), "••••••••");

    form.show();
    // A check box reacts only over its square and its text. The point lies near the left edge at
    // half height, because the middle of the widget, QTest's default, can fall beside a short
    // text.
    QTest::mouseClick(
        form.cbShowPasswords, Qt::LeftButton, {}, QPoint(5, form.cbShowPasswords->height() / 2));
    ASSERT_TRUE(form.cbShowPasswords->isChecked());
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid1, 1, 6), "4321");
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid1, 2, 6), "87654321");

    form.cbShowPasswords->setChecked(false);
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid1, 2, 6), "••••••••");

    // The next showing starts masked again.
    form.cbShowPasswords->setChecked(true);
    // The box is ticked just before, so this showing has to clear it as well as mask the cells.
    form.FillFromDump(TwoRecordDump().Buffer(), Russian());
    EXPECT_FALSE(form.cbShowPasswords->isChecked());
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid1, 1, 6), "••••••••");
}

// Gives a form that is already filled three dumps that cannot be shown. After each failure the
// grid and the factory number must still be those of TwoRecordDump, which needs the dump to be
// read before the window is changed.
TEST(Viewer, BadDumpFailsAndLeavesTheWindowAsItWas)
{
    TfmInfo form;
    form.FillFromDump(TwoRecordDump().Buffer(), Russian());
    OldDump wrong;
    wrong.format = 6;
    OldDump month13;
    month13.shifts = { ShiftRecord { .month = 13 } };
    // The wrong format byte and the empty buffer end in the same message. Month 13 has the right
    // format and fails later, when its date is built.
    const std::pair<ByteBuffer, const char*> cases[] = {
        { wrong.Buffer(), "Считанная прошивка имеет несоответствующий формат!" },
        { ByteBuffer(), "Считанная прошивка имеет несоответствующий формат!" },
        { month13.Buffer(), "Invalid argument to date encode" },
    };
    for (const auto& [dump, message] : cases) {
        try {
            form.FillFromDump(dump, Russian());
            // Records the failure and goes on, so the other dumps are still tried when one of them
            // does not throw.
            ADD_FAILURE() << message;
        } catch (const Failure& f) {
            // The second line tells what each reader found.
            const std::string text = f.Message();
            // Compares the first line only. If there were no second line, find would give npos and
            // substr the whole text, so this check would still work and the next one would fail by
            // itself.
            EXPECT_EQ(text.substr(0, text.find('\n')), message);
            EXPECT_NE(text.find("\nне старая память: "), std::string::npos) << text;
        }
        EXPECT_EQ(TfmInfo::RowCount(form.StringGrid1), 3);
        EXPECT_EQ(form.Edit1->text(), "0012345");
    }
}

TEST(Viewer, ExitButtonAcceptsTheShowing)
{
    TfmInfo form;
    form.FillFromDump(TwoRecordDump().Buffer(), Russian());
    form.show();
    ASSERT_TRUE(form.isVisible());
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    // Accepted tells the exit button from Escape, which ends the showing as Rejected in the
    // keyboard test.
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

// Tab goes from control to control, out of a grid too (not from cell to
// cell), and reaches the check box; Escape closes the window.
TEST(Viewer, KeyboardWalksTheControlsAndEscapeCloses)
{
    TfmInfo form;
    form.FillFromDump(TwoRecordDump().Buffer(), Russian());
    form.show();
    form.activateWindow();
    // Focus is given only within an active window. Without it focusWidget() can be null, and the
    // lines below use it directly, so the test stops here instead.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.Edit1->setFocus(Qt::TabFocusReason);
    QStringList visited { QApplication::focusWidget()->objectName() };
    // There are six controls in the circle, so six Tabs lead back to the start: seven names, the
    // last equal to the first.
    for (int i = 0; i < 6; ++i) {
        // Each key goes to whatever holds the focus at that moment, so a grid that kept Tab for
        // its cells would appear twice in a row in the list.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(visited,
        QStringList(
            { "Edit1", "Button1", "btnReport", "StringGrid1", "StringGrid2", "cbShowPasswords", "Edit1" }));

    form.cbShowPasswords->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form.cbShowPasswords, Qt::Key_Space);
    EXPECT_TRUE(form.cbShowPasswords->isChecked());

    // Sent to the check box that has the focus, not to the form: the key has to travel up to the
    // dialog to close it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

// Centred on the screen at every showing, not placed over another window;
// every text fits its control.
TEST(Viewer, OpensCentredWithEveryTextWhole)
{
    QWidget other;
    // A parent in the corner of the screen. Qt by default places a dialog over its parent, so a
    // form that left its place to Qt would land here and fail the check.
    other.setGeometry(10, 10, 592, 433);
    other.show();
    TfmInfo form(&other);
    form.FillFromDump(TwoRecordDump().Buffer(), Russian());
    for (int showing = 0; showing < 2; ++showing) {
        form.show();
        const QRect screen = form.screen()->availableGeometry();
        // Centres are whole pixels and odd sizes round, so a distance of up to 2, across and down
        // together, still counts as centred.
        EXPECT_LE((form.frameGeometry().center() - screen.center()).manhattanLength(), 2)
            << "at " << form.x() << "," << form.y();
        // Moved into the corner before it is hidden, so the second showing must centre it again
        // and cannot pass by staying where it was.
        form.move(0, 0);
        form.hide();
    }
    form.show();
    for (QLabel* label : form.findChildren<QLabel*>())
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
            << label->objectName().toStdString();
    // QAbstractButton takes in the check box as well as the push buttons. The text alone fitting
    // is not enough: 24 pixels must be left for what is drawn around it.
    for (QAbstractButton* button : form.findChildren<QAbstractButton*>())
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 24, button->width())
            << button->objectName().toStdString();
}

// The CSV read back equals the grid: the row title's number, the date, the
// total with the locale's decimal separator, Точка and КС.
TEST(ViewerReport, CsvComesBackAsTheGridsRows)
{
    QTemporaryDir dir;
    ReportPrompts prompts;
    TfmInfo form;
    form.SetPrompts(&prompts);
    OldDump dump = TwoRecordDump();
    dump.shifts[1].checksumError = 2;
    form.FillFromDump(dump.Buffer(), Russian());
    // Chosen as CSV in the dialog, the name typed without an extension.
    prompts.saveAnswers.push_back({ true, dir.filePath("totals"), 1 });
    form.btnReport->click();
    ASSERT_EQ(prompts.saveRequests.size(), 1U);
    // The order of the filters gives the type index in an answer its meaning: 0 is the PDF, 1 the
    // CSV.
    EXPECT_EQ(prompts.saveRequests[0].filter,
        "Отчёт о фискальной памяти (*.pdf)|*.pdf|Итоги смен, CSV (*.csv)|*.csv");
    EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
    const QByteArray csv = FileContent(dir.filePath("totals.csv"));
    ASSERT_TRUE(csv.startsWith("\xEF\xBB\xBF"));
    QStringList lines = QString::fromUtf8(csv.mid(3)).split("\r\n");
    // The last row ends with a line break too, so the split leaves an empty string after it.
    // takeLast checks and removes it, and the lines then number the same as the grid's rows,
    // headers included.
    ASSERT_EQ(lines.takeLast(), "");
    ASSERT_EQ(lines.size(), TfmInfo::RowCount(form.StringGrid2));
    for (int r = 1; r < lines.size(); ++r) {
        QStringList grid = Row(form.StringGrid2, r);
        // Brings the grid's row into the CSV's form: "Смена 1" becomes "1", the padding goes, and
        // 1234.50 becomes 1234,50.
        grid[0].remove("Смена ");
        for (QString& cell : grid)
            cell = cell.trimmed();
        grid[2].replace('.', ',');
        EXPECT_EQ(CsvCells(lines[r]), grid) << r;
    }
    EXPECT_EQ(CsvCells(lines[2])[4], "неверна");
}

// The PDF of a converted image names both memories; passwords as the box
// shows them.
TEST(ViewerReport, PdfOfAConvertedImageWithPasswordsAsShown)
{
    QTemporaryDir dir;
    ReportPrompts prompts;
    TfmInfo form;
    form.SetPrompts(&prompts);
    OldDump dump = TwoRecordDump();
    // Twelve digits without a zero byte, so the factory number stands in the PDF as one whole
    // word.
    dump.serial = "004810273645";
    const ByteBuffer old = dump.Buffer();
    ByteBuffer image;
    ConvertDump(*ParseDump(old), image);
    form.FillFromDump(image, Russian(), FindLosses(old, image, Russian()));
    // The form shows the image, and the old memory reaches the report through this call. That is
    // why the hashes of both are looked for in the text.
    form.SetReportOrigin("сконвертирован из старой памяти", &old, "файл old.fp");

    prompts.saveAnswers.push_back({ true, dir.filePath("masked.pdf"), 1 }); // the name's extension decides
    form.btnReport->click();
    // Ticked between the two clicks, so the same form writes the first report masked and the
    // second with the passwords.
    form.cbShowPasswords->setChecked(true);
    // A name without an extension takes the chosen type's: type 0 makes it shown.pdf.
    prompts.saveAnswers.push_back({ true, dir.filePath("shown"), 0 });
    form.btnReport->click();
    EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
    ASSERT_EQ(prompts.messages.size(), 2);
    ASSERT_TRUE(FileContent(dir.filePath("masked.pdf")).startsWith("%PDF-"));
    ASSERT_TRUE(FileContent(dir.filePath("shown.pdf")).startsWith("%PDF-"));
#ifdef _WIN32
    // By this point both files were saved and begin as PDFs; only the reading of their text is
    // left out.
    GTEST_SKIP() << "pdftotext reads the documents on Linux";
#else
    // simplified() makes each run of blanks and line breaks one space, so the totals can be
    // searched for as text. The passwords are looked up in the word list instead, where 4321 is
    // not found inside 87654321.
    const QString maskedText = PdfText(dir.filePath("masked.pdf")).simplified();
    const QStringList masked = PdfWords(maskedText);
    const QStringList shown = PdfWords(PdfText(dir.filePath("shown.pdf")));
    EXPECT_TRUE(masked.contains("004810273645")) << masked.join(' ').toStdString();
    EXPECT_TRUE(masked.contains(Sha256Text(old)));
    EXPECT_TRUE(masked.contains(Sha256Text(image)));
    for (const char* password : { "4321", "87654321" }) {
        EXPECT_FALSE(masked.contains(password)) << password;
        EXPECT_TRUE(shown.contains(password)) << password;
    }
    for (int r = 1; r < TfmInfo::RowCount(form.StringGrid2); ++r)
        EXPECT_TRUE(maskedText.contains(TfmInfo::CellText(form.StringGrid2, r, 2).simplified())) << r;
#endif
}

// The report's dialog opens in the user's documents at first, never in the
// program's folder, then where it last closed (chosen or cancelled there).
TEST(ViewerReport, TheDialogOpensInTheFolderLastUsed)
{
    QTemporaryDir dir;
    ReportPrompts prompts;
    TfmInfo form;
    form.SetPrompts(&prompts);
    form.FillFromDump(TwoRecordDump().Buffer(), Russian());
    prompts.saveAnswers.push_back({ true, QDir::toNativeSeparators(dir.filePath("r.pdf")), 0 });
    form.btnReport->click();
    ASSERT_TRUE(QFile::exists(dir.filePath("r.pdf")));
    // A cancelled dialog that still reports where it was: the path ends in a separator, so it
    // names a folder and no file.
    prompts.saveAnswers.push_back(
        { false, QDir::toNativeSeparators(QDir::tempPath()) + QDir::separator(), 0 });
    form.btnReport->click();
    // The queue is empty by now, so this one is cancelled as well; it is there for the folder it
    // asks to start in.
    form.btnReport->click();
    ASSERT_EQ(prompts.saveRequests.size(), 3u);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // What is expected depends on the machine: the documents folder where there is one, the home
    // folder otherwise.
    EXPECT_EQ(prompts.saveRequests[0].initialDir,
        QDir::toNativeSeparators(QFileInfo(documents).isDir() ? documents : QDir::homePath()));
    EXPECT_NE(QDir(prompts.saveRequests[0].initialDir), QDir(QCoreApplication::applicationDirPath()));
    // Compared as QDir and not as strings, so native or trailing separators make no difference.
    EXPECT_EQ(QDir(prompts.saveRequests[1].initialDir), QDir(dir.path()));
    EXPECT_EQ(QDir(prompts.saveRequests[2].initialDir), QDir(QDir::tempPath()));
}

#ifndef _WIN32
// Without a documents folder (none, or a file of that name) the report's
// dialog opens in the home folder.
TEST(ViewerReport, WithoutDocumentsTheDialogOpensAtHome)
{
    QTemporaryDir home;
    // Kept to be put back below, since the environment belongs to the whole process and other
    // tests run in it.
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // On Linux Qt takes the home folder from HOME and the place of the documents from a file under
    // XDG_CONFIG_HOME. With both pointing into the temporary folder, the documents folder is its
    // "Documents".
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config"))); // no user-dirs.dirs
    const QString documents = home.filePath("Documents");
    enum Documents { None, AFile, AFolder };
    // The order matters, as each kind builds on the one before: nothing there, then a file under
    // that name, then the file removed and a folder made in its place.
    for (const Documents kind : { None, AFile, AFolder }) {
        SCOPED_TRACE(kind);
        if (kind == AFile) {
            ASSERT_TRUE(QFile(documents).open(QIODevice::WriteOnly));
        }
        if (kind == AFolder) {
            ASSERT_TRUE(QFile::remove(documents) && QDir().mkdir(documents));
        }
        ReportPrompts prompts;
        // A new form for each kind, so the folder asked for is that of a first dialog.
        TfmInfo form;
        form.SetPrompts(&prompts);
        form.FillFromDump(TwoRecordDump().Buffer(), Russian());
        form.btnReport->click(); // cancelled
        ASSERT_EQ(prompts.saveRequests.size(), 1u);
        EXPECT_EQ(QDir(prompts.saveRequests[0].initialDir), QDir(kind == AFolder ? documents : home.path()))
            << prompts.saveRequests[0].initialDir.toStdString();
    }
    qputenv("HOME", oldHome);
    // isNull() tells a variable that was not set from one set to nothing, so an unset one is
    // removed again and not left empty.
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}
#endif

// The extension typed decides the format, also where the system's dialog
// appended the chosen type's after it (wine's: "итоги.csv.pdf"); a name with
// neither takes the chosen type's. (Latin names: under wine a Cyrillic one
// needs a locale that exists on the machine.)
TEST(ViewerReport, TheTypedExtensionDecidesTheFormat)
{
    // The case of a typed extension is kept: "totals.CSV.pdf" gives totals.CSV. An unknown
    // extension counts as part of the name and hides what stands before it: "totals.csv.txt" with
    // type 1 becomes totals.csv.txt.csv.
    const struct {
        const char* answer;
        int type;
        const char* file;
        bool csv;
    } cases[] = {
        { "totals.csv", 0, "totals.csv", true },
        { "totals.csv.pdf", 0, "totals.csv", true },
        { "totals.CSV.pdf", 0, "totals.CSV", true },
        { "totals.pdf.csv", 1, "totals.pdf", false },
        { "totals.PDF.pdf", 0, "totals.PDF", false },
        { "totals.pdf", 1, "totals.pdf", false },
        { "totals", 1, "totals.csv", true },
        { "totals", 0, "totals.pdf", false },
        { "totals.txt", 0, "totals.txt.pdf", false },
        { "totals.csv.txt", 1, "totals.csv.txt.csv", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + " " + std::to_string(c.type));
        // A folder for each case, so the listing below holds this answer's file alone.
        QTemporaryDir dir;
        ReportPrompts prompts;
        TfmInfo form;
        form.SetPrompts(&prompts);
        form.FillFromDump(TwoRecordDump().Buffer(), Russian());
        prompts.saveAnswers.push_back({ true, dir.filePath(QString::fromUtf8(c.answer)), c.type });
        form.btnReport->click();
        EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
        // Listing the folder also shows that nothing was left under the name the dialog gave, such
        // as totals.csv.pdf.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList { QString::fromUtf8(c.file) });
        const QByteArray bytes = FileContent(dir.filePath(QString::fromUtf8(c.file)));
        // The content has to agree with the name: a CSV begins with the UTF-8 byte order mark, a
        // PDF with its signature.
        EXPECT_TRUE(bytes.startsWith(c.csv ? "\xEF\xBB\xBF" : "%PDF")) << bytes.left(8).toStdString();
        ASSERT_EQ(prompts.messages.size(), 1);
        const QString saved = dir.filePath(QString::fromUtf8(c.file));
        EXPECT_EQ(prompts.messages[0],
            QStringLiteral("Отчёт сохранён: %1 (%2).").arg(saved, FileSizeText(QFileInfo(saved).size())));
    }
}

// A name the dialog never showed ("totals.csv" from its "totals.csv.pdf") is
// asked about before an existing file under it is replaced.
TEST(ViewerReport, AFileUnderTheNameTheDialogDidNotShowIsAskedAbout)
{
    for (const bool replace : { false, true }) {
        SCOPED_TRACE(replace ? "replaced" : "kept");
        QTemporaryDir dir;
        const QString file = dir.filePath("totals.csv");
        {
            // The block closes the file, so "old" is on the disk before the report meets it.
            QFile old(file);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
        ReportPrompts prompts;
        prompts.replace = replace;
        TfmInfo form;
        form.SetPrompts(&prompts);
        form.FillFromDump(TwoRecordDump().Buffer(), Russian());
        // The answer names totals.csv.pdf, which does not exist; only the name it is cut back to
        // does, so the system's dialog had nothing to ask about.
        prompts.saveAnswers.push_back({ true, file + ".pdf", 0 });
        form.btnReport->click();
        EXPECT_EQ(prompts.questions, QStringList { "Файл " + file + " уже существует.\n\rЗаменить его?" });
        // Together with the next line: the file is either the new CSV or still exactly "old",
        // never something in between.
        EXPECT_EQ(FileContent(file).startsWith("\xEF\xBB\xBF"), replace);
        EXPECT_EQ(FileContent(file) == "old", !replace);
        // Keeping the old file is told as a message too, so there is one in either round.
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0],
            replace
                ? QStringLiteral("Отчёт сохранён: %1 (%2).").arg(file, FileSizeText(QFileInfo(file).size()))
                : "Отчёт не сохранён: файл " + file + " оставлен как был.");
        // The name the dialog did show and confirm is not asked about again.
        prompts.questions.clear();
        prompts.saveAnswers.push_back({ true, file, 1 });
        form.btnReport->click();
        // The file exists in both rounds, as "old" or as the report just written, so the silence
        // here is not for want of a file to replace.
        EXPECT_TRUE(prompts.questions.isEmpty());
    }
}

TEST(ViewerReport, CancelSavesNothingAndAFailureIsSaid)
{
    QTemporaryDir dir;
    ReportPrompts prompts;
    TfmInfo form;
    form.SetPrompts(&prompts);
    form.FillFromDump(TwoRecordDump().Buffer(), Russian());
    form.btnReport->click(); // Cancel
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    // None of these folders exists, and the report is not to make them, so creating the file
    // fails.
    prompts.saveAnswers.push_back({ true, dir.path() + "/no/such/folder/r.pdf", 0 });
    form.btnReport->click();
    // One entry after two clicks: cancelling the first dialog was not reported as an error.
    ASSERT_EQ(prompts.errors.size(), 1);
    EXPECT_TRUE(prompts.errors[0].startsWith("Cannot create file")) << prompts.errors[0].toStdString();
    // Neither the cancelled report nor the failed one may be announced as saved.
    EXPECT_TRUE(prompts.messages.isEmpty());
}
