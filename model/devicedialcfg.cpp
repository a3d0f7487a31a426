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
    clear();
#define KES_DIAL_READ(dump, type, member, value, rule, text) readMember(object, #member, member);
    KES_DEVICE_DIAL_FIELDS(KES_DIAL_READ)
#undef KES_DIAL_READ
    return *this;
}

void DeviceDialCfg::checkJson(const qel::JsonObject &object) {
    KES_DEVICE_DIAL_FIELDS(KESTRAVON_FIELD_CHECK)
}

qel::JsonObject DeviceDialCfg::toJson() const
{
    qel::JsonObject object;
#define KES_DIAL_WRITE(dump, type, member, value, rule, text)                                      \
    object.insert(#member, memberValue(member));
    KES_DEVICE_DIAL_FIELDS(KES_DIAL_WRITE)
#undef KES_DIAL_WRITE
    return object;
}

} // namespace kestravon
