#include "windows/Prompts.h"

#include "FileDialogKind.h"
#include "core/Failure.h"
#include "core/FileIo.h"
#include "windows/WindowPlacement.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include <vector>

namespace kelvor {

namespace {

    constexpr QChar kWordJoiner(0x2060); // no line break on either side
    constexpr QChar kBreakHere(0x200B); // zero-width space: a line may break after it

    // A path, from its root ("/", "C:\\", "\\\\server") to its last name:
    // a folder's name may hold single spaces between its words ("C:\\Program
    // Files\\"), the last name none; a sentence's mark after it is not its own.
    const QRegularExpression& PathPattern()
    {
        static const QRegularExpression path(
            QStringLiteral(R"((?<![^\s(«:])(?:[A-Za-z]:[\\/]|\\\\|/))"
                           R"((?:[^\s\\/(),;:!?«»]+(?: [^\s\\/(),;:!?«»]+)*[\\/])*\S*[^\s.,;:!?)»])"));
        return path;
    }

    // How many characters a path's root takes: "/", "C:\\", "\\\\".
    qsizetype RootLength(const QString& path)
    {
        if (path.startsWith(QStringLiteral("\\\\")))
            return 2;
        if (path.size() >= 3 && path[1] == u':')
            return 3;
        return 1;
    }

    // Each path in text as f makes it, the rest as it is.
    template <typename F> QString EachPath(const QString& text, F f)
    {
        QString result;
        qsizetype done = 0;
        for (auto match = PathPattern().globalMatch(text); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            result += text.mid(done, found.capturedStart() - done);
            result += f(found.captured());
            done = found.capturedEnd();
        }
        return result + text.mid(done);
    }

    // The box's text with each path broken, when it must be, only after a
    // folder's separator: word joiners keep the rest of it (the drive's
    // "C:", its names, their dots, dashes and spaces) in one piece.
    QString BreakPathsAtSeparators(const QString& text)
    {
        return EachPath(text, [](const QString& path) {
            const qsizetype root = RootLength(path);
            QString shown;
            bool mayBreak = false;
            for (qsizetype i = 0; i < path.size(); ++i) {
                const QChar c = path[i];
                // Never between the two halves of one character.
                if (i > 0 && !mayBreak && !c.isLowSurrogate())
                    shown += kWordJoiner;
                shown += c;
                // After a separator past the root, unless it ends the path.
                mayBreak = (c == u'/' || c == u'\\') && i >= root && i + 1 < path.size();
                if (mayBreak)
                    shown += kBreakHere;
            }
            return shown;
        });
    }

    // The text as it was, without the marks that only steer the line breaks.
    QString WithoutBreakMarks(QString text)
    {
        return text.remove(kWordJoiner).remove(kBreakHere);
    }

} // namespace

QString ErrorBoxText(const QString& message)
{
    if (message.isEmpty() || message.back() <= QChar('.'))
        return message;
    // A path at the end takes no full stop: it would read as part of its
    // last name ("касса.fl.").
    QRegularExpressionMatch last;
    for (auto match = PathPattern().globalMatch(message); match.hasNext();)
        last = match.next();
    if (last.hasMatch() && last.capturedEnd() == message.size())
        return message;
    return message + QChar('.');
}

// Only the pair in this order is replaced: "a\n\rb" becomes "a\nb", and a lone "\n" is kept.
QString ScreenText(const QString& text)
{
    QString screen = text;
    screen.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    return screen;
}

QString ElidePaths(const QString& text, const QFontMetrics& metrics, int width)
{
    return EachPath(text, [&](const QString& whole) {
        QString shown = metrics.horizontalAdvance(whole) > width
            ? metrics.elidedText(whole, Qt::ElideMiddle, width)
            : whole;
        // One piece: no line break inside it, kept by an invisible word
        // joiner after each mark a line may break at (the drive's colon and
        // the shortening's ellipsis among them).
        for (const QChar mark : { u'-', u'/', u'\\', u'_', u'.', u' ', u':', u'\u2026' })
            shown.replace(mark, QString(mark) + kWordJoiner);
        return shown;
    });
}

QString FileSizeText(qint64 bytes)
{
    const QLocale locale = QLocale::system();
    if (bytes < 1024)
        return QStringLiteral("%1 байт").arg(locale.toString(bytes));
    if (bytes < qint64(1024) * 1024 * 10)
        return QStringLiteral("%1 КБ").arg(locale.toString((bytes + 1023) / 1024));
    if (bytes < qint64(1024) * 1024 * 1024 * 10)
        return QStringLiteral("%1 МБ").arg(locale.toString((bytes + 1024 * 1024 - 1) / (1024 * 1024)));
    return QStringLiteral("%1 ГБ").arg(locale.toString(bytes / (qint64(1024) * 1024 * 1024)));
}

namespace {

