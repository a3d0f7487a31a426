// A library the fakes depend on, exporting some of their export names itself. The partial
// fakes leave those names out, so looking one up in a partial fake finds only this library's
// function, as a name that only the C library has would be found in a real one. A loader must
// treat it as missing and never call it.

#include "qel/export.h"

#include <atomic>

namespace {
std::atomic<int> calls { 0 };
} // namespace

QEL_EXPORT int fakeDependencyCalls()
{
    return calls;
}

#define FAKE_DEPENDENCY_STAND_IN(name)                                                             \
    QEL_EXPORT int name()                                                                          \
    {                                                                                              \
        return ++calls;                                                                            \
    }
FAKE_DEPENDENCY_STAND_IN(stop)
FAKE_DEPENDENCY_STAND_IN(getDevice)
FAKE_DEPENDENCY_STAND_IN(isConnected)
FAKE_DEPENDENCY_STAND_IN(kestravonConfig)
FAKE_DEPENDENCY_STAND_IN(updKestravonConfig)
FAKE_DEPENDENCY_STAND_IN(closeClientConfig)
FAKE_DEPENDENCY_STAND_IN(getDetectionConfig)
