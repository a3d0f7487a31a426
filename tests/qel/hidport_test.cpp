/*
 * Checks the HID port's rules for opening, transfers, time-outs, copying and listing, mostly
 * against a fake backend, so no device is needed. The fixture gives its tests an installed backend
 * with one unit at UnitPath and a closed port; a test opens the port, steers the unit through its
 * own pointer and checks results or the exception's type, code and exact text. The listing tests
 * fill a backend of their own, while the path and descriptor tests call functions that need no
 * port. The last test installs no fake and works on real files and a device node under /tmp.
 */
#include "testchecks.h"
#include "fakehid.h"

#include "qel/hidport.h"
#include "qel/hidport_p.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using qel::HIDConfig;
using qel::HIDPort;

namespace {

const char *const UnitPath = "/dev/hidraw7";

// The length is passed on because reports hold zero bytes: a report that starts with id 0 would
// become an empty string if it were read as a C string.
std::string bytes(const unsigned char *data, int n)
{
    return std::string(reinterpret_cast<const char *>(data), size_t(n));
}

// The order of the members matters. The backend is built first because the two members after it
// use it, and the port is destroyed first, while the backend is still installed.
class HIDPortTest : public ::testing::Test
{
protected:
    fakehid::Backend backend;
    fakehid::Installed installed { backend };
    std::shared_ptr<fakehid::Unit> unit = backend.add(UnitPath);
    HIDPort port;
};

} // namespace

TEST_F(HIDPortTest, ClosedPortRefusesEveryTransfer)
{
    // The buffer and the size 9 are valid, so the closed port is the only reason left for a call
    // to fail.
    unsigned char buffer[9] = {};
    const struct
    {
        const char *operation;
        std::function<void()> call;
        const char *message;
    } cases[] = {
        { "read", [&] { port.read(buffer, 9); }, "HID port closed" },
        { "write", [&] { port.write(buffer, 9); }, "HID port closed" },
        { "flush", [&] { port.flush(); }, "HID port closed" },
        { "getFeature", [&] { port.getFeature(buffer, 9); }, "HID port closed" },
        { "setFeature", [&] { port.setFeature(buffer, 9); }, "HID port closed" },
        // The serial port's text: callers treat both ports alike.
        { "purge", [&] { port.purge(); }, "Serial port closed" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.operation);
        expectThrow<qel::FileNotOpenException>(c.call, -32012, c.message);
    }
}

TEST_F(HIDPortTest, OpenFailures)
{
    // The cast gives both list elements the type const char *; a bare nullptr has a type of its
    // own and the list would not compile.
    for (const char *path : { "", static_cast<const char *>(nullptr) })
        expectThrow<qel::InvalidArgumentException>([&] { port.open(path); }, -202,
                                                   "Null or empty argument 'path'");
    // Nothing was added to the backend under this path, so the system's text for a missing file is
    // expected after the quoted path.
    expectThrow<qel::OpenFileException>([&] { port.open("/dev/hidraw9"); }, -32017,
                                        "Error opening \"/dev/hidraw9\": No such file or "
                                        "directory");
    // A failed open must leave no trace: the port stays closed and does not keep the path it was
    // given.
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.getPath(), "");

    // One user at a time.
    port.open(UnitPath);
    HIDPort second;
    expectThrow<qel::OpenFileException>([&] { second.open(UnitPath); }, -32017,
                                        "Error opening \"/dev/hidraw7\": Resource temporarily "
                                        "unavailable");
    // Closing gives up the hold on the device, which is why the same second port can open it now.
    port.close();
    EXPECT_NO_THROW(second.open(UnitPath));
}

TEST_F(HIDPortTest, BadArgumentsAndEmptyTransfers)
{
    port.open(UnitPath);
    unsigned char buffer[9] = {};
    // The calls share one signature that keeps the int result, so the same three checks run on
    // each of the four transfers.
    const std::function<int(void *, int)> calls[] = {
        [&](void *b, int n) { return port.read(b, n); },
        [&](void *b, int n) { return port.write(b, n); },
        [&](void *b, int n) { return port.getFeature(b, n); },
        [&](void *b, int n) { return port.setFeature(b, n); },
    };
    for (const auto &call : calls) {
        expectThrow<qel::InvalidArgumentException>([&] { call(nullptr, 9); }, -202,
                                                   "Null 'buf' argument or 'size' < 0");
        expectThrow<qel::InvalidArgumentException>([&] { call(buffer, -1); }, -202,
                                                   "Null 'buf' argument or 'size' < 0");
        // Size 0 with a valid buffer is no error: the call returns 0, whereas -1 is refused.
        EXPECT_EQ(call(buffer, 0), 0);
    }
    // Size 0 never reaches the device.
    const auto counters = unit->counters();
    // The sum covers all twelve calls above, the refused ones included, so the arguments must be
    // checked before the device is touched.
    EXPECT_EQ(counters.reads + counters.writes + counters.featureGets + counters.featureSets, 0);
}

