// The real file dialogs behind the prompts, driven by typing a name and
// pressing Return (a watchdog closes anything left open).
#include "windows/AppSetup.h"
#include "windows/Prompts.h"
#include "windows/ReportPdf.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include <functional>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace kelvor;

namespace {

// Types name into the file dialog that opens next and presses Return, the
// file type at position type chosen first (-1: the one shown). It looks for
// the dialog until it is there (a fixed delay may come too early on a slow
// machine).
void TypeIntoNextDialog(const QString& name, int type = -1)
{
    auto* poll = new QTimer(qApp);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, name, type] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        // Whatever is still open on top after a second (the dialog, or the
        // warning it shows for a file that does not exist) is cancelled. The
        // watchdog starts first: Return may open that warning, which runs its
        // own loop inside the key press.
        auto* watchdog = new QTimer(dialog);
        QObject::connect(watchdog, &QTimer::timeout, [] {
            if (auto* top = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                top->reject();
        });
        watchdog->start(1000);
        if (type >= 0)
            dialog->selectNameFilter(dialog->nameFilters().value(type));
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (edit) {
            edit->setText(name);
            QTest::keyClick(edit, Qt::Key_Return);
        }
    });
    poll->start();
}

// Runs look on the next modal window once it is shown, then closes it.
void LookAtNextModal(std::function<void(QWidget*)> look)
{
    auto* poll = new QTimer(qApp);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, look] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        look(dialog);
        dialog->reject();
    });
    poll->start();
}

FileDialogRequest FiscalRequest(const QString& dir)
{
    return { QStringLiteral("Фискальная память (*.fp)|*.fp"), QStringLiteral("fp"), dir, QString() };
}

} // namespace

TEST(QtFileDialogs, SaveAppendsTheExtensionAndReplacesWithoutAsking)
{
    QTemporaryDir dir;
    TypeIntoNextDialog("dump");
    FileDialogResult chosen = QtPrompts().SaveFile(nullptr, FiscalRequest(dir.path()));
    EXPECT_TRUE(chosen.accepted);
    EXPECT_EQ(chosen.path, QDir::toNativeSeparators(dir.path() + "/dump.fp"));

    QFile existing(dir.path() + "/old.fp");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    TypeIntoNextDialog("old.fp"); // no question comes before the file is replaced
    chosen = QtPrompts().SaveFile(nullptr, FiscalRequest(dir.path()));
    EXPECT_TRUE(chosen.accepted);
    EXPECT_EQ(chosen.path, QDir::toNativeSeparators(dir.path() + "/old.fp"));
}

// The report's dialog: the extension typed decides the format, whatever type
// is chosen in the list; a name without one takes the chosen type's.
TEST(QtFileDialogs, TheReportDialogKeepsTheTypedExtension)
{
    QTemporaryDir dir;
    const struct {
        const char* typed;
        int type;
        const char* chosen;
    } cases[] = {
        { "итоги.csv", 0, "итоги.csv" },
        { "итоги.pdf", 1, "итоги.pdf" },
        { "итоги", 0, "итоги.pdf" },
        { "итоги", 1, "итоги.csv" },
        { "итоги.CSV", 0, "итоги.CSV" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " " + std::to_string(c.type));
        TypeIntoNextDialog(QString::fromUtf8(c.typed), c.type);
        const FileDialogResult chosen = QtPrompts().SaveFile(
            nullptr, { ReportDialogFilter(), QString(), dir.path(), QStringLiteral("Отчёт") });
        EXPECT_TRUE(chosen.accepted);
        EXPECT_EQ(chosen.filterIndex, c.type);
        EXPECT_EQ(ReportPath(chosen.path, chosen.filterIndex),
            QDir::toNativeSeparators(dir.path() + "/" + QString::fromUtf8(c.chosen)))
            << "the dialog gave " << chosen.path.toStdString();
    }
}

