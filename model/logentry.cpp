/*
 * Carries one log row between its JSON form, its members and a line of text. The three nested
 * records do their own copying, clearing and converting, and this class calls them in turn. A
 * member added to the class has to be added by hand to copy(), clear() and the conversions.
 */
#include "model/logentry.h"

#include "model/jsonread.h"
#include "qel/datetime.h"

namespace kestravon {

namespace {

const std::string::size_type DeviceIdLength = 10;

} // namespace

LogEntry::LogEntry()
{
    clear();
}

// The base is built afresh, and copy() then brings over only the members it names.
LogEntry::LogEntry(const LogEntry &other)
    : qel::Object()
{
    copy(other);
}

LogEntry &LogEntry::operator=(const LogEntry &other)
{
    return copy(other);
}

LogEntry::~LogEntry() = default;

LogEntry &LogEntry::copy(const LogEntry &other)
{
    id = other.id;
    event = other.event;
    dateTime = other.dateTime;
    vars.copy(other.vars);
    flags.copy(other.flags);
    fail.copy(other.fail);
    return *this;
}

void LogEntry::clear()
{
    vars.clear();
    flags.clear();
    fail.clear();
    id.clear();
    dateTime = 0;
    event = -1;
}

LogEntry &LogEntry::fromJson(const qel::JsonObject &object)
{
    clear();
    id = readText(object, "id");
    // An absent "event" reads as 0, not as the -1 that clear() has just set, so toString() will
    // show it as event 0.
    event = readInt32(object, "event");
    dateTime = readInt64(object, "dateTime");
    vars.fromJson(readObject(object, "vars"));
    flags.fromJson(readObject(object, "flags"));
    fail.fromJson(readObject(object, "fail"));
    return *this;
}

qel::JsonObject LogEntry::toJson() const
{
    qel::JsonObject object;
    // An id of another length is dropped silently; reading the object back then gives an empty id,
    // which toString() shows as "<unknown>".
    if (id.size() == DeviceIdLength)
        object.insert("id", qel::JsonValue(id));
    object.insert("event", qel::JsonValue(event));
    object.insert("dateTime", qel::JsonValue(static_cast<long long>(dateTime)));
    object.insert("vars", qel::JsonValue(vars.toJson()));
    object.insert("flags", qel::JsonValue(flags.toJson()));
    object.insert("fail", qel::JsonValue(fail.toJson()));
    return object;
}

std::string LogEntry::toString() const
{
    std::string text = "id=" + (id.empty() ? std::string("<unknown>") : id) + ",";
    if (dateTime > 0)
        text += "dateTime=" + qel::DateTime::toString(dateTime) + ",";
    if (event != -1)
        text += "event=" + std::to_string(event) + ",";
    text += "vars: {" + vars.toString() + "},";
    text += "flags: {" + flags.toString() + "},";
    text += "fail: {" + fail.toString() + "}";
    return text;
}

} // namespace kestravon
