#pragma once

#include <functional>

namespace testsupport {

// Runs check in a fresh process under LC_ALL=locale and expects it to answer true. Qt takes
// the system locale once per process, so a locale can only be tried this way. Call it from a
// test of a suite named ...DeathTest.
void expectTrueInLocale(const char *locale, const std::function<bool()> &check);

} // namespace testsupport