TEST(QtFileDialogs, OpenAcceptsOnlyAnExistingFile)
{
    QTemporaryDir dir;
    TypeIntoNextDialog("missing.fp");
    FileDialogResult chosen = QtPrompts().OpenFile(nullptr, FiscalRequest(dir.path()));
    EXPECT_FALSE(chosen.accepted);
    EXPECT_EQ(chosen.path, QDir::toNativeSeparators(dir.path() + "/"))
        << "a cancelled dialog reports the folder it showed";

    QFile existing(dir.path() + "/here.fp");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    TypeIntoNextDialog("here.fp");
    chosen = QtPrompts().OpenFile(nullptr, FiscalRequest(dir.path()));
    EXPECT_TRUE(chosen.accepted);
    EXPECT_EQ(chosen.path, QDir::toNativeSeparators(dir.path() + "/here.fp"));
}

// Qt's file dialog would keep its last folder and view under "QtProject"
// (the registry on Windows, a file in the configuration folder elsewhere):
// after the prompts' dialog was used, nothing of it is there.
TEST(QtFileDialogs, LeaveNoStateOfTheirOwn)
{
#ifndef Q_OS_WIN
    // (what an earlier build left in the tests' configuration folder)
    QFile::remove(qEnvironmentVariable("XDG_CONFIG_HOME") + "/QtProject.conf");
#endif
    QTemporaryDir dir;
    QFile existing(dir.path() + "/here.fp");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    TypeIntoNextDialog("here.fp");
    ASSERT_TRUE(QtPrompts().OpenFile(nullptr, FiscalRequest(dir.path())).accepted);
#ifdef Q_OS_WIN
    // (opened by the system alone: QSettings would create the key it reads)
    for (const wchar_t* key : { L"Software\\QtProject", L"Software\\OMRY\\Utils\\Kelvor\\QtDialogState" }) {
        HKEY opened = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &opened), LONG(ERROR_FILE_NOT_FOUND))
            << QString::fromWCharArray(key).toStdString();
        if (opened != nullptr)
            RegCloseKey(opened);
    }
#else
    const QString qtOwn = qEnvironmentVariable("XDG_CONFIG_HOME") + "/QtProject.conf";
    ASSERT_FALSE(qEnvironmentVariable("XDG_CONFIG_HOME").isEmpty());
    EXPECT_FALSE(QFile::exists(qtOwn)) << qtOwn.toStdString();
#endif
}

TEST(ApplicationSetUp, StandardButtonsSpeakRussian)
{
    kelvor::SetUpApplication(*qApp);
    EXPECT_EQ(QApplication::applicationName(), "Kelvor");
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), "Отмена");
}

// The window manager writes the title "Kelvor" across the box, beside its
// icon and buttons: a box with a short text is still wide enough for it.
TEST(QtMessageBoxes, AreWideEnoughForTheirTitle)
{
    int errorWidth = 0, questionWidth = 0;
    LookAtNextModal([&errorWidth](QWidget* box) { errorWidth = box->width(); });
    QtPrompts().Error(nullptr, QStringLiteral("Нет cвязи!"));
    LookAtNextModal([&questionWidth](QWidget* box) { questionWidth = box->width(); });
    QtPrompts().Confirm(nullptr, QStringLiteral("Сохранить?"));
    EXPECT_GE(errorWidth, MessageBoxMinimumWidth("Kelvor"));
    EXPECT_GE(questionWidth, MessageBoxMinimumWidth("Kelvor"));
    EXPECT_GE(MessageBoxMinimumWidth("Kelvor"), 250);
}