    // "Description (*.x)|*.x|Other (*)|*" to Qt's "Description (*.x)",
    // "Other (*)": the descriptions, which carry their patterns.
    QStringList QtFilters(const QString& filter)
    {
        const QStringList parts = filter.split('|');
        QStringList filters;
        // Descriptions stand at the even places, so four parts give the entries 0 and 2, and an
        // entry's index in the result is the number of its pair.
        for (qsizetype i = 0; i < parts.size(); i += 2)
            filters << parts[i];
        return filters;
    }

    // Qt's own dialog sizes its columns for short English samples; the
    // sizes and dates of the user's locale ("64,0 КиБ", "16.12.2026 02:47")
    // are wider. Each column gets the width of its widest text, and the
    // dialog the width of all columns.
    void WidenColumns(QFileDialog& dialog)
    {
        auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!view)
            return;
        QHeaderView* header = view->header();
        const QLocale locale = QLocale::system();
        // A dump's type is what the MIME database makes of its bytes.
        const QMimeDatabase mimes;
        const QFontMetrics cells = view->fontMetrics();
        const QFontMetrics titles = header->fontMetrics();
        const int padding = 2 * view->style()->pixelMetric(QStyle::PM_HeaderMargin) + 16;
        const QStringList samples[] = {
            { QStringLiteral("fiscal-memory-2026-12-16.fp") },
            { FileSizeText(1023), FileSizeText(10 * 1024 * 1024 - 1),
                FileSizeText(qint64(10) * 1024 * 1024 * 1024 - 1) },
            { QStringLiteral("Папка"), QStringLiteral("fp ") + QFileDialog::tr("File"),
                mimes.mimeTypeForName(QStringLiteral("text/plain")).comment(),
                mimes.mimeTypeForName(QStringLiteral("application/octet-stream")).comment() },
            { locale.toString(QDateTime(QDate(2026, 12, 28), QTime(23, 58, 58)), QLocale::ShortFormat) },
        };
        int total = 0;
        for (int column = 0; column < header->count() && column < 4; ++column) {
            int width = titles.horizontalAdvance(
                view->model() ? view->model()->headerData(column, Qt::Horizontal).toString() : QString());
            for (const QString& sample : samples[column])
                width = qMax(width, cells.horizontalAdvance(sample));
            width += padding;
            header->resizeSection(column, qMax(header->sectionSize(column), width));
            total += header->sectionSize(column);
        }
        // The folder list at the left, the frame and the scroll bar.
        const int width = total + 200;
        dialog.resize(qMax(dialog.sizeHint().width(), width), qMax(dialog.sizeHint().height(), 440));
    }

    // Qt's own dialog in Russian where Qt's translation has no word: sizes
    // as the system's file manager writes them ("64 КБ", not "64,00 KiB")
    // and a folder's kind ("Папка", not "Folder").
    class RussianFileList final : public QIdentityProxyModel {
    public:
        using QIdentityProxyModel::QIdentityProxyModel;
        QVariant data(const QModelIndex& index, int role) const override
        {
            auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
            if (role != Qt::DisplayRole || files == nullptr)
                return QIdentityProxyModel::data(index, role);
            const QModelIndex source = mapToSource(index);
            if (index.column() == 1 && !files->isDir(source))
                return FileSizeText(files->size(source));
            if (index.column() == 2 && files->isDir(source))
                return QStringLiteral("Папка");
            return QIdentityProxyModel::data(index, role);
        }
    };

