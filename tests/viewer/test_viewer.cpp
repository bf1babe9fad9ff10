// The fiscal memory viewer, offscreen.
#include "windows/untInfo.h"

#include "OldDumpFixture.h"

#include <core/Failure.h>
#include <images/InfoRows.h>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTest>

#include <QStyle>
#include <gtest/gtest.h>

using namespace kelvor;
using namespace kelvor::test;

namespace {

const LocaleFormats& Russian()
{
    static const LocaleFormats formats = LocaleFormats::For(QLocale("ru_RU"));
    return formats;
}

QStringList Row(const QTableWidget* grid, int row)
{
    QStringList cells;
    for (int c = 0; c <= grid->columnCount(); ++c)
        cells << TfmInfo::CellText(grid, row, c);
    return cells;
}

OldDump TwoRecordDump()
{
    OldDump dump;
    dump.serial = std::string("0012345\0"
                              "9999",
        12);
    dump.records[1] = FiscalRecord { .registration = 777, .password = 4321 };
    dump.records[4] = FiscalRecord { .day = 1,
        .month = 1,
        .year = 0,
        .hour = 0,
        .minute = 5,
        .shift = 2,
        .registration = 0xFFFFFFFF,
        .password = 87654321,
        .checksumError = 3 };
    dump.shifts = { ShiftRecord { .places = 1, .total = 12345 }, ShiftRecord { .places = 3, .total = 125 },
        ShiftRecord { .places = 0, .total = 0xFFFFFFFFFFFF }, ShiftRecord { .places = 5, .total = 0 } };
    return dump;
}

} // namespace

TEST(Viewer, FormHasItsCaptionSizeAndControls)
{
    TfmInfo form;
    EXPECT_EQ(form.objectName(), "fmInfo");
    EXPECT_EQ(form.windowTitle(), "Просмотр содержимого фискальной памяти");
    EXPECT_EQ(form.size(), QSize(592, 433));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_EQ(form.StringGrid1->geometry(), QRect(8, 56, 569, 153));
    EXPECT_EQ(form.StringGrid2->geometry(), QRect(8, 240, 569, 185));
    EXPECT_TRUE(form.Edit1->isReadOnly());
    EXPECT_EQ(form.Button1->text(), "Выход");
    // The row titles are at least as wide as designed, and "Смена 3000" fits.
    for (const QTableWidget* grid : { form.StringGrid1, form.StringGrid2 }) {
        const QHeaderView* rows = grid->verticalHeader();
        EXPECT_GE(rows->width(), 64);
        EXPECT_GT(rows->width(),
            rows->fontMetrics().horizontalAdvance("Смена 3000")
                + 2 * rows->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, rows));
    }
    EXPECT_EQ(form.StringGrid1->columnWidth(3), 82);
    EXPECT_EQ(form.StringGrid2->columnWidth(1), 165);
    EXPECT_EQ(form.StringGrid1->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(form.StringGrid2->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST(Viewer, FillsHeadersAndRowsFromTheDump)
{
    TfmInfo form;
    form.FillFromDump(TwoRecordDump().Buffer(), Russian());
    EXPECT_EQ(form.Edit1->text(), "0012345"); // ends at the zero byte

    ASSERT_EQ(TfmInfo::RowCount(form.StringGrid1), 3);
    EXPECT_EQ(Row(form.StringGrid1, 0),
        (QStringList { "", "Дата", "Время", "Смена", "РНМ", "ИНН", "Пароль", "КС" }));
    EXPECT_EQ(Row(form.StringGrid1, 1),
        (QStringList {
            "Запись 1", "15.03.2005", "10:30:00", "1", "777", "123456789012", "••••••••", " _верна_" }));
    EXPECT_EQ(Row(form.StringGrid1, 2),
        (QStringList {
            "Запись 2", "01.01.2000", "00:05:00", "2", "-1", "123456789012", "••••••••", " неверна" }));

    ASSERT_EQ(TfmInfo::RowCount(form.StringGrid2), 5);
    EXPECT_EQ(Row(form.StringGrid2, 0), (QStringList { "", "Дата", "Итог", "Точка", "КС" }));
    EXPECT_EQ(Row(form.StringGrid2, 1),
        (QStringList { "Смена 1", "15.03.2005", "       1234.50", "1", " _верна_" }));
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid2, 2, 2), "          0.13");
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid2, 3, 2), "281474976710655.00");
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid2, 4, 2), "          0.00");
}

