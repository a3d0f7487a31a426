// The HID port on the system's hidapi backend against a virtual device of the kernel's uhid
// driver. Skipped where /dev/uhid is missing (containers, machines without the module) or where
// no hidraw node appears for the device (no device manager running).

#include "qel/exception.h"
#include "qel/hidport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// The device is created with these ids and the port list is filtered by them, so other HID devices
// on the machine stay out of the test.
const int Vendor = 0x1209;
const int Product = 0x4B53;

// Vendor page, 8-byte input, output and feature reports, no report ids: as the units have.
const unsigned char Descriptor[] = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95,
    0x08, 0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02, 0x09, 0x01, 0xB1, 0x02, 0xC0,
};

// A virtual HID device: answers the kernel's report requests on a thread of its own.
class VirtualDevice
{
public:
    // Returns false when the driver cannot be opened or does not take the whole event. The thread
    // starts only after success, and the destructor copes with each of these states.
    bool create()
    {
        m_fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        // The braces set the whole event to zero, so fields not filled in below carry no stray
        // values into the kernel.
        uhid_event event {};
        event.type = UHID_CREATE2;
        std::strcpy(reinterpret_cast<char *>(event.u.create2.name), "kestravon-test-unit");
        event.u.create2.rd_size = sizeof Descriptor;
        event.u.create2.bus = BUS_USB;
        event.u.create2.vendor = Vendor;
        event.u.create2.product = Product;
        std::memcpy(event.u.create2.rd_data, Descriptor, sizeof Descriptor);
        if (::write(m_fd, &event, sizeof event) != ssize_t(sizeof event))
            return false;
        // The replies need a thread of their own: the test thread is blocked inside getFeature or
        // setFeature while the kernel waits for the answer.
        m_thread = std::thread([this] { serve(); });
        return true;
    }
    ~VirtualDevice()
    {
        // The thread must have ended before the descriptor is closed, otherwise it could poll a
        // closed or reused number. The wait is short, since serve looks at the flag at least about
        // every 50 ms.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0) {
            uhid_event event {};
            event.type = UHID_DESTROY;
            [[maybe_unused]] auto n = ::write(m_fd, &event, sizeof event);
            ::close(m_fd);
        }
    }
    // Sends one input report as it is, without a report id in front, because the descriptor
    // declares none. The text must fit the event's data array; its length is not checked here.
    void input(const std::string &report)
    {
        uhid_event event {};
        event.type = UHID_INPUT2;
        event.u.input2.size = uint16_t(report.size());
        std::memcpy(event.u.input2.data, report.data(), report.size());
        [[maybe_unused]] auto n = ::write(m_fd, &event, sizeof event);
    }
    std::string lastOutput()
    {
        // The serving thread writes this text, so it is copied out under the lock.
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_output;
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd p { m_fd, POLLIN, 0 };
            // A time-out (0) and an error (below 0) both lead back to the loop's condition, so a
            // stop request is noticed even when the kernel sends nothing.
            if (poll(&p, 1, 50) <= 0)
                continue;
            uhid_event event {};
            if (::read(m_fd, &event, sizeof event) <= 0)
                continue;
            if (event.type == UHID_OUTPUT) {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_output.assign(reinterpret_cast<const char *>(event.u.output.data),
                                event.u.output.size);
            } else if (event.type == UHID_GET_REPORT) {
                uhid_event reply {};
                reply.type = UHID_GET_REPORT_REPLY;
                // The kernel matches a reply to its request by this id, so it has to be echoed
                // unchanged.
                reply.u.get_report_reply.id = event.u.get_report.id;
                reply.u.get_report_reply.size = 9;
                // The report id 0 comes first, then 8 data bytes. This puts 0xCD at index 1 and
                // 'K' at index 5, where the test looks for them.
                const unsigned char feature[9] = { 0, 0xCD, 0xAB, 0x12, 0, 'K', 'S', 'T', 'V' };
                std::memcpy(reply.u.get_report_reply.data, feature, sizeof feature);
                [[maybe_unused]] auto n = ::write(m_fd, &reply, sizeof reply);
            } else if (event.type == UHID_SET_REPORT) {
                // The reply's error field stays 0 from the braces, which reports success for the
                // setFeature call.
                uhid_event reply {};
                reply.type = UHID_SET_REPORT_REPLY;
                reply.u.set_report_reply.id = event.u.set_report.id;
                [[maybe_unused]] auto n = ::write(m_fd, &reply, sizeof reply);
            }
        }
    }

    int m_fd = -1;
    // Atomic because the destructor sets it on one thread while serve reads it on another.
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
    std::mutex m_mutex;
    std::string m_output;
};

} // namespace

TEST(HIDPortUhid, ReportsThroughTheKernel)
{
    if (access("/dev/uhid", F_OK) != 0)
        GTEST_SKIP() << "no /dev/uhid on this machine";
    VirtualDevice device;
    if (!device.create())
        GTEST_SKIP() << "cannot create a uhid device: " << std::strerror(errno);

    std::vector<std::string> paths;
    // The node is made some time after the device, so the list is asked up to 40 times at 50 ms
    // intervals, about 2 seconds in all.
    for (int i = 0; i < 40 && paths.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        paths = qel::HIDPort::listPorts(Vendor, Product);
    }
    if (paths.empty())
        GTEST_SKIP() << "no hidraw node appeared for the uhid device";
    ASSERT_EQ(paths.size(), 1u);

    qel::HIDPort port;
    port.open(paths[0], qel::HIDConfig(500));
    // A second user is kept out.
    qel::HIDPort second;
    EXPECT_THROW(second.open(paths[0]), qel::OpenFileException);

    const unsigned char out[9] = { 0, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 3 };
    EXPECT_EQ(port.write(out, 9), 9);
    // The report reaches the serving thread after write has returned, hence up to 20 waits of 20
    // ms. Searching for the text, instead of comparing the whole, works whether or not the id byte
    // is in front of it.
    for (int i = 0; i < 20 && device.lastOutput().find("ABCDEFG") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(device.lastOutput().find("ABCDEFG"), std::string::npos);

    // The unnumbered 8-byte report reads as 9 bytes, report id 0 first.
    device.input("12345678");
    unsigned char in[9] = {};
    ASSERT_EQ(port.read(in, 9), 9);
    EXPECT_EQ(in[0], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(in + 1), 8), "12345678");

    unsigned char feature[9] = {};
    EXPECT_EQ(port.getFeature(feature, 9), 9);
    EXPECT_EQ(feature[1], 0xCD);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(feature + 5), 4), "KSTV");
    EXPECT_EQ(port.setFeature(feature, 9), 9);

    // Nothing more comes: a time-out, and the port stays open.
    EXPECT_THROW(port.read(in, 9), qel::IOException);
    // The time-out is an exception for the caller but does not end the connection.
    EXPECT_TRUE(port.isOpen());
}
