#pragma once

#include "object.h"

#include <string>

namespace qel {

// Settings of a HID port: the time-out of one report transfer in milliseconds.
class HIDConfig : public Object
{
public:
    static constexpr int DefaultTimeout = 400;

    HIDConfig() = default;
    explicit HIDConfig(int timeout)
        : timeout(timeout)
    { }
    HIDConfig(const HIDConfig &other) = default;
    HIDConfig &operator=(const HIDConfig &other) = default;
    ~HIDConfig() override = default;

    virtual HIDConfig &copy(const HIDConfig &other);
    virtual void setTimeout(int ms);
    // Back to the default time-out.
    virtual void clear();
    virtual int &getTimeout();
    int getTimeout() const;
    // What a transfer waits: a time-out of 0 or below means the default, so that no wait is
    // ever unbounded or fails at once.
    int effectiveTimeout() const;

    // "Timeout (ms): 400"
    std::string toString() const override;

    int timeout = DefaultTimeout;
};

} // namespace qel