TEST(Viewer, EveryShowingReplacesAllRows)
{
    TfmInfo form;
    OldDump big;
    for (auto& slot : big.records)
        slot = FiscalRecord {};
    big.shifts.assign(3000, ShiftRecord {});
    form.FillFromDump(big.Buffer(), Russian());
    ASSERT_EQ(TfmInfo::RowCount(form.StringGrid1), 6);
    ASSERT_EQ(TfmInfo::RowCount(form.StringGrid2), 3001);
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid2, 3000, 0), "Смена 3000");

    form.FillFromDump(TwoRecordDump().Buffer(), Russian());
    EXPECT_EQ(TfmInfo::RowCount(form.StringGrid1), 3);
    EXPECT_EQ(TfmInfo::RowCount(form.StringGrid2), 5);
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid1, 2, 4), "-1");

    form.FillFromDump(OldDump {}.Buffer(), Russian());
    EXPECT_EQ(TfmInfo::RowCount(form.StringGrid1), 1);
    EXPECT_EQ(TfmInfo::RowCount(form.StringGrid2), 1);
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid1, 0, 1), "Дата");
}

TEST(Viewer, PasswordsAreMaskedUntilAsked)
{
    TfmInfo form;
    form.FillFromDump(TwoRecordDump().Buffer(), Russian());
    EXPECT_FALSE(form.cbShowPasswords->isChecked());
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid1, 1, 6), "••••••••");
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid1, 2, 6), "••••••••");

    form.show();
    QTest::mouseClick(
        form.cbShowPasswords, Qt::LeftButton, {}, QPoint(5, form.cbShowPasswords->height() / 2));
    ASSERT_TRUE(form.cbShowPasswords->isChecked());
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid1, 1, 6), "4321");
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid1, 2, 6), "87654321");

    form.cbShowPasswords->setChecked(false);
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid1, 2, 6), "••••••••");

    // The next showing starts masked again.
    form.cbShowPasswords->setChecked(true);
    form.FillFromDump(TwoRecordDump().Buffer(), Russian());
    EXPECT_FALSE(form.cbShowPasswords->isChecked());
    EXPECT_EQ(TfmInfo::CellText(form.StringGrid1, 1, 6), "••••••••");
}

TEST(Viewer, BadDumpFailsAndLeavesTheWindowAsItWas)
{
    TfmInfo form;
    form.FillFromDump(TwoRecordDump().Buffer(), Russian());
    OldDump wrong;
    wrong.format = 6;
    OldDump month13;
    month13.shifts = { ShiftRecord { .month = 13 } };
    const std::pair<ByteBuffer, const char*> cases[] = {
        { wrong.Buffer(), "Считанная прошивка имеет несоответствующий формат!" },
        { ByteBuffer(), "Считанная прошивка имеет несоответствующий формат!" },
        { month13.Buffer(), "Invalid argument to date encode" },
    };
    for (const auto& [dump, message] : cases) {
        try {
            form.FillFromDump(dump, Russian());
            ADD_FAILURE() << message;
        } catch (const Failure& f) {
            // The second line tells what each reader found.
            const std::string text = f.Message();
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
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.Edit1->setFocus(Qt::TabFocusReason);
    QStringList visited { QApplication::focusWidget()->objectName() };
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(visited,
        QStringList({ "Edit1", "Button1", "StringGrid1", "StringGrid2", "cbShowPasswords", "Edit1" }));

    form.cbShowPasswords->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form.cbShowPasswords, Qt::Key_Space);
    EXPECT_TRUE(form.cbShowPasswords->isChecked());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

// Centred on the screen at every showing, not placed over another window;
// every text fits its control.
TEST(Viewer, OpensCentredWithEveryTextWhole)
{
    QWidget other;
    other.setGeometry(10, 10, 592, 433);
    other.show();
    TfmInfo form(&other);
    form.FillFromDump(TwoRecordDump().Buffer(), Russian());
    for (int showing = 0; showing < 2; ++showing) {
        form.show();
        const QRect screen = form.screen()->availableGeometry();
        EXPECT_LE((form.frameGeometry().center() - screen.center()).manhattanLength(), 2)
            << "at " << form.x() << "," << form.y();
        form.move(0, 0);
        form.hide();
    }
    form.show();
    for (QLabel* label : form.findChildren<QLabel*>())
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
            << label->objectName().toStdString();
    for (QAbstractButton* button : form.findChildren<QAbstractButton*>())
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 24, button->width())
            << button->objectName().toStdString();
}
