#pragma once

#include "qel/object.h"

#include <cstdint>
#include <string>

namespace kestravon {

// A named address of a model's memory, or one bit of it.
class DeviceAlias : public qel::Object
{
public:
    DeviceAlias() = default;
    DeviceAlias(const DeviceAlias &other) = default;
    DeviceAlias &operator=(const DeviceAlias &other) = default;
    ~DeviceAlias() override = default;

    // "name" = "00A0", then ", bit = n" only for a bit alias.
    std::string toString() const override;

    virtual DeviceAlias &copy(const DeviceAlias &other);
    virtual void clear();
    // A null name is taken as empty.
    virtual void set(const char *name, std::uint32_t addr, int bit);
    virtual void set(const std::string &name, std::uint32_t addr, int bit);

    std::string name;
    std::uint32_t addr = 0;
    int bit = -1; // -1: the whole value at the address
};

} // namespace kestravon
