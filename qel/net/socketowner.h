#pragma once

#include "qel/object.h"

#include <optional>
#include <string>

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

    // The descriptor of this process's one TCP connection whose own end has the port and whose
    // other end is peerAddress:peerPort (numeric, as ofTcp), for a server on every address
    // that needs to know which of its addresses the connection reached. A connection whose
    // other end can no longer be read (reset, shut down) may be that one too. -1 unless
    // exactly one descriptor can be it.
    static int acceptedSocket(const std::string &peerAddress, int peerPort, int port);
    // The numeric address of a socket's own end; empty when it has none.
    static std::string ownAddress(int socket);
};

} // namespace qel
