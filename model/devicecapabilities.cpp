/*
 * Holds a device's on/off capability flags and moves them between records, JSON and a text dump.
 * Each operation expands the same flag table with its own small macro, so a row added there
 * reaches copying, reset, reading, writing and the dump together. A row gives the member, its JSON
 * key and its dump slot. The constructors and the assignment go through clear() or copy(), and
 * fromJson() clears before it reads.
 */
#include "model/devicecapabilities.h"

#include "model/jsonread.h"

#include <utility>

namespace kestravon {

namespace {

// The table's null keys and negative slots mark flags that stay out of JSON or the dump.
bool travels(const char *key)
{
    return key != nullptr;
}

void putSlot(std::string *parts, int slot, std::string text)
{
    if (slot >= 0 && slot < KES_DEVICE_CAPABILITY_DUMP_SLOTS)
        parts[slot] = std::move(text);
}

} // namespace

DeviceCapabilities::DeviceCapabilities()
{
    // The bit-fields have no initializer in the class, so without this call they would start with
    // indeterminate values.
    clear();
}

DeviceCapabilities::DeviceCapabilities(const DeviceCapabilities &other)
    : qel::Object()
{
    copy(other);
}

DeviceCapabilities &DeviceCapabilities::operator=(const DeviceCapabilities &other)
{
    return copy(other);
}

DeviceCapabilities::~DeviceCapabilities() = default;

DeviceCapabilities &DeviceCapabilities::copy(const DeviceCapabilities &other)
{
#define KES_CAPABILITY_COPY(member, key, slot) member = other.member;
    KES_DEVICE_CAPABILITIES(KES_CAPABILITY_COPY)
#undef KES_CAPABILITY_COPY
    return *this;
}

void DeviceCapabilities::clear()
{
#define KES_CAPABILITY_CLEAR(member, key, slot) member = false;
    KES_DEVICE_CAPABILITIES(KES_CAPABILITY_CLEAR)
#undef KES_CAPABILITY_CLEAR
}

DeviceCapabilities &DeviceCapabilities::fromJson(const qel::JsonObject &object)
{
    // Flags without a key are skipped below, so only this reset turns them off.
    clear();
#define KES_CAPABILITY_READ(member, key, slot)                                                     \
    if (travels(key))                                                                              \
        member = readBool(object, key);
    KES_DEVICE_CAPABILITIES(KES_CAPABILITY_READ)
#undef KES_CAPABILITY_READ
    return *this;
}

qel::JsonObject DeviceCapabilities::toJson() const
{
    qel::JsonObject object;
#define KES_CAPABILITY_WRITE(member, key, slot)                                                    \
    if (travels(key) && member)                                                                    \
        object.insert(key, qel::JsonValue(true));
    KES_DEVICE_CAPABILITIES(KES_CAPABILITY_WRITE)
#undef KES_CAPABILITY_WRITE
    return object;
}

std::string DeviceCapabilities::toString() const
{
    std::string parts[KES_DEVICE_CAPABILITY_DUMP_SLOTS];
#define KES_CAPABILITY_DUMP(member, key, slot)                                                     \
    putSlot(parts, slot, std::string(#member " = ") + (member ? "1" : "0"));
    KES_DEVICE_CAPABILITIES(KES_CAPABILITY_DUMP)
#undef KES_CAPABILITY_DUMP
    std::string text;
    // Entries come out by slot, not by table order. An empty slot between two filled ones would
    // still add its separator, so the slots need to be filled without gaps.
    for (const std::string &entry : parts) {
        if (!text.empty())
            text += ", ";
        text += entry;
    }
    return text;
}

} // namespace kestravon
