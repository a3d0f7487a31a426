/*
 * Judges a broker's address before anything is sent to it, by finding out which accounts hold its
 * port. The host is resolved first, and one address outside this computer ends the check as
 * remote. Then the listeners on each address are looked up, and the first unknown or untrusted
 * holder ends it with a reason.
 */
#include "brokercheck.h"

#include "qel/net/net.h"
#include "qel/net/socketowner.h"

#include <unistd.h>

#include <optional>
#include <vector>

namespace kestravon {

namespace {

const std::string AccountSetting = "[zephrun.mqtt] mqtt.brokerAccount in client.cfg";

} // namespace

BrokerCheck::Verdict BrokerCheck::check(const std::string &host, unsigned int port,
                                        const std::string &account)
{
    Verdict verdict;
    const std::vector<std::string> addresses = qel::Net::addressesOf(host);
    if (addresses.empty()) {
        // All three flags stay false: an unresolved host is neither vacant nor remote, so the
        // caller gets a reason to report.
        verdict.why = "\"" + host + "\": it names no address.";
        return verdict;
    }
    for (const std::string &address : addresses) {
        if (!qel::Net::isLoopback(address)) {
            verdict.remote = true;
            verdict.why = qel::Net::endpointText(host, int(port))
                + ": plain MQTT would carry it readable across the network. Use a broker on "
                  "this computer (it may bridge to that one over TLS).";
            return verdict;
        }
    }
    // A name that is no account trusts nobody; the message says so rather than naming it.
    const std::optional<uid_t> brokerAccount = qel::SocketOwner::accountNamed(account);
    const auto trusted = [&](uid_t uid) {
        return uid == 0 || uid == geteuid() || (brokerAccount && uid == *brokerAccount);
    };
    // Prepared once for the messages below; a configured name that is no account is reported as
    // such.
    std::string untrusted
        = "not root (if that is the broker's account, name it in " + AccountSetting + ").";
    if (!account.empty())
        untrusted = "neither root nor \"" + account + "\" (" + AccountSetting + ")"
            + (brokerAccount ? "." : ", which is no account of this computer.");
    bool listened = false;
    for (const std::string &address : addresses) {
        // No value means that the holders could not be found out, while an empty list means that
        // nobody listens. Only the second may count as vacant.
        const auto owners = qel::SocketOwner::listening(address, int(port));
        if (!owners) {
            verdict.why = qel::Net::endpointText(address, int(port))
                + ": who holds that port cannot be told.";
            return verdict;
        }
        for (const uid_t owner : *owners) {
            if (!trusted(owner)) {
                verdict.why = qel::Net::endpointText(address, int(port)) + ": that port is held by "
                    + qel::SocketOwner::accountText(owner) + ", " + untrusted;
                return verdict;
            }
            listened = true;
        }
    }
    verdict.vacant = !listened;
    verdict.trusted = listened;
    return verdict;
}

} // namespace kestravon
