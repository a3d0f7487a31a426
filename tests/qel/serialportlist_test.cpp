#include "qel/serialportlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using qel::SerialPortList;
using Ports = std::vector<std::string>;

namespace {

// A sysfs tree in a temporary folder, built the way the kernel lays it out: every tty has a
// folder in the device tree and a link to it in class/tty.
class FakeSysfs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char name[] = "/tmp/kestravon-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        SerialPortList::setSysfsRoot(root.string());
        unsetenv(SerialPortList::ExtraPortsVariable);
    }
    void TearDown() override
    {
        SerialPortList::setSysfsRoot("");
        unsetenv(SerialPortList::ExtraPortsVariable);
        std::error_code error;
        fs::remove_all(root, error);
    }

    static void write(const fs::path &file, const std::string &text)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text << "\n";
    }
    // A USB device (or hub) with its ids, as the kernel writes them.
    void usbDevice(const std::string &path, const std::string &vid, const std::string &pid)
    {
        write(root / path / "idVendor", vid);
        write(root / path / "idProduct", pid);
    }
    // A tty whose class folder is devices/<parent>/tty/<name>; type "" writes no type file;
    // parent "" makes a virtual tty without a device link.
    void tty(const std::string &name, const std::string &parent, const std::string &type = "")
    {
        const fs::path folder
            = root / "devices" / (parent.empty() ? "virtual" : parent) / "tty" / name;
        fs::create_directories(folder);
        if (!type.empty())
            write(folder / "type", type);
        if (!parent.empty())
            fs::create_directory_symlink(root / "devices" / parent, folder / "device");
        fs::create_directories(root / "class" / "tty");
        fs::create_directory_symlink(folder, root / "class" / "tty" / name);
    }
    void typicalMachine()
    {
        tty("ttyS0", "platform/serial8250", "4");
        tty("ttyS1", "platform/serial8250", "0"); // a slot without a UART
        tty("ttyS2", "pnp0/00:05", "4");
        tty("ttyS10", "platform/serial8250", "4");
        tty("ttyAMA0", "platform/fe201000.serial", "1");
        tty("tty0", "");
        tty("console", "");
        usbDevice("devices/pci0000:00/usb1", "1d6b", "0002"); // root hub
        // A USB serial converter: the tty sits below its port device, below the interface.
        usbDevice("devices/pci0000:00/usb1/1-1", "0403", "6001");
        tty("ttyUSB0", "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0");
        // An ACM modem: the tty sits below the interface; the ids are on its parent.
        usbDevice("devices/pci0000:00/usb1/1-2", "04d8", "00A0");
        tty("ttyACM0", "pci0000:00/usb1/1-2/1-2:1.0");
        // Two ports of one dual converter.
        usbDevice("devices/pci0000:00/usb1/1-3", "0403", "6010");
        tty("ttyUSB2", "pci0000:00/usb1/1-3/1-3:1.1/ttyUSB2");
        tty("ttyUSB1", "pci0000:00/usb1/1-3/1-3:1.0/ttyUSB1");
        usbDevice("devices/pci0000:00/usb1/1-4", "0000", "1234");
        tty("ttyACM1", "pci0000:00/usb1/1-4/1-4:1.0");
    }

    static Ports sorted(Ports ports)
    {
        std::sort(ports.begin(), ports.end());
        return ports;
    }

    fs::path root;
};

} // namespace

TEST_F(FakeSysfs, StandardAndUsbPorts)
{
    typicalMachine();
    struct Case
    {
        int vid, pid;
        Ports expected;
    } cases[] = {
        { 0, 0, { "/dev/ttyAMA0", "/dev/ttyS0", "/dev/ttyS10", "/dev/ttyS2" } },
        { 0x0403, 0x6001, { "/dev/ttyUSB0" } },
        { 0x04D8, 0x00A0, { "/dev/ttyACM0" } },
        { 0x0403, 0x6010, { "/dev/ttyUSB1", "/dev/ttyUSB2" } },
        { 0, 0x1234, { "/dev/ttyACM1" } }, // vendor 0 still searches
        { 0x0403, 0x6002, {} },
        { 0x1d6b, 0x0002, {} }, // the root hub above them is not their device
        { -1, -1, {} },
    };
    for (const Case &k : cases)
        EXPECT_EQ(SerialPortList::listPorts(k.vid, k.pid), k.expected) << k.vid << ":" << k.pid;
    EXPECT_EQ(SerialPortList::listPorts(), cases[0].expected);

    EXPECT_EQ(sorted(SerialPortList::listSerialCommPorts(false)), cases[0].expected);
    EXPECT_EQ(
        sorted(SerialPortList::listSerialCommPorts(true)),
        (Ports { "/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2" }));
    EXPECT_EQ(sorted(SerialPortList::listUsbPorts(0x0403, 0x6010)), cases[3].expected);
}

TEST_F(FakeSysfs, NoTtyFolderGivesEmptyLists)
{
    EXPECT_TRUE(SerialPortList::listPorts().empty());
    EXPECT_TRUE(SerialPortList::listPorts(0x0403, 0x6001).empty());
    EXPECT_TRUE(SerialPortList::listSerialCommPorts(true).empty());
    SerialPortList::setSysfsRoot((root / "absent").string());
    EXPECT_TRUE(SerialPortList::listPorts().empty());
    EXPECT_TRUE(SerialPortList::listPorts(0x0403, 0x6001).empty());
}

TEST_F(FakeSysfs, UnreadableOrOddValuesListNothing)
{
    tty("ttyS0", "platform/serial8250", "garbage");
    tty("ttyS1", "platform/serial8250", "  4  ");
    usbDevice("devices/usb1/1-1", "zz", "6001");
    tty("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");
    // A device folder with only one of the ids is not a USB device: the walk goes on up.
    write(root / "devices/usb1/1-2/idVendor", "0403");
    usbDevice("devices/usb1", "0403", "6001");
    tty("ttyUSB1", "usb1/1-2/1-2:1.0/ttyUSB1");
    EXPECT_EQ(SerialPortList::listPorts(), (Ports { "/dev/ttyS1" }));
    EXPECT_EQ(SerialPortList::listPorts(0x0403, 0x6001), (Ports { "/dev/ttyUSB1" }));
}

TEST_F(FakeSysfs, ExtraPortsJoinTheStandardListOnce)
{
    typicalMachine();
    setenv(SerialPortList::ExtraPortsVariable, "/dev/pts/7::/dev/ttyS0:/dev/pts/12", 1);
    EXPECT_EQ(SerialPortList::listPorts(),
              (Ports { "/dev/pts/12", "/dev/pts/7", "/dev/ttyAMA0", "/dev/ttyS0", "/dev/ttyS10",
                       "/dev/ttyS2" }));
    EXPECT_EQ(SerialPortList::listPorts(0x0403, 0x6001), (Ports { "/dev/ttyUSB0" }));
}

TEST_F(FakeSysfs, RootFromTheEnvironmentWhenNoneIsSet)
{
    typicalMachine();
    SerialPortList::setSysfsRoot("");
    setenv(SerialPortList::SysfsRootVariable, root.string().c_str(), 1);
    const Ports fromVariable = SerialPortList::listPorts();
    // The setter wins over the variable.
    SerialPortList::setSysfsRoot((root / "absent").string());
    const Ports fromSetter = SerialPortList::listPorts();
    unsetenv(SerialPortList::SysfsRootVariable);
    EXPECT_EQ(fromVariable, (Ports { "/dev/ttyAMA0", "/dev/ttyS0", "/dev/ttyS10", "/dev/ttyS2" }));
    EXPECT_TRUE(fromSetter.empty());
}
