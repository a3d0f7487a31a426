#pragma once

#include "qel/object.h"

#include <string>

namespace kestravon {

// One USB device identity the device library probes for.
class DetectionConfigUsb : public qel::Object
{
public:
    DetectionConfigUsb() = default;
    DetectionConfigUsb(const DetectionConfigUsb &other) = default;
    DetectionConfigUsb &operator=(const DetectionConfigUsb &other) = default;
    ~DetectionConfigUsb() override = default;

    // VID = 04D8,PID = 000A
    std::string toString() const override;
    virtual DetectionConfigUsb &copy(const DetectionConfigUsb &other);
    virtual void set(int vid, int pid);
    virtual void clear();

    int vid = 0;
    int pid = 0;
};

} // namespace kestravon
