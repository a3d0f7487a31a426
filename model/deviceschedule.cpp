#include "model/deviceschedule.h"

#include "model/jsonmember.h"
#include "qel/jsonarray.h"

namespace kestravon {

namespace {

// The table's null keys mark members that stay out of JSON.
bool travels(const char *key)
{
    return key != nullptr;
}

std::string dumpValue(bool value)
{
    return value ? "1" : "0";
}

std::string dumpValue(std::uint32_t value)
{
    return std::to_string(value);
}

// A mask as its number, or from an array whose first count elements name bits 1 to count.
std::uint32_t readMask(const qel::JsonObject &object, const char *key, int count)
{
    const qel::JsonValue value = object.value(key);
    if (!value.isArray())
        return jsonToUInt32(value);
    const qel::JsonArray array = value.toArray();
    std::uint32_t mask = 0;
    for (int i = 0; i < count && i < array.size(); ++i) {
        const std::int64_t n = jsonToInt64(array.at(i));
        if (n >= 1 && n <= count)
            mask |= std::uint32_t(1) << (n - 1);
    }
    return mask;
}

} // namespace

DeviceSchedule::DeviceSchedule()
{
    clear();
}

DeviceSchedule::DeviceSchedule(const DeviceSchedule &other)
    : qel::Object()
{
    copy(other);
}

DeviceSchedule &DeviceSchedule::operator=(const DeviceSchedule &other)
{
    return copy(other);
}

DeviceSchedule::~DeviceSchedule() = default;

DeviceSchedule &DeviceSchedule::copy(const DeviceSchedule &other)
{
    id = other.id;
#define KES_SCHEDULE_COPY(member, type, key, label, rule) member = other.member;
    KES_DEVICE_SCHEDULE_FIELDS(KES_SCHEDULE_COPY)
#undef KES_SCHEDULE_COPY
    allWeekDay = other.allWeekDay;
    allMonth = other.allMonth;
    return *this;
}

void DeviceSchedule::clear()
{
    id.clear();
#define KES_SCHEDULE_CLEAR(member, type, key, label, rule) member = type {};
    KES_DEVICE_SCHEDULE_FIELDS(KES_SCHEDULE_CLEAR)
#undef KES_SCHEDULE_CLEAR
    allWeekDay = 0;
    allMonth = 0;
}

DeviceSchedule &DeviceSchedule::fromJson(const qel::JsonObject &object)
{
    clear();
    id = readText(object, "id");
#define KES_SCHEDULE_READ(member, type, key, label, rule)                                          \
    if (travels(key))                                                                              \
        readMember(object, key, member);
    KES_DEVICE_SCHEDULE_FIELDS(KES_SCHEDULE_READ)
#undef KES_SCHEDULE_READ
    allWeekDay = readMask(object, "allweekday", 7);
    allMonth = readMask(object, "allmonth", 12);
    return *this;
}

void DeviceSchedule::checkJson(const qel::JsonObject &object)
{
#define KES_SCHEDULE_CHECK(member, type, key, label, rule)                                         \
    if (travels(key))                                                                              \
        (rule).check(object, key);
    KES_DEVICE_SCHEDULE_FIELDS(KES_SCHEDULE_CHECK)
#undef KES_SCHEDULE_CHECK
    BodyRule::mask(7).check(object, "allweekday");
    BodyRule::mask(12).check(object, "allmonth");
}

qel::JsonObject DeviceSchedule::toJson() const
{
    qel::JsonObject object;
    object.insert("id", qel::JsonValue(id));
#define KES_SCHEDULE_WRITE(member, type, key, label, rule)                                         \
    if (travels(key))                                                                              \
        object.insert(key, memberValue(member));
    KES_DEVICE_SCHEDULE_FIELDS(KES_SCHEDULE_WRITE)
#undef KES_SCHEDULE_WRITE
    object.insert("allweekday", qel::JsonValue(allWeekDay));
    object.insert("allmonth", qel::JsonValue(allMonth));
    return object;
}

std::string DeviceSchedule::toString() const
{
    std::string text = "schedule: {id=" + id + ", \n";
#define KES_SCHEDULE_DUMP(member, type, key, label, rule)                                          \
    text += label "=" + dumpValue(member) + ", \n";
    KES_DEVICE_SCHEDULE_FIELDS(KES_SCHEDULE_DUMP)
#undef KES_SCHEDULE_DUMP
    text += "allWeekDay=" + std::to_string(allWeekDay) + ", \n";
    text += "allMonth=" + std::to_string(allMonth) + "}\n";
    return text;
}

} // namespace kestravon