// Every box has its title, the system menu and the close box in its title
// bar, never minimise or maximise (the window manager draws what the flags
// ask for; without CustomizeWindowHint it draws all its buttons).
TEST(QtMessageBoxes, HaveOnlyTheCloseBox)
{
    const std::pair<const char*, std::function<void()>> boxes[] = {
        { "Error", [] { QtPrompts().Error(nullptr, QStringLiteral("Нет cвязи!")); } },
        { "Confirm", [] { QtPrompts().Confirm(nullptr, QStringLiteral("Сохранить?")); } },
        { "ConfirmLoud", [] { QtPrompts().ConfirmLoud(nullptr, QStringLiteral("Заменить?")); } },
        { "Message", [] { QtPrompts().Message(nullptr, QStringLiteral("Отчёт сохранён")); } },
        { "Warning", [] { QtPrompts().Warning(nullptr, QStringLiteral("Внимание")); } },
        { "About", [] { QtPrompts().About(nullptr, QStringLiteral("Kelvor")); } },
        { "Choose",
            [] {
                QtPrompts().Choose(nullptr, QStringLiteral("Что показать?"),
                    { QStringLiteral("Образ"), QStringLiteral("Отмена") }, 1);
            } },
        { "Report", [] { QtPrompts().Report(nullptr, QStringLiteral("Смена 1"), {}); } },
    };
    for (const auto& [name, show] : boxes) {
        SCOPED_TRACE(name);
        bool seen = false, minimised = true;
        Qt::WindowFlags flags;
        LookAtNextModal([&](QWidget* box) {
            seen = true;
            flags = box->windowFlags();
            // Where a window manager draws a minimise button all the same
            // (openbox), a box minimised there comes back at once.
            box->setWindowState(box->windowState() | Qt::WindowMinimized);
            QTest::qWait(100);
            minimised = box->isMinimized() || !box->isVisible();
        });
        show();
        ASSERT_TRUE(seen);
        EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(minimised);
    }
}

// The plain question goes on with Enter; the loud one, whose OK may leave
// the register or a file as the engineer did not mean, does not: its Отмена
// is the default, and it warns.
TEST(QtMessageBoxes, TheLoudQuestionHasCancelAsItsDefault)
{
    struct Case {
        bool loud;
        QMessageBox::Icon icon;
        bool enterAnswers;
    } cases[] = { { false, QMessageBox::Information, true }, { true, QMessageBox::Warning, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loud ? "loud" : "plain");
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString defaultText;
        auto* poll = new QTimer(qApp);
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, [poll, &icon, &defaultText] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            poll->stop();
            poll->deleteLater();
            icon = box->icon();
            defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
            auto* watchdog = new QTimer(box);
            QObject::connect(watchdog, &QTimer::timeout, box, &QMessageBox::reject);
            watchdog->start(1000);
            QTest::keyClick(box, Qt::Key_Return);
        });
        poll->start();
        const QString question = QStringLiteral("Заменить?");
        const bool answer
            = c.loud ? QtPrompts().ConfirmLoud(nullptr, question) : QtPrompts().Confirm(nullptr, question);
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(answer, c.enterAnswers);
        EXPECT_EQ(defaultText, c.loud ? QStringLiteral("Отмена") : QStringLiteral("OK"));
    }
}

// Sizes and dates in the user's locale are shown whole: every column is as
// wide as its texts, and the list shows all columns without scrolling.
TEST(QtFileDialogs, ShowTheirColumnsWhole)
{
    QTemporaryDir dir;
    QFile file(dir.path() + "/fiscal.fp");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(65536, 'x'));
    file.close();
    const QLocale locale = QLocale::system();
    const QString size = FileSizeText(65536);
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    const QString date = locale.toString(QFileInfo(file).lastModified(), QLocale::ShortFormat);
    const QString type = QMimeDatabase().mimeTypeForFile(file.fileName()).comment();
    int sizeRoom = 0, dateRoom = 0, typeRoom = 0, sizeText = 0, dateText = 0, typeText = 0, shown = 0,
        needed = 0;
    QString shownSize, folderKind;
    LookAtNextModal([&](QWidget* dialog) {
        auto* view = dialog->findChild<QTreeView*>("treeView");
        ASSERT_NE(view, nullptr);
        sizeRoom = view->header()->sectionSize(1);
        dateRoom = view->header()->sectionSize(3);
        typeRoom = view->header()->sectionSize(2);
        typeText = view->fontMetrics().horizontalAdvance(type);
        sizeText = view->fontMetrics().horizontalAdvance(size);
        dateText = view->fontMetrics().horizontalAdvance(date);
        shown = view->viewport()->width();
        needed = view->header()->length();
        // In Russian: the size as the file manager writes it, a folder's kind.
        QAbstractItemModel* model = view->model();
        for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
            const QString name = model->index(row, 0, view->rootIndex()).data().toString();
            if (name == "fiscal.fp")
                shownSize = model->index(row, 1, view->rootIndex()).data().toString();
            if (name == "sub")
                folderKind = model->index(row, 2, view->rootIndex()).data().toString();
        }
    });
    QtPrompts().OpenFile(nullptr, FiscalRequest(dir.path()));
    EXPECT_EQ(size, "64 КБ");
    EXPECT_EQ(shownSize, size);
    EXPECT_EQ(folderKind, "Папка");
    EXPECT_GT(sizeRoom, sizeText + 8) << size.toStdString();
    EXPECT_GT(dateRoom, dateText + 8) << date.toStdString();
    EXPECT_GT(typeRoom, typeText + 8) << type.toStdString();
    EXPECT_GE(shown, needed);
}

