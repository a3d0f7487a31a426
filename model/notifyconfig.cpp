/*
 * Holds the battery-report settings, keeping the interval in milliseconds while JSON carries it in
 * minutes; the conversions in both directions are here.
 */
#include "notifyconfig.h"

#include "jsonread.h"
#include "model/bodyrule.h"

#include <cmath>
#include <limits>

namespace kestravon {

namespace {

constexpr double msPerMinute = 60000.0;

std::uint32_t minutesToMs(double minutes)
{
    const double ms = std::trunc(minutes * msPerMinute);
    // Less than a whole millisecond gives 0 as well. The test is negated so that NaN, which
    // compares false, ends here and never reaches the cast.
    if (!(ms > 0)) // NaN too
        return 0;
    constexpr double largest = std::numeric_limits<std::uint32_t>::max();
    if (ms >= largest)
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(ms);
}

} // namespace

KESTRAVON_DEFINE_FIELD_RECORD(NotifyConfig, KESTRAVON_NOTIFY_CONFIG_FIELDS, '}')

NotifyConfig &NotifyConfig::fromJson(const qel::JsonObject &json)
{
    clear();
    option = readUInt32(json, "option");
    valPercent = readUInt32(json, "valPercent");
    // Read as a double so that fractions of a minute count: 1.5 is stored as 90000.
    valSecond = minutesToMs(readDouble(json, "valSecond"));
    return *this;
}

void NotifyConfig::checkJson(const qel::JsonObject &object) {
    KESTRAVON_NOTIFY_CONFIG_FIELDS(KESTRAVON_FIELD_CHECK)
}

qel::JsonObject NotifyConfig::toJson() const
{
    qel::JsonObject json;
    json.insert("id", qel::JsonValue(id));
    json.insert("option", qel::JsonValue(option));
    json.insert("valPercent", qel::JsonValue(valPercent));
    // Integer division: a stored 90000 goes out as 1, so writing and rereading can shorten the
    // interval.
    json.insert("valSecond", qel::JsonValue(valSecond / 60000u));
    return json;
}

} // namespace kestravon
