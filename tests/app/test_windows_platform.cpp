// What only the real Windows platform shows (run with QT_QPA_PLATFORM=windows
// on a display; skipped otherwise): the window font, and the native file
// dialogs behind the prompts, answered from a second thread through the
// dialog's own controls.
#include "AppTestSupport.h"
#include "windows/AppSetup.h"
#include "windows/Prompts.h"
#include "windows/ReportPdf.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <windows.h>

using namespace kelvor;
using namespace kelvor::test;

namespace {

bool OnWindowsPlatform()
{
    return QGuiApplication::platformName() == QLatin1String("windows");
}

// The dialog box of this process that is shown now, if any.
HWND ShownDialog()
{
    struct Search {
        DWORD process;
        HWND found;
    } search { GetCurrentProcessId(), nullptr };
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            wchar_t className[16] = {};
            GetClassNameW(window, className, 16);
            if (process == s->process && IsWindowVisible(window) && wcscmp(className, L"#32770") == 0) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The first visible edit field inside a dialog: the file name.
HWND NameField(HWND dialog)
{
    HWND found = nullptr;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM data) -> BOOL {
            wchar_t className[16] = {};
            GetClassNameW(child, className, 16);
            if (_wcsicmp(className, L"Edit") == 0 && IsWindowVisible(child)) {
                *reinterpret_cast<HWND*>(data) = child;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Chooses the file type at position index in the dialog's list of types (the
// visible drop-down list that is not the name's), as a click would.
void ChooseType(HWND dialog, int index)
{
    struct Search {
        HWND found;
    } search { nullptr };
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM data) -> BOOL {
            wchar_t className[16] = {};
            GetClassNameW(child, className, 16);
            const LONG style = GetWindowLongW(child, GWL_STYLE);
            if (_wcsicmp(className, L"ComboBox") == 0 && IsWindowVisible(child)
                && (style & 3) == CBS_DROPDOWNLIST) {
                reinterpret_cast<Search*>(data)->found = child;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (!search.found)
        return;
    SendMessageW(search.found, CB_SETCURSEL, WPARAM(index), 0);
    SendMessageW(GetParent(search.found), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(search.found), CBN_SELCHANGE),
        reinterpret_cast<LPARAM>(search.found));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Answers the next native file dialog from a thread of its own: types name
// and presses OK (an empty name: Cancel). Whatever dialog is still shown two
// seconds later (a question before replacing, a complaint) is cancelled, and
// counted.
class DialogAnswer {
public:
    // type: the position of the file type to choose first (-1: the one
    // shown), through the dialog's list of types.
    explicit DialogAnswer(const std::wstring& name, int type = -1)
        : thread_([this, name, type] { Run(name, type); })
    {
    }
    ~DialogAnswer()
    {
        stop_ = true;
        thread_.join();
    }
    int LeftOpen() const { return leftOpen_; }

private:
    void Run(const std::wstring& name, int type)
    {
        using namespace std::chrono;
        HWND dialog = nullptr;
        for (auto end = steady_clock::now() + seconds(20); !dialog && !stop_ && steady_clock::now() < end;) {
            std::this_thread::sleep_for(milliseconds(100));
            dialog = ShownDialog();
        }
        if (!dialog)
            return;
        std::this_thread::sleep_for(milliseconds(500)); // the dialog fills its controls
        if (name.empty()) {
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        } else {
            if (type >= 0)
                ChooseType(dialog, type);
            if (HWND field = NameField(dialog))
                SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        }
        for (auto end = steady_clock::now() + seconds(2); !stop_ && steady_clock::now() < end;)
            std::this_thread::sleep_for(milliseconds(50));
        while (!stop_) {
            if (HWND left = ShownDialog()) {
                ++leftOpen_;
                PostMessageW(left, WM_COMMAND, IDCANCEL, 0);
            }
            std::this_thread::sleep_for(milliseconds(300));
        }
    }

    std::atomic<bool> stop_ { false };
    std::atomic<int> leftOpen_ { 0 };
    std::thread thread_;
};

FileDialogRequest FiscalRequest(const QString& dir)
{
    return { QStringLiteral("Фискальная память (*.fp)|*.fp"), QStringLiteral("fp"),
        QDir::toNativeSeparators(dir), QString() };
}

} // namespace

// The window font is the classic sans serif or a sans serif standing in for
// it, never the serif face of a bare system.
TEST(WindowsPlatform, WindowFontIsTheClassicSansOrAStandIn)
{
    if (!OnWindowsPlatform())
        GTEST_SKIP() << "needs QT_QPA_PLATFORM=windows";
    SetUpApplication(*qApp);
    FakePrompts prompts;
    NoExchange exchange;
    Windows w(prompts, exchange);
    const QStringList sans = { "MS Sans Serif", "Microsoft Sans Serif", "Tahoma", "Liberation Sans", "Arial",
        "DejaVu Sans Condensed" };
    for (const char* name : { "lblInfo", "lblCaption", "ButtonUp", "rgAction0" }) {
        const QFontInfo info(w.Get(name)->font());
        EXPECT_TRUE(sans.contains(info.family())) << name << ": " << info.family().toStdString();
    }
    EXPECT_EQ(w.main.font().family(), "MS Sans Serif") << "the font the windows ask for";
}

// The native save dialog appends the default extension, replaces an existing
// file without a question, and starts in the folder it is given.
TEST(WindowsPlatform, NativeSaveDialog)
{
    if (!OnWindowsPlatform())
        GTEST_SKIP() << "needs QT_QPA_PLATFORM=windows";
    QTemporaryDir dir;
    const QString native = QDir::toNativeSeparators(dir.path());
    {
        DialogAnswer answer(L"dump");
        const FileDialogResult chosen = QtPrompts().SaveFile(nullptr, FiscalRequest(dir.path()));
        EXPECT_TRUE(chosen.accepted);
        EXPECT_EQ(chosen.path, native + "\\dump.fp") << "the default extension, in the folder given";
        EXPECT_EQ(answer.LeftOpen(), 0);
    }
    QFile existing(dir.path() + "/old.fp");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    {
        DialogAnswer answer(L"old.fp");
        const FileDialogResult chosen = QtPrompts().SaveFile(nullptr, FiscalRequest(dir.path()));
        EXPECT_TRUE(chosen.accepted);
        EXPECT_EQ(chosen.path, native + "\\old.fp");
        EXPECT_EQ(answer.LeftOpen(), 0) << "no question before replacing";
    }
    {
        DialogAnswer answer(L"");
        const FileDialogResult cancelled = QtPrompts().OpenFile(nullptr, FiscalRequest(dir.path()));
        EXPECT_FALSE(cancelled.accepted);
        EXPECT_EQ(cancelled.path, native + "\\") << "a cancelled dialog reports the folder it showed";
    }
    {
        DialogAnswer answer(L"old.fp");
        const FileDialogResult chosen = QtPrompts().OpenFile(nullptr, FiscalRequest(dir.path()));
        EXPECT_TRUE(chosen.accepted);
        EXPECT_EQ(chosen.path, native + "\\old.fp");
    }
}

// The report's dialog: the extension typed decides the format, whatever type
// is chosen in the list; a name without one takes the chosen type's. (Wine's
// dialog appends the chosen type's extension to every name that does not end
// in it, "итоги.csv.pdf"; Kelvor takes the name as typed.)
TEST(WindowsPlatform, TheReportDialogKeepsTheTypedExtension)
{
    if (!OnWindowsPlatform())
        GTEST_SKIP() << "needs QT_QPA_PLATFORM=windows";
    QTemporaryDir dir;
    const QString native = QDir::toNativeSeparators(dir.path());
    const struct {
        const wchar_t* typed;
        int type;
        const char* chosen;
    } cases[] = {
        { L"итоги.csv", 0, "итоги.csv" },
        { L"итоги.pdf", 1, "итоги.pdf" },
        { L"итоги", 0, "итоги.pdf" },
        { L"итоги", 1, "итоги.csv" },
        { L"итоги.CSV", 0, "итоги.CSV" },
        { L"итоги.PDF", 0, "итоги.PDF" },
        { L"итоги.txt", 1, "итоги.txt.csv" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromWCharArray(c.typed).toStdString() + " " + std::to_string(c.type));
        DialogAnswer answer(c.typed, c.type);
        const FileDialogResult chosen = QtPrompts().SaveFile(
            nullptr, { ReportDialogFilter(), QString(), native, QStringLiteral("Отчёт") });
        EXPECT_TRUE(chosen.accepted);
        EXPECT_EQ(chosen.filterIndex, c.type);
        EXPECT_EQ(ReportPath(chosen.path, chosen.filterIndex).toStdString(),
            (native + "\\" + QString::fromUtf8(c.chosen)).toStdString())
            << "the dialog gave " << chosen.path.toStdString();
        EXPECT_EQ(answer.LeftOpen(), 0);
    }
}

// The loss report's window saves through the system's own dialog: the whole
// text in the file typed, the result said in the window. (Its Cyrillic name
// needs a locale wine can map file names through: C.UTF-8 here.)
TEST(WindowsPlatform, TheReportWindowSavesThroughTheSystemsDialog)
{
    if (!OnWindowsPlatform())
        GTEST_SKIP() << "needs QT_QPA_PLATFORM=windows";
    QTemporaryDir dir;
    const QString native = QDir::toNativeSeparators(dir.path());
    QString text = QStringLiteral("Новая фискальная память не сможет хранить точно эти значения:\n");
    for (int i = 1; i <= 30; ++i)
        text += QStringLiteral("Смена %1, Итог: было 1.01 (точно 1.005), будет округлено вниз до 1.00\n")
                    .arg(i);
    QString said;
    QStringList boxTexts;
    int leftOpen = -1;
    auto* poll = new QTimer(qApp);
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!window || window->objectName() != "ReportWindow" || !window->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        // A box after the dialog (a file that could not be made) is read
        // and closed, not waited on.
        auto* boxes = new QTimer(window);
        QObject::connect(boxes, &QTimer::timeout, [&boxTexts] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxTexts << box->text();
                box->reject();
            }
        });
        boxes->start(200);
        {
            DialogAnswer answer(L"потери");
            window->findChild<QPushButton*>("ReportSave")->click();
            leftOpen = answer.LeftOpen();
        }
        said = window->findChild<QLabel*>("ReportSaved")->text();
        window->accept();
    });
    poll->start();
    QtPrompts().Report(
        nullptr, text, { QStringLiteral("Текст (*.txt)|*.txt"), QStringLiteral("txt"), native, QString() });
    EXPECT_TRUE(boxTexts.isEmpty()) << boxTexts.join('\n').toStdString();
    EXPECT_EQ(leftOpen, 0);
    QFile saved(dir.path() + "/потери.txt");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), text);
    EXPECT_EQ(said,
        QStringLiteral("Сохранено в файл: %1 (%2)")
            .arg(native + "\\потери.txt", FileSizeText(text.toUtf8().size())));
}

