#pragma once

#include "hidbackend.h"
#include "hidconfig.h"
#include "port.h"

#include <memory>
#include <string>
#include <vector>

namespace qel {

// A USB HID interface, opened by path for this process alone: input and output reports with a
// time-out, and feature reports. Report buffers always begin with the report id, for input
// reports too, whether or not the device numbers its reports: an 8-byte input report reads as
// 9 bytes, id 0 first. One thread at a time uses a port.
class HIDPort : public Port
{
public:
    using HIDConfig = qel::HIDConfig;

    HIDPort();
    // Takes only the other port's settings: a copy is always closed.
    HIDPort(const HIDPort &other);
    HIDPort &operator=(const HIDPort &other);
    ~HIDPort() override;

    using Port::open;
    void open(const char *path) override;
    void close() override;
    bool isOpen() const override;
    // One report in or out; a transfer that does not end within the time-out is a failure.
    int read(void *buf, int size) override;
    int write(const void *buf, int size) override;
    // Drops the input reports the system has queued.
    void flush() override;
    // Only checks that the port is open.
    void purge() override;

    // Closes this port and takes the other's settings.
    virtual HIDPort &copy(const HIDPort &other);
    virtual void open(const char *path, const HIDConfig &config);
    virtual void open(const std::string &path, const HIDConfig &config);
    virtual void setConfig(const HIDConfig &config);
    virtual HIDConfig &getConfig();
    // Byte 0 of buf is the report id; the count transferred on success.
    virtual int getFeature(void *buf, int size);
    virtual int setFeature(const void *buf, int size);

    // "[Port] path: ..., Timeout (ms): 400"
    std::string toString() const override;

    // The paths of the HID interfaces present, in the system's order, each once: every one when
    // vid is 0 or below, else those of that vendor and, when pid is above 0, that product.
    static std::vector<std::string> listPorts();
    static std::vector<std::string> listPorts(int vid, int pid);
    // The four hexadecimal digits after the first "vid_" and the first "pid_" of a path, 0
    // where there are none. Case-sensitive. Port lists take the ids from the system instead.
    static void parseVidPid(const std::string &path, int &vid, int &pid);

    // Test hook: the backend every later open and list uses; null restores the system's.
    static void setBackend(HIDBackend *backend);

private:
    void checkOpen() const;
    // Checks the state and the arguments; false when there is nothing to transfer.
    bool beginTransfer(const void *buf, int size) const;
    // The count of a device call, or the failure it reported raised with prefix.
    int checked(int count, const char *prefix) const;
    [[noreturn]] void fail(const char *prefix, const std::string &reason) const;

    HIDConfig config;
    std::unique_ptr<HIDBackend::Device> device;
};

} // namespace qel
