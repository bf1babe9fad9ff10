// The settings window's port list on Linux, over device trees laid out here:
// each port with its device and whether it is there, the adapters no port
// reaches, and what choosing one does to the settings file.
#include "AppTestSupport.h"

#include "FakeSerialTree.h"
#include "windows/StoredSettings.h"

#include <QLabel>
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
