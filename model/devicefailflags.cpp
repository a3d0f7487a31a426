/*
 * Expands the shared bit-record definition for the list of failure flags.
 */
#include "model/devicefailflags.h"

namespace kestravon {

KES_DEFINE_BIT_RECORD(DeviceFailFlags, KES_DEVICE_FAIL_FLAGS)

} // namespace kestravon