// Paths in a status are shortened in their middle when wider than the room,
// kept in one piece, and end before the sentence's mark; other words stay.
TEST(StatusTexts, PathsAreShortenedInTheirMiddle)
{
    const QFontMetrics metrics(QApplication::font());
    const QString longPath
        = QStringLiteral("/tmp/Kelvor-x/") + QString(80, 'd') + QStringLiteral("/000004_fl.fl");
    struct Case {
        const char* name;
        QString text;
        QString kept; // the part shown as it is
        bool shortened;
    } cases[] = {
        { "short", QStringLiteral("Сохранено: /tmp/a.fl (32 байта)."),
            QStringLiteral("/tmp/a.fl (32 байта)."), false },
        { "long, then a full stop", QStringLiteral("Память до записи: ") + longPath + QStringLiteral("."),
            QStringLiteral("000004_fl.fl."), true },
        { "a drive's path",
            QStringLiteral("Файл C:\\") + QString(80, 'e') + QStringLiteral("\\x.fp оставлен"),
            QStringLiteral("x.fp оставлен"), true },
        { "no path", QStringLiteral("Скорость 9600 бит/с, и/или"), QStringLiteral("9600 бит/с, и/или"),
            false },
        { "a folder of two words",
            QStringLiteral("Файл C:\\Users\\Иван Петров\\") + QString(80, 'e')
                + QStringLiteral("\\x.fp оставлен"),
            QStringLiteral("x.fp оставлен"), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = ElidePaths(c.text, metrics, 200).remove(QChar(0x2060));
        EXPECT_TRUE(shown.endsWith(c.kept)) << shown.toStdString();
        EXPECT_EQ(shown.contains(QChar(0x2026)), c.shortened) << shown.toStdString();
        EXPECT_EQ(shown == c.text, !c.shortened);
    }
    // No line may break inside a path: a word joiner after each of its marks.
    EXPECT_EQ(
        ElidePaths(QStringLiteral("в /a-b/c"), metrics, 200), QStringLiteral("в /\u2060a-\u2060b/\u2060c"));
}

// A shortened path is one piece too: no line may break inside it, at its
// "…" neither (under wine the status line's journal copy
// "C:\\users\\…\\Kelvo…01_2027-01-05_…_beforewrite.fl" broke after its "…"
// and went on on the next line).
TEST(StatusTexts, AShortenedPathBreaksNowhere)
{
    const QFontMetrics metrics(QApplication::font());
    const QString paths[] = {
        QStringLiteral("C:\\users\\root\\AppData\\Local\\OMRY\\Kelvor\\journal\\")
            + QStringLiteral("000001_2027-01-05_032701_fl_beforewrite.fl"),
        QStringLiteral("/tmp/Kelvor-x/") + QString(80, 'd') + QStringLiteral("/000004_fl.fl"),
    };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        const QString before = QStringLiteral("Память до записи: ");
        const QString shown = ElidePaths(before + path + QStringLiteral("."), metrics, 200);
        ASSERT_TRUE(shown.contains(QChar(0x2026)));
        const qsizetype end = shown.size() - 1; // the full stop after it
        QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, shown);
        breaks.setPosition(before.size());
        for (qsizetype at = breaks.toNextBoundary(); at != -1 && at < end; at = breaks.toNextBoundary())
            ADD_FAILURE() << "a break before \"" << shown.mid(at).remove(QChar(0x2060)).toStdString() << '"';
    }
}

