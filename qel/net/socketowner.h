#pragma once

#include "qel/object.h"

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qel {

// The account that opened a TCP socket of this computer, as the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG, what "ss -e" shows) tell it: for a connection between two programs of
// this computer, who runs the program at the other end.
class SocketOwner : public Object
{
public:
    // The account of the TCP socket, in the calling thread's network namespace, whose own end
    // is address:port and whose other end is peerAddress:peerPort, in whatever state the
    // connection is. Addresses are numeric, IPv4 or IPv6 (brackets and the "::ffff:" form of
    // IPv4 allowed; an IPv4 pair also matches an IPv6 socket of its "::ffff:" form). Empty
    // unless exactly one socket has these ends and it names its account: a socket its program
    // has closed, or a connection still waiting in a listener's queue, names none (the kernel
    // would report root for it). Such a waiting connection is looked at again for up to
    // waitMs, until its program has taken it. Empty too when the lookup fails.
    static std::optional<uid_t> ofTcp(const std::string &address, int port,
                                      const std::string &peerAddress, int peerPort, int waitMs = 0);

    // The accounts of the listening TCP sockets that a connection to address:port would reach:
    // those on that address and those on every address of its family (and, for IPv4, on every
    // IPv6 address). Empty when nothing listens there; none when the lookup fails or the
    // address or port is none.
    static std::optional<std::vector<uid_t>> listening(const std::string &address, int port);

    // The descriptor of this process's one TCP connection whose own end has the port and whose
    // other end is peerAddress:peerPort (numeric, as ofTcp), for a server on every address
    // that needs to know which of its addresses the connection reached. -1 unless exactly one
    // descriptor can be it. orUnreadable: a connection whose other end can no longer be read
    // (reset) may be that one too, as it may for a request read before the reset.
    static int acceptedSocket(const std::string &peerAddress, int peerPort, int port,
                              bool orUnreadable);
    // An account as a message names it: account "nobody" (uid 65534), or its number alone.
    static std::string accountText(uid_t uid);
    // The uid of the account of that name; none for an empty name or one no account has.
    static std::optional<uid_t> accountNamed(const std::string &name);
    // The numeric address of a socket's own end; empty when it has none.
    static std::string ownAddress(int socket);
};

} // namespace qel
