/*
 * Converts the general settings record to and from JSON by hand, while the header's field list
 * feeds the macros, so a new member has to be added in both places.
 */
#include "kesconfig.h"

#include "jsonread.h"
#include "model/bodyrule.h"

namespace kestravon {

KESTRAVON_DEFINE_FIELD_RECORD(KesConfig, KESTRAVON_KES_CONFIG_FIELDS, '}')

KesConfig &KesConfig::fromJson(const qel::JsonObject &json)
{
    clear();
    detect = readUInt32(json, "detect");
    theme = readUInt32(json, "theme");
    style = readUInt32(json, "style");
    return *this;
}

// Stores nothing, and fromJson() does not call it: a posted body has to be checked first, or an
// out-of-range number is taken as it stands.
void KesConfig::checkJson(const qel::JsonObject &object) {
    KESTRAVON_KES_CONFIG_FIELDS(KESTRAVON_FIELD_CHECK)
}

qel::JsonObject KesConfig::toJson() const
{
    qel::JsonObject json;
    json.insert("id", qel::JsonValue(id));
    json.insert("detect", qel::JsonValue(detect));
    json.insert("theme", qel::JsonValue(theme));
    json.insert("style", qel::JsonValue(style));
    return json;
}

} // namespace kestravon
