#include "application.h"

#include <QCoreApplication>

#include <mutex>

namespace qel {

QCoreApplication *ensureApplication()
{
    // Two threads of a host without one may reach an entry point at once.
    static std::mutex creating;
    std::lock_guard<std::mutex> lock(creating);
    if (QCoreApplication *existing = QCoreApplication::instance())
        return existing;
    // Qt keeps a reference to the argument count for the object's whole life.
    static int argc = 0;
    return new QCoreApplication(argc, nullptr);
}

} // namespace qel