// Every box shows its whole text: each line of the message fits its label,
// and its last glyph, the "!", has ink (under wine at 96 DPI the face that
// stands in for the classic one, fully hinted, drew no "!" at all).
TEST(QtMessageBoxes, ShowTheirWholeText)
{
    const QString texts[] = { QStringLiteral("Нет cвязи!"), QStringLiteral("Верификация не пройдена (97)!"),
        QStringLiteral("Файл C:\\Users\\engineer\\Documents\\dump.fl не найден!") };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        int room = 0, needed = 0, height = 0, lineHeight = 0, ink = 0;
        QString shown;
        LookAtNextModal([&](QWidget* box) {
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            ASSERT_NE(label, nullptr);
            shown = label->text();
            const QFontMetrics metrics(label->font());
            room = label->contentsRect().width();
            needed = metrics.horizontalAdvance(shown);
            height = label->height();
            lineHeight = metrics.lineSpacing();
            // The columns of the last glyph, the text being left-aligned.
            const QImage image = label->grab().toImage();
            const QColor background = image.pixelColor(0, 0);
            const int from = label->contentsRect().left() + metrics.horizontalAdvance(shown.chopped(1));
            const int to = label->contentsRect().left() + needed;
            for (int x = from; x < to && x < image.width(); ++x)
                for (int y = 0; y < image.height(); ++y)
                    ink += qAbs(qGray(image.pixel(x, y)) - background.value()) > 60 ? 1 : 0;
        });
        QtPrompts().Error(nullptr, text);
        // A path's line breaks are steered by invisible marks.
        EXPECT_EQ(QString(shown).remove(QChar(0x2060)).remove(QChar(0x200B)), text);
        EXPECT_GE(room, needed) << "the line is cut or wrapped";
        EXPECT_LT(height, 2 * lineHeight) << "one line";
        EXPECT_GT(ink, 0) << "the last glyph is drawn";
    }
}

// A long path in a box breaks, when it must, only after a folder's separator
// (never after "C:", inside a name or at its dots and dashes), in an error,
// a question and a message alike; Ctrl+C copies the box (title, text, buttons
// between rules, as Windows does) with the text as it was given.
TEST(QtMessageBoxes, PathsBreakOnlyAfterASeparatorAndCopyAsGiven)
{
    const QString windowsPath = QStringLiteral(
        "C:\\Users\\engineer\\Documents\\Kelvor\\дампы_магазина_на_Садовой\\касса-3\\2027-01-05\\"
        "память_настроек_2027-01-05.fl");
    const QString posixPath = QStringLiteral("/home/engineer/.local/share/OMRY/Kelvor/journal/"
                                             "000042_2027-01-05_031000_fp_read_failed_004810273645.fp");
    enum class Kind { Error, Question, Message };
    const struct {
        const char* name;
        Kind kind;
        QString text;
        QString copied; // the box's text as copied
    } cases[] = {
        { "an error ending in a Windows path", Kind::Error, "Cannot create file " + windowsPath,
            "Cannot create file " + windowsPath },
        { "an error ending in a POSIX path", Kind::Error,
            "Ошибка обмена с ККМ 21!\n\rПрочитанное сохранено в журнале (копия №42): " + posixPath,
            "Ошибка обмена с ККМ 21!\nПрочитанное сохранено в журнале (копия №42): " + posixPath },
        { "a question", Kind::Question, "Файл " + windowsPath + " уже существует.\n\rЗаменить его?",
            "Файл " + windowsPath + " уже существует.\nЗаменить его?" },
        { "a message", Kind::Message, "Журнал не может сохранить копию: " + posixPath + " не записан",
            "Журнал не может сохранить копию: " + posixPath + " не записан" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList lines;
        QString copied;
        LookAtNextModal([&](QWidget* box) {
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            ASSERT_NE(label, nullptr);
            // The lines as the label draws its text, wrapped at its width.
            QTextLayout layout(label->text(), label->font());
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
                line.setLineWidth(label->contentsRect().width());
            layout.endLayout();
            for (int i = 0; i < layout.lineCount(); ++i) {
                const QTextLine line = layout.lineAt(i);
                lines << label->text().mid(line.textStart(), line.textLength());
            }
            QGuiApplication::clipboard()->clear();
            QWidget* focused = box->focusWidget() ? box->focusWidget() : box;
            QTest::keySequence(focused, QKeySequence::Copy);
            copied = QGuiApplication::clipboard()->text();
        });
        if (c.kind == Kind::Error)
            QtPrompts().Error(nullptr, c.text);
        else if (c.kind == Kind::Question)
            QtPrompts().Confirm(nullptr, c.text);
        else
            QtPrompts().Message(nullptr, c.text);
        ASSERT_GT(lines.size(), 1) << "the path is long enough to be broken";
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const QString line = QString(lines[i]).remove(QChar(0x2060)).remove(QChar(0x200B));
            EXPECT_TRUE(
                line.endsWith(u' ') || line.endsWith(u'\n') || line.endsWith(u'\\') || line.endsWith(u'/'))
                << "a line breaks inside a path: " << line.toStdString();
            EXPECT_FALSE(line.endsWith(QStringLiteral("C:"))) << line.toStdString();
        }
        const QString rule = QStringLiteral("---------------------------\n");
        const QString buttons
            = c.kind == Kind::Question ? QStringLiteral("OK   Отмена   ") : QStringLiteral("OK   ");
        EXPECT_EQ(copied, rule + "Kelvor\n" + rule + c.copied + "\n" + rule + buttons + "\n" + rule);
    }
}

