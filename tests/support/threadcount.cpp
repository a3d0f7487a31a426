#include "threadcount.h"

#include "waitfor.h"

#include <QDir>

namespace testsupport {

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
