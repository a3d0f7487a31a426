#include "model/devicefailflags.h"

#include "qel/application.h"

#include "model/jsonread.h"

namespace kestravon {

DeviceFailFlags::DeviceFailFlags()
{
    clear();
}

DeviceFailFlags::DeviceFailFlags(const DeviceFailFlags &other)
    : qel::Object()
{
    copy(other);
}

DeviceFailFlags &DeviceFailFlags::operator=(const DeviceFailFlags &other)
{
    return copy(other);
}

DeviceFailFlags::~DeviceFailFlags() = default;

DeviceFailFlags &DeviceFailFlags::copy(const DeviceFailFlags &other)
{
#define KES_BIT_COPY(member) member = other.member;
    KES_DEVICE_FAIL_FLAGS(KES_BIT_COPY)
#undef KES_BIT_COPY
    return *this;
}

void DeviceFailFlags::clear()
{
#define KES_BIT_CLEAR(member) member = false;
    KES_DEVICE_FAIL_FLAGS(KES_BIT_CLEAR)
#undef KES_BIT_CLEAR
}

DeviceFailFlags &DeviceFailFlags::fromJson(const qel::JsonObject &object)
{
    clear();
#define KES_BIT_READ(member) member = readBool(object, #member);
    KES_DEVICE_FAIL_FLAGS(KES_BIT_READ)
#undef KES_BIT_READ
    return *this;
}

qel::JsonObject DeviceFailFlags::toJson() const
{
    qel::JsonObject object;
#define KES_BIT_WRITE(member)                                                                      \
    if (member)                                                                                    \
        object.insert(#member, qel::JsonValue(true));
    KES_DEVICE_FAIL_FLAGS(KES_BIT_WRITE)
#undef KES_BIT_WRITE
    return object;
}

std::string DeviceFailFlags::toString() const
{
    std::string text;
#define KES_BIT_DUMP(member)                                                                       \
    text += (text.empty() ? "" : ",") + std::string(#member "=") + (member ? "1" : "0");
    KES_DEVICE_FAIL_FLAGS(KES_BIT_DUMP)
#undef KES_BIT_DUMP
    return text;
}

} // namespace kestravon
