#pragma once

#include "recordfields.h"

#include "qel/object.h"

#include <cstdint>
#include <string>

namespace kestravon {

// One set of serial line settings the device library tries; the codes are those of the serial
// port settings (parity 0: none).
#define KESTRAVON_DETECTION_CONFIG_SER_FIELDS(X)                                                   \
    X(Plain, std::int32_t, baudrate, 2400, unchecked(), same(), "Baudrate = ")                     \
    X(Plain, int, databits, 8, unchecked(), same(), ",Databits = ")                                \
    X(Plain, int, stopbits, 1, unchecked(), same(), ",Stopbits = ")                                \
    X(Plain, int, parity, 0, unchecked(), same(), ",Parity = ")                                    \
    /* read time-out in milliseconds */                                                            \
    X(Plain, std::int32_t, timeout, 40, unchecked(), same(), ",Timeout = ")

class DetectionConfigSer : public qel::Object
{
public:
    DetectionConfigSer() = default;
    DetectionConfigSer(const DetectionConfigSer &other) = default;
    DetectionConfigSer &operator=(const DetectionConfigSer &other) = default;
    ~DetectionConfigSer() override = default;

    // Baudrate = 2400,Databits = 8,Stopbits = 1,Parity = 0,Timeout = 40
    std::string toString() const override;
    virtual DetectionConfigSer &copy(const DetectionConfigSer &other);
    virtual void set(std::int32_t baudrate, int databits, int stopbits, int parity,
                     std::int32_t timeout);
    virtual void clear();

    KESTRAVON_DETECTION_CONFIG_SER_FIELDS(KESTRAVON_FIELD_DECLARE)
};

} // namespace kestravon
