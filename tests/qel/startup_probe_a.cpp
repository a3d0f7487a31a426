// A library with two translation units, each running the start-up step while it is loaded.
#include "qel/application.h"
#include "qel/export.h"

const void *startupProbeSecond();

// The application object each unit's step kept, and the one the process has now.
QEL_EXPORT void startupProbe(const void **first, const void **second, const void **current)
{
    *first = qelApplication;
    *second = startupProbeSecond();
    *current = QCoreApplication::instance();
}
