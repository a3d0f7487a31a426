/*
 * Copies, resets, reads, writes and dumps a unit's readings by expanding one table with a
 * different macro in each method. A row added to that table therefore reaches all of them, and
 * renaming a member changes its JSON key and dump key too. Only the dump reorders: entries are
 * gathered by slot, then joined.
 */
#include "model/devicevars.h"

#include "model/jsonmember.h"
#include "qel/string.h"

namespace kestravon {

namespace {

// The member's type picks the overload; the integer and bool ones ignore the precision.
std::string dump(float value, int precision)
{
    return qel::String::toString(value, precision, false);
}

std::string dump(std::int32_t value, int)
{
    return std::to_string(value);
}

std::string dump(bool value, int)
{
    return value ? "1" : "0";
}

} // namespace

DeviceVars::DeviceVars()
{
    clear();
}

DeviceVars::DeviceVars(const DeviceVars &other)
    : qel::Object()
{
    copy(other);
}

DeviceVars &DeviceVars::operator=(const DeviceVars &other)
{
    return copy(other);
}

DeviceVars::~DeviceVars() = default;

DeviceVars &DeviceVars::copy(const DeviceVars &other)
{
#define KES_VAR_COPY(member, type, value, precision, slot) member = other.member;
    KES_DEVICE_VARS(KES_VAR_COPY)
#undef KES_VAR_COPY
    return *this;
}

void DeviceVars::clear()
{
#define KES_VAR_CLEAR(member, type, value, precision, slot) member = value;
    KES_DEVICE_VARS(KES_VAR_CLEAR)
#undef KES_VAR_CLEAR
}

DeviceVars &DeviceVars::fromJson(const qel::JsonObject &object)
{
    clear();
#define KES_VAR_READ(member, type, value, precision, slot) readMember(object, #member, member);
    KES_DEVICE_VARS(KES_VAR_READ)
#undef KES_VAR_READ
    return *this;
}

qel::JsonObject DeviceVars::toJson() const
{
    qel::JsonObject object;
#define KES_VAR_WRITE(member, type, value, precision, slot)                                        \
    object.insert(#member, memberValue(member));
    KES_DEVICE_VARS(KES_VAR_WRITE)
#undef KES_VAR_WRITE
    return object;
}

std::string DeviceVars::toString() const
{
    std::string parts[KES_DEVICE_VAR_DUMP_SLOTS];
// The two literals join into one before dump's std::string is appended. Rows arrive in declaration
// order, yet icBattery lands in slot 9, after lineSense in 8.
#define KES_VAR_DUMP(member, type, value, precision, slot)                                         \
    parts[slot] = #member "=" + dump(member, precision);
    KES_DEVICE_VARS(KES_VAR_DUMP)
#undef KES_VAR_DUMP
    std::string text;
    for (const std::string &entry : parts) {
        if (!text.empty())
            text += ",";
        text += entry;
    }
    return text;
}

} // namespace kestravon
