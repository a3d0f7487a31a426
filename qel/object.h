#pragma once

#include <string>
#include <typeinfo>

namespace qel {

// Root of the utility classes and of every shared record: a virtual destructor and a text for logs.
class Object
{
public:
    Object() = default;
    virtual ~Object() = default;

    // Type name and address by default; records override it with their dump.
    virtual std::string toString() const;
    // Callers use this one; classes override toString() only.
    virtual std::string toStdString() const;
};

// The run-time type name of an object, the way every class reports it.
std::string typeName(const std::type_info &info);

} // namespace qel
