/*
 * Runs a shutdown countdown on a 32-bit millisecond tick and turns its cause into text. startAt
 * records the duration and the start tick, and updateAt works out the time left from those two
 * instead of subtracting step by step, so late or skipped updates add no drift. Between updates
 * value stands still, so remaining() is as old as the last one. start and update do the same work
 * with the current system tick.
 */
#include "model/regressive.h"

#include "model/jsonread.h"
#include "qel/lookup.h"
#include "qel/system.h"

#include <limits>

namespace kestravon {

namespace {

const qel::NamedValue<std::int32_t> CauseNames[] = {
    { None, "None" },           { Manual, "Manual" },   { EndAutonomy, "EndAutonomy" },
    { LoBattery, "LoBattery" }, { Failure, "Failure" }, { Scheduled, "Scheduled" },
    { PowerLook, "PowerLook" },
};

} // namespace

std::string regressiveCauseName(std::int32_t cause)
{
    return qel::nameOrNumber(CauseNames, cause);
}

std::ostream &operator<<(std::ostream &stream, RegressiveCause cause)
{
    return stream << regressiveCauseName(cause);
}

Regressive::Regressive() = default;

Regressive::Regressive(RegressiveCause cause)
    : m_cause(cause)
{ }

Regressive::Regressive(const Regressive &other)
    : qel::Object()
{
    copy(other);
}

Regressive &Regressive::operator=(const Regressive &other)
{
    return copy(other);
}

Regressive::~Regressive() = default;

void Regressive::start(long long ms)
{
    startAt(ms, qel::System::tickCount());
}

void Regressive::startAt(long long ms, std::uint32_t tick)
{
    // An expired countdown is still active, so it too ignores a new start until a stop or reset.
    // After a stop, a start begins afresh with the full new duration.
    if (active)
        return;
    // The limit lets the signed value hold the duration: 3000000000 becomes 2147483647, and -5
    // becomes 0, which counts as expired from the start.
    const long long limit = std::numeric_limits<std::int32_t>::max();
    const std::int32_t duration = static_cast<std::int32_t>(ms < 0 ? 0 : ms > limit ? limit : ms);
    inShutdown = false;
    max = static_cast<std::uint32_t>(duration);
    initial = tick;
    active = true;
    value = duration;
}

void Regressive::stop()
{
    active = false;
}

void Regressive::resume()
{
    // A countdown that never ran (or was reset) stays off: running at -1 it would block the
    // next start of its cause, and that shutdown would never come.
    if (value < 0)
        return;
    active = true;
}

void Regressive::reset()
{
    max = 0;
    value = -1;
    initial = 0;
    active = false;
    inShutdown = false;
    started = 0;
}

void Regressive::update()
{
    updateAt(qel::System::tickCount());
}

void Regressive::updateAt(std::uint32_t tick)
{
    // A countdown at 0 must be left alone: once the tick has gone full circle, elapsed is small
    // again and time would reappear. With max 0, the subtraction below would turn a value read
    // from JSON into 0.
    if (!active || value == 0 || max == 0)
        return;
    // The unsigned difference stays right across the wrap of the tick; the subtraction is done
    // in 64 bits so that a long stop cannot wrap it back to a positive value.
    const std::uint32_t elapsed = tick - initial;
    // With max 20000, initial 4294967000 and tick 704, elapsed is 1000 and 19000 ms are left.
    const long long left = static_cast<long long>(max) - static_cast<long long>(elapsed);
    value = left > 0 ? static_cast<std::int32_t>(left) : 0;
}

Regressive &Regressive::copy(const Regressive &other)
{
    // The cause is copied too, so assigning to a countdown also changes which cause it stands for.
    m_cause = other.m_cause;
    active = other.active;
    initial = other.initial;
    value = other.value;
    max = other.max;
    inShutdown = other.inShutdown;
    started = other.started;
    return *this;
}

int Regressive::remaining() const
{
    return active ? value : -1;
}

RegressiveCause Regressive::cause() const
{
    return m_cause;
}

std::string Regressive::causeName() const
{
    return regressiveCauseName(m_cause);
}

Regressive &Regressive::fromJson(const qel::JsonObject &object)
{
    // Zeroes max and initial, which the JSON does not carry, so a later update leaves the value
    // read here as it is.
    reset();
    // The enum has a fixed underlying type, so a number without a named cause is still a valid
    // value here.
    m_cause = static_cast<RegressiveCause>(readInt32(object, "cause"));
    active = readBool(object, "active");
    value = readInt32(object, "value");
    inShutdown = readBool(object, "inShutdown");
    started = readInt64(object, "started");
    return *this;
}

qel::JsonObject Regressive::toJson() const
{
    qel::JsonObject object;
    object.insert("cause", qel::JsonValue(static_cast<std::int32_t>(m_cause)));
    object.insert("value", qel::JsonValue(value));
    if (value >= 0)
        object.insert("active", qel::JsonValue(true));
    if (inShutdown)
        object.insert("inShutdown", qel::JsonValue(true));
    if (started != 0)
        object.insert("started", qel::JsonValue(static_cast<long long>(started)));
    return object;
}

std::string Regressive::toString() const
{
    return "active=" + std::string(active ? "1" : "0")
        + ",cause=" + std::to_string(static_cast<std::int32_t>(m_cause))
        + ",value=" + std::to_string(value) + ",max=" + std::to_string(max)
        + ",initial=" + std::to_string(initial) + ",inShutdown=" + (inShutdown ? "1" : "0") + "\n";
}

} // namespace kestravon
