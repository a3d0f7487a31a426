// A small deliverable for the tests of the cross-library rules: it links its own copy of the
// class library and exports a few C entry points, built twice under two names.

#include "qel/export.h"
#include "qel/logger.h"

// The library's own logger for the name, from its own registry.
QEL_EXPORT void *testlib_getLogger(const char *name)
{
    try {
        return qel::Logger::get(name);
    } catch (...) {
        return nullptr;
    }
}

// Logs through the library's own registry, the way the library's code does.
QEL_EXPORT int testlib_log(const char *name, const char *text)
{
    try {
        qel::Logger::get(name)->info(text);
        return 1;
    } catch (...) {
        return -1;
    }
}

QEL_EXPORT const char *testlib_name()
{
    return TESTLIB_NAME;
}

// Shares its name with a C library function: the loader must find this one, not libc's.
QEL_EXPORT int shutdown(int, int)
{
    return 4242;
}

// Marked for export but left out of the version script, so it must stay hidden.
QEL_EXPORT int testlib_unlisted()
{
    return 1;
}
