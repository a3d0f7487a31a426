/*
 * Overrides an environment variable for a scope, keeping its presence apart from its value so that
 * one set but empty comes back empty, not removed.
 */
#include "envguard.h"

#include <cstdlib>

namespace testsupport {

EnvGuard::EnvGuard(const char *name, const char *value)
    : m_name(name)
{
    if (const char *old = std::getenv(name)) {
        m_had = true;
        // Copied before set(), which may invalidate getenv's pointer.
        m_old = old;
    }
    set(name, value);
}

EnvGuard::EnvGuard(const char *name, const std::string &value)
    : EnvGuard(name, value.c_str())
{ }

EnvGuard::~EnvGuard()
{
    set(m_name.c_str(), m_had ? m_old.c_str() : nullptr);
}

void EnvGuard::set(const char *name, const char *value)
{
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

} // namespace testsupport
