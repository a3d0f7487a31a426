/*
 * Gives the second unit's view of the application object, for comparison with the first's.
 */
#include "qel/application.h"

const void *applicationProbeSecond()
{
    return qel::ensureApplication();
}
