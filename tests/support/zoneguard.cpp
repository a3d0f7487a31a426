/*
 * Has the C library take up TZ whenever it changes here.
 */
#include "zoneguard.h"

#include <ctime>

ZoneGuard::ZoneGuard(const char *zone)
    : m_zone("TZ", zone)
{
    tzset();
}

ZoneGuard::Reload::~Reload()
{
    tzset();
}
