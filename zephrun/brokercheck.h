#pragma once

#include <string>

namespace kestravon {

// Whom the broker connection may trust. The service speaks plain MQTT, which every computer on
// the way can read, so the password goes only to a broker of this computer; and there, as any
// account may listen on a free port while the broker is down, only to one whose port root, the
// broker's account of the settings or this service's own account holds. The broker's commands
// are taken only from such a one too: whoever holds the port could send them.
class BrokerCheck
{
public:
    struct Verdict
    {
        // Nothing listens there: a connection would fail, and trying it would leave a moment
        // in which another account could take the port.
        bool vacant = false;
        // The host names an address of another computer, whose ports' holders cannot be told.
        bool remote = false;
        // Every address of the host is this computer's, and a trusted account holds the port.
        bool trusted = false;
        // Why it is not trusted, for the log: the address and the reason ("127.0.0.1:1883:
        // that port is held by ..."); empty when vacant.
        std::string why;
    };

    // account: the broker's account of the settings (mqtt.brokerAccount); empty: root only.
    static Verdict check(const std::string &host, unsigned int port, const std::string &account);
};

} // namespace kestravon
