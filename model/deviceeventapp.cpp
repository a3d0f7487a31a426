/*
 * Carries ten numbered event pairs and an id between records, JSON and a text dump. One macro list
 * supplies the numbers 1 to 10, and each operation pastes them into member names or JSON keys, so
 * the two stay in step. fromJson() and toJson() work on JSON objects, while toJsonText() builds
 * the same content directly as a string. checkJson() only tests a body and fills nothing in, so a
 * caller still needs fromJson() to get the values.
 */
#include "model/deviceeventapp.h"

#include "model/bodyrule.h"
#include "model/jsonread.h"
#include "qel/exception.h"
#include "qel/jsonarray.h"
#include "qel/jsondocument.h"

#include <exception>

namespace kestravon {

DeviceEventApp::DeviceEventApp()
{
    clear();
}

DeviceEventApp::DeviceEventApp(const DeviceEventApp &other)
    : qel::Object()
{
    copy(other);
}

DeviceEventApp &DeviceEventApp::operator=(const DeviceEventApp &other)
{
    return copy(other);
}

DeviceEventApp::~DeviceEventApp() = default;

DeviceEventApp &DeviceEventApp::copy(const DeviceEventApp &other)
{
    param1 = other.param1;
    param2 = other.param2;
    param3 = other.param3;
#define KES_EVENT_PAIR_COPY(n)                                                                     \
    dateEvent##n = other.dateEvent##n;                                                             \
    idEvent##n = other.idEvent##n;
    KES_DEVICE_EVENT_PAIRS(KES_EVENT_PAIR_COPY)
#undef KES_EVENT_PAIR_COPY
    flag1 = other.flag1;
    flag2 = other.flag2;
    id = other.id;
    return *this;
}

void DeviceEventApp::clear()
{
    param1 = 1000;
    param2 = 0;
    param3 = 0;
#define KES_EVENT_PAIR_CLEAR(n)                                                                    \
    dateEvent##n = 0;                                                                              \
    idEvent##n = 0;
    KES_DEVICE_EVENT_PAIRS(KES_EVENT_PAIR_CLEAR)
#undef KES_EVENT_PAIR_CLEAR
    flag1 = false;
    flag2 = false;
    id.clear();
}

DeviceEventApp &DeviceEventApp::fromJson(const qel::JsonObject &object)
{
    // The three params and the two flags are not read below, so they end at their defaults, param1
    // at 1000.
    clear();
// ##n pastes into the member's name, while #n makes a string that joins the key literal: n = 3
// reads the key "dateEvent3" into dateEvent3.
#define KES_EVENT_PAIR_READ(n)                                                                     \
    dateEvent##n = readUInt32(object, "dateEvent" #n);                                             \
    idEvent##n = readUInt32(object, "idEvent" #n);
    KES_DEVICE_EVENT_PAIRS(KES_EVENT_PAIR_READ)
#undef KES_EVENT_PAIR_READ
    id = readText(object, "id");
    return *this;
}

void DeviceEventApp::checkJson(const qel::JsonObject &object)
{
// Pairs are checked upwards and the time before the code, so with idEvent1 and dateEvent2 both
// wrong the error names idEvent1.
#define KES_EVENT_PAIR_CHECK(n)                                                                    \
    BodyRule::uint32().check(object, "dateEvent" #n);                                              \
    BodyRule::uint32().check(object, "idEvent" #n);
    KES_DEVICE_EVENT_PAIRS(KES_EVENT_PAIR_CHECK)
#undef KES_EVENT_PAIR_CHECK
}

qel::JsonObject DeviceEventApp::toJson() const
{
    qel::JsonObject object;
    if (!id.empty())
        object.insert("id", qel::JsonValue(id));
#define KES_EVENT_PAIR_WRITE(n)                                                                    \
    object.insert("dateEvent" #n, qel::JsonValue(dateEvent##n));                                   \
    object.insert("idEvent" #n, qel::JsonValue(idEvent##n));
    KES_DEVICE_EVENT_PAIRS(KES_EVENT_PAIR_WRITE)
#undef KES_EVENT_PAIR_WRITE
    return object;
}

std::string DeviceEventApp::toJsonText() const
{
    try {
        std::string text = "{";
        if (!id.empty()) {
            // The writer escapes the id; its array form "[...]" loses the brackets here.
            qel::JsonArray holder;
            holder.append(qel::JsonValue(id));
            // For the id ab the array text is ["ab"], six characters, and taking four from index 1
            // leaves "ab" with its quotes. The cut relies on the brackets being the very first and
            // last characters.
            const std::string encoded = qel::JsonDocument(holder).toJson(false);
            text += "\"id\":" + encoded.substr(1, encoded.size() - 2) + ",";
        }
        // Kept apart from text, which already holds the brace, so that being empty marks the first
        // pair and no comma goes before it.
        std::string pairs;
#define KES_EVENT_PAIR_TEXT(n)                                                                     \
    pairs += (pairs.empty() ? "" : ",") + std::string("\"dateEvent" #n "\":")                      \
        + std::to_string(dateEvent##n) + ",\"idEvent" #n "\":" + std::to_string(idEvent##n);
        KES_DEVICE_EVENT_PAIRS(KES_EVENT_PAIR_TEXT)
#undef KES_EVENT_PAIR_TEXT
        return text + pairs + "}";
    } catch (const std::exception &) {
        // Anything derived from std::exception, running out of memory included, becomes this one
        // error, and the original message is dropped.
        throw qel::NotFoundException("Error", qel::ErrorCode::NotFound);
    }
}

std::string DeviceEventApp::toString() const
{
    std::string text;
// The std::string wrapper is needed: without it the + would join two character pointers, which
// does not compile.
#define KES_EVENT_PAIR_DUMP(n)                                                                     \
    text += (text.empty() ? "" : ",") + std::string("dateEvent" #n "=")                            \
        + std::to_string(dateEvent##n) + ",idEvent" #n "=" + std::to_string(idEvent##n);
    KES_DEVICE_EVENT_PAIRS(KES_EVENT_PAIR_DUMP)
#undef KES_EVENT_PAIR_DUMP
    return text;
}

} // namespace kestravon
