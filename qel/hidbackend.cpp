#include "hidbackend.h"

#include "filedescriptor.h"
#include "hidport_p.h"
#include "system.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <hidapi.h>
#include <linux/hidraw.h>
#include <mutex>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qel {

namespace hidport_p {

bool usesReportIds(const unsigned char *descriptor, size_t size)
{
    // Short items: a prefix byte (tag, type, size code), then 0, 1, 2 or 4 data bytes. Long
    // items (prefix 0xFE) carry their data size in the next byte.
    const unsigned char ReportIdPrefix = 0x84; // global item, tag 8
    size_t i = 0;
    while (i < size) {
        const unsigned char prefix = descriptor[i];
        if (prefix == 0xFE) {
            if (i + 1 >= size)
                break;
            i += 3 + size_t(descriptor[i + 1]);
            continue;
        }
        const size_t dataSize = (prefix & 3) == 3 ? 4 : size_t(prefix & 3);
        if ((prefix & 0xFC) == ReportIdPrefix)
            return true;
        i += 1 + dataSize;
    }
    return false;
}

} // namespace hidport_p

namespace {

// hidapi's global error text and its start-up are shared by every caller of the process.
std::mutex &hidapiMutex()
{
    static std::mutex mutex;
    return mutex;
}

void initHidapi()
{
    static std::once_flag once;
    std::call_once(once, [] { hid_init(); });
}

std::string wideText(const wchar_t *text)
{
    return text ? QString::fromWCharArray(text).toStdString() : std::string();
}

// Reads the report descriptor of a hidraw node: 0 or the errno value of the failure.
int readDescriptor(int fd, bool &numbered)
{
    int size = 0;
    if (ioctl(fd, HIDIOCGRDESCSIZE, &size) != 0)
        return errno;
    hidraw_report_descriptor descriptor {};
    descriptor.size = size < 0 ? 0 : std::min(quint32(size), quint32(HID_MAX_DESCRIPTOR_SIZE));
    if (ioctl(fd, HIDIOCGRDESC, &descriptor) != 0)
        return errno;
    numbered = hidport_p::usesReportIds(descriptor.value, descriptor.size);
    return 0;
}

class HidapiDevice : public HIDBackend::Device
{
public:
    HidapiDevice(hid_device *device, FileDescriptor lock, bool numbered)
        : m_device(device)
        , m_lock(std::move(lock))
        , m_numbered(numbered)
    { }
    ~HidapiDevice() override { hid_close(m_device); }

    int read(unsigned char *data, int size, int timeoutMs) override
    {
        return hid_read_timeout(m_device, data, size_t(size), timeoutMs);
    }
    int write(const unsigned char *data, int size) override
    {
        return hid_write(m_device, data, size_t(size));
    }
    int getFeature(unsigned char *data, int size) override
    {
        return hid_get_feature_report(m_device, data, size_t(size));
    }
    int setFeature(const unsigned char *data, int size) override
    {
        return hid_send_feature_report(m_device, data, size_t(size));
    }
    bool numberedReports() const override { return m_numbered; }
    std::string errorText() const override { return wideText(hid_error(m_device)); }

private:
    hid_device *m_device;
    FileDescriptor m_lock;
    bool m_numbered;
};

class HidapiBackend : public HIDBackend
{
public:
    std::vector<Info> enumerate() override
    {
        std::lock_guard<std::mutex> guard(hidapiMutex());
        initHidapi();
        std::vector<Info> list;
        hid_device_info *devices = hid_enumerate(0, 0);
        for (const hid_device_info *d = devices; d; d = d->next) {
            if (d->path)
                list.push_back({ d->path, d->vendor_id, d->product_id });
        }
        hid_free_enumeration(devices);
        return list;
    }

    std::unique_ptr<Device> open(const std::string &path, std::string &error) override
    {
        // Opening some device nodes has side effects: look before opening anything.
        struct stat info
        {
        };
        if (stat(path.c_str(), &info) != 0) {
            error = System::errorText(errno);
            return nullptr;
        }
        if (!S_ISCHR(info.st_mode)) {
            error = System::errorText(ENODEV);
            return nullptr;
        }
        // hidapi opens the node without any lock: a descriptor of our own carries the lock that
        // keeps out every other user of this code, as serial ports do.
        FileDescriptor lock(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!lock) {
            error = System::errorText(errno);
            return nullptr;
        }
        if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            error = System::errorText(errno);
            return nullptr;
        }

        // Only a hidraw node answers this; it is also hidapi's test, which this version of
        // hidapi does not survive on other devices.
        bool numbered = false;
        if (const int code = readDescriptor(lock.get(), numbered)) {
            error = System::errorText(code);
            return nullptr;
        }

        std::lock_guard<std::mutex> guard(hidapiMutex());
        initHidapi();
        errno = 0;
        hid_device *device = hid_open_path(path.c_str());
        if (!device) {
            const int code = errno;
            error = wideText(hid_error(nullptr));
            if (error.empty())
                error = System::errorText(code);
            return nullptr;
        }
        return std::make_unique<HidapiDevice>(device, std::move(lock), numbered);
    }
};

} // namespace

HIDBackend &HIDBackend::system()
{
    static HidapiBackend *backend = new HidapiBackend; // used until the process ends
    return *backend;
}

} // namespace qel
