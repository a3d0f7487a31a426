#pragma once

#include "qel/object.h"

#include <sys/socket.h>

#include <string>
#include <vector>

namespace qel {

// Socket helpers: the name and IPv4 address of a socket's local end, the address of a host, and
// the local name and address this computer uses to reach the internet.
class Net : public Object
{
public:
    Net();
    ~Net() override;

    // Nothing has to be started on this platform; kept so callers need not care.
    static void startup();
    // The text of the calling thread's last socket error (errno).
    static std::string errorText();

    // The dotted text of an IPv4 address, copied into a buffer the caller has zero-filled. Null
    // when an argument is missing, the family is not AF_INET or the text does not fit.
    static char *inetNtop(int family, const void *address, char *buffer, int bufferSize);

    static std::string getSocketHostName(int socket);
    static std::string getSocketIp(int socket);
    // The dotted text of the first IPv4 address of host.
    static std::string resolveHost(const std::string &host);
    // The numeric addresses a host name stands for, IPv4 and IPv6, each once, in the order a
    // connection tries them; none when it names nothing.
    static std::vector<std::string> addressesOf(const std::string &host);
    // A UDP socket connected (nothing is sent) to a fixed public address, so that the system
    // picks the interface of its default route. The caller closes it.
    static int openProbeSocket();

    static std::string getHostName();
    // The IPv4 text of host, or of this computer for a null or empty host.
    static std::string getIp(const char *host);
    static std::string getIp(const std::string &host);

    // True for a numeric loopback address: 127.0.0.0/8, ::1 and ::ffff:127.x.y.z (brackets
    // around an IPv6 address allowed). Names, "localhost" included, are not looked up: false.
    static bool isLoopback(const std::string &address);
    // The same, or "localhost" in any case: a host that names this computer without a look-up.
    static bool isLoopbackHost(const std::string &host);

    // A numeric address in binary: AF_INET or AF_INET6 and its bytes, IPv4 in the first four
    // and the rest zero.
    struct Address
    {
        int family = 0;
        unsigned char bytes[16] = {};

        bool operator==(const Address &other) const;
        // 0.0.0.0 or ::
        bool isUnspecified() const;
    };
    // Reads a numeric IPv4 or IPv6 address (brackets around IPv6 allowed); the "::ffff:" form
    // of IPv4 reads as IPv4, the family of its sockets. False for anything else.
    static bool parseAddress(const std::string &text, Address &address);
    // "address:port" as a message names it, an IPv6 address between brackets.
    static std::string endpointText(const std::string &address, int port);
    // The socket address of a numeric IPv4 or IPv6 address (brackets around IPv6 allowed) and
    // a port, as it is written (no "::ffff:" folding); empty text is every IPv4 address. False
    // for anything else.
    static bool socketAddress(const std::string &text, int port, sockaddr_storage &storage,
                              socklen_t &length);

    // Why a TCP connection to host:port cannot be made, in words for a user ("connection
    // refused", "unknown host", "no answer within 2 s"); empty when it can (the connection is
    // closed at once). Waits at most timeoutMs for each address of the host.
    static std::string connectFailure(const std::string &host, int port, int timeoutMs);
};

} // namespace qel
