#pragma once

#include "recordfields.h"

#include <cstdint>
#include <string>

// The members of the client programs that poll a network service and pace their messages
// (e-mail notification service, tray notifier): host, port and message interval of the
// network service, and the access token sent with changes. section is the dump's section name.
#define KESTRAVON_WEB_CLIENT_FIELDS(X, section)                                                    \
    X(Plain, std::string, webHost, "localhost", unchecked(), same(), section ": {web.host=")       \
    X(Plain, std::uint32_t, webPort, 4470, unchecked(), same(), ",web.port=")                      \
    X(Plain, std::uint32_t, messageInterval, 3000, unchecked(), same(), ",message.interval=")      \
    X(Secret, std::string, webToken, "", unchecked(), same(), ",web.token=")
