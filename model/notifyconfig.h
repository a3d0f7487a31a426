#pragma once

#include "recordfields.h"

#include "qel/jsonobject.h"
#include "qel/object.h"

#include <cstdint>
#include <limits>
#include <string>

namespace kestravon {

// The longest report interval in minutes: its milliseconds are held in 32 bits.
constexpr double MaxReportMinutes = std::numeric_limits<std::uint32_t>::max() / 60000.0;

// Battery-report settings of the e-mail notification: one row, id 1, exchanged under notifycfg.
#define KESTRAVON_NOTIFY_CONFIG_FIELDS(X)                                                          \
    X(Plain, std::uint32_t, id, 1, unchecked(), same(), "notifyConfig: {id=")                      \
    /* 1: reports by charge steps, 2: by time */                                                   \
    X(Plain, std::uint32_t, option, 1, number(1, 2), same(), ",option=")                           \
    X(Plain, std::uint32_t, valPercent, 10, number(1, 100), same(), ",value.Ref.Percent=")         \
    /* milliseconds here, minutes in JSON */                                                       \
    X(Plain, std::uint32_t, valSecond, 300000, number(1, MaxReportMinutes), same(),                \
      ",value.Ref.Seconds=")

class NotifyConfig : public qel::Object
{
public:
    NotifyConfig() = default;
    NotifyConfig(const NotifyConfig &other) = default;
    NotifyConfig &operator=(const NotifyConfig &other) = default;
    ~NotifyConfig() override = default;

    std::string toString() const override;
    virtual NotifyConfig &copy(const NotifyConfig &other);
    virtual void clear();
    // "id" is never read. "valSecond" arrives in minutes; negative minutes give 0 and a time
    // beyond the 32-bit range of milliseconds is held at its largest value.
    virtual NotifyConfig &fromJson(const qel::JsonObject &json);
    // A posted body: "option" 1 or 2, "valPercent" 1 to 100, "valSecond" at least a minute and
    // no more than 32 bits of milliseconds hold; throws qel::InvalidArgumentException (-202)
    // naming the first that is missing or out of range.
    static void checkJson(const qel::JsonObject &object);
    // "valSecond" in whole minutes, the remainder dropped.
    virtual qel::JsonObject toJson() const;

    KESTRAVON_NOTIFY_CONFIG_FIELDS(KESTRAVON_FIELD_DECLARE)
};

} // namespace kestravon
