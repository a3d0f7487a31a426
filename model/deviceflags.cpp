/*
 * Expands the shared bit-record definition for the list of status flags.
 */
#include "model/deviceflags.h"

namespace kestravon {

KES_DEFINE_BIT_RECORD(DeviceFlags, KES_DEVICE_FLAGS)

} // namespace kestravon
