/*
 * Decides whether a mail may go to a host by looking at who holds the port on this computer.
 * check() gathers the host's addresses, keeps the loopback ones, builds the list of accepted user
 * ids, and settles on the first address that has a listener or whose holder cannot be told. A host
 * without loopback addresses gets the default verdict, which sends and names no address.
 */
#include "mailservercheck.h"

#include "qel/net/net.h"
#include "qel/net/socketowner.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

namespace qel {

namespace {

const char *const TransportAccounts[] = { "Debian-exim", "postfix" };

} // namespace

MailServerCheck::Verdict MailServerCheck::check(const std::string &host, int port,
                                                const std::string &account)
{
    std::string bare = host;
    // "[::1]" becomes "::1", the bare form for the lookup; "[]" is left alone.
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    std::vector<std::string> addresses = Net::addressesOf(bare);
    // libcurl answers these names itself with both loopback addresses, whatever the resolver
    // says.
    std::string lower = bare;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    const std::string suffix = ".localhost";
    // The length test asks for a label before the suffix: "a.localhost" has 11 characters against
    // 10 and matches, ".localhost" does not.
    if (lower == "localhost"
        || (lower.size() > suffix.size()
            && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0)) {
        for (const char *address : { "127.0.0.1", "::1" }) {
            // The resolver may have listed the address already; a second entry would only be
            // checked twice.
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
    // User id 0 is root, accepted whatever the settings say.
    std::vector<uid_t> trusted { 0 };
    std::string allowed = "root";
    if (!account.empty()) {
        const std::optional<uid_t> uid = SocketOwner::accountNamed(account);
        // A misspelt account refuses the mail instead of falling back to the transport accounts.
        if (!uid)
            return { false, std::string(),
                     refused + "\"" + host
                         + "\": [pellium] mail.serverAccount in client.cfg names \"" + account
                         + "\", which is no account of this computer." };
        trusted.push_back(*uid);
        allowed += " nor account \"" + account + "\"";
    } else {
        // Transports not installed here have no account and are skipped.
        for (const char *name : TransportAccounts) {
            if (const std::optional<uid_t> uid = SocketOwner::accountNamed(name))
                trusted.push_back(*uid);
        }
        allowed += " nor the mail transport's account";
    }

    for (const std::string &address : loopback) {
        const auto owners = SocketOwner::listening(address, port);
        // No answer is not the same as no listener: the first refuses, an empty set moves on to
        // the next address.
        if (!owners)
            return { false, std::string(),
                     refused + Net::endpointText(address, port)
                         + ": who holds that port cannot be told." };
        if (owners->empty())
            continue; // the connection would not go there either
        // Several sockets can share a port, so one holder outside the list is enough to refuse.
        for (const uid_t owner : *owners) {
            if (std::find(trusted.begin(), trusted.end(), owner) == trusted.end())
                return { false, std::string(),
                         refused + Net::endpointText(address, port) + ": that port is held by "
                             + SocketOwner::accountText(owner) + ", neither " + allowed
                             + " ([pellium] mail.serverAccount in client.cfg names the mail "
                               "server's account)." };
        }
        // Later loopback addresses need no check, since the verdict ties the connection to this
        // one.
        return { true, address, std::string() };
    }
    // Nothing listens: the connection fails, and only at the address checked.
    return { true, loopback.front(), std::string() };
}

} // namespace qel
