#pragma once

#include "service/servicetimer.h"

namespace kestravon {

class KesService;

// The network service's 3000 ms tick.
using KesTimer = ServiceTimer<KesService>;

} // namespace kestravon
