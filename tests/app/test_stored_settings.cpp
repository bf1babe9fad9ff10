// Where the stored settings come from: the one per-user store and nothing
// else, and on Windows what the registry holds and how it is read.
#include "AppTestSupport.h"

#include "link/Link.h"
#include "windows/StoredSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <gtest/gtest.h>

using namespace kelvor;
using namespace kelvor::test;

namespace {

// Plants settings in several places, builds the application's windows and compares the baud rate,
// port and folder they come up with against what was planted. The order in each windows test is
// sandbox, then stored values, then windows, because the windows are inspected as soon as they are
// built. On Windows, texts and numbers go into the registry through one shared helper. The
// round-trip test also lets a first set of windows save on exit, reads the raw registry values and
// starts a second set from them.
QString ProgramFolder()
{
    // Qt reports the folder with forward slashes, so on Windows it is converted before being
    // compared with the folder the main window gives.
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
}

#ifdef Q_OS_WIN
// Writes a value of any type into HKEY_CURRENT_USER\Software\OMRY\Utils\Kelvor
// or another key; false when the key cannot be created.
bool PutRegistryValue(
    HKEY root, const wchar_t* keyName, const wchar_t* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    // An existing key is opened rather than emptied, so several values can be put into it one
    // after another; missing parent keys are created.
    if (RegCreateKeyExW(root, keyName, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    // The outcome is kept until the key is closed, so a failed write does not leak the handle.
    const bool done
        = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return done;
}

bool PutText(
    HKEY root, const wchar_t* keyName, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ)
{
    // The registry counts bytes, including the terminating null: "C:\elsewhere" has 12 characters,
    // so (12 + 1) * 2 = 26 bytes are written.
    return PutRegistryValue(
        root, keyName, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

bool PutNumber(HKEY root, const wchar_t* keyName, const wchar_t* name, DWORD number)
{
    return PutRegistryValue(root, keyName, name, REG_DWORD, &number, sizeof number);
}

constexpr const wchar_t* kKey = L"Software\\OMRY\\Utils\\Kelvor";
#endif

} // namespace

// Values kept anywhere but the per-user store (the machine's store, the
// organisation's defaults) are never read.
TEST(StoredSettings, OnlyTheUsersOwnStoreIsRead)
{
    SettingsSandbox sandbox;
    QTemporaryDir system;
#ifdef Q_OS_WIN
    struct Place {
        HKEY root;
        const wchar_t* key;
    } places[]
        = { { HKEY_LOCAL_MACHINE, kKey }, { HKEY_CURRENT_USER, L"Software\\OMRY\\OrganizationDefaults" } };
    // Writing under HKEY_LOCAL_MACHINE usually needs elevated rights, so a refusal skips the test
    // instead of failing it.
    for (const Place& p : places) {
        if (!PutNumber(p.root, p.key, L"BaudRate", 115200) || !PutNumber(p.root, p.key, L"CommN", 3)
            || !PutText(p.root, p.key, L"Dir", L"C:\\elsewhere"))
            GTEST_SKIP() << "the machine's key cannot be written here";
    }
#else
    // The path is set before any QSettings object here is made, because setPath does not affect
    // objects that already exist.
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, system.path());
    const QString elsewhere[] = { sandbox.Path() + "/OMRY.conf", system.path() + "/OMRY/Utils/Kelvor.conf",
        system.path() + "/OMRY.conf" };
    for (const QString& file : elsewhere) {
        // Each object is destroyed at the end of its round, which writes its values to disk before
        // the windows are built.
        QSettings other(file, QSettings::IniFormat);
        other.setValue("BaudRate", 115200);
        other.setValue("CommN", 3);
        other.setValue("Dir", "/elsewhere");
    }
#endif
    FakePrompts prompts;
    NoExchange exchange;
    Windows w(prompts, exchange);
    // A planted value that got through would show up as code 8 (115200) and port 3 instead of 4
    // and 1.
    EXPECT_EQ(w.prop.BaudCode(), 4) << "9600, the default";
    EXPECT_EQ(w.prop.PortNumber(), 1);
    EXPECT_EQ(w.main.InitialDir(), ProgramFolder());
#ifdef Q_OS_WIN
    // The machine's key outlives the process, so the whole planted tree is removed here.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\OMRY");
#endif
}

#ifdef Q_OS_WIN
// Exit writes 32-bit integers and a text; integers and texts are read back,
// an expandable text as it stands.
TEST(StoredSettings, RegistryTypesRoundTrip)
{
    SettingsSandbox sandbox;
    FakePrompts prompts;
    NoExchange exchange;
    // 14400 and port 12 both differ from the defaults of 9600 and 1, so reading them back proves
    // that the registry was used.
    ASSERT_TRUE(PutNumber(HKEY_CURRENT_USER, kKey, L"BaudRate", 14400));
    ASSERT_TRUE(PutNumber(HKEY_CURRENT_USER, kKey, L"CommN", 12));
    ASSERT_TRUE(PutText(HKEY_CURRENT_USER, kKey, L"Dir", L"%TEMP%\\dumps", REG_EXPAND_SZ));
    {
        Windows w(prompts, exchange);
        EXPECT_EQ(w.prop.BaudCode(), 5);
        EXPECT_EQ(w.prop.PortNumber(), 12);
        EXPECT_EQ(w.main.InitialDir(), "%TEMP%\\dumps") << "not expanded";
        // Only the rate is changed before exit; the port and the folder must be written back as
        // they were read.
        TfrmProp::SetItemIndexByObject(w.prop.cbBaudRate(), 115200);
        prompts.confirmAnswers = { true };
        w.Click("ButtonExit");
    }
    struct Expected {
        const wchar_t* name;
        DWORD type;
    } expected[] = { { L"BaudRate", REG_DWORD }, { L"CommN", REG_DWORD }, { L"Dir", REG_SZ } };
    // Dir was planted as REG_EXPAND_SZ and is expected back as REG_SZ, since exit writes a plain
    // text.
    for (const Expected& e : expected) {
        DWORD type = 0, size = 0;
        EXPECT_EQ(
            RegGetValueW(HKEY_CURRENT_USER, kKey, e.name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size),
            ERROR_SUCCESS);
        EXPECT_EQ(type, e.type) << QString::fromWCharArray(e.name).toStdString();
    }
    DWORD rate = 0, port = 0, size = sizeof(DWORD);
    RegGetValueW(HKEY_CURRENT_USER, kKey, L"BaudRate", RRF_RT_REG_DWORD, nullptr, &rate, &size);
    // The call overwrites size with the number of bytes it returned, so it is set again before
    // each read.
    size = sizeof(DWORD);
    RegGetValueW(HKEY_CURRENT_USER, kKey, L"CommN", RRF_RT_REG_DWORD, nullptr, &port, &size);
    EXPECT_EQ(rate, 115200u);
    EXPECT_EQ(port, 12u);
    wchar_t dir[MAX_PATH] = {};
    size = sizeof dir;
    RegGetValueW(HKEY_CURRENT_USER, kKey, L"Dir", RRF_RT_ANY | RRF_NOEXPAND, nullptr, dir, &size);
    EXPECT_EQ(QString::fromWCharArray(dir), "%TEMP%\\dumps");

    Windows again(prompts, exchange);
    EXPECT_EQ(again.prop.BaudCode(), 8);
    EXPECT_TRUE(prompts.messages.isEmpty());
}

// Windows opens COMn itself: a [Ports] mapping in the key is not read.
TEST(StoredSettings, PortsAreNeverMappedOnWindows)
{
    SettingsSandbox sandbox;
    ASSERT_TRUE(
        PutText(HKEY_CURRENT_USER, L"Software\\OMRY\\Utils\\Kelvor\\Ports", L"COM3", L"Z:\\dev\\ttyUSB0"));
    EXPECT_TRUE(StoredPortMap().empty());
    EXPECT_EQ(DeviceName(3, StoredPortMap()), "\\\\.\\COM3");
    EXPECT_EQ(DeviceName(16, StoredPortMap()), "\\\\.\\COM16");
}
#endif
