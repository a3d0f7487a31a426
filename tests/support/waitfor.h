#pragma once

#include <functional>

namespace testsupport {

// Waits up to timeoutMs for the condition, looking every 20 ms: true once it holds.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 10000);

} // namespace testsupport
