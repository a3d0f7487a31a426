/*
 * Moves a device's schedule between its members, JSON and a text dump. The header's field rows
 * drive copying, clearing, reading, checking, writing and dumping, while the two masks are handled
 * by hand beside each expansion, so a further mask would have to be added in all of those methods.
 * checkJson is static and touches no record, so a body can be checked before fromJson fills one.
 */
#include "model/deviceschedule.h"

#include "model/jsonmember.h"
#include "qel/jsonarray.h"

namespace kestravon {

namespace {

// A mask as its number, or from an array whose first count elements name bits 1 to count.
std::uint32_t readMask(const qel::JsonObject &object, const char *key, int count)
{
    const qel::JsonValue value = object.value(key);
    if (!value.isArray())
        return jsonToUInt32(value);
    const qel::JsonArray array = value.toArray();
    std::uint32_t mask = 0;
    for (int i = 0; i < count && i < array.size(); ++i) {
        // With count 7, [2, 4, 9, 2] gives bits 1 and 3, so 10: the 9 is dropped and the second 2
        // sets the same bit again.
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
    KES_DEVICE_SCHEDULE_FIELDS(KESTRAVON_FIELD_COPY)
    allWeekDay = other.allWeekDay;
    allMonth = other.allMonth;
    return *this;
}

void DeviceSchedule::clear()
{
    KES_DEVICE_SCHEDULE_FIELDS(KESTRAVON_FIELD_CLEAR)
    allWeekDay = 0;
    allMonth = 0;
}

DeviceSchedule &DeviceSchedule::fromJson(const qel::JsonObject &object)
{
    // A member that the rows below do not read then holds its default, not a value from an earlier
    // record.
    clear();
    KES_DEVICE_SCHEDULE_FIELDS(KESTRAVON_FIELD_READ)
    allWeekDay = readMask(object, "allweekday", 7);
    allMonth = readMask(object, "allmonth", 12);
    return *this;
}

void DeviceSchedule::checkJson(const qel::JsonObject &object)
{
    KES_DEVICE_SCHEDULE_FIELDS(KESTRAVON_FIELD_CHECK)
    BodyRule::mask(7).check(object, "allweekday");
    BodyRule::mask(12).check(object, "allmonth");
}

qel::JsonObject DeviceSchedule::toJson() const
{
    qel::JsonObject object;
    KES_DEVICE_SCHEDULE_FIELDS(KESTRAVON_FIELD_WRITE)
    object.insert("allweekday", qel::JsonValue(allWeekDay));
    object.insert("allmonth", qel::JsonValue(allMonth));
    return object;
}

std::string DeviceSchedule::toString() const
{
    std::ostringstream out;
    KES_DEVICE_SCHEDULE_FIELDS(KESTRAVON_FIELD_DUMP)
    out << ", \nallWeekDay=" << allWeekDay << ", \nallMonth=" << allMonth << "}\n";
    return out.str();
}

} // namespace kestravon