TEST_F(HIDPortTest, InputReportsBeginWithTheirIdWhetherNumberedOrNot)
{
    unit->send("ABCDEFG");
    port.open(UnitPath);
    unsigned char poll[9] = { 0, 0, 0, 0, 0, 0, 0, 0, 0xFF };
    ASSERT_EQ(port.write(poll, 9), 9);

    // Id 0 is the unit without numbered reports. Both rounds must give 9 bytes with the id at
    // index 0, so callers find the 7 text bytes at index 1 and the last byte at index 8 either
    // way.
    for (int id : { 0, 5 }) {
        SCOPED_TRACE(id);
        unit->setReportId(id);
        unsigned char report[9] = {};
        ASSERT_EQ(port.read(report, 9), 9);
        EXPECT_EQ(report[0], id);
        EXPECT_EQ(bytes(report + 1, 7), "ABCDEFG");
        EXPECT_EQ(report[8], 0x17);
    }
}

TEST_F(HIDPortTest, ReadTimeOutFailsAndLeavesThePortOpen)
{
    // A time-out of 0 or below waits the default, so no read is unbounded or fails at once.
    const struct
    {
        int timeout;
        // The lower bounds sit a little under the nominal time to allow for timer rounding, and
        // 5000 leaves room for a slow machine. For 60 ms the upper bound of 390 is below the
        // default of 400, which proves that the given value was used and not the default.
        int atLeastMs;
        int belowMs;
    } cases[] = { { 400, 390, 5000 }, { 0, 390, 5000 }, { -3, 390, 5000 }, { 60, 55, 390 } };
    unit->setSilent(true);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.timeout);
        // From the second round on the port is still open here, so open must also work on an open
        // port and take over the new time-out.
        port.open(UnitPath, HIDConfig(c.timeout));
        unsigned char report[9];
        // The steady clock is not moved by changes to the system time, which could falsify the
        // measured wait.
        const auto start = std::chrono::steady_clock::now();
        expectThrow<qel::IOException>([&] { port.read(report, 9); }, -320,
                                      "Error reading HID port \"/dev/hidraw7\": Connection timed "
                                      "out");
        const int took = elapsedMs(start);
        EXPECT_GE(took, c.atLeastMs);
        EXPECT_LT(took, c.belowMs);
        EXPECT_TRUE(port.isOpen());
    }
    // The same port, never closed after its last time-out, must read again as soon as the unit
    // answers.
    unit->setSilent(false);
    unsigned char report[9];
    EXPECT_EQ(port.read(report, 9), 9);
}

TEST_F(HIDPortTest, DeviceFailuresCarryTheSystemText)
{
    port.open(UnitPath);
    unsigned char report[9] = {};
    // The feature failures are tested while the unit is still plugged in, so their text is "Broken
    // pipe" and cannot be mixed up with the "No such device" of the calls after unplug.
    unit->setFeatureFails(true);
    expectThrow<qel::IOException>([&] { port.getFeature(report, 9); }, -320,
                                  "Error getting feature report from HID port \"/dev/hidraw7\": "
                                  "Broken pipe");
    expectThrow<qel::IOException>([&] { port.setFeature(report, 9); }, -320,
                                  "Error setting feature report to HID port \"/dev/hidraw7\": "
                                  "Broken pipe");
    unit->unplug();
    expectThrow<qel::IOException>([&] { port.read(report, 9); }, -320,
                                  "Error reading HID port \"/dev/hidraw7\": No such device");
    expectThrow<qel::IOException>([&] { port.write(report, 9); }, -320,
                                  "Error writing HID port \"/dev/hidraw7\": No such device");
    expectThrow<qel::IOException>([&] { port.flush(); }, -320,
                                  "Error flushing HID port \"/dev/hidraw7\": No such device");
}

