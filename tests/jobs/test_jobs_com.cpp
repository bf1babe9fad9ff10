// The three jobs end to end in the Windows build: the real main window
// (offscreen, scripted prompts), Kelvor's own serial exchange and progress
// window, and a register on a real COM port. Under wine the port is the
// Linux emulator's pseudo-terminal mapped to COM<KELVOR_TEST_COM>; the
// emulator holds KELVOR_TEST_FISCAL as its fiscal memory. Without these two
// the tests are skipped.
#include "AppTestSupport.h"

#include "ImageBuilder.h"
#include "LocaleFormats.h"
#include "Pattern.h"
#include "QamProgressForm.h"
#include "untInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <windows.h>

using namespace kelvor;
using namespace kelvor::test;

namespace {

int TestPort()
{
    return qEnvironmentVariableIntValue("KELVOR_TEST_COM");
}

class ComJobsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (TestPort() == 0 || qEnvironmentVariableIsEmpty("KELVOR_TEST_FISCAL"))
            GTEST_SKIP() << "needs a register on KELVOR_TEST_COM holding KELVOR_TEST_FISCAL";
        sample = FileBytes(qEnvironmentVariable("KELVOR_TEST_FISCAL"));
        ASSERT_FALSE(sample.empty());
        auto store = sandbox.Store();
        store->setValue("BaudRate", 115200);
        store->setValue("CommN", TestPort());
        // A device mapping is a Linux matter: were it read here, the port
        // would be this missing file and nothing could be opened.
        store->setValue("Ports/COM" + QString::number(TestPort()), "Z:\\nowhere\\com");
    }
    QString Path(const char* name) const { return QDir::toNativeSeparators(sandbox.Path() + "/" + name); }
    void Walk(Windows& w, int step)
    {
        while (w.main.CurrentStep() < step) {
            const int before = w.main.CurrentStep();
            w.Click("ButtonUp");
            ASSERT_NE(w.main.CurrentStep(), before) << prompts.errors.join('\n').toStdString();
        }
    }
    void DumpJob(Windows& w, int job, int object, const QString& file)
    {
        w.Choose(("rgAction" + std::to_string(job)).c_str());
        w.Click("ButtonUp");
        w.Choose(("rgObject" + std::to_string(object)).c_str());
        (job == 1 ? prompts.saveAnswers : prompts.openAnswers).push_back(Chosen(file));
        w.Click("btnFile");
        w.Click("ButtonUp");
    }

    SettingsSandbox sandbox;
    FakePrompts prompts;
    QtProgressFactory progress;
    std::unique_ptr<Exchange> exchange = SerialExchange(progress);
    std::vector<std::uint8_t> sample;
};

} // namespace

TEST_F(ComJobsTest, ConversionFromTheRegister)
{
    TfmInfo viewer;
    Windows w(prompts, *exchange,
        [&viewer](const ByteBuffer& dump) { viewer.FillFromDump(dump, LocaleFormats::System()); });
    EXPECT_EQ(w.prop.PortNumber(), TestPort());
    EXPECT_EQ(w.prop.BaudCode(), 8);
    Walk(w, 3);
    prompts.confirmAnswers = { true };
    prompts.saveAnswers = { Chosen(Path("old.fp")) };
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 4) << prompts.errors.join('\n').toStdString();
    EXPECT_EQ(FileBytes(Path("old.fp")), sample) << "the dump saved as read through \\\\.\\COMn";

    w.Click("ButtonInfo");
    EXPECT_GT(TfmInfo::RowCount(viewer.findChild<QTableWidget*>("StringGrid2")), 1);

    prompts.confirmAnswers = { true };
    prompts.saveAnswers = { Chosen(Path("new.fp")) };
    w.Click("ButtonUp");
    ASSERT_EQ(w.main.CurrentStep(), 5) << prompts.errors.join('\n').toStdString();
    ByteBuffer expected;
    ConvertDump(ByteBuffer(sample), expected);
    const std::vector<std::uint8_t> image = FileBytes(Path("new.fp"));
    EXPECT_EQ(image, expected.Bytes());
    // Both dialogs now start in the folder of the file saved last.
    EXPECT_EQ(w.main.InitialDir(), QDir::toNativeSeparators(sandbox.Path()));

    w.Click("ButtonUp");
    prompts.confirmAnswers = { true };
    w.Click("ButtonUp"); // write, read back, compare
    ASSERT_EQ(w.main.CurrentStep(), 7) << prompts.errors.join('\n').toStdString();
    EXPECT_EQ(w.main.ReadBackBuffer()->Size(), 0u);
    Walk(w, 8);
    w.Click("ButtonUp");
    EXPECT_EQ(w.main.CurrentStep(), 0);

    // What the register holds now is the image.
    DumpJob(w, 1, FiscalMemory, Path("after.fp"));
    ASSERT_EQ(w.main.CurrentStep(), 0) << prompts.errors.join('\n').toStdString();
    const std::vector<std::uint8_t> after = FileBytes(Path("after.fp"));
    ASSERT_GE(after.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), after.begin()));
    EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
}

