// Every message box and file dialog of the main window goes through Prompts,
// so that tests answer them with a scripted fake instead of real modal windows.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QFontMetrics;
class QWidget;

namespace kelvor {

// What a file dialog is opened with, and what it gives back when it closes.
struct FileDialogRequest {
    QString filter; // "Фискальная память (*.fp)|*.fp": description|pattern
    QString defaultSuffix; // appended to a typed name that has none
    QString initialDir;
    QString fileName;
    // For a save: the loud question to ask before the file at a path is
    // replaced (one that holds the old memory), "" for any other; unset: none.
    std::function<QString(const QString& path)> loudReplace = nullptr;
};

struct FileDialogResult {
    bool accepted = false;
    // The path the dialog holds when it closes, also on Cancel (then the
    // folder it was showing, ending in a separator; may be empty).
    QString path;
    // The filter chosen when the dialog closed, counted from 0; -1 unknown.
    int filterIndex = -1;
};

class Prompts {
public:
    virtual ~Prompts() = default;
    // The standard error box: the message with a full stop appended when its
    // last character sorts after "." and it does not end in a path
    // (ErrorBoxText), the application title, OK, stop icon. In this box and
    // in the questions and messages below, a path breaks only after a
    // folder's separator, and Ctrl+C copies the box with its text as given.
    virtual void Error(QWidget* parent, const QString& message) = 0;
    // The confirmation box: question, title, OK and Cancel, information icon.
    // True only for OK.
    virtual bool Confirm(QWidget* parent, const QString& question) = 0;
    // The loud question, for an OK that leaves the register or a file in a
    // state the engineer may not have meant: the question, title, OK and
    // Отмена, the warning icon, Отмена the default (Enter does not go on).
    // True only for OK.
    virtual bool ConfirmLoud(QWidget* parent, const QString& question) = 0;
    // The plain message window: text, OK, title, no icon.
    virtual void Message(QWidget* parent, const QString& text) = 0;
    // A message that warns: text, OK, title, the warning icon.
    virtual void Warning(QWidget* parent, const QString& text) = 0;
    // A question with buttons of its own, the first the default one: answers
    // the index of the button pressed; Escape and the window's close box
    // answer escapeIndex.
    virtual int Choose(QWidget* parent, const QString& text, const QStringList& buttons, int escapeIndex) = 0;
    // A long report the engineer reads through and may keep: the whole text
    // in a scrollable read-only field under the warning icon, "Сохранить..."
    // (the save dialog of save, then the text as UTF-8 into the file chosen,
    // the result said in the window) and OK, the default.
    virtual void Report(QWidget* parent, const QString& text, const FileDialogRequest& save) = 0;
    // The "О программе" box: the text under that title, OK. Prompts that have
    // no box of their own show it as a plain message.
    virtual void About(QWidget* parent, const QString& text) { Message(parent, text); }
    // Open dialog: only an existing file can be chosen.
    virtual FileDialogResult OpenFile(QWidget* parent, const FileDialogRequest& request) = 0;
    // Save dialog: replaces an existing file without asking.
    virtual FileDialogResult SaveFile(QWidget* parent, const FileDialogRequest& request) = 0;
};

// The error box's text for a failure message: a full stop after it when its
// last character sorts after ".", unless a path ends it ("... касса.fl").
QString ErrorBoxText(const QString& message);

// Texts of the interface keep their line breaks as the pair LF CR; on screen
// each pair is one line break.
QString ScreenText(const QString& text);

// The text with each path in it ("/a/b/c.fp", "C:\\a\\b.fp", "C:\\Program
// Files\\x.fp": from a root to its last name, folders' names of words
// between single spaces) wider than width shortened in its middle to width
// ("/tmp/Kelvor…/000004_…_beforewrite.fl"): a path has no place to break a
// line, and its two ends tell it apart. No line breaks inside a path (word
// joiners, U+2060, after its marks and spaces).
QString ElidePaths(const QString& text, const QFontMetrics& metrics, int width);

// A file's size as the system's file manager writes it: "512 байт", "64 КБ",
// "12 МБ", rounded up.
QString FileSizeText(qint64 bytes);

// The least width of the real message boxes, for a window title.
int MessageBoxMinimumWidth(const QString& title);

// The real boxes and dialogs of Qt.
Prompts& QtPrompts();

} // namespace kelvor
