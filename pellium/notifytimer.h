#pragma once

#include "service/servicetimer.h"

namespace kestravon {

class NotifyService;

// The e-mail notification service's tick.
using NotifyTimer = ServiceTimer<NotifyService>;

} // namespace kestravon