    FileDialogResult RunDialog(QWidget* parent, const FileDialogRequest& request, bool save)
    {
        QtDialogState qtState; // ends after the dialog
        QFileDialog dialog(parent, QString(), request.initialDir);
        qtState.Shown();
        dialog.setWindowTitle(save ? QFileDialog::tr("Save As") : QFileDialog::tr("Open"));
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        dialog.setOption(QFileDialog::ReadOnly, false);
        ChooseDialogKind(dialog);
        if (dialog.testOption(QFileDialog::DontUseNativeDialog))
            dialog.setProxyModel(new RussianFileList(&dialog));
        dialog.setNameFilters(QtFilters(request.filter));
        dialog.setDefaultSuffix(request.defaultSuffix);
        if (!request.fileName.isEmpty())
            dialog.selectFile(request.fileName);
        WidenColumns(dialog);

        FileDialogResult result;
        result.accepted = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
        result.filterIndex = int(QtFilters(request.filter).indexOf(dialog.selectedNameFilter()));
        if (result.accepted)
            result.path = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
        else
            result.path = QDir::toNativeSeparators(dialog.directory().absolutePath() + '/');
        qtState.Aside();
        return result;
    }

    // The title bar of every box: its title, the system menu and the close
    // box, never minimise or maximise (a box waits for its answer; minimised,
    // it would hide the one window every other waits on). A message box is
    // also of a fixed size on Windows (no sizing frame), as Qt makes it.
    constexpr Qt::WindowFlags kBoxFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
        | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

    // A message box is as wide as its text, and the window manager writes
    // the title between its icon and its buttons: a short text ("Нет cвязи!")
    // leaves no room for "Kelvor". The box is kept wide enough for both.
    void WidenForTitle(QMessageBox& box)
    {
        auto* grid = qobject_cast<QGridLayout*>(box.layout());
        if (!grid)
            return;
        // An empty row below the others, across all columns, holds the width. The margins come on
        // top of it, so they are taken off: for a minimum of 260 and margins of 10 on both sides
        // the spacer is 240 wide. The layout owns the item.
        grid->addItem(new QSpacerItem(MessageBoxMinimumWidth(box.windowTitle())
                              - grid->contentsMargins().left() - grid->contentsMargins().right(),
                          0, QSizePolicy::Minimum, QSizePolicy::Minimum),
            grid->rowCount(), 0, 1, grid->columnCount());
    }

    // A message box whose paths break only after a separator (the label
    // holds the marks that steer the breaks); Ctrl+C copies the box as
    // Windows copies a message box (title, text, buttons between rules),
    // with the text as it was given, and a selection of the label copies
    // without the marks.
    class PathBox final : public QMessageBox {
    public:
        PathBox(
            Icon icon, const QString& title, const QString& text, StandardButtons buttons, QWidget* parent)
            : QMessageBox(icon, title, BreakPathsAtSeparators(text), buttons, parent)
            , text_(text)
        {
            if (auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                label->installEventFilter(this);
                // A screen reader reads the text as it was given.
                label->setAccessibleName(text);
            }
            static const bool readable = [] {
                QAccessible::installFactory(&ReaderOf);
                return true;
            }();
            (void)readable;
        }
        // The text as it was given, without the marks.
        const QString& GivenText() const { return text_; }

    protected:
        void keyPressEvent(QKeyEvent* event) override
        {
            if (!(event == QKeySequence::Copy)) {
                QMessageBox::keyPressEvent(event);
                return;
            }
            const QString rule = QStringLiteral("---------------------------\n");
            QString copied = rule + windowTitle() + u'\n' + rule + text_ + u'\n' + rule;
            for (const QAbstractButton* button : buttons())
                copied += button->text() + QStringLiteral("   ");
            QGuiApplication::clipboard()->setText(copied + u'\n' + rule);
            event->accept();
        }
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            auto* label = qobject_cast<QLabel*>(watched);
            if (label && event->type() == QEvent::KeyPress
                && static_cast<QKeyEvent*>(event) == QKeySequence::Copy && label->hasSelectedText()) {
                QGuiApplication::clipboard()->setText(WithoutBreakMarks(label->selectedText()));
                return true;
            }
            return QMessageBox::eventFilter(watched, event);
        }

    private:
        // What a screen reader is told of the box: its title and the text
        // as it was given (Qt's own would read the label's text, marks and
        // all).
        class Reader final : public QAccessibleWidget {
        public:
            explicit Reader(PathBox* box)
                : QAccessibleWidget(box, QAccessible::AlertMessage)
            {
            }
            QString text(QAccessible::Text t) const override
            {
                const auto* box = static_cast<const PathBox*>(widget());
                if (t == QAccessible::Name)
                    return box->windowTitle();
                if (t == QAccessible::Value)
                    return box->GivenText();
                return QAccessibleWidget::text(t);
            }
        };
        static QAccessibleInterface* ReaderOf(const QString&, QObject* object)
        {
            auto* box = dynamic_cast<PathBox*>(object);
            return box != nullptr ? new Reader(box) : nullptr;
        }

