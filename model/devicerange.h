#pragma once

#include "qel/object.h"

#include <cstdint>
#include <string>

namespace kestravon {

// One memory range of a model's protocol.
class DeviceRange : public qel::Object
{
public:
    DeviceRange() = default;
    DeviceRange(const DeviceRange &other) = default;
    DeviceRange &operator=(const DeviceRange &other) = default;
    ~DeviceRange() override = default;

    // "Start = 00A0, Size = 16": the start in at least four upper-case hexadecimal digits.
    std::string toString() const override;

    virtual DeviceRange &copy(const DeviceRange &other);
    virtual void set(std::uint32_t start, std::uint32_t size);
    virtual void clear();

    std::uint32_t start = 0;
    std::uint32_t size = 0;
};

} // namespace kestravon
