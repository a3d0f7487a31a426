#pragma once

#include <string>

namespace kestravon {

// Where the broker password may go. The service speaks plain MQTT, which every computer on the
// way can read, so only to a broker of this computer, and there only to one whose port root or
// a system account holds: any account may listen on a free port while the broker is down.
class BrokerCheck
{
public:
    struct Verdict
    {
        bool send = false;
        // Why not, for the log; empty when nothing listens there (a connection that fails).
        std::string reason;
    };

    static Verdict password(const std::string &host, unsigned int port);
};

} // namespace kestravon
