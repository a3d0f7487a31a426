#pragma once

#include "qel/jsonobject.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace kestravon {

// Why a shutdown countdown runs, with the shutdown setting that gives its length.
enum RegressiveCause : std::int32_t {
    None = 0,
    Manual = 1, // counterManual seconds
    EndAutonomy = 2, // counterOpBattery minutes
    LoBattery = 3, // counterLoBattery seconds
    Failure = 4, // counterFailure seconds
    Scheduled = 5, // counterTimer seconds
    PowerLook = 6, // counterPowerLo seconds
};

// "None", "Manual", ... "PowerLook", or the decimal number.
std::string regressiveCauseName(std::int32_t cause);
std::ostream &operator<<(std::ostream &stream, RegressiveCause cause);

// One shutdown countdown, measured against qel::System::tickCount so that it stays right
// across the wrap of the 32-bit tick.
class Regressive : public qel::Object
{
public:
    Regressive();
    explicit Regressive(RegressiveCause cause);
    Regressive(const Regressive &other);
    Regressive &operator=(const Regressive &other);
    ~Regressive() override;

    // "active=1,cause=3,value=15000,max=20000,initial=123,inShutdown=0" and a line break.
    std::string toString() const override;

    // Starts from now unless it runs already (a running countdown is not lengthened). Durations
    // beyond the signed 32-bit range are cut to it; a negative one counts as 0.
    virtual void start(long long ms);
    // The same at that tick (qel::System::tickCount, or a clock of the caller's).
    void startAt(long long ms, std::uint32_t tick);
    // Stops; value, initial and max stay.
    virtual void stop();
    // Runs again; the time spent stopped counts as elapsed. Nothing for a countdown that never
    // ran or was reset.
    virtual void resume();
    // Back to never started; the cause stays.
    virtual void reset();
    // Recomputes value from the ticks elapsed since the start; once 0 it stays 0. Nothing
    // happens without a start (max 0), as for a copy read from JSON.
    virtual void update();
    // The same at that tick.
    void updateAt(std::uint32_t tick);
    virtual Regressive &copy(const Regressive &other);
    // value while active, else -1.
    virtual int remaining() const;
    virtual RegressiveCause cause() const;
    virtual std::string causeName() const;
    // cause, active, value, inShutdown and started; initial and max stay 0.
    virtual Regressive &fromJson(const qel::JsonObject &object);
    // "cause" and "value" always, "active" 1 while value is 0 or more, "inShutdown" 1 when set,
    // "started" when known.
    virtual qel::JsonObject toJson() const;

    bool active = false;
    std::uint32_t initial = 0; // tick at the start, ms
    std::int32_t value = -1; // ms left as of the last update; -1 when never started or reset
    std::uint32_t max = 0; // the duration given to start, ms
    bool inShutdown = false; // the owner has begun the shutdown this countdown asked for
    // When it started on the wall clock, ms since the epoch; 0 when not known. Set by the owner
    // that runs it, it tells one countdown of a cause from the next.
    std::int64_t started = 0;

private:
    // Private behind cause(): a member cannot share the accessor's name.
    RegressiveCause m_cause = None;
};

} // namespace kestravon
