/*
 * Hands out this unit's own qelApplication for comparison with the other's.
 */
#include "qel/application.h"

const void *startupProbeSecond()
{
    return qelApplication;
}
