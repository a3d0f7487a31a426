#include "threadcount.h"

#include "waitfor.h"

#include <QDir>

#include <thread>

namespace testsupport {

namespace {

// ThreadSanitizer starts a thread of its own with the process's first other thread, and keeps
// it: started here, before any test counts, it is in every count alike.
#ifdef __SANITIZE_THREAD__
const bool sanitizerThreadStarted = [] {
    std::thread([] {}).join();
    return true;
}();
#endif

} // namespace

int threadCount()
{
    return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

int threadCountOnceSettled(int expected)
{
    waitFor([expected] { return threadCount() == expected; });
    return threadCount();
}

} // namespace testsupport
