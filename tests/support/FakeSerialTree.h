// A sysfs tree and a /dev tree laid out as the kernel and udev lay them out,
// holding the serial devices a test asks for: USB adapters with their
// /dev/serial/by-id links, onboard UARTs. An adapter's device node can be a
// link to a pseudo-terminal, so that a port found in the tree really opens.
// POSIX only.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace kelvor::test {

class FakeSerialTree {
public:
    // Lays the trees out under a new folder of its own, removed at the end.
    explicit FakeSerialTree(const std::string& name)
        : root_(std::filesystem::temp_directory_path()
            / ("kelvor-tree-" + std::to_string(::getpid()) + "-" + name))
    {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "sys/class/tty");
        std::filesystem::create_directories(root_ / "dev/serial/by-id");
    }
    ~FakeSerialTree()
    {
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }
    FakeSerialTree(const FakeSerialTree&) = delete;
    FakeSerialTree& operator=(const FakeSerialTree&) = delete;

    std::string Sys() const { return (root_ / "sys").string(); }
    std::string Dev() const { return (root_ / "dev").string(); }
    std::string Node(const std::string& tty) const { return (root_ / "dev" / tty).string(); }

    // An FTDI adapter ttyUSB<n> with the serial number given; its node is a
    // link to target (a pseudo-terminal's slave) or, without one, a plain
    // file. Answers its by-id path.
    std::string AddUsbAdapter(int n, const std::string& serial, const std::string& target = {})
    {
        const std::string tty = "ttyUSB" + std::to_string(n);
        const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(n + 1);
        Attribute(usb, "idVendor", "0403");
        Attribute(usb, "idProduct", "6001");
        Attribute(usb, "manufacturer", "FTDI");
        Attribute(usb, "product", "FT232R USB UART");
        Attribute(usb, "serial", serial);
        const std::string port = usb + "/1-" + std::to_string(n + 1) + ":1.0/" + tty;
        Driver(port, "usb-serial", "ftdi_sio");
        Tty(tty, port);
        if (!target.empty())
            std::filesystem::create_symlink(target, Node(tty));
        else
            std::ofstream(Node(tty)).close();
        const std::string byId = Dev() + "/serial/by-id/usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0";
        std::filesystem::create_symlink("../../" + tty, byId);
        return byId;
    }

    // An onboard UART ttyS<n> (a port with a UART behind it).
    void AddUart(int n)
    {
        const std::string tty = "ttyS" + std::to_string(n);
        const std::string port = "devices/platform/serial8250/serial8250:0/serial8250:0." + std::to_string(n);
        Driver(port, "serial-base", "port");
        Driver("devices/platform/serial8250", "platform", "serial8250");
        Tty(tty, port);
        Attribute(port + "/tty/" + tty, "type", "4");
    }

private:
    std::filesystem::path SysPath(const std::string& path) const { return root_ / "sys" / path; }

    void Attribute(const std::string& dir, const std::string& name, const std::string& value) const
    {
        std::filesystem::create_directories(SysPath(dir));
        std::ofstream(SysPath(dir) / name) << value << "\n";
    }

    // A relative link, as sysfs has them.
    void Link(const std::filesystem::path& at, const std::filesystem::path& to) const
    {
        std::filesystem::create_directories(at.parent_path());
        std::filesystem::create_directories(to);
        if (!std::filesystem::is_symlink(at))
            std::filesystem::create_symlink(std::filesystem::relative(to, at.parent_path()), at);
    }

    void Driver(const std::string& device, const std::string& bus, const std::string& driver) const
    {
        std::filesystem::create_directories(SysPath(device));
        Link(SysPath(device) / "driver", SysPath("bus/" + bus + "/drivers/" + driver));
    }

    // /sys/class/tty/<name> -> <device>/tty/<name>, whose device is <device>.
    void Tty(const std::string& name, const std::string& device) const
    {
        const std::string ttyDir = device + "/tty/" + name;
        std::filesystem::create_directories(SysPath(ttyDir));
        Link(SysPath(ttyDir) / "device", SysPath(device));
        Link(SysPath("class/tty/" + name), SysPath(ttyDir));
    }

    std::filesystem::path root_;
};

} // namespace kelvor::test