// Each memory written from a file (then read back and compared by Kelvor
// itself) and read into a file again.
TEST_F(ComJobsTest, DumpJobsForEveryMemory)
{
    struct Case {
        int object;
        std::size_t size;
    } cases[] = { { FiscalMemory, 4096 }, { SettingsMemory, 4096 }, { Clock, 32 } };
    Windows w(prompts, *exchange);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        const std::vector<std::uint8_t> written = Pattern(c.size, static_cast<std::uint8_t>(0x31 + c.object));
        const QString in = Path(("in." + std::string(DumpExtension(MemoryObject(c.object)))).c_str());
        const QString out = Path(("out." + std::string(DumpExtension(MemoryObject(c.object)))).c_str());
        PutFile(in, written);
        prompts.confirms.clear();
        prompts.confirmAnswers = { true }; // the question before the write
        DumpJob(w, 2, c.object, in);
        ASSERT_EQ(w.main.CurrentStep(), 0) << prompts.errors.join('\n').toStdString();
        ASSERT_EQ(prompts.confirms.size(), 1);
        EXPECT_TRUE(prompts.confirms[0].contains(in)) << prompts.confirms[0].toStdString();
        EXPECT_EQ(prompts.openRequests.back().defaultSuffix, DumpExtension(MemoryObject(c.object)));

        DumpJob(w, 1, c.object, out);
        ASSERT_EQ(w.main.CurrentStep(), 0) << prompts.errors.join('\n').toStdString();
        std::vector<std::uint8_t> read = FileBytes(out);
        ASSERT_GE(read.size(), written.size());
        read.resize(written.size());
        if (c.object == Clock)
            read[0] = written[0]; // the seconds run on
        EXPECT_EQ(read, written);
    }
    EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
}

// Exit answered with OK stores the three values in the registry with their
// types. The key is left for scripts/windows-test.sh, which reads wine's
// user.reg afterwards: run this one on its own, last.
TEST(ComJobsExit, ExitWithOkStoresTypedValues)
{
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\OMRY");
    FakePrompts prompts;
    QtProgressFactory progress;
    const std::unique_ptr<Exchange> exchange = SerialExchange(progress);
    {
        Windows w(prompts, *exchange);
        TfrmProp::SetItemIndexByObject(w.prop.cbBaudRate(), 57600);
        TfrmProp::SetItemIndexByObject(w.prop.cbPort(), 2);
        prompts.confirmAnswers = { true };
        w.Click("ButtonExit");
        EXPECT_FALSE(w.main.isVisible());
    }
    struct Value {
        const wchar_t* name;
        DWORD type;
    } values[] = { { L"BaudRate", REG_DWORD }, { L"CommN", REG_DWORD }, { L"Dir", REG_SZ } };
    for (const Value& v : values) {
        DWORD type = 0;
        EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\OMRY\\Utils\\Kelvor", v.name, RRF_RT_ANY, &type,
                      nullptr, nullptr),
            ERROR_SUCCESS);
        EXPECT_EQ(type, v.type) << QString::fromWCharArray(v.name).toStdString();
    }
    DWORD rate = 0, size = sizeof rate;
    RegGetValueW(HKEY_CURRENT_USER, L"Software\\OMRY\\Utils\\Kelvor", L"BaudRate", RRF_RT_REG_DWORD, nullptr,
        &rate, &size);
    EXPECT_EQ(rate, 57600u);
    EXPECT_TRUE(prompts.messages.isEmpty());
}

