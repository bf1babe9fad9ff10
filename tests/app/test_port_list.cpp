// The settings window's port list on Linux, over device trees laid out here:
// each port with its device and whether it is there, the adapters no port
// reaches, and what choosing one does to the settings file.
#include "AppTestSupport.h"

#include "FakeProgress.h"
#include "FakeSerialTree.h"
#include "jobs/FindRegister.h"
#include "windows/StoredSettings.h"

#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>

#include <pty.h>
#include <unistd.h>

using namespace kelvor;
using namespace kelvor::test;

namespace {

class PortListTest : public ::testing::Test {
protected:
    PortListTest()
        : tree(::testing::UnitTest::GetInstance()->current_test_info()->name())
    {
        TfrmProp::UseDeviceTrees(tree.Sys(), tree.Dev());
        ::openpty(&master, &slave, pty, nullptr, nullptr);
    }
    ~PortListTest() override
    {
        TfrmProp::UseDeviceTrees("/sys", "/dev");
        ::close(slave);
        ::close(master);
    }
    void WriteSettings(const QByteArray& text) const { ASSERT_TRUE(sandbox.Write(sandbox.File(), text)); }
    // One entry: "COM2 | /dev/pts/3 | есть".
    static QString Row(const TfrmProp& prop, int row)
    {
        auto* model = static_cast<QStandardItemModel*>(prop.cbPort()->model());
        if (row >= model->rowCount())
            return "<none>";
        return model->item(row, 0)->text() + " | " + model->item(row, 1)->text() + " | "
            + model->item(row, 2)->text();
    }

    SettingsSandbox sandbox;
    FakeSerialTree tree;
    FakePrompts prompts;
    NoExchange exchange;
    int master = -1, slave = -1;
    char pty[256] = {};
};

} // namespace

TEST_F(PortListTest, EachPortShowsItsDeviceAndWhetherItIsThereThenTheAdaptersNoPortReaches)
{
    const std::string byId = tree.AddUsbAdapter(0, "A10K2DQE");
    const QByteArray own = "; my ports\nCOM2=" + QByteArray(pty) + "\nCOM3 = /nonexistent/ttyUSB9\n";
    ASSERT_TRUE(sandbox.Write(sandbox.PortsFile(), own));
    Windows w(prompts, exchange);
    w.prop.show();

    for (int n = 1; n <= 16; ++n)
        EXPECT_TRUE(Row(w.prop, n - 1).startsWith(QStringLiteral("COM%1 | ").arg(n))) << n;
    EXPECT_EQ(Row(w.prop, 1), "COM2 | " + QString::fromLatin1(pty) + " | есть");
    EXPECT_EQ(Row(w.prop, 2), "COM3 | /nonexistent/ttyUSB9 | нет");
    EXPECT_EQ(Row(w.prop, 15).section(" | ", 0, 1), "COM16 | /dev/ttyS15");
    EXPECT_EQ(
        Row(w.prop, 16), "Добавить | " + QString::fromStdString(byId) + " | FTDI FT232R USB UART (ftdi_sio)");
    EXPECT_EQ(Row(w.prop, 17), "<none>");
    EXPECT_EQ(w.prop.PortNumber(), 1);

    // Choosing the adapter maps it to COM17 and selects that port; the
    // engineer's lines stay as they were.
    w.prop.cbPort()->setCurrentIndex(16);
    EXPECT_EQ(w.prop.PortNumber(), 17);
    EXPECT_EQ(w.prop.cbPort()->currentText(), "COM17");
    EXPECT_EQ(sandbox.Read(sandbox.PortsFile()), own + "COM17=" + QByteArray::fromStdString(byId) + "\n");
    EXPECT_EQ(
        Row(w.prop, 16), "COM17 | " + QString::fromStdString(byId) + " | FTDI FT232R USB UART (ftdi_sio)");
    EXPECT_EQ(Row(w.prop, 17), "<none>");
    EXPECT_TRUE(w.prop.lblPortDevice()->toolTip().endsWith(" — FTDI FT232R USB UART (ftdi_sio)"));
    EXPECT_TRUE(prompts.messages.isEmpty());

    // Choosing COM3 shows it as absent under the list.
    w.prop.cbPort()->setCurrentIndex(2);
    EXPECT_EQ(w.prop.lblPortDevice()->toolTip(), "/nonexistent/ttyUSB9 — нет");
}

// A stored port above COM16 whose adapter is not plugged in stays chosen and
// is shown as absent; an adapter plugged in while Kelvor runs appears the
// next time the window opens, and the choice stays.
TEST_F(PortListTest, AStoredPortThatIsAbsentStaysChosenAndTheListIsMadeAnewOnEachOpening)
{
    WriteSettings("[General]\nCommN=23\n");
    Windows w(prompts, exchange);
    EXPECT_EQ(w.prop.PortNumber(), 23);
    EXPECT_EQ(w.prop.cbPort()->currentText(), "COM23");
    EXPECT_EQ(Row(w.prop, 16), "COM23 | /dev/ttyS22 | нет");
    EXPECT_EQ(w.prop.lblPortDevice()->text(), "/dev/ttyS22 — нет");

    const std::string byId = tree.AddUsbAdapter(1, "B20K3DQF", pty);
    EXPECT_EQ(Row(w.prop, 17), "<none>");
    w.prop.show();
    EXPECT_EQ(Row(w.prop, 16), "COM23 | /dev/ttyS22 | нет");
    EXPECT_EQ(
        Row(w.prop, 17), "Добавить | " + QString::fromStdString(byId) + " | FTDI FT232R USB UART (ftdi_sio)");
    EXPECT_EQ(w.prop.PortNumber(), 23);
    w.prop.hide();

    prompts.confirmAnswers = { true };
    w.Click("ButtonExit");
    EXPECT_EQ(sandbox.Store()->value("CommN").toInt(), 23);
}

