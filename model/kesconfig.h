#pragma once

#include "recordfields.h"

#include "qel/jsonobject.h"
#include "qel/object.h"

#include <cstdint>
#include <string>

namespace kestravon {

// General settings of the product: one row, id 1, exchanged under kescfg.
#define KESTRAVON_KES_CONFIG_FIELDS(X)                                                             \
    X(Plain, std::uint32_t, id, 1, unchecked(), same(), "kesConfig: {id=")                         \
    /* device-discovery mode handed to the device library: 0 off, 1 on */                          \
    X(Plain, std::uint32_t, detect, 1, number(0, 2), same(), ",detect=")                           \
    X(Plain, std::uint32_t, theme, 1, uint32(), same(), ",theme=")                                 \
    X(Plain, std::uint32_t, style, 2, uint32(), same(), ",style=")

class KesConfig : public qel::Object
{
public:
    KesConfig() = default;
    KesConfig(const KesConfig &other) = default;
    KesConfig &operator=(const KesConfig &other) = default;
    ~KesConfig() override = default;

    std::string toString() const override;
    virtual KesConfig &copy(const KesConfig &other);
    virtual void clear();
    // "id" is never read: the settings exist once, as id 1.
    virtual KesConfig &fromJson(const qel::JsonObject &json);
    // A posted body: "detect" (0 off, 1 on, 2 for a while), "theme" and "style"; throws
    // qel::InvalidArgumentException (-202) naming the first that is missing or out of range.
    static void checkJson(const qel::JsonObject &object);
    virtual qel::JsonObject toJson() const;

    KESTRAVON_KES_CONFIG_FIELDS(KESTRAVON_FIELD_DECLARE)
};

} // namespace kestravon
