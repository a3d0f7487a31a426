/*
 * Converts the e-mail service's client settings to and from JSON, which carries only three of the
 * members.
 */
#include "pelliumconfig.h"

#include "jsonread.h"

namespace kestravon {

KESTRAVON_DEFINE_FIELD_RECORD(PelliumConfig, KESTRAVON_PELLIUM_CONFIG_FIELDS, '}')

PelliumConfig &PelliumConfig::fromJson(const qel::JsonObject &json)
{
    // This also resets members that JSON does not carry, such as serverAccount; a caller that
    // needs them must keep them aside.
    clear();
    webHost = readText(json, "webHost");
    webPort = readUInt32(json, "webPort");
    messageInterval = readUInt32(json, "messageInterval");
    return *this;
}

qel::JsonObject PelliumConfig::toJson() const
{
    qel::JsonObject json;
    if (!webHost.empty())
        json.insert("webHost", qel::JsonValue(webHost));
    // The limit keeps port 0 in the output.
    if (webPort < 65536)
        json.insert("webPort", qel::JsonValue(webPort));
    if (messageInterval != 0)
        json.insert("messageInterval", qel::JsonValue(messageInterval));
    return json;
}

} // namespace kestravon