// Every box's frame as the system draws it: a title, the system menu and the
// close box, no minimise or maximise box, and no sizing frame on a message box.
TEST(WindowsPlatform, BoxesHaveOnlyTheCloseBox)
{
    if (!OnWindowsPlatform())
        GTEST_SKIP() << "needs QT_QPA_PLATFORM=windows";
    const std::pair<const char*, std::function<void()>> boxes[] = {
        { "Error", [] { QtPrompts().Error(nullptr, QStringLiteral("Нет cвязи!")); } },
        { "Confirm", [] { QtPrompts().Confirm(nullptr, QStringLiteral("Сохранить?")); } },
        { "ConfirmLoud", [] { QtPrompts().ConfirmLoud(nullptr, QStringLiteral("Заменить?")); } },
        { "Message", [] { QtPrompts().Message(nullptr, QStringLiteral("Отчёт сохранён")); } },
        { "Choose",
            [] {
                QtPrompts().Choose(nullptr, QStringLiteral("Что показать?"),
                    { QStringLiteral("Образ"), QStringLiteral("Отмена") }, 1);
            } },
        { "Report", [] { QtPrompts().Report(nullptr, QStringLiteral("Смена 1"), {}); } },
    };
    for (const auto& [name, show] : boxes) {
        SCOPED_TRACE(name);
        LONG style = 0;
        auto* poll = new QTimer(qApp);
        poll->setInterval(50);
        QObject::connect(poll, &QTimer::timeout, [&style, poll] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            poll->stop();
            poll->deleteLater();
            style = GetWindowLongW(reinterpret_cast<HWND>(box->winId()), GWL_STYLE);
            box->reject();
        });
        poll->start();
        show();
        EXPECT_NE(style, 0);
        EXPECT_TRUE(style & WS_CAPTION);
        EXPECT_TRUE(style & WS_SYSMENU);
        EXPECT_FALSE(style & WS_MINIMIZEBOX);
        EXPECT_FALSE(style & WS_MAXIMIZEBOX);
        // A message box keeps its size (wine then tells the window manager
        // it cannot be maximised); the report window may be made larger.
        EXPECT_EQ(bool(style & WS_THICKFRAME), std::string(name) == "Report");
    }
}

