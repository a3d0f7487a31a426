#pragma once

// Internals of HIDPort shared with its tests.

#include <cstddef>

namespace qel::hidport_p {

// Whether a HID report descriptor declares report ids (any Report ID item), so that the kernel
// hands input reports over with their id at byte 0.
bool usesReportIds(const unsigned char *descriptor, size_t size);

} // namespace qel::hidport_p