// The marks that steer a path's line breaks stay in the label's layout: a
// screen reader reads the box's text, and its label's, as it was given.
TEST(QtMessageBoxes, ScreenReadersReadTheTextWithoutTheBreakMarks)
{
    const QString text = QStringLiteral("Cannot create file C:\\Users\\engineer\\Documents\\касса-3.fl");
    QString boxName, boxText, labelName;
    LookAtNextModal([&](QWidget* box) {
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        ASSERT_NE(label->text(), text) << "the label holds the marks";
        QAccessibleInterface* boxReader = QAccessible::queryAccessibleInterface(box);
        QAccessibleInterface* labelReader = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(boxReader, nullptr);
        ASSERT_NE(labelReader, nullptr);
        boxName = boxReader->text(QAccessible::Name);
        boxText = boxReader->text(QAccessible::Value);
        labelName = labelReader->text(QAccessible::Name);
    });
    QtPrompts().Error(nullptr, text);
    EXPECT_EQ(boxName, QStringLiteral("Kelvor"));
    EXPECT_EQ(boxText, text);
    EXPECT_EQ(labelName, text);
}

// A character of a path outside the Basic Multilingual Plane (two UTF-16
// units: "𝔽", an emoji) is drawn whole: no mark between its two halves.
TEST(QtMessageBoxes, APathsCharactersOfTwoUnitsStayWhole)
{
    const QString text = QStringLiteral("Cannot create file /home/engineer/\U0001D53D\U0001F4C1/касса.fl");
    QString shown;
    LookAtNextModal([&](QWidget* box) {
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        shown = label->text();
    });
    QtPrompts().Error(nullptr, text);
    ASSERT_NE(shown, text) << "the path has its marks";
    EXPECT_EQ(QString(shown).remove(QChar(0x2060)).remove(QChar(0x200B)), text);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i].isHighSurrogate()) {
            EXPECT_TRUE(i + 1 < shown.size() && shown[i + 1].isLowSurrogate()) << "a character cut at " << i;
        }
    }
    EXPECT_FALSE(shown.toUcs4().contains(0xFFFD));
}

// A choice among several buttons: Escape presses the button given for it,
// whichever it is, and Return the first.
TEST(QtMessageBoxes, EscapeOnAChoicePressesItsEscapeButton)
{
    const QStringList buttons { QStringLiteral("Продолжить"), QStringLiteral("Напомнить позже"),
        QStringLiteral("Забыть") };
    const struct {
        Qt::Key key;
        int escapeIndex;
        int pressed;
    } cases[] = {
        { Qt::Key_Escape, 1, 1 },
        { Qt::Key_Escape, 2, 2 },
        { Qt::Key_Escape, 0, 0 },
        { Qt::Key_Return, 1, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + " " + std::to_string(c.escapeIndex));
        auto* poll = new QTimer(qApp);
        poll->setInterval(20);
        const Qt::Key key = c.key;
        QObject::connect(poll, &QTimer::timeout, [poll, key] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            poll->stop();
            poll->deleteLater();
            QTest::keyClick(box, key);
        });
        poll->start();
        EXPECT_EQ(QtPrompts().Choose(
                      nullptr, QStringLiteral("Продолжить запись образа (шаг 6)?"), buttons, c.escapeIndex),
            c.pressed);
    }
}