// The error box of a failed save from the journal window (a window-modal
// window over the main window, which is of a fixed size), after the system's
// save dialog: the box is of its own size, as anywhere else, wide and tall
// enough for its text and button, and the system draws it at that size.
TEST(WindowsPlatform, AnErrorBoxOverTheJournalWindowHasItsOwnSize)
{
    if (!OnWindowsPlatform())
        GTEST_SKIP() << "needs QT_QPA_PLATFORM=windows";
    QWidget main;
    main.setFixedSize(592, 433);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QDialog journal(&main,
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint);
    journal.resize(700, 400);
    journal.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&journal));
    const QString text = QStringLiteral("Cannot create file Z:\\tmp\\нет такой папки\\копия.fl");
    QSize size, hint, labelNeeds;
    RECT rect {};
    Qt::WindowFlags flags;
    auto* poll = new QTimer(qApp);
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        QTest::qWait(200);
        size = box->size();
        hint = box->sizeHint();
        flags = box->windowFlags();
        GetClientRect(reinterpret_cast<HWND>(box->winId()), &rect);
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
            labelNeeds = label->sizeHint();
        box->reject();
    });
    {
        QTemporaryDir dir;
        DialogAnswer answer(L"копия");
        (void)QtPrompts().SaveFile(&main, FiscalRequest(dir.path()));
    }
    poll->start();
    QtPrompts().Error(&main, text);
    const std::string seen = std::to_string(size.width()) + "x" + std::to_string(size.height()) + ", drawn "
        + std::to_string(rect.right - rect.left) + "x" + std::to_string(rect.bottom - rect.top) + ", asks "
        + std::to_string(hint.width()) + "x" + std::to_string(hint.height());
    EXPECT_EQ(size, hint) << seen;
    EXPECT_GE(size.width(), labelNeeds.width()) << seen;
    EXPECT_GE(size.height(), labelNeeds.height() + 30) << seen << " (the text and its button)";
    EXPECT_EQ(rect.right - rect.left, size.width()) << seen;
    EXPECT_EQ(rect.bottom - rect.top, size.height()) << seen;
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
}
