// The port enumerator in this process: it lists the ports when something changes (a node, an
// entry of sysfs's tty class, emu.cfg), not on a clock, and lists no serial port at all while
// telvo.cfg forbids them.

#include "librarytest.h"

#include "fakehid.h"

#include "device/devicemanager.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kestravon;
using librarytest::DeviceLibraryTest;
using librarytest::emulatedUnit;
using librarytest::waitFor;

namespace {

// Every port listing asks the HID backend once (the catalogue has one HID entry).
class CountingBackend : public fakehid::Backend
{
public:
    std::vector<Info> enumerate() override
    {
        ++listings;
        return fakehid::Backend::enumerate();
    }
    std::atomic<int> listings { 0 };
};

// A pseudo-terminal that nothing answers on.
class Pty
{
public:
    Pty()
    {
        char name[64] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0)
            m_path = name;
    }
    ~Pty()
    {
        ::close(m_slave);
        ::close(m_master);
    }
    const std::string &path() const { return m_path; }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

} // namespace

class DeviceEnumeratorTest : public DeviceLibraryTest
{
protected:
    void SetUp() override
    {
        DeviceLibraryTest::SetUp();
        m_sysfs = std::getenv(qel::SerialPortList::SysfsRootVariable);
    }

    // A USB modem of the catalogue's CDC ids, laid out as the kernel does: the tty below the
    // interface, the ids on the device, a link in the tty class.
    void plugModem(const std::string &name)
    {
        const fs::path device = m_sysfs / "devices/pci0000:00/usb1/1-2";
        fs::create_directories(device / "1-2:1.0/tty" / name);
        std::ofstream(device / "idVendor") << "f0e1\n";
        std::ofstream(device / "idProduct") << "4b02\n";
        fs::create_directory_symlink(device / "1-2:1.0", device / "1-2:1.0/tty" / name / "device");
        fs::create_directories(m_sysfs / "class/tty");
        fs::create_directory_symlink(device / "1-2:1.0/tty" / name, m_sysfs / "class/tty" / name);
    }
    void unplugModem(const std::string &name) { fs::remove(m_sysfs / "class/tty" / name); }

    bool logged(const std::string &text) const { return !logLines(text).empty(); }

private:
    fs::path m_sysfs;
};

TEST_F(DeviceEnumeratorTest, PortsAreListedWhenTheyChangeNotWhileNothingDoes)
{
    writeTelvo(false);
    writeFile("emu.cfg", "");
    // A serial port named for tests: with rs232.enable=0 it is never listed, so never probed.
    Pty pty;
    ASSERT_FALSE(pty.path().empty());
    ::setenv(qel::SerialPortList::ExtraPortsVariable, pty.path().c_str(), 1);
    CountingBackend backend;
    fakehid::Installed installed(backend);
    logHere();
    DeviceManager manager;
    manager.start();
    ASSERT_TRUE(waitFor([&] { return backend.listings > 0; }, 5000));

    // Three idle seconds: no listing.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_EQ(backend.listings, 1);

    plugModem("ttyACM7");
    EXPECT_TRUE(waitFor([&] { return logged("</dev/ttyACM7> listed."); }, 5000));
    unplugModem("ttyACM7");
    EXPECT_TRUE(waitFor([&] { return logged("</dev/ttyACM7> removed."); }, 5000));

    // A unit added to emu.cfg and taken out again.
    writeFile("emu.cfg", emulatedUnit("emu1"));
    EXPECT_TRUE(waitFor([&] { return manager.getDevicesCount().size() == 1; }, 5000));
    writeFile("emu.cfg", "");
    EXPECT_TRUE(waitFor([&] { return manager.getDevicesCount().empty(); }, 5000));

    // A deletion is followed by one more cycle; then all is quiet again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int listings = backend.listings;
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(backend.listings, listings);
    manager.stop();
    EXPECT_FALSE(logged("<" + pty.path() + "> listed."));
}
