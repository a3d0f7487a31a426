/*
 * Keeps the retention limits in one macro list, from which the class gets its fields and the .cpp
 * its functions, so a new limit is one new row. The texts ending the rows join in row order into
 * the dump: the first one opens the brace that the '}' in the .cpp closes, so it must stay first.
 */
#pragma once

#include "recordfields.h"

#include "qel/object.h"

#include <cstdint>
#include <string>

namespace kestravon {

// Section "log" of the monitoring settings: how long the monitoring database keeps history rows
// and events.
#define KESTRAVON_TELVO_LOG_CONFIG_FIELDS(X)                                                       \
    X(Plain, std::uint32_t, histHours, 1, unchecked(), same(), "log: {hist.hours=")                \
    X(Plain, std::uint32_t, histDays, 1, unchecked(), same(), ", hist.days=")                      \
    X(Plain, std::uint32_t, histMonths, 1, unchecked(), same(), ", hist.months=")                  \
    X(Plain, std::uint32_t, eventMonths, 6, unchecked(), same(), ", event.months=")

class TelvoLogConfig : public qel::Object
{
public:
    TelvoLogConfig() = default;
    TelvoLogConfig(const TelvoLogConfig &other) = default;
    TelvoLogConfig &operator=(const TelvoLogConfig &other) = default;
    ~TelvoLogConfig() override = default;

    std::string toString() const override;
    virtual TelvoLogConfig &copy(const TelvoLogConfig &other);
    virtual void clear();

    // Each row becomes a public member with the row's type and default.
    KESTRAVON_TELVO_LOG_CONFIG_FIELDS(KESTRAVON_FIELD_DECLARE)
};

} // namespace kestravon
