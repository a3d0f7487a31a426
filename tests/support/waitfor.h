#pragma once

#include <functional>

namespace testsupport {

// Waits up to timeoutMs for the condition, looking every intervalMs: true once it holds.
// Conditions that ask a running chain over HTTP look less often, so polling adds little load.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 10000, int intervalMs = 20);

} // namespace testsupport
