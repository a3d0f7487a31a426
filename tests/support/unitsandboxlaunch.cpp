#include "unitsandboxlaunch.h"

#include <cstdlib>

namespace testsupport {

void throughUnitSandbox(QString &program, QStringList &arguments)
{
    const char *sandbox = std::getenv("KESTRAVON_TEST_SANDBOX");
    if (!sandbox || !*sandbox || !arguments.isEmpty())
        return;
    arguments.prepend(program);
    program = QString::fromLocal8Bit(sandbox);
}

} // namespace testsupport
