// Test doubles for the main window: scripted prompts, an exchange that does
// nothing, the settings sandbox (SettingsSandbox.h), and the windows created
// in the order of the start.
#pragma once

#include "SettingsSandbox.h"
#include "app/untMain.h"
#include "jobs/Jobs.h"
#include "jobs/Settings.h"
#include "windows/Prompts.h"
#include "windows/untProp.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace kelvor::test {

// A whole file's bytes; none when it cannot be read.
inline std::vector<std::uint8_t> FileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return { bytes.begin(), bytes.end() };
}

// Creates or replaces the file with the bytes.
inline void PutFile(const QString& path, const std::vector<std::uint8_t>& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

// The folder a file dialog shows when it opens: its initial folder, or the
// current folder when it has none; as a cancelled dialog reports it, in the
// system's own separators ("C:\a\" on Windows).
inline QString ShownFolder(const FileDialogRequest& request)
{
    const QString folder
        = QDir::toNativeSeparators(request.initialDir.isEmpty() ? QDir::currentPath() : request.initialDir);
    return folder.endsWith(QDir::separator()) ? folder : folder + QDir::separator();
}

// Answers every question and dialog from a script; remembers what was asked.
// A dialog cancelled without a script, like the real one, reports the folder
// it showed.
class FakePrompts final : public Prompts {
public:
    std::deque<bool> confirmAnswers; // empty: Cancel
    std::deque<FileDialogResult> openAnswers; // empty: Cancel in the folder shown
    std::deque<FileDialogResult> saveAnswers;
    std::deque<int> chooseAnswers; // empty: the escape button
    // Every question goes into confirms; the loud ones (Отмена the default)
    // also into loudConfirms.
    QStringList errors, confirms, loudConfirms, messages, warnings, choices;
    // Each long report shown, and the save dialog it would offer.
    QStringList reports;
    std::vector<FileDialogRequest> reportSaves;
    std::vector<FileDialogRequest> openRequests, saveRequests;

    void Error(QWidget*, const QString& message) override { errors << message; }
    bool Confirm(QWidget*, const QString& question) override
    {
        confirms << question;
        return Pop(confirmAnswers, false);
    }
    bool ConfirmLoud(QWidget*, const QString& question) override
    {
        confirms << question;
        loudConfirms << question;
        return Pop(confirmAnswers, false);
    }
    void Message(QWidget*, const QString& text) override { messages << text; }
    void Warning(QWidget*, const QString& text) override { warnings << text; }
    void Report(QWidget*, const QString& text, const FileDialogRequest& save) override
    {
        reports << text;
        reportSaves.push_back(save);
    }
    int Choose(QWidget*, const QString& text, const QStringList& buttons, int escapeIndex) override
    {
        choices << text + " [" + buttons.join('|') + "]";
        return Pop(chooseAnswers, escapeIndex);
    }
    FileDialogResult OpenFile(QWidget*, const FileDialogRequest& request) override
    {
        openRequests.push_back(request);
        return Pop(openAnswers, FileDialogResult { false, ShownFolder(request) });
    }
    FileDialogResult SaveFile(QWidget*, const FileDialogRequest& request) override
    {
        saveRequests.push_back(request);
        return Pop(saveAnswers, FileDialogResult { false, ShownFolder(request) });
    }

private:
    template <typename T> static T Pop(std::deque<T>& queue, T otherwise)
    {
        if (queue.empty())
            return otherwise;
        T value = queue.front();
        queue.pop_front();
        return value;
    }
};

inline FileDialogResult Chosen(const QString& path)
{
    return { true, path };
}

// The engineer went to another folder and cancelled there.
inline FileDialogResult CancelledIn(const QString& folder)
{
    return { false, QDir::toNativeSeparators(folder) + QDir::separator() };
}

// An exchange that answers every transfer as done and touches nothing.
class NoExchange final : public Exchange {
public:
    TransferResult ReadDump(const std::string&, int, MemoryObject, ByteBuffer&) override
    {
        return TransferResult::Completed;
    }
    TransferResult WriteDump(const std::string&, int, MemoryObject, ByteBuffer&) override
    {
        return TransferResult::Completed;
    }
};

// The main window with its settings window, created in the order of the start.
struct Windows {
    Windows(Prompts& prompts, Exchange& exchange, std::function<void(const ByteBuffer&)> showInfo = {})
        : main(
            prompts, exchange, showInfo ? showInfo : [](const ByteBuffer&) {})
        , prop(prompts)
    {
        main.SetPropWindow(&prop);
        main.UseJournal(JournalFolder());
        main.show();
    }
    template <typename T = QWidget> T* Get(const char* name) const
    {
        return main.findChild<T*>(QString::fromLatin1(name));
    }
    void Click(const char* name) const
    {
        auto* button = Get<QAbstractButton>(name);
        Q_ASSERT(button);
        button->click();
    }
    void Choose(const char* radio) const { Click(radio); }

    TMainForm main;
    TfrmProp prop;
};

// The controls a page may show or hide, besides the labels and panels.
inline const char* const kPageControls[] = { "ButtonExit", "ButtonUp", "ButtonDown", "btnProp", "rgAction",
    "rgStep3", "rgObject", "lblFile", "editFileName", "btnFile", "ButtonInfo", "ButtonAct" };

} // namespace kelvor::test
