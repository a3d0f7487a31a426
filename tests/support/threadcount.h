#pragma once

namespace testsupport {

// The number of threads of this process.
int threadCount();

// The number of threads once it is expected (or after 10 s): a joined thread can still be listed
// for a moment, since the kernel wakes the joiner before it removes the thread's entry.
int threadCountOnceSettled(int expected);

} // namespace testsupport
