#pragma once

#include "qel/object.h"

#include <string>

namespace kestravon {

// A named text of a model: a constant, a variable formula, a flag formula or an action script.
class DevicePair : public qel::Object
{
public:
    DevicePair() = default;
    DevicePair(const DevicePair &other) = default;
    DevicePair &operator=(const DevicePair &other) = default;
    ~DevicePair() override = default;

    // "name" = "value", both in double quotes.
    std::string toString() const override;

    virtual DevicePair &copy(const DevicePair &other);
    virtual void clear();
    // A null text is taken as empty.
    virtual void set(const char *name, const char *value);
    virtual void set(const std::string &name, const std::string &value);

    std::string name;
    std::string value;
};

} // namespace kestravon
