/*
 * Reads, checks and writes the dialer settings by expanding one field list, the same list that
 * declares the members, so a row added there reaches all of them.
 */
#include "model/devicedialcfg.h"

#include "model/jsonmember.h"

namespace kestravon {

DeviceDialCfg::DeviceDialCfg()
{
    clear();
}

DeviceDialCfg::DeviceDialCfg(const DeviceDialCfg &other)
    : qel::Object()
{
    copy(other);
}

DeviceDialCfg &DeviceDialCfg::operator=(const DeviceDialCfg &other)
{
    return copy(other);
}

DeviceDialCfg::~DeviceDialCfg() = default;

KESTRAVON_DEFINE_FIELD_RECORD(DeviceDialCfg, KES_DEVICE_DIAL_FIELDS, "")

DeviceDialCfg &DeviceDialCfg::fromJson(const qel::JsonObject &object)
{
    // Resets first, so the reads start from the defaults whatever the record held.
    clear();
    KES_DEVICE_DIAL_FIELDS(KESTRAVON_FIELD_READ)
    return *this;
}

void DeviceDialCfg::checkJson(const qel::JsonObject &object) {
    KES_DEVICE_DIAL_FIELDS(KESTRAVON_FIELD_CHECK)
}

qel::JsonObject DeviceDialCfg::toJson() const
{
    qel::JsonObject object;
    KES_DEVICE_DIAL_FIELDS(KESTRAVON_FIELD_WRITE)
    return object;
}

} // namespace kestravon
