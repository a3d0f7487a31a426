#include "model/devicepair.h"

#include "qel/string.h"

namespace kestravon {

DevicePair &DevicePair::copy(const DevicePair &other)
{
    set(other.name, other.value);
    return *this;
}

void DevicePair::clear()
{
    name.clear();
    value.clear();
}

void DevicePair::set(const char *name, const char *value)
{
    this->name = qel::String::orEmpty(name);
    this->value = qel::String::orEmpty(value);
}

void DevicePair::set(const std::string &name, const std::string &value)
{
    // The texts are copied whole; the const char* form would stop at an embedded NUL.
    this->name = name;
    this->value = value;
}

std::string DevicePair::toString() const
{
    return qel::String::inDoubleQuotes(name) + " = " + qel::String::inDoubleQuotes(value);
}

} // namespace kestravon
