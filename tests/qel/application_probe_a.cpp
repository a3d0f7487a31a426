// A library with two translation units whose entry point needs an application object.
#include "qel/application.h"
#include "qel/export.h"

#include <QCoreApplication>

const void *applicationProbeSecond();

// The application object each unit was given, and the one the process has now.
QEL_EXPORT void applicationProbe(const void **first, const void **second, const void **current)
{
    *first = qel::ensureApplication();
    *second = applicationProbeSecond();
    *current = QCoreApplication::instance();
}
