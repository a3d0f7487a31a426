#pragma once

#include "service/servicetimer.h"

namespace kestravon {

class CloudService;

// The publishing service's tick.
using CloudTimer = ServiceTimer<CloudService>;

} // namespace kestravon
