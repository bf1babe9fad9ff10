// Points the per-user settings of this process, and its journal, at a fresh
// folder of the test's own (XDG_CONFIG_HOME, KELVOR_JOURNAL). On Windows the settings live in the one
// registry key, which the sandbox empties when it starts and when it ends.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <memory>

namespace kelvor::test {

class SettingsSandbox {
public:
    SettingsSandbox()
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.path()));
        // The journal too: a write goes ahead only once the memory before it
        // is kept.
        qputenv("KELVOR_JOURNAL", QFile::encodeName(dir_.path() + "/journal"));
#ifdef Q_OS_WIN
        RegDeleteTreeW(HKEY_CURRENT_USER, kOrganisationKey);
#endif
    }
    ~SettingsSandbox()
    {
#ifdef Q_OS_WIN
        RegDeleteTreeW(HKEY_CURRENT_USER, kOrganisationKey);
#endif
    }
    SettingsSandbox(const SettingsSandbox&) = delete;
    SettingsSandbox& operator=(const SettingsSandbox&) = delete;

    QString Path() const
    {
        return dir_.path();
    }
    // The settings file (Linux).
    QString File() const
    {
        return dir_.path() + "/OMRY/Utils/Kelvor.conf";
    }
    // The COM map's file beside it (Linux).
    QString PortsFile() const
    {
        return dir_.path() + "/OMRY/Utils/Kelvor-ports.conf";
    }
    // Replaces a file with the bytes (its folder made when missing); false
    // when it cannot be written.
    static bool Write(const QString& file, const QByteArray& text)
    {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(text) == text.size();
    }
    // Writes a whole file as an engineer's editor would. Qt's settings tell a
    // changed file by its size and time of change, so two writes of one size
    // within one tick of the file system's clock look unchanged to the copy
    // Qt keeps in the process: each write is given a time of its own.
    static void Edit(const std::filesystem::path& file, const std::string& text)
    {
        static int edits = 0;
        std::ofstream(file, std::ios::binary) << text;
        std::filesystem::last_write_time(
            file, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++edits));
    }
    // A whole file; "<none>" when it cannot be read.
    static QByteArray Read(const QString& file)
    {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<none>");
    }
    // Maps COMn to a device by a line of the COM map's file.
    bool MapPort(int n, const QString& device) const
    {
        QDir().mkpath(QFileInfo(PortsFile()).absolutePath());
        QFile out(PortsFile());
        return out.open(QIODevice::WriteOnly | QIODevice::Append)
            && out.write("COM" + QByteArray::number(n) + "=" + QFile::encodeName(device) + "\n") > 0;
    }
    // A store that cannot be created: its folder would lie under a regular
    // file. On Windows: its key would lie under a volatile key, under which
    // no lasting key can be created.
    void MakeUnwritable()
    {
#ifdef Q_OS_WIN
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kOrganisationKey, 0, nullptr, REG_OPTION_VOLATILE,
                KEY_ALL_ACCESS, nullptr, &key, nullptr)
            == ERROR_SUCCESS)
            RegCloseKey(key);
#else
        QFile blocker(dir_.path() + "/OMRY");
        blocker.open(QIODevice::WriteOnly);
#endif
    }
    // The store as Qt reads it.
    std::unique_ptr<QSettings> Store() const
    {
#ifdef Q_OS_WIN
        return std::make_unique<QSettings>(
            QStringLiteral("HKEY_CURRENT_USER\\Software\\OMRY\\Utils\\Kelvor"), QSettings::NativeFormat);
#else
        return std::make_unique<QSettings>(File(), QSettings::IniFormat);
#endif
    }

private:
#ifdef Q_OS_WIN
    static constexpr const wchar_t* kOrganisationKey = L"Software\\OMRY";
#endif
    QTemporaryDir dir_;
};

} // namespace kelvor::test
