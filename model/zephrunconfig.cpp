/*
 * Writes out dump, copy and reset by hand because the nested mqtt record is not in the field list:
 * copy and clear must each pass on to it.
 */
#include "zephrunconfig.h"

namespace kestravon {

std::string ZephrunConfig::toString() const
{
    std::ostringstream out;
    KESTRAVON_ZEPHRUN_CONFIG_FIELDS(KESTRAVON_FIELD_DUMP)
    out << '}';
    return out.str();
}

ZephrunConfig &ZephrunConfig::copy(const ZephrunConfig &other)
{
    KESTRAVON_ZEPHRUN_CONFIG_FIELDS(KESTRAVON_FIELD_COPY)
    mqtt.copy(other.mqtt);
    return *this;
}

void ZephrunConfig::clear()
{
    KESTRAVON_ZEPHRUN_CONFIG_FIELDS(KESTRAVON_FIELD_CLEAR)
    mqtt.clear();
}

} // namespace kestravon
