#pragma once

#include "model/device.h"

#include <vector>

namespace kestravon {

// The event codes that the publishing service adds to a unit's recent-event history when its
// bits change between two readings, in the order they are added.
class CloudEvents
{
public:
    static std::vector<int> codes(const Device &previous, const Device &current);
};

} // namespace kestravon
