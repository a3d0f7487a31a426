#pragma once

#include "recordfields.h"

#include "qel/object.h"

#include <cstdint>
#include <string>

namespace kestravon {

// Section "telvo" of the monitoring settings.
#define KESTRAVON_TELVO_GENERAL_CONFIG_FIELDS(X)                                                   \
    /* the network service loads and starts the monitoring agent only when set */                  \
    X(Plain, bool, telvoEnable, true, unchecked(), same(), "telvo: {telvo.enable=")                \
    /* switch for the serial (RS-232) ports */                                                     \
    X(Plain, bool, rs232Enable, true, unchecked(), same(), ",rs232.enable=")

class TelvoGeneralConfig : public qel::Object
{
public:
    TelvoGeneralConfig() = default;
    TelvoGeneralConfig(const TelvoGeneralConfig &other) = default;
    TelvoGeneralConfig &operator=(const TelvoGeneralConfig &other) = default;
    ~TelvoGeneralConfig() override = default;

    std::string toString() const override;
    virtual TelvoGeneralConfig &copy(const TelvoGeneralConfig &other);
    virtual void clear();

    KESTRAVON_TELVO_GENERAL_CONFIG_FIELDS(KESTRAVON_FIELD_DECLARE)
};

} // namespace kestravon