TEST_F(HIDPortTest, FeatureReports)
{
    port.open(UnitPath);
    const unsigned char out[9] = { 0, 1, 2, 3, 4, 5, 6, 7, 8 };
    EXPECT_EQ(port.setFeature(out, 9), 9);
    // The unit must have received all 9 bytes, the leading id 0 included; getFeature then has to
    // bring back the same 9.
    EXPECT_EQ(unit->feature(), bytes(out, 9));
    unsigned char in[9] = {};
    EXPECT_EQ(port.getFeature(in, 9), 9);
    EXPECT_EQ(bytes(in, 9), bytes(out, 9));
}

TEST_F(HIDPortTest, FlushTakesOnlyWhatIsQueued)
{
    port.open(UnitPath);
    unit->setSilent(true);
    const auto start = std::chrono::steady_clock::now();
    port.flush();
    // The unit is silent and the default time-out is 400 ms, so staying under 300 ms shows that
    // flush does not wait for a report to come.
    EXPECT_LT(elapsedMs(start), 300);
    EXPECT_TRUE(port.isOpen());
}

TEST_F(HIDPortTest, CloseRestoresTheDefaultTimeOut)
{
    port.open(UnitPath, HIDConfig(100));
    EXPECT_EQ(port.getConfig().getTimeout(), 100);
    EXPECT_EQ(port.toString(), "[Port] path: /dev/hidraw7, isOpen: yes, Timeout (ms): 100");
    port.close();
    EXPECT_FALSE(port.isOpen());
    // The 100 ms given to open belong to that opening only: after close the port is back at 400
    // ms, and toString shows the path as empty.
    EXPECT_EQ(port.getConfig().getTimeout(), 400);
    EXPECT_EQ(port.toString(), "[Port] path: <empty>, isOpen: no, Timeout (ms): 400");

    // A copy takes the settings only.
    port.open(UnitPath, HIDConfig(250));
    // The source is open at this point, yet the copy starts closed: it has the 250 ms but no hold
    // on the device.
    HIDPort copy(port);
    EXPECT_FALSE(copy.isOpen());
    EXPECT_EQ(copy.getConfig().getTimeout(), 250);
    // Copying from a fresh port brings its default settings along, so 250 becomes 400 again.
    copy.copy(HIDPort());
    EXPECT_EQ(copy.getConfig().getTimeout(), 400);
}

TEST(HIDPortList, FiltersByVendorAndProduct)
{
    fakehid::Backend backend;
    fakehid::Installed installed(backend);
    backend.list("/dev/hidraw0", 0x1234, 0x5678);
    backend.list("/dev/hidraw1", 0x1234, 0x0001);
    backend.list("/dev/hidraw2", 0x0425, 0x5678);
    // A second top-level collection of the first interface.
    backend.list("/dev/hidraw0", 0x1234, 0x5678);
    // The path /dev/hidraw0 is listed twice by now but must come out once, in the place where it
    // first appeared.
    backend.list("/dev/hidraw3", 0x1234, 0x5678);

    using List = std::vector<std::string>;
    // A vendor id of 0 or below switches the whole filter off, the product included: -1 with
    // 0x5678 still returns /dev/hidraw1, whose product is 0x0001. With a vendor given, product 0
    // accepts each of its products.
    const struct
    {
        int vid;
        int pid;
        List expected;
    } cases[] = {
        { 0, 0, { "/dev/hidraw0", "/dev/hidraw1", "/dev/hidraw2", "/dev/hidraw3" } },
        { -1, 0x5678, { "/dev/hidraw0", "/dev/hidraw1", "/dev/hidraw2", "/dev/hidraw3" } },
        { 0x1234, 0, { "/dev/hidraw0", "/dev/hidraw1", "/dev/hidraw3" } },
        { 0x1234, 0x5678, { "/dev/hidraw0", "/dev/hidraw3" } },
        { 0x1234, 0x9999, {} },
        { 0x0425, 0x5678, { "/dev/hidraw2" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.vid) + "/" + std::to_string(c.pid));
        EXPECT_EQ(HIDPort::listPorts(c.vid, c.pid), c.expected);
    }
    // Called without arguments, the list must equal the unfiltered one of the first row.
    EXPECT_EQ(HIDPort::listPorts(), cases[0].expected);
}

