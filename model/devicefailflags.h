#pragma once

#include "model/bitrecord.h"
#include "model/devicetables.h"

namespace kestravon {

// The 12 failure bits of a unit, packed from the least significant bit.
// Dump: "overtemp=0,internal=0,...,abnormalVBattery=0".
KES_DECLARE_BIT_RECORD(DeviceFailFlags, KES_DEVICE_FAIL_FLAGS)

} // namespace kestravon