        QString text_;
    };

    class QtPromptsImpl final : public Prompts {
    public:
        void Report(QWidget* parent, const QString& text, const FileDialogRequest& save) override
        {
            QDialog dialog(parent);
            dialog.setObjectName(QStringLiteral("ReportWindow"));
            dialog.setWindowTitle(QApplication::applicationName());
            // A window that may be made larger by its edges, but is no main
            // window.
            dialog.setWindowFlags(kBoxFlags);
            KeepFromMinimising(&dialog);
            auto* icon = new QLabel(&dialog);
            const int side = dialog.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &dialog);
            icon->setPixmap(dialog.style()
                                ->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, &dialog)
                                .pixmap(side, side));
            icon->setAlignment(Qt::AlignTop);
            auto* field = new QPlainTextEdit(&dialog);
            field->setObjectName(QStringLiteral("ReportText"));
            field->setReadOnly(true);
            field->setLineWrapMode(QPlainTextEdit::NoWrap);
            const QString whole = ScreenText(text);
            field->setPlainText(whole);
            const QFontMetrics metrics(field->font());
            int widest = 0;
            for (const QString& line : field->toPlainText().split(u'\n'))
                widest = qMax(widest, metrics.horizontalAdvance(line));
            field->setMinimumSize(qMin(widest + 40, 900),
                qMin(metrics.lineSpacing() * int(qBound(qsizetype(3), whole.count(u'\n') + 1, qsizetype(20)))
                        + 16,
                    480));
            auto* said = new QLabel(&dialog);
            said->setObjectName(QStringLiteral("ReportSaved"));
            said->setTextInteractionFlags(Qt::TextSelectableByMouse);
            said->setWordWrap(true);
            said->hide();
            auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
            QPushButton* saveButton
                = buttons->addButton(QStringLiteral("Сохранить..."), QDialogButtonBox::ActionRole);
            saveButton->setObjectName(QStringLiteral("ReportSave"));
            saveButton->setAutoDefault(false);
            buttons->button(QDialogButtonBox::Ok)->setDefault(true);
            QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
            QObject::connect(saveButton, &QPushButton::clicked, &dialog, [&] {
                const FileDialogResult chosen = SaveFile(&dialog, save);
                if (!chosen.accepted)
                    return;
                if (save.loudReplace && QFileInfo::exists(chosen.path)) {
                    const QString loud = save.loudReplace(chosen.path);
                    if (!loud.isEmpty() && !ConfirmLoud(&dialog, loud)) {
                        said->setText(
                            QStringLiteral("Не сохранено: файл %1 оставлен как был.").arg(chosen.path));
                        said->show();
                        return;
                    }
                }
                const QByteArray bytes = whole.toUtf8();
                try {
                    SaveFileBytes(chosen.path.toStdString(),
                        reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
                } catch (const Failure& failure) {
                    QString message = QString::fromStdString(failure.Message());
                    if (!failure.Reason().empty())
                        message += QStringLiteral(": ") + QString::fromStdString(failure.Reason());
                    Error(&dialog, message);
                    return;
                } catch (const std::exception& failure) {
                    Error(&dialog, QString::fromUtf8(failure.what()));
                    return;
                }
                said->setText(
                    QStringLiteral("Сохранено в файл: %1 (%2)").arg(chosen.path, FileSizeText(bytes.size())));
                said->show();
                buttons->button(QDialogButtonBox::Ok)->setFocus();
            });
            auto* top = new QHBoxLayout;
            top->addWidget(icon);
            top->addWidget(field, 1);
            auto* layout = new QVBoxLayout(&dialog);
            layout->addLayout(top, 1);
            layout->addWidget(said);
            layout->addWidget(buttons);
            buttons->button(QDialogButtonBox::Ok)->setFocus();
            dialog.exec();
        }
        void Error(QWidget* parent, const QString& message) override
        {
            PathBox box(QMessageBox::Critical, QApplication::applicationName(),
                ScreenText(ErrorBoxText(message)), QMessageBox::Ok, parent);
            box.setWindowFlags(kBoxFlags | Qt::MSWindowsFixedSizeDialogHint);
            KeepFromMinimising(&box);
            WidenForTitle(box);
            box.exec();
        }
        bool Confirm(QWidget* parent, const QString& question) override
        {
            PathBox box(QMessageBox::Information, QApplication::applicationName(), ScreenText(question),
                QMessageBox::Ok | QMessageBox::Cancel, parent);
            box.setWindowFlags(kBoxFlags | Qt::MSWindowsFixedSizeDialogHint);
            KeepFromMinimising(&box);
            box.setDefaultButton(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Cancel);
            WidenForTitle(box);
            return box.exec() == QMessageBox::Ok;
        }
        bool ConfirmLoud(QWidget* parent, const QString& question) override
        {
            PathBox box(QMessageBox::Warning, QApplication::applicationName(), ScreenText(question),
                QMessageBox::Ok | QMessageBox::Cancel, parent);
            box.setWindowFlags(kBoxFlags | Qt::MSWindowsFixedSizeDialogHint);
            KeepFromMinimising(&box);
            box.setDefaultButton(QMessageBox::Cancel);
            box.setEscapeButton(QMessageBox::Cancel);
            WidenForTitle(box);
            return box.exec() == QMessageBox::Ok;
        }
        void Message(QWidget* parent, const QString& text) override
        {
            PathBox box(QMessageBox::NoIcon, QApplication::applicationName(), ScreenText(text),
                QMessageBox::Ok, parent);
            box.setWindowFlags(kBoxFlags | Qt::MSWindowsFixedSizeDialogHint);
            KeepFromMinimising(&box);
            WidenForTitle(box);
            box.exec();
        }
        void About(QWidget* parent, const QString& text) override
        {
            QMessageBox box(QMessageBox::NoIcon, QStringLiteral("О программе"), ScreenText(text),
                QMessageBox::Ok, parent);
            box.setWindowFlags(kBoxFlags | Qt::MSWindowsFixedSizeDialogHint);
            KeepFromMinimising(&box);
            box.setIconPixmap(QApplication::windowIcon().pixmap(48, 48));
            box.setTextInteractionFlags(Qt::TextSelectableByMouse);
            box.exec();
        }
        void Warning(QWidget* parent, const QString& text) override
        {
            PathBox box(QMessageBox::Warning, QApplication::applicationName(), ScreenText(text),
                QMessageBox::Ok, parent);
            box.setWindowFlags(kBoxFlags | Qt::MSWindowsFixedSizeDialogHint);
            KeepFromMinimising(&box);
            WidenForTitle(box);
            box.exec();
        }
        int Choose(QWidget* parent, const QString& text, const QStringList& buttons, int escapeIndex) override
        {
            PathBox box(QMessageBox::Question, QApplication::applicationName(), ScreenText(text),
                QMessageBox::NoButton, parent);
            box.setWindowFlags(kBoxFlags | Qt::MSWindowsFixedSizeDialogHint);
            KeepFromMinimising(&box);
            std::vector<QPushButton*> pressed;
            for (const QString& caption : buttons)
                pressed.push_back(box.addButton(caption, QMessageBox::AcceptRole));
            if (!pressed.empty())
                box.setDefaultButton(pressed.front());
            if (escapeIndex >= 0 && escapeIndex < int(pressed.size()))
                box.setEscapeButton(pressed[std::size_t(escapeIndex)]);
            WidenForTitle(box);
            box.exec();
            for (std::size_t i = 0; i < pressed.size(); ++i)
                if (box.clickedButton() == pressed[i])
                    return int(i);
            return escapeIndex;
        }
        FileDialogResult OpenFile(QWidget* parent, const FileDialogRequest& request) override
        {
            return RunDialog(parent, request, false);
        }
        FileDialogResult SaveFile(QWidget* parent, const FileDialogRequest& request) override
        {
            return RunDialog(parent, request, true);
        }
    };

} // namespace

// A title 100 pixels wide gives 300; one of 40 would give 240 and is raised to 260.
int MessageBoxMinimumWidth(const QString& title)
{
    QFont font = QApplication::font();
    font.setBold(true);
    // The title in a bold font and, beside it, room for the window manager's
    // icon and its three buttons.
    return qMax(260, QFontMetrics(font).horizontalAdvance(title) + 200);
}

Prompts& QtPrompts()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference
    // but do not own it.
    static QtPromptsImpl prompts;
    return prompts;
}

} // namespace kelvor
