#pragma once

#include "model/devicefailflags.h"
#include "model/deviceflags.h"
#include "model/devicevars.h"
#include "qel/jsonobject.h"

#include <cstdint>
#include <string>

namespace kestravon {

// One row of a unit's event log or of its hourly, daily or monthly history.
class LogEntry : public qel::Object
{
public:
    LogEntry();
    LogEntry(const LogEntry &other);
    LogEntry &operator=(const LogEntry &other);
    ~LogEntry() override;

    // "id=...,dateTime=...,event=...,vars: {...},flags: {...},fail: {...}"; the time and the
    // event only when set.
    std::string toString() const override;

    virtual LogEntry &copy(const LogEntry &other);
    virtual void clear();
    virtual LogEntry &fromJson(const qel::JsonObject &object);
    // "id" only for an id of ten characters; the time as a number of milliseconds.
    virtual qel::JsonObject toJson() const;

    std::string id; // device id
    std::int32_t event = -1; // event code; -1 for none
    std::int64_t dateTime = 0; // ms since the epoch
    DeviceVars vars;
    DeviceFlags flags;
    DeviceFailFlags fail;
};

} // namespace kestravon
