// The ports the settings window offers, from device trees laid out here, and
// the mapping line that choosing a new device adds to the settings file.
#include "FakeSerialTree.h"
#include "SettingsSandbox.h"
#include "core/Failure.h"
#include "jobs/PortChoices.h"
#include "jobs/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <pty.h>
#include <unistd.h>

namespace kelvor {
namespace {

    namespace fs = std::filesystem;

    std::string ReadText(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), {} };
    }

    // A settings folder of the test's own.
    class PortSettings : public ::testing::Test {
    protected:
        void SetUp() override { ASSERT_TRUE(QDir().mkpath(sandbox.Path() + "/OMRY/Utils")); }
        fs::path File() const { return sandbox.File().toStdString(); }
        fs::path PortsFile() const { return sandbox.PortsFile().toStdString(); }
        void Write(const std::string& text) const { test::SettingsSandbox::Edit(File(), text); }
        void WritePorts(const std::string& text) const { test::SettingsSandbox::Edit(PortsFile(), text); }

        test::SettingsSandbox sandbox;
    };

    std::vector<int> Numbers(const std::vector<PortChoice>& choices)
    {
        std::vector<int> numbers;
        for (const PortChoice& c : choices)
            numbers.push_back(c.number);
        return numbers;
    }

    TEST(PortChoices, SixteenPortsThenThePresentOnesAboveThenTheDevicesNoPortReaches)
    {
        int master = -1, slave = -1;
        char pty[256] = {};
        ASSERT_EQ(::openpty(&master, &slave, pty, nullptr, nullptr), 0);
        test::FakeSerialTree tree("choices");
        const std::string mappedById = tree.AddUsbAdapter(0, "MAPPED01", pty);
        const std::string freeById = tree.AddUsbAdapter(1, "FREE0002");
        tree.AddUart(0);
        tree.AddUart(20); // no COM number reaches ttyS20 by default
        const std::vector<SerialDevice> devices = ListSerialDevices(tree.Sys(), tree.Dev());
        ASSERT_EQ(devices.size(), 4u);

        const ComMap map {
            { 2, tree.Node("ttyS0") }, // COM2 takes the onboard port; COM1 is left at /dev/ttyS0
            { 18, mappedById }, // present: shown
            { 30, "/nonexistent/ttyUSB7" }, // absent and not selected: not shown
        };
        const std::vector<PortChoice> choices = PortChoices(map, devices, 40, tree.Sys());

        std::vector<int> expected;
        for (int n = 1; n <= 16; ++n)
            expected.push_back(n);
        expected.insert(expected.end(), { 18, 40, 0, 0 });
        ASSERT_EQ(Numbers(choices), expected);

        EXPECT_EQ(choices[0].device, "/dev/ttyS0");
        EXPECT_EQ(choices[1].device, tree.Node("ttyS0"));
        EXPECT_TRUE(choices[1].present);
        EXPECT_EQ(choices[1].about, "serial8250");
        EXPECT_EQ(choices[15].device, "/dev/ttyS15");

        const PortChoice& com18 = choices[16];
        EXPECT_EQ(com18.device, mappedById);
        EXPECT_TRUE(com18.present);
        EXPECT_EQ(com18.about, "FTDI FT232R USB UART (ftdi_sio)");

        const PortChoice& com40 = choices[17]; // the selected port, not there
        EXPECT_EQ(com40.device, "/dev/ttyS39");
        EXPECT_FALSE(com40.present);

        // The adapter mapped by its by-id link is not offered again; the
        // onboard port is offered by its node, the free adapter by its by-id
        // link, in the order of their names.
        EXPECT_EQ(choices[18].mapPath, tree.Node("ttyS20"));
        EXPECT_EQ(choices[19].mapPath, freeById);
        EXPECT_EQ(choices[19].device, freeById);
        EXPECT_TRUE(choices[19].present);
        EXPECT_EQ(choices[19].about, "FTDI FT232R USB UART (ftdi_sio)");
        ::close(slave);
        ::close(master);
    }

    TEST(PortChoices, PresenceOfADevice)
    {
        int master = -1, slave = -1;
        char pty[256] = {};
        ASSERT_EQ(::openpty(&master, &slave, pty, nullptr, nullptr), 0);
        test::FakeSerialTree tree("presence");
        fs::create_directories(fs::path(tree.Sys()) / "class/tty/ttyS3"); // known to the kernel, no UART
        const std::string plain = tree.Dev() + "/plain";
        std::ofstream(plain).close();
        const struct {
            std::string device;
            bool present;
        } cases[] = {
            { pty, true }, // a pseudo-terminal: the emulator's line
            { "/dev/null", true }, // a character device the tty class does not know
            { plain, false }, // not a character device
            { "/nonexistent/tty", false },
            { "", false },
        };
        for (const auto& c : cases)
            EXPECT_EQ(DevicePresent(c.device, {}, tree.Sys()), c.present) << c.device;
        ::close(slave);
        ::close(master);
    }

    TEST(PortChoices, FirstFreeNumberFromSeventeen)
    {
        EXPECT_EQ(FirstFreeComPort({}), 17);
        EXPECT_EQ(FirstFreeComPort({ { 1, "/a" }, { 17, "/b" }, { 18, "/c" }, { 20, "/d" } }), 19);
        ComMap full;
        for (int n = 17; n <= 255; ++n)
            full[n] = "/x";
        EXPECT_EQ(FirstFreeComPort(full), 0);
        full[300] = "/y";
        full.erase(255);
        EXPECT_EQ(FirstFreeComPort(full), 255);
    }

    // The engineer's lines stay byte for byte; the new line goes at the end
    // of the map's file, under the first free number from 17.
    TEST_F(PortSettings, ChoosingADeviceAddsOneLineAndKeepsEveryOther)
    {
        const struct {
            std::optional<std::string> before; // nothing: no file
            std::string after;
        } cases[] = {
            { std::nullopt, "COM17=/dev/serial/by-id/usb-x\n" },
            { "", "COM17=/dev/serial/by-id/usb-x\n" },
            { "; mine\nCOM17 = /dev/ttyUSB3 ; kept\ncom18=/dev/a,b\n\n# end\n",
                "; mine\nCOM17 = /dev/ttyUSB3 ; kept\ncom18=/dev/a,b\n\n# "
                "end\nCOM19=/dev/serial/by-id/usb-x\n" },
            { "COM1=/dev/ttyUSB0", "COM1=/dev/ttyUSB0\nCOM17=/dev/serial/by-id/usb-x\n" },
        };
        for (const auto& c : cases) {
            const std::string before = c.before.value_or("<none>");
            fs::remove(PortsFile());
            if (c.before)
                WritePorts(*c.before);
            Write("[General]\nCommN=3\n");
            SettingsStore store = SettingsStore::Open();
            const int number = store.MapNewPort("/dev/serial/by-id/usb-x");
            EXPECT_EQ(ReadText(PortsFile()), c.after) << before;
            EXPECT_EQ(SettingsStore::Open().Ports().at(number), "/dev/serial/by-id/usb-x") << before;
            EXPECT_EQ(ReadText(File()), "[General]\nCommN=3\n") << "the settings file is not touched";
            if (!c.before) {
                EXPECT_EQ(fs::status(PortsFile()).permissions(), fs::perms(0600)) << "a new map is private";
            }
        }
        WritePorts("COM1=/dev/ttyUSB0\n");
        for (const std::string bad : { "", "ttyUSB0", "/dev/a\nCOM1=/dev/b", " /dev/a", "/dev/a " }) {
            EXPECT_THROW(SettingsStore::Open().MapNewPort(bad), Failure) << bad;
            EXPECT_EQ(ReadText(PortsFile()), "COM1=/dev/ttyUSB0\n") << bad;
        }
        std::string full;
        for (int n = 17; n <= 255; ++n)
            full += "COM" + std::to_string(n) + "=/dev/x\n";
        WritePorts(full);
        EXPECT_THROW(SettingsStore::Open().MapNewPort("/dev/y"), Failure) << "COM17 to COM255 all mapped";
        EXPECT_EQ(ReadText(PortsFile()), full);
    }

    TEST_F(PortSettings, StoredPortIsAComNumberFromOneTo255)
    {
        const struct {
            const char* stored;
            std::optional<int> port;
        } cases[] = {
            { "1", 1 },
            { "16", 16 },
            { "17", 17 },
            { "255", 255 },
            { "0", std::nullopt },
            { "-1", std::nullopt },
            { "256", std::nullopt },
            { "1234567890", std::nullopt },
            { "99999999999999999999", std::nullopt },
            { "COM3", std::nullopt },
        };
        for (const auto& c : cases) {
            Write(std::string("[General]\nCommN=") + c.stored + "\n");
            EXPECT_EQ(StoredComPort(SettingsStore::Open(SettingsStore::Access::ReadOnly)), c.port)
                << c.stored;
        }
    }

} // namespace
} // namespace kelvor
