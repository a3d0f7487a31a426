#pragma once

#include "recordfields.h"

#include "qel/object.h"

#include <cstdint>
#include <string>

namespace kestravon {

// Section "web" of the monitoring settings: the network service's HTTP interface. Changes not
// from root or the service's own account on this computer must carry the access token; with
// none set they are refused (the service makes one at its first start).
#define KESTRAVON_TELVO_SERVER_CONFIG_FIELDS(X)                                                    \
    X(Plain, std::uint32_t, tcpPort, 4470, unchecked(), same(), "web: {tcp.port=")                 \
    X(Plain, std::uint32_t, udpPort, 4470, unchecked(), same(), ",udp.port=")                      \
    /* the address the HTTP interface listens on: loopback unless set otherwise */                 \
    X(Plain, std::string, listenAddress, "127.0.0.1", unchecked(), same(), ",listen.address=")     \
    /* names the interface answers besides this computer's own, separated by commas or spaces */   \
    X(Plain, std::string, hostNames, "", unchecked(), same(), ",host.names=")                      \
    /* origins the page is served from besides the interface's own (a reverse proxy's) */          \
    X(Plain, std::string, origins, "", unchecked(), same(), ",web.origins=")                       \
    /* connections one peer (address; on loopback, account) may hold open at once (0: no bound) */ \
    X(Plain, std::uint32_t, peerConnections, 8, unchecked(), same(), ",peer.connections=")         \
    X(Secret, std::string, accessToken, "", unchecked(), same(), ",access.token=")

class TelvoServerConfig : public qel::Object
{
public:
    TelvoServerConfig() = default;
    TelvoServerConfig(const TelvoServerConfig &other) = default;
    TelvoServerConfig &operator=(const TelvoServerConfig &other) = default;
    ~TelvoServerConfig() override = default;

    std::string toString() const override;
    virtual TelvoServerConfig &copy(const TelvoServerConfig &other);
    virtual void clear();

    KESTRAVON_TELVO_SERVER_CONFIG_FIELDS(KESTRAVON_FIELD_DECLARE)
};

} // namespace kestravon
