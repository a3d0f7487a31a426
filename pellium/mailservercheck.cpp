#include "mailservercheck.h"

#include "qel/net/net.h"
#include "qel/net/socketowner.h"

#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace qel {

namespace {

const char *const TransportAccounts[] = { "Debian-exim", "postfix" };

bool accountId(const std::string &name, uid_t &uid)
{
    passwd entry {};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    uid = found->pw_uid;
    return true;
}

// The numeric addresses the host names, in the order a connection tries them.
std::vector<std::string> addressesOf(const std::string &host)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    std::vector<std::string> addresses;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return addresses;
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        char text[NI_MAXHOST] = {};
        if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0,
                          NI_NUMERICHOST)
                == 0
            && std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.push_back(text);
    }
    ::freeaddrinfo(found);
    return addresses;
}

} // namespace

MailServerCheck::Verdict MailServerCheck::check(const std::string &host, int port,
                                                const std::string &account)
{
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    std::vector<std::string> addresses = addressesOf(bare);
    // libcurl answers these names itself with both loopback addresses, whatever the resolver
    // says.
    std::string lower = bare;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    const std::string suffix = ".localhost";
    if (lower == "localhost"
        || (lower.size() > suffix.size()
            && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0)) {
        for (const char *address : { "127.0.0.1", "::1" }) {
            if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
                addresses.push_back(address);
        }
    }
    std::vector<std::string> loopback;
    for (const std::string &address : addresses) {
        if (Net::isLoopback(address))
            loopback.push_back(address);
    }
    // Another computer's server is for TLS and its certificate to vouch for.
    if (loopback.empty())
        return {};

    const std::string refused = "Mail not sent to ";
    std::vector<uid_t> trusted { 0 };
    std::string allowed = "root";
    if (!account.empty()) {
        uid_t uid = 0;
        if (!accountId(account, uid))
            return { false, std::string(),
                     refused + "\"" + host
                         + "\": [pellium] mail.serverAccount in client.cfg names \"" + account
                         + "\", which is no account of this computer." };
        trusted.push_back(uid);
        allowed += " nor account \"" + account + "\"";
    } else {
        for (const char *name : TransportAccounts) {
            uid_t uid = 0;
            if (accountId(name, uid))
                trusted.push_back(uid);
        }
        allowed += " nor the mail transport's account";
    }

    for (const std::string &address : loopback) {
        const auto owners = SocketOwner::listening(address, port);
        if (!owners)
            return { false, std::string(),
                     refused + Net::endpointText(address, port)
                         + ": who holds that port cannot be told." };
        if (owners->empty())
            continue; // the connection would not go there either
        for (const uid_t owner : *owners) {
            if (std::find(trusted.begin(), trusted.end(), owner) == trusted.end())
                return { false, std::string(),
                         refused + Net::endpointText(address, port) + ": that port is held by "
                             + SocketOwner::accountText(owner) + ", neither " + allowed
                             + " ([pellium] mail.serverAccount in client.cfg names the mail "
                               "server's account)." };
        }
        return { true, address, std::string() };
    }
    // Nothing listens: the connection fails, and only at the address checked.
    return { true, loopback.front(), std::string() };
}

} // namespace qel