TEST(HIDPortList, ParseVidPidIsCaseSensitive)
{
    const struct
    {
        // Only the lower-case form is recognised. The two ids are read independently: in
        // "vid_zz12&pid_0301" the vendor has no valid digits and gives 0, while the product is
        // still 0x0301.
        const char *path;
        int vid;
        int pid;
    } cases[] = {
        { "\\\\?\\hid#vid_1234&pid_5678#7&1a2b&0&0000#{4d1e55b2}", 0x1234, 0x5678 },
        { "\\\\?\\HID#VID_1234&PID_5678#7&1a2b", 0, 0 },
        { "hid#vid_0425&pid_ab", 0x0425, 0xAB },
        { "vid_zz12&pid_0301", 0, 0x0301 },
        { "/dev/hidraw0", 0, 0 },
        { "", 0, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Starting at -1 shows that both results are written even when the path holds no ids,
        // since 0 is expected then.
        int vid = -1;
        int pid = -1;
        HIDPort::parseVidPid(c.path, vid, pid);
        EXPECT_EQ(vid, c.vid);
        EXPECT_EQ(pid, c.pid);
    }
}

TEST(HIDReportDescriptor, ReportIdItemsAreFound)
{
    using Bytes = std::vector<unsigned char>;
    // Looking for the byte 0x85 alone would give wrong answers. The descriptor has to be walked
    // item by item, stepping over each item's data, and the walk must stop at the given size when
    // the last item is cut short or there is no item at all.
    const struct
    {
        const char *name;
        Bytes descriptor;
        bool numbered;
    } cases[] = {
        { "vendor page, unnumbered",
          { 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75,
            0x08, 0x95, 0x08, 0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02, 0xC0 },
          false },
        { "report id 1", { 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0xC0 }, true },
        // 0x85 as the data of another item is no report id.
        { "0x85 as data", { 0x26, 0x85, 0x00, 0x95, 0x85, 0xC0 }, false },
        { "long item hides 0x85", { 0xFE, 0x02, 0x10, 0x85, 0x85, 0xC0 }, false },
        { "four-byte item", { 0x27, 0x85, 0x85, 0x85, 0x85, 0x85, 0x02 }, true },
        { "cut short", { 0x06, 0x00 }, false },
        { "empty", {}, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qel::hidport_p::usesReportIds(c.descriptor.data(), c.descriptor.size()),
                  c.numbered);
    }
}

TEST(HIDPortSystem, OpensOnlyHidDevicesAndLocksThem)
{
    HIDPort port;
    expectThrow<qel::OpenFileException>([&] { port.open("/nonexistent/hidraw0"); }, -32017,
                                        "Error opening \"/nonexistent/hidraw0\": No such file or "
                                        "directory");
    char folder[] = "/tmp/hidportXXXXXX";
    // mkdtemp writes the unique name over the X characters, so the template must be a writable
    // array and not a pointer to a literal.
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/plain";
    ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    expectThrow<qel::OpenFileException>([&] { port.open(file); }, -32017,
                                        "Error opening \"" + file + "\": No such device");

    // A character device of our own (the null device's numbers), so that its lock is ours.
    const std::string node = std::string(folder) + "/node";
    // Creating a device node needs privileges that an ordinary user lacks, so this part runs only
    // where mknod succeeds.
    if (mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        // A flock lock belongs to the open file and not to the process, so this descriptor
        // conflicts with the port's own even though both are in the same process.
        const int holder = ::open(node.c_str(), O_RDONLY);
        ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        // The lock must be tried before the device is questioned: this node is no HID device
        // either, but while it is locked the error has to be the lock's.
        expectThrow<qel::OpenFileException>([&] { port.open(node); }, -32017,
                                            "Error opening \"" + node
                                                + "\": Resource temporarily unavailable");
        ::close(holder);
        // Unlocked, it is still no HID device.
        expectThrow<qel::OpenFileException>([&] { port.open(node); }, -32017,
                                            "Error opening \"" + node
                                                + "\": Inappropriate ioctl for device");
        ::unlink(node.c_str());
    }
    // None of the failed opens may leave the port marked as open.
    EXPECT_FALSE(port.isOpen());
    ::unlink(file.c_str());
    ::rmdir(folder);
}
