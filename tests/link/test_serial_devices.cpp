// The serial devices listed from a sysfs tree laid out here as the kernel
// lays it out, and the reason given for a device that may not be opened.
#include "core/Failure.h"
#include "link/Link.h"
#include "link/SerialDevices.h"

#include "AsNobody.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvor {
namespace {

    namespace fs = std::filesystem;

    class SerialDevices : public ::testing::Test {
    protected:
        void SetUp() override
        {
            root = fs::temp_directory_path()
                / ("kelvor-serial-" + std::to_string(::getpid()) + "-"
                    + ::testing::UnitTest::GetInstance()->current_test_info()->name());
            fs::remove_all(root);
            fs::create_directories(root);
        }
        void TearDown() override { fs::remove_all(root); }

        fs::path Sys(const std::string& path) const { return root / "sys" / path; }

        void Attribute(const std::string& dir, const std::string& name, const std::string& value) const
        {
            fs::create_directories(Sys(dir));
            std::ofstream(Sys(dir) / name) << value << "\n";
        }

        // A relative link, as sysfs has them.
        void Link(const fs::path& at, const fs::path& to) const
        {
            fs::create_directories(at.parent_path());
            fs::create_directories(to);
            fs::create_symlink(fs::relative(to, at.parent_path()), at);
        }

        void Driver(const std::string& device, const std::string& bus, const std::string& driver) const
        {
            fs::create_directories(Sys(device));
            Link(Sys(device) / "driver", Sys("bus/" + bus + "/drivers/" + driver));
        }

        // /sys/class/tty/<name> -> <parent>/tty/<name>, whose device is <device>.
        void Tty(const std::string& name, const std::string& parent, const std::string& device) const
        {
            const std::string ttyDir = parent + "/tty/" + name;
            fs::create_directories(Sys(ttyDir));
            if (!device.empty())
                Link(Sys(ttyDir) / "device", Sys(device));
            Link(Sys("class/tty/" + name), Sys(ttyDir));
        }

        fs::path root;
    };