// The loss report of a long list: every line in a field that scrolls, OK the
// default, and Сохранить... keeping the whole text in the file typed, the
// result said in the window itself. (Among the file dialogs' tests: its save
// dialog is typed into.)
TEST(QtFileDialogs, TheReportWindowShowsItsWholeTextAndSavesIt)
{
    QTemporaryDir dir;
    QString text = QStringLiteral("Новая фискальная память не сможет хранить точно эти значения:\n");
    for (int i = 1; i <= 284; ++i)
        text += QStringLiteral("Смена %1, Итог: было 1.01 (точно 1.005), будет округлено вниз до 1.00\n")
                    .arg(i);
    QString shown, said;
    QStringList boxTexts;
    int scrollRange = 0;
    bool okDefault = false, minMax = true;
    auto* poll = new QTimer(qApp);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!window || window->objectName() != "ReportWindow" || !window->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        auto* field = window->findChild<QPlainTextEdit*>("ReportText");
        ASSERT_NE(field, nullptr);
        shown = field->toPlainText();
        scrollRange = field->verticalScrollBar()->maximum();
        auto* box = window->findChild<QDialogButtonBox*>();
        okDefault = box && box->button(QDialogButtonBox::Ok)->isDefault();
        minMax = window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
        TypeIntoNextDialog("потери");
        // A box that opens after the save dialog (the error of a file that
        // could not be made: a Cyrillic name under wine in a locale that does
        // not exist) is read and closed, not waited on for ever.
        auto* boxes = new QTimer(window);
        QObject::connect(boxes, &QTimer::timeout, [&boxTexts] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxTexts << box->text();
                box->reject();
            }
        });
        boxes->start(200);
        window->findChild<QPushButton*>("ReportSave")->click();
        said = window->findChild<QLabel*>("ReportSaved")->text();
        window->accept();
    });
    poll->start();
    QtPrompts().Report(nullptr, text,
        { QStringLiteral("Текст (*.txt)|*.txt"), QStringLiteral("txt"), dir.path(), QString() });
    EXPECT_EQ(shown, text);
    EXPECT_GT(scrollRange, 0) << "284 lines need a scroll bar";
    EXPECT_TRUE(okDefault);
    EXPECT_FALSE(minMax);
    EXPECT_TRUE(boxTexts.isEmpty()) << boxTexts.join('\n').toStdString();
    QFile saved(dir.path() + "/потери.txt");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), text);
    EXPECT_EQ(said,
        QStringLiteral("Сохранено в файл: %1 (%2)")
            .arg(QDir::toNativeSeparators(dir.path() + "/потери.txt"), FileSizeText(text.toUtf8().size())));
}

// A box shown before any window is on screen (the settings warning at the
// start, its parent the main window not yet shown, or no parent) is centred
// on the screen, not on the hidden window's place at the top left.
TEST(QtMessageBoxes, ABoxWithNoWindowShownIsCentredOnTheScreen)
{
    QWidget hidden;
    hidden.setFixedSize(592, 433);
    hidden.move(0, 0);
    const std::pair<const char*, QWidget*> parents[]
        = { { "hidden main window", &hidden }, { "none", nullptr } };
    for (const auto& [name, parent] : parents) {
        SCOPED_TRACE(name);
        QRect shown, area;
        LookAtNextModal([&](QWidget* box) {
            // The box with its frame and title bar, where a system draws them.
            shown = box->frameGeometry();
            area = box->screen()->availableGeometry();
        });
        QtPrompts().Message(parent, QStringLiteral("Настройки не сохранены"));
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_LE((shown.center() - area.center()).manhattanLength(), 4)
            << "box at " << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height()
            << " on a screen of " << area.width() << "x" << area.height();
    }
}
