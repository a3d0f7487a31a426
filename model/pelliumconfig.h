#pragma once

#include "webclientfields.h"

#include "qel/jsonobject.h"
#include "qel/object.h"

#include <string>

namespace kestravon {

// Section "pellium" of the client settings: the e-mail notification service. serverAccount:
// who besides root may hold a mail server port of this computer (empty: the mail transport's
// own account).
#define KESTRAVON_PELLIUM_CONFIG_FIELDS(X)                                                         \
    KESTRAVON_WEB_CLIENT_FIELDS(X, "pellium")                                                      \
    X(Plain, std::string, serverAccount, "", unchecked(), same(), ",mail.serverAccount=")

class PelliumConfig : public qel::Object
{
public:
    PelliumConfig() = default;
    PelliumConfig(const PelliumConfig &other) = default;
    PelliumConfig &operator=(const PelliumConfig &other) = default;
    ~PelliumConfig() override = default;

    std::string toString() const override;
    virtual PelliumConfig &copy(const PelliumConfig &other);
    virtual void clear();
    // "webHost", "webPort", "messageInterval"; the token never travels as JSON.
    virtual PelliumConfig &fromJson(const qel::JsonObject &json);
    // Leaves out an empty host, a port above 65535 and an interval of 0.
    virtual qel::JsonObject toJson() const;

    KESTRAVON_PELLIUM_CONFIG_FIELDS(KESTRAVON_FIELD_DECLARE)
};

} // namespace kestravon