// A USB adapter on COM23, as Windows lists it: a value of
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM set here. It is listed after COM16 in
// the settings window and by kelvor-cli.exe ports, chosen, used for a read,
// and stored as CommN REG_DWORD 23 at Exit. Under wine COM23 is the
// emulator's pseudo-terminal (KELVOR_TEST_COM23 set); skipped otherwise.
TEST(ComPortsAsFound, AnAdapterOnCom23IsListedChosenStoredAndUsed)
{
    if (qEnvironmentVariableIsEmpty("KELVOR_TEST_COM23") || qEnvironmentVariableIsEmpty("KELVOR_TEST_FISCAL"))
        GTEST_SKIP() << "needs a register on COM23 holding KELVOR_TEST_FISCAL";
    const std::vector<std::uint8_t> sample = FileBytes(qEnvironmentVariable("KELVOR_TEST_FISCAL"));
    ASSERT_FALSE(sample.empty());
    HKEY ports = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                  REG_OPTION_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &ports, nullptr),
        ERROR_SUCCESS);
    const wchar_t com23[] = L"COM23";
    ASSERT_EQ(RegSetValueExW(ports, L"\\Device\\KelvorVCP0", 0, REG_SZ, reinterpret_cast<const BYTE*>(com23),
                  sizeof com23),
        ERROR_SUCCESS);

    QProcess cli;
    cli.start(QCoreApplication::applicationDirPath() + "/kelvor-cli.exe", { "ports" });
    ASSERT_TRUE(cli.waitForFinished(60000));
    const QString listed = QString::fromUtf8(cli.readAllStandardOutput());
    EXPECT_TRUE(listed.contains(QRegularExpression("\n  COM23  \\\\\\\\\\.\\\\COM23  \\S")))
        << listed.toStdString();

    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\OMRY");
    SettingsSandbox sandbox;
    FakePrompts prompts;
    QtProgressFactory progress;
    const std::unique_ptr<Exchange> exchange = SerialExchange(progress);
    {
        Windows w(prompts, *exchange);
        w.prop.show(); // the list is made anew
        const int entry = w.prop.cbPort()->findText("COM23");
        EXPECT_GE(entry, 16);
        w.prop.cbPort()->setCurrentIndex(entry);
        w.prop.hide();
        EXPECT_EQ(w.prop.PortNumber(), 23);
        TfrmProp::SetItemIndexByObject(w.prop.cbBaudRate(), 115200);

        const QString file = QDir::toNativeSeparators(sandbox.Path() + "/com23.fp");
        w.Choose("rgAction1");
        w.Click("ButtonUp");
        w.Choose("rgObject0");
        prompts.saveAnswers.push_back(Chosen(file));
        w.Click("btnFile");
        w.Click("ButtonUp");
        EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
        EXPECT_EQ(FileBytes(file), sample) << "the fiscal memory read through \\\\.\\COM23";
        prompts.confirmAnswers = { true };
        w.Click("ButtonExit");
    }
    DWORD type = 0, port = 0, size = sizeof port;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\OMRY\\Utils\\Kelvor", L"CommN", RRF_RT_ANY, &type,
                  &port, &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(port, 23u);
    RegDeleteValueW(ports, L"\\Device\\KelvorVCP0");
    RegCloseKey(ports);
}
