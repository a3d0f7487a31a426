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
    // The account of the established TCP socket, in this process's network namespace, whose own
    // end is address:port and whose other end is peerAddress:peerPort; an empty peerAddress
    // takes any address there. Addresses are numeric, IPv4 or IPv6 (brackets and the
    // "::ffff:" form of IPv4 allowed). Empty when the kernel knows no such socket, when more
    // than one account matches, when the socket has been closed on its side (a closed socket
    // no longer names its account), or when the lookup fails.
    static std::optional<uid_t> ofTcp(const std::string &address, int port,
                                      const std::string &peerAddress, int peerPort);
};

} // namespace qel
