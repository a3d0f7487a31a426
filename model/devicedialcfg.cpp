#include "model/devicedialcfg.h"

#include "model/jsonmember.h"

namespace kestravon {

namespace {

std::string dumpValue(const std::string &value)
{
    return value;
}

std::string dumpValue(std::uint32_t value)
{
    return std::to_string(value);
}

} // namespace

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

DeviceDialCfg &DeviceDialCfg::copy(const DeviceDialCfg &other)
{
#define KES_DIAL_COPY(member, type, rule) member = other.member;
    KES_DEVICE_DIAL_FIELDS(KES_DIAL_COPY)
#undef KES_DIAL_COPY
    return *this;
}

void DeviceDialCfg::clear()
{
#define KES_DIAL_CLEAR(member, type, rule) member = type {};
    KES_DEVICE_DIAL_FIELDS(KES_DIAL_CLEAR)
#undef KES_DIAL_CLEAR
}

DeviceDialCfg &DeviceDialCfg::fromJson(const qel::JsonObject &object)
{
    clear();
#define KES_DIAL_READ(member, type, rule) readMember(object, #member, member);
    KES_DEVICE_DIAL_FIELDS(KES_DIAL_READ)
#undef KES_DIAL_READ
    return *this;
}

void DeviceDialCfg::checkJson(const qel::JsonObject &object)
{
#define KES_DIAL_CHECK(member, type, rule) (rule).check(object, #member);
    KES_DEVICE_DIAL_FIELDS(KES_DIAL_CHECK)
#undef KES_DIAL_CHECK
}

qel::JsonObject DeviceDialCfg::toJson() const
{
    qel::JsonObject object;
#define KES_DIAL_WRITE(member, type, rule) object.insert(#member, memberValue(member));
    KES_DEVICE_DIAL_FIELDS(KES_DIAL_WRITE)
#undef KES_DIAL_WRITE
    return object;
}

std::string DeviceDialCfg::toString() const
{
    std::string text;
#define KES_DIAL_DUMP(member, type, rule)                                                          \
    text += (text.empty() ? "" : ", \n") + std::string(#member "=") + dumpValue(member);
    KES_DEVICE_DIAL_FIELDS(KES_DIAL_DUMP)
#undef KES_DIAL_DUMP
    return text;
}

} // namespace kestravon
