#include "brokercheck.h"

#include "qel/net/net.h"
#include "qel/net/socketowner.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace kestravon {

namespace {

// Debian's system accounts (SYS_UID_MAX of login.defs); nobody (65534) is none of them.
constexpr uid_t FirstUserAccount = 1000;

bool isTrusted(uid_t uid)
{
    return uid < FirstUserAccount || uid == geteuid();
}

// The numeric addresses the host names, as a connection would try them.
std::vector<std::string> addressesOf(const std::string &host)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    std::vector<std::string> addresses;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return addresses;
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        char text[NI_MAXHOST] = {};
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0,
                        NI_NUMERICHOST)
            == 0)
            addresses.push_back(text);
    }
    freeaddrinfo(found);
    return addresses;
}

} // namespace

BrokerCheck::Verdict BrokerCheck::password(const std::string &host, unsigned int port)
{
    const std::string refused = "The broker password is not sent to ";
    const std::vector<std::string> addresses = addressesOf(host);
    if (addresses.empty())
        return { false, refused + "\"" + host + "\": it names no address." };
    for (const std::string &address : addresses) {
        if (!qel::Net::isLoopback(address))
            return { false,
                     refused + qel::Net::endpointText(host, int(port))
                         + ": plain MQTT would carry it readable across the network. Use a "
                           "broker on this computer (it may bridge to that one over TLS)." };
    }
    bool listened = false;
    for (const std::string &address : addresses) {
        const auto owners = qel::SocketOwner::listening(address, int(port));
        if (!owners)
            return { false,
                     refused + qel::Net::endpointText(address, int(port))
                         + ": who holds that port cannot be told." };
        for (const uid_t owner : *owners) {
            if (!isTrusted(owner))
                return { false,
                         refused + qel::Net::endpointText(address, int(port))
                             + ": that port is held by " + qel::SocketOwner::accountText(owner)
                             + ", neither root nor a system account." };
            listened = true;
        }
    }
    // With nothing listening the connection would fail anyway; not trying it leaves no moment
    // in which another account could take the port and the password with it.
    return { listened, std::string() };
}

} // namespace kestravon
