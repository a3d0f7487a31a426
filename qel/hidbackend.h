#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qel {

// The HID functions a HID port stands on. The system's backend is hidapi on hidraw; tests put a
// simulated unit in its place, since a build machine has no HID devices.
//
// Buffers follow hidapi's rules: byte 0 of an output or feature report is its report id, and an
// input report carries its id at byte 0 only when the device numbers its reports. HIDPort hides
// that difference from its callers.
class HIDBackend
{
public:
    struct Info
    {
        std::string path;
        int vid = 0;
        int pid = 0;
    };

    // One opened device. Each call returns the byte count or -1 for a failure, whose text
    // errorText() gives.
    class Device
    {
    public:
        virtual ~Device() = default;
        // 0 when no report came within timeoutMs; a timeoutMs of 0 does not wait.
        virtual int read(unsigned char *data, int size, int timeoutMs) = 0;
        virtual int write(const unsigned char *data, int size) = 0;
        virtual int getFeature(unsigned char *data, int size) = 0;
        virtual int setFeature(const unsigned char *data, int size) = 0;
        // Whether the device numbers its reports, so that input reports begin with their id.
        virtual bool numberedReports() const = 0;
        virtual std::string errorText() const = 0;
    };

    virtual ~HIDBackend() = default;

    // Every HID interface present, in the order the system lists them.
    virtual std::vector<Info> enumerate() = 0;
    // The device at path, opened for this process alone; null with the reason in error.
    virtual std::unique_ptr<Device> open(const std::string &path, std::string &error) = 0;

    // hidapi on hidraw.
    static HIDBackend &system();
};

} // namespace qel
