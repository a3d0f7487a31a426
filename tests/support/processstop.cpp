/*
 * Ends a process in two steps, each waiting up to 5 s before the call goes on.
 */
#include "processstop.h"

#include <QProcess>

namespace testsupport {

void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace testsupport
