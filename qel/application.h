#pragma once

#include <QCoreApplication>

// Every translation unit of the suite includes this header, so the process has a Qt application
// object before any of our code runs: in a program before main(), in a library while it is being
// loaded, also into a host that made none. The first unit to run creates it; every later one,
// here or in a library loaded later, finds it. It is never deleted: it lives until the process
// ends. A program that needs a GUI application object deletes this one at the start of main()
// before it makes its own; nothing else holds on to it.

namespace qel {

// The process's application object, created without arguments when there is none yet.
inline QCoreApplication *ensureApplication()
{
    if (QCoreApplication *existing = QCoreApplication::instance())
        return existing;
    // Qt keeps a reference to the argument count for the object's whole life.
    static int argc = 0;
    // 0x50501: the version flag the constructor expects by default.
    return new QCoreApplication(argc, nullptr, 0x50501);
}

} // namespace qel

namespace {
// One copy per translation unit, run during its static initialisation.
[[maybe_unused]] QCoreApplication *const qelApplication = qel::ensureApplication();
} // namespace
