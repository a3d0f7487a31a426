#pragma once

#include <string>

namespace qel {

// Where a mail may go on this computer. Any account may listen on a free loopback port while
// the mail server is down, and a stand-in there would get the login and the mail: a server of
// this computer is trusted only when root, or the account the settings name, holds its port.
// With no account named, the mail transports Debian ships run as root or "Debian-exim" (exim4)
// or "postfix".
class MailServerCheck
{
public:
    struct Verdict
    {
        bool send = true;
        // The one address the connection may use (the one checked); empty: any the host names.
        std::string address;
        // Why not, for the log.
        std::string reason;
    };

    // host as the settings write it (a name, or a numeric address with or without brackets).
    static Verdict check(const std::string &host, int port, const std::string &account);
};

} // namespace qel
