/*
 * Reads, checks and writes a device's shutdown policy from one list of field rows. fromJson starts
 * from the defaults and replaces just the members whose keys are present. It takes only the flag
 * kind from a row's rule; the ranges are left to checkJson.
 */
#include "model/deviceshutcfg.h"

#include "model/jsonmember.h"

namespace kestravon {

namespace {

// Overload resolution prefers the plain function below for std::int32_t members; the other types
// come here. An absent key leaves the member alone, so cliShutTimer stays 5.
template<typename T>
void readPresent(const qel::JsonObject &object, const char *key, bool, T &member)
{
    if (object.contains(key))
        readMember(object, key, member);
}

// The switches are truth values held as 0 or 1.
void readPresent(const qel::JsonObject &object, const char *key, bool flag, std::int32_t &member)
{
    if (!object.contains(key))
        return;
    if (flag)
        member = readBool(object, key) ? 1 : 0;
    else
        member = readInt32(object, key);
}

} // namespace

DeviceShutCfg::DeviceShutCfg()
{
    clear();
}

DeviceShutCfg::DeviceShutCfg(const DeviceShutCfg &other)
    : qel::Object()
{
    copy(other);
}

DeviceShutCfg &DeviceShutCfg::operator=(const DeviceShutCfg &other)
{
    return copy(other);
}

DeviceShutCfg::~DeviceShutCfg() = default;

KESTRAVON_DEFINE_FIELD_RECORD(DeviceShutCfg, KES_DEVICE_SHUT_FIELDS, '}')

DeviceShutCfg &DeviceShutCfg::fromJson(const qel::JsonObject &object)
{
    clear();
#define KES_SHUT_READ(dump, type, member, value, rule, key, text)                                  \
    readPresent(object, KESTRAVON_FIELD_KEY(member, key), BodyRule::rule.isFlag(), member);
    KES_DEVICE_SHUT_FIELDS(KES_SHUT_READ)
#undef KES_SHUT_READ
    return *this;
}

void DeviceShutCfg::checkJson(const qel::JsonObject &object) {
    KES_DEVICE_SHUT_FIELDS(KESTRAVON_FIELD_CHECK)
}

qel::JsonObject DeviceShutCfg::toJson() const
{
    qel::JsonObject object;
    KES_DEVICE_SHUT_FIELDS(KESTRAVON_FIELD_WRITE)
    return object;
}

} // namespace kestravon
