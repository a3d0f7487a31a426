#pragma once

#include "model/bitrecord.h"
#include "model/devicetables.h"

namespace kestravon {

// The 25 status bits of a unit, packed from the least significant bit.
// Dump: "connected=1,inShutdown=0,...,noCalibrated=0".
KES_DECLARE_BIT_RECORD(DeviceFlags, KES_DEVICE_FLAGS)

} // namespace kestravon
