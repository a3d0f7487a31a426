#pragma once

#include <string>

namespace testsupport {

// Sets an environment variable (or removes it, for a null value) for the life of the guard,
// then gives it back the value it had.
class EnvGuard
{
public:
    EnvGuard(const char *name, const char *value);
    EnvGuard(const char *name, const std::string &value);
    ~EnvGuard();
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

    // A null value removes the variable.
    static void set(const char *name, const char *value);

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

} // namespace testsupport
