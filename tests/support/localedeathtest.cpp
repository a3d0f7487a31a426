#include "localedeathtest.h"

#include "envguard.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace testsupport {

void expectTrueInLocale(const char *locale, const std::function<bool()> &check)
{
    // The child starts the test program anew rather than forking a process with threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EnvGuard guard("LC_ALL", locale);
    EXPECT_EXIT(std::exit(check() ? 0 : 1), ::testing::ExitedWithCode(0), "") << locale;
}

} // namespace testsupport