    // What a USB device says of itself reaches the terminal and the window
    // with its control bytes shown, never as escape sequences.
    TEST_F(SerialDevices, AUsbDevicesOwnStringsAreShownWithTheirControlBytesEscaped)
    {
        const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1";
        Attribute(usb + "/1-1", "idVendor", "0403");
        Attribute(usb + "/1-1", "idProduct", "6001");
        Attribute(usb + "/1-1", "manufacturer",
            "\x1b]0;owned\x07"
            "Evil");
        Attribute(usb + "/1-1", "product", "UART\x1b[2J\x7f" + std::string(300, 'x'));
        Driver(usb + "/1-1/1-1:1.0", "usb", "ftdi_sio");
        Driver(usb + "/1-1/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
        Tty("ttyUSB0", usb + "/1-1/1-1:1.0/ttyUSB0", usb + "/1-1/1-1:1.0/ttyUSB0");
        const auto devices = ListSerialDevices((root / "sys").string(), (root / "dev").string());
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].manufacturer, "\\x1B]0;owned\\x07Evil");
        EXPECT_EQ(devices[0].product.substr(0, 18), "UART\\x1B[2J\\x7Fxxx");
        EXPECT_LT(devices[0].product.size(), 300u) << "kept to a line's length";
    }

    TEST_F(SerialDevices, ListsRealPortsWithDriverUsbIdsAndByIdNameAndSkipsVirtualOnes)
    {
        const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1";
        // An FTDI adapter: tty -> usb-serial port -> interface -> USB device.
        Attribute(usb + "/1-1", "idVendor", "0403");
        Attribute(usb + "/1-1", "idProduct", "6001");
        Attribute(usb + "/1-1", "manufacturer", "FTDI");
        Attribute(usb + "/1-1", "product", "FT232R USB UART");
        Attribute(usb + "/1-1", "serial", "A10K2DQE");
        Driver(usb + "/1-1/1-1:1.0", "usb", "ftdi_sio");
        Driver(usb + "/1-1/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
        Tty("ttyUSB0", usb + "/1-1/1-1:1.0/ttyUSB0", usb + "/1-1/1-1:1.0/ttyUSB0");
        // A CDC ACM device: tty -> interface -> USB device.
        Attribute(usb + "/1-2", "idVendor", "2341");
        Attribute(usb + "/1-2", "idProduct", "0043");
        Attribute(usb + "/1-2", "product", "Uno");
        Driver(usb + "/1-2/1-2:1.0", "usb", "cdc_acm");
        Tty("ttyACM0", usb + "/1-2/1-2:1.0", usb + "/1-2/1-2:1.0");
        // An onboard UART of a kernel with the serial-base bus in between.
        Driver("devices/pnp0/00:00", "pnp", "serial");
        Driver("devices/pnp0/00:00/00:00:0", "serial-base", "ctrl");
        Driver("devices/pnp0/00:00/00:00:0/00:00:0.0", "serial-base", "port");
        Tty("ttyS0", "devices/pnp0/00:00/00:00:0/00:00:0.0", "devices/pnp0/00:00/00:00:0/00:00:0.0");
        Attribute("devices/pnp0/00:00/00:00:0/00:00:0.0/tty/ttyS0", "type", "4");
        // 8250 platform ports: two with a UART, one without (type 0).
        Driver("devices/platform/serial8250", "platform", "serial8250");
        Driver("devices/platform/serial8250/serial8250:0", "serial-base", "ctrl");
        for (const auto& [name, type] : { std::pair("ttyS1", "0"), { "ttyS2", "4" }, { "ttyS10", "4" } }) {
            const std::string port
                = "devices/platform/serial8250/serial8250:0/serial8250:0." + std::string(name + 4);
            Driver(port, "serial-base", "port");
            Tty(name, port, port);
            Attribute(port + "/tty/" + name, "type", type);
        }
        // Virtual: consoles, the pty master, the kernel's printk tty.
        for (const char* name : { "tty", "tty0", "tty1", "tty63", "console", "ptmx", "ttyprintk" })
            Tty(name, "devices/virtual/tty", "");
        // The stable names udev makes.
        fs::create_directories(root / "dev/serial/by-id");
        fs::create_symlink(
            "../../ttyUSB0", root / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K2DQE-if00-port0");
        fs::create_symlink("../../ttyACM0", root / "dev/serial/by-id/usb-Arduino_Uno_75830-if00");

        const std::string dev = (root / "dev").string();
        const auto devices = ListSerialDevices((root / "sys").string(), dev);

        std::vector<std::string> paths;
        for (const auto& device : devices)
            paths.push_back(device.path);
        EXPECT_EQ(paths,
            (std::vector<std::string> {
                dev + "/ttyACM0", dev + "/ttyS0", dev + "/ttyS2", dev + "/ttyS10", dev + "/ttyUSB0" }));
        ASSERT_EQ(devices.size(), 5u);

        const SerialDevice& acm = devices[0];
        EXPECT_EQ(acm.driver, "cdc_acm");
        EXPECT_EQ(acm.usbVendor, "2341");
        EXPECT_EQ(acm.usbProduct, "0043");
        EXPECT_EQ(acm.product, "Uno");
        EXPECT_EQ(acm.manufacturer, "");
        EXPECT_EQ(acm.byId, dev + "/serial/by-id/usb-Arduino_Uno_75830-if00");

        const SerialDevice& onboard = devices[1];
        EXPECT_EQ(onboard.driver, "serial");
        EXPECT_EQ(onboard.usbVendor, "");
        EXPECT_EQ(onboard.byId, "");
        EXPECT_EQ(devices[2].driver, "serial8250");

        const SerialDevice& ftdi = devices[4];
        EXPECT_EQ(ftdi.driver, "ftdi_sio");
        EXPECT_EQ(ftdi.usbVendor, "0403");
        EXPECT_EQ(ftdi.usbProduct, "6001");
        EXPECT_EQ(ftdi.manufacturer, "FTDI");
        EXPECT_EQ(ftdi.product, "FT232R USB UART");
        EXPECT_EQ(ftdi.serialNumber, "A10K2DQE");
        EXPECT_EQ(ftdi.byId, dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K2DQE-if00-port0");
    }

    TEST_F(SerialDevices, NoSysfsNoDevices)
    {
        EXPECT_TRUE(ListSerialDevices((root / "none").string(), (root / "dev").string()).empty());
    }

    // A group this process is not in and no user is a member of: dialout
    // as it comes on a fresh system, else a number no group has.
    gid_t StrangeGroup()
    {
        const group* dialout = ::getgrnam("dialout");
        if (dialout != nullptr && dialout->gr_gid != ::getegid() && dialout->gr_mem[0] == nullptr)
            return dialout->gr_gid;
        return 54321;
    }

    std::string GroupName(gid_t gid)
    {
        const group* entry = ::getgrgid(gid);
        return entry != nullptr ? entry->gr_name : std::to_string(gid);
    }

    TEST_F(SerialDevices, PermissionReasonNamesTheGroupThatOwnsTheDevice)
    {
        const std::string device = (root / "ttyUSB0").string();
        std::ofstream(device).close();

        fs::permissions(device, fs::perms(0600));
        const group* own = ::getgrgid(::getegid());
        const passwd* me = ::getpwuid(::geteuid());
        ASSERT_NE(me, nullptr);
        EXPECT_EQ(PermissionReason(device),
            "permission denied: " + device + " belongs to " + me->pw_name + ":"
                + (own != nullptr ? own->gr_name : std::to_string(::getegid())) + " with mode 0600");

        EXPECT_EQ(PermissionReason((root / "missing").string()), "");
        EXPECT_EQ(PermissionReason(""), "");

        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can give the device a group this process is not in";
        const gid_t strange = StrangeGroup();
        ASSERT_EQ(::chown(device.c_str(), 0, strange), 0);
        fs::permissions(device, fs::perms(0660));
        EXPECT_EQ(PermissionReason(device),
            "permission denied: " + device + " belongs to group " + GroupName(strange)
                + "; add yourself to it");
    }

    // The whole road: a port this process may not open fails with the
    // engineer's message and the reason beside it. As root the open runs in a
    // child process that has become the user nobody.
    TEST(OpenDevice, RefusedForLackOfPermissionSaysWhichGroupOwnsThePort)
    {
        int master = -1, slave = -1;
        char name[256] = {};
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        const std::string path = name;
        std::string message, reason, expected;
        if (::geteuid() != 0) {
            ASSERT_EQ(::chmod(name, 0), 0);
            expected = "permission denied: " + path + " belongs to ";
            try {
                OpenDevice(path).Close();
            } catch (const Failure& failure) {
                message = failure.Message();
                reason = failure.Reason().substr(0, expected.size());
            }
        } else {
            const gid_t strange = StrangeGroup();
            ASSERT_EQ(::chown(name, 0, strange), 0);
            ASSERT_EQ(::chmod(name, 0660), 0);
            expected = "permission denied: " + path + " belongs to group " + GroupName(strange)
                + "; add yourself to it";
            const std::optional<std::string> run = test::AsNobody([&] {
                try {
                    OpenDevice(path).Close();
                    return std::string("opened");
                } catch (const Failure& failure) {
                    return failure.Message() + "\n" + failure.Reason();
                }
            });
            if (!run)
                GTEST_SKIP() << "could not become nobody";
            const std::string& text = *run;
            message = text.substr(0, text.find('\n'));
            reason = text.find('\n') == std::string::npos ? text : text.substr(text.find('\n') + 1);
        }
        ::close(slave);
        ::close(master);
        EXPECT_EQ(message, kOpenPortFailed);
        EXPECT_EQ(reason, expected);
    }

    // The engineer's line under the message names the group to join.
    TEST(OpenDevice, RefusedForLackOfPermissionTellsTheEngineerWhichGroupToJoin)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can give the port a group this process is not in";
        int master = -1, slave = -1;
        char name[256] = {};
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        const std::string path = name;
        const gid_t strange = StrangeGroup();
        ASSERT_EQ(::chown(name, 0, strange), 0);
        ASSERT_EQ(::chmod(name, 0660), 0);
        const std::optional<std::string> run = test::AsNobody([&] {
            try {
                OpenDevice(path, "COM3").Close();
                return std::string("opened");
            } catch (const Failure& failure) {
                return failure.Detail();
            }
        });
        ::close(slave);
        ::close(master);
        if (!run)
            GTEST_SKIP() << "could not become nobody";
        EXPECT_EQ(
            *run, "COM3 (" + path + "): нет прав, добавьте пользователя в группу " + GroupName(strange));
    }

    // A port closed by one user is free for the next: the exclusive flag that
    // keeps other openers out while the port is held goes at close, also on
    // a pseudo-terminal, where it outlives the descriptor while the master is
    // open. Root passes that flag, so the next opener is the user nobody.
    TEST(PortClose, LeavesThePortFreeForTheNextUser)
    {
        int master = -1, slave = -1;
        char name[256] = {};
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        const std::string path = name;
        ASSERT_EQ(::chmod(name, 0666), 0);
        OpenDevice(path).Close();
        const auto reopen = [&path] {
            try {
                OpenDevice(path).Close();
                return std::string("opened");
            } catch (const Failure& failure) {
                return failure.Detail();
            }
        };
        const std::optional<std::string> run = ::geteuid() == 0 ? test::AsNobody(reopen) : reopen();
        ::close(slave);
        ::close(master);
        if (!run)
            GTEST_SKIP() << "could not become nobody";
        EXPECT_EQ(*run, "opened");
    }

} // namespace
} // namespace kelvor
