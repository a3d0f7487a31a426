/*
 * Builds the default log text of an object from its run-time type name and its address.
 */
#include "object.h"

#include <sstream>
#include <typeinfo>

namespace qel {

std::string typeName(const std::type_info &info)
{
    const char *name = info.name();
    if (*name == '*')
        ++name;
    return name;
}

std::string Object::toString() const
{
    std::ostringstream out;
    // Object is polymorphic, so typeid yields the derived class here.
    out << typeName(typeid(*this)) << '@' << static_cast<const void *>(this);
    return out.str();
}

std::string Object::toStdString() const
{
    return toString();
}

} // namespace qel
