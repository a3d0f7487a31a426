#pragma once

#include "service/servicetimer.h"

namespace kestravon {

class ShutService;

// The shutdown service's tick.
using ShutTimer = ServiceTimer<ShutService>;

} // namespace kestravon
