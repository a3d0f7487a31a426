/*
 * Reads KESTRAVON_TEST_SANDBOX anew on each call, an empty value counting as unset.
 */
#include "unitsandboxlaunch.h"

#include "service/serviceinfo.h"

#include <cstdlib>

namespace testsupport {

void throughUnitSandbox(QString &program, QStringList &arguments)
{
    const char *sandbox = std::getenv("KESTRAVON_TEST_SANDBOX");
    if (!sandbox || !*sandbox || !arguments.isEmpty())
        return;
    // The program goes into the arguments before the sandbox's path overwrites it, so the sandbox
    // receives it first.
    arguments.prepend(program);
    program = QString::fromLocal8Bit(sandbox);
}

std::string sandboxLogFolder(const std::string &runFolder)
{
    const char *sandbox = std::getenv("KESTRAVON_TEST_SANDBOX");
    if (!sandbox || !*sandbox)
        return std::string();
    return runFolder + "/logs/" + kestravon::clientAccount() + "/";
}

} // namespace testsupport
