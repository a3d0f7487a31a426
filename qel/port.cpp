/*
 * Forwards string names to the virtual C string open and describes a port by path and state.
 */
#include "port.h"

namespace qel {

void Port::open(const std::string &name)
{
    open(name.c_str());
}

const std::string &Port::getPath() const
{
    return path;
}

std::string Port::toString() const
{
    return "[Port] path: " + (path.empty() ? std::string("<empty>") : path)
        + ", isOpen: " + (isOpen() ? "yes" : "no");
}

} // namespace qel
