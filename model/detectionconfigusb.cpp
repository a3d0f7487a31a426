/*
 * Keeps a vendor and product number, with copy and clear both going through the virtual set.
 */
#include "detectionconfigusb.h"

#include "qel/string.h"

namespace kestravon {

std::string DetectionConfigUsb::toString() const
{
    // Zero-filled to four hexadecimal digits: 1240 prints as 04D8 and 10 as 000A.
    return "VID = " + qel::String::toHex(vid, 4, '0', true)
        + ",PID = " + qel::String::toHex(pid, 4, '0', true);
}

DetectionConfigUsb &DetectionConfigUsb::copy(const DetectionConfigUsb &other)
{
    set(other.vid, other.pid);
    return *this;
}

void DetectionConfigUsb::set(int vid, int pid)
{
    this->vid = vid;
    this->pid = pid;
}

void DetectionConfigUsb::clear()
{
    set(0, 0);
}

} // namespace kestravon