// A store that cannot be written: the mapping cannot be kept, so nothing is
// mapped and the port chosen before stays.
TEST_F(PortListTest, AnAdapterThatCannotBeMappedLeavesTheChoiceAsItWas)
{
    tree.AddUsbAdapter(0, "C30K4DQG");
    WriteSettings("[General]\nCommN=5\n");
    Windows w(prompts, exchange);
    w.prop.show();
    QDir(sandbox.Path() + "/OMRY").removeRecursively();
    sandbox.MakeUnwritable();
    w.prop.cbPort()->setCurrentIndex(16);
    EXPECT_EQ(prompts.messages, QStringList { kStoreMessage });
    EXPECT_EQ(w.prop.PortNumber(), 5);
    EXPECT_TRUE(Row(w.prop, 16).startsWith("Добавить | "));
}

namespace {

// A register behind one device at one rate; records each try.
class ScriptedProber final : public Prober {
public:
    std::string device; // "" answers nowhere
    int baudCode = 0;
    std::vector<std::pair<std::string, int>> tries;
    ProbeOutcome Probe(const SearchPort& port, int code, ProgressFactory&) override
    {
        {
            const std::lock_guard lock(mutex_); // the ports of a rate are tried at once
            tries.emplace_back(port.device, code);
        }
        if (port.device == device && code == baudCode)
            return { ProbeOutcome::Kind::Answered };
        return { ProbeOutcome::Kind::NoAnswer, "Нет cвязи!" };
    }

private:
    std::mutex mutex_;
};

class FindButtonTest : public PortListTest {
protected:
    FindButtonTest()
    {
        TfrmProp::UseFinder(&prober, &progress);
        // Every COM number away from the machine's own ports; COM2 is the pty.
        QByteArray map;
        for (int n = 1; n <= 16; ++n)
            map += "COM" + QByteArray::number(n) + "="
                + (n == 2 ? QByteArray(pty)
                          : QFile::encodeName(sandbox.Path()) + "/absent" + QByteArray::number(n))
                + "\n";
        EXPECT_TRUE(sandbox.Write(sandbox.PortsFile(), map));
        WriteSettings("[General]\nCommN=1\nBaudRate=9600\n");
    }
    ~FindButtonTest() override { TfrmProp::UseFinder(nullptr, nullptr); }
    ScriptedProber prober;
    FakeProgressFactory progress;
};

} // namespace

// Each rate on every port at once, the chosen rate first, then from the
// fastest down: COM1 (chosen, absent) and the pty on COM2, where the
// register answers at 38400: OK selects it, Отмена keeps the old choice.
TEST_F(FindButtonTest, FoundPortAndRateAreSelectedOnOkOnly)
{
    prober.device = pty;
    prober.baudCode = BaudCodeOf(38400);
    Windows w(prompts, exchange);
    w.prop.show();
    auto* find = w.prop.findChild<QPushButton*>("btnFind");
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(find->text(), "Найти ККМ");

    find->click();
    const QString found = "ККМ отвечает на COM2 на скорости 38400.";
    ASSERT_EQ(prompts.confirms.size(), 1);
    EXPECT_TRUE(prompts.confirms[0].startsWith(found)) << prompts.confirms[0].toStdString();
    EXPECT_EQ(w.prop.PortNumber(), 1) << "Отмена keeps the old choice";
    EXPECT_EQ(w.prop.cbBaudRate()->currentText(), "9600");
    ASSERT_EQ(prober.tries.size(), 8u) << "both ports at 9600, 115200, 57600, 38400";
    const int rates[] = { 9600, 115200, 57600, 38400 };
    for (std::size_t i = 0; i < prober.tries.size(); ++i)
        EXPECT_EQ(prober.tries[i].second, BaudCodeOf(unsigned(rates[i / 2]))) << i;
    EXPECT_NE(prober.tries[0].first, prober.tries[1].first) << "both ports at the chosen rate";
    EXPECT_EQ(
        progress.record.statuses.front().rfind("Поиск ККМ: 2 порта, 9600 бит/с (1 из 8, ещё около 8 с)", 0),
        0u);

    prompts.confirmAnswers = { true };
    find->click();
    EXPECT_EQ(w.prop.PortNumber(), 2);
    EXPECT_EQ(w.prop.cbBaudRate()->currentText(), "38400");
    EXPECT_TRUE(prompts.warnings.isEmpty());
}

TEST_F(FindButtonTest, NothingFoundSaysWhatWasTriedAndKeepsTheChoice)
{
    Windows w(prompts, exchange);
    w.prop.show();
    w.prop.findChild<QPushButton*>("btnFind")->click();
    ASSERT_EQ(prompts.warnings.size(), 1);
    const QString text = prompts.warnings[0];
    EXPECT_TRUE(text.startsWith("Ни одна ККМ не ответила.\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("COM2 (" + QString::fromLatin1(pty)
        + "): нет ответа на 9600, 115200, 57600, "
          "38400, 14400, 4800, 2400, 1200 бит/с"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("ККМ должна быть включена")) << text.toStdString();
    EXPECT_TRUE(prompts.confirms.isEmpty());
    EXPECT_EQ(w.prop.PortNumber(), 1);
    EXPECT_EQ(w.prop.cbBaudRate()->currentText(), "9600");
}
