#include "model/deviceflags.h"

#include "qel/application.h"

#include "model/jsonread.h"

namespace kestravon {

DeviceFlags::DeviceFlags()
{
    clear();
}

DeviceFlags::DeviceFlags(const DeviceFlags &other)
    : qel::Object()
{
    copy(other);
}

DeviceFlags &DeviceFlags::operator=(const DeviceFlags &other)
{
    return copy(other);
}

DeviceFlags::~DeviceFlags() = default;

DeviceFlags &DeviceFlags::copy(const DeviceFlags &other)
{
#define KES_BIT_COPY(member) member = other.member;
    KES_DEVICE_FLAGS(KES_BIT_COPY)
#undef KES_BIT_COPY
    return *this;
}

void DeviceFlags::clear()
{
#define KES_BIT_CLEAR(member) member = false;
    KES_DEVICE_FLAGS(KES_BIT_CLEAR)
#undef KES_BIT_CLEAR
}

DeviceFlags &DeviceFlags::fromJson(const qel::JsonObject &object)
{
    clear();
#define KES_BIT_READ(member) member = readBool(object, #member);
    KES_DEVICE_FLAGS(KES_BIT_READ)
#undef KES_BIT_READ
    return *this;
}

qel::JsonObject DeviceFlags::toJson() const
{
    qel::JsonObject object;
#define KES_BIT_WRITE(member)                                                                      \
    if (member)                                                                                    \
        object.insert(#member, qel::JsonValue(true));
    KES_DEVICE_FLAGS(KES_BIT_WRITE)
#undef KES_BIT_WRITE
    return object;
}

std::string DeviceFlags::toString() const
{
    std::string text;
#define KES_BIT_DUMP(member)                                                                       \
    text += (text.empty() ? "" : ",") + std::string(#member "=") + (member ? "1" : "0");
    KES_DEVICE_FLAGS(KES_BIT_DUMP)
#undef KES_BIT_DUMP
    return text;
}

} // namespace kestravon
