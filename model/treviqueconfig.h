#pragma once

#include "webclientfields.h"

#include "qel/object.h"

#include <string>

namespace kestravon {

// Section "trevique" of the client settings: the tray notifier. A balloon blocks the next one
// for message.interval milliseconds.
#define KESTRAVON_TREVIQUE_CONFIG_FIELDS(X) KESTRAVON_WEB_CLIENT_FIELDS(X, "trevique")

class TreviqueConfig : public qel::Object
{
public:
    TreviqueConfig() = default;
    TreviqueConfig(const TreviqueConfig &other) = default;
    TreviqueConfig &operator=(const TreviqueConfig &other) = default;
    ~TreviqueConfig() override = default;

    std::string toString() const override;
    virtual TreviqueConfig &copy(const TreviqueConfig &other);
    virtual void clear();

    KESTRAVON_TREVIQUE_CONFIG_FIELDS(KESTRAVON_FIELD_DECLARE)
};

} // namespace kestravon
