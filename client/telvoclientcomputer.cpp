/*
 * Hands readers copies of what the cache holds about a device, toned down by whether the last poll
 * read its state: if it did not, the copy shows the device as not connected and its countdown as
 * inactive, while the cached record stays unchanged.
 */
#include "telvoclientcomputer.h"

namespace kestravon {

TelvoClientComputer::TelvoClientComputer() = default;

TelvoClientComputer::~TelvoClientComputer() = default;

bool TelvoClientComputer::isListed(const std::string &id) const
{
    return devices.count(id) != 0;
}

Device TelvoClientComputer::deviceView(const std::string &id) const
{
    // The id must be listed; at() has no fallback record.
    Device device(devices.at(id));
    if (current.count(id) == 0)
        device.flags.connected = false;
    return device;
}

Regressive TelvoClientComputer::regressiveView(const std::string &id) const
{
    const auto found = regressives.find(id);
    Regressive countdown = found == regressives.end() ? Regressive() : found->second;
    // A countdown the service no longer confirms must not bring a computer down.
    if (current.count(id) == 0)
        countdown.active = false;
    return countdown;
}

bool TelvoClientComputer::isPending(const Pending &marks, const std::string &id)
{
    const auto found = marks.find(id);
    return found != marks.end() && found->second.pending;
}

} // namespace kestravon
