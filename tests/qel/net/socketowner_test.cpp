/*
 * Asks the kernel-backed lookups of qel::SocketOwner which account owns a TCP connection or a
 * listener, given only addresses and ports, and compares the answers with sockets whose owners are
 * known. Helpers open loopback listeners, read a socket's addresses back as text and connect from
 * child processes that run under other accounts. A child holds its connection until the test
 * writes it one byte, so lookups run while both ends exist and again once the child is gone.
 * Further tests move the thread between network namespaces and compare a listener on one address
 * with one on every address.
 */
#include "tests/support/accountchild.h"
#include "tests/support/foreignlistener.h"
#include "tests/support/netnamespace.h"

#include <qel/filedescriptor.h>
#include <qel/net/socketowner.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

using testsupport::AccountChild;

namespace {

// The address is text without brackets and the port is in host byte order, the form in which the
// lookups take them. Port 0 means that the socket could not be asked.
struct Endpoint
{
    std::string address;
    int port = 0;
};

// Reads the far end of the connection when peer is true, otherwise the socket's own end. A failed
// call gives an empty Endpoint rather than an error, so callers that depend on the result check
// for port 0.
Endpoint endpointOf(int socket, bool peer)
{
    sockaddr_storage storage {};
    socklen_t length = sizeof storage;
    auto *address = reinterpret_cast<sockaddr *>(&storage);
    if ((peer ? getpeername(socket, address, &length) : getsockname(socket, address, &length)) != 0)
        return {};
    // Sized for the longest IPv6 text with its closing zero, which leaves room for any IPv4 text
    // too.
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&storage);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        return { text, ntohs(v4->sin_port) };
    }
    const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&storage);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return { text, ntohs(v6->sin6_port) };
}

// A listening socket on a free port of a loopback address; empty when the address cannot be
// had here (no IPv6).
qel::FileDescriptor listenOn(int family)
{
    qel::FileDescriptor listener(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The zeroed storage leaves the port at 0, so bind() picks a free one; endpointOf() reads it
    // back afterwards.
    sockaddr_storage storage {};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *v4;
    } else {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        length = sizeof *v6;
    }
    // The descriptor is tested first, so bind() and listen() run only on a real socket. A backlog
    // of 4 is enough: at most one connection waits on a listener here.
    if (!listener || bind(listener.get(), reinterpret_cast<sockaddr *>(&storage), length) != 0
        || listen(listener.get(), 4) != 0)
        return qel::FileDescriptor();
    return listener;
}

// Connects to the listener's address, then holds the connection until the other end sends a
// byte; closes it then. halfClose: its sending side is shut down at once.
int connectAndHold(const Endpoint &server, int family, bool halfClose)
{
    const qel::FileDescriptor client(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage storage {};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(server.port));
        inet_pton(AF_INET, server.address.c_str(), &v4->sin_addr);
        length = sizeof *v4;
    } else {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(server.port));
        inet_pton(AF_INET6, server.address.c_str(), &v6->sin6_addr);
        length = sizeof *v6;
    }
    // The results tell the failures apart: 1 for no connection, 3 for a failed shutdown, 2 when
    // the other end goes away without sending its byte. The test expects 0 from the child.
    if (!client || connect(client.get(), reinterpret_cast<sockaddr *>(&storage), length) != 0)
        return 1;
    // The shutdown takes the connection out of the established state at both ends while the
    // descriptor stays open, so a lookup that considers only established connections would miss
    // it.
    if (halfClose && shutdown(client.get(), SHUT_WR) != 0)
        return 3;
    char byte = 0;
    return read(client.get(), &byte, 1) == 1 ? 0 : 2;
}

struct AccountCase
{
    const char *name;
    uid_t uid;
    gid_t gid;
    bool halfClose; // a connection no longer established still names its account
};

// For each address family and account, a child connects, the test accepts and looks up both ends,
// then lets the child go and looks again. The client's address and port come from the accepted
// socket, so the child need not report them.
TEST(SocketOwner, NamesTheAccountAtEachEndOfALoopbackConnection)
{
    const AccountCase accounts[] = {
        { "root", 0, 0, false },
        { "nobody", AccountChild::nobody(), AccountChild::nobodyGroup(), true },
        { "daemon", AccountChild::daemon(), AccountChild::daemonGroup(), false },
    };
    // Counts the finished rounds: three accounts over IPv4 make 3, and IPv6, where the machine has
    // it, makes 6. The check at the end asks for the IPv4 three.
    int tested = 0;
    for (const int family : { AF_INET, AF_INET6 }) {
        const qel::FileDescriptor listener = listenOn(family);
        if (!listener) {
            ASSERT_EQ(family, AF_INET6) << "no IPv4 loopback";
            continue;
        }
        const Endpoint server = endpointOf(listener.get(), false);
        for (const AccountCase &account : accounts) {
            SCOPED_TRACE(std::string(account.name) + " at " + server.address);
            AccountChild child(account.uid, account.gid,
                               [&] { return connectAndHold(server, family, account.halfClose); });
            // Waiting at most 10 s before accepting makes a child that cannot connect fail the
            // test instead of blocking it in accept4().
            pollfd ready { listener.get(), POLLIN, 0 };
            ASSERT_EQ(poll(&ready, 1, 10000), 1);
            qel::FileDescriptor accepted(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            ASSERT_TRUE(accepted);
            const Endpoint client = endpointOf(accepted.get(), true);

            // The first address and port name the end whose account is wanted, the second pair its
            // other end. Swapping the pairs, as further down, asks about the server's end of the
            // same connection.
            EXPECT_EQ(
                qel::SocketOwner::ofTcp(client.address, client.port, server.address, server.port),
                account.uid);
            // This process's end of it, and which of its addresses the client reached.
            EXPECT_EQ(
                qel::SocketOwner::acceptedSocket(client.address, client.port, server.port, true),
                accepted.get());
            EXPECT_EQ(qel::SocketOwner::ownAddress(accepted.get()), server.address);
            // With the client's port off by one no socket of this process fits, and the answer is
            // -1 instead of a descriptor.
            EXPECT_EQ(qel::SocketOwner::acceptedSocket(client.address, client.port + 1, server.port,
                                                       false),
                      -1);
            // The server's own end is this process's.
            EXPECT_EQ(
                qel::SocketOwner::ofTcp(server.address, server.port, client.address, client.port),
                getuid());
            if (family == AF_INET) {
                EXPECT_EQ(qel::SocketOwner::ofTcp("::ffff:" + client.address, client.port,
                                                  "[::ffff:" + server.address + "]", server.port),
                          account.uid);
            }
            // Any other pair names no socket.
            EXPECT_EQ(qel::SocketOwner::ofTcp(client.address, client.port, server.address,
                                              server.port + 1),
                      std::nullopt);
            EXPECT_EQ(qel::SocketOwner::ofTcp(client.address, client.port + 1, server.address,
                                              server.port),
                      std::nullopt);
            EXPECT_EQ(qel::SocketOwner::ofTcp(family == AF_INET ? "127.0.0.2" : "::2", client.port,
                                              server.address, server.port),
                      std::nullopt);

            // Once the child has closed its end, that end names nobody at all.
            ASSERT_EQ(write(accepted.get(), "x", 1), 1);
            // Waiting for the child makes sure that its socket is closed before the lookup. The
            // accepted end is still open here, so only the client's side has lost its owner.
            EXPECT_EQ(child.wait(), 0);
            EXPECT_EQ(
                qel::SocketOwner::ofTcp(client.address, client.port, server.address, server.port),
                std::nullopt);
            ++tested;
        }
    }
    EXPECT_GE(tested, 3);
}

TEST(SocketOwner, TextsThatAreNoAddressOrPortNameNothing)
{
    // Each text is tried at either end and in acceptedSocket(): nothing at all, a host name, an
    // address with a port attached, an unclosed bracket and a number above 255. Host names are not
    // resolved.
    for (const char *address : { "", "localhost", "127.0.0.1:80", "[::1", "300.1.1.1" }) {
        EXPECT_EQ(qel::SocketOwner::ofTcp(address, 4470, "127.0.0.1", 4470), std::nullopt)
            << address;
        EXPECT_EQ(qel::SocketOwner::ofTcp("127.0.0.1", 4470, address, 4470), std::nullopt)
            << address;
        EXPECT_EQ(qel::SocketOwner::acceptedSocket(address, 4470, 4470, true), -1) << address;
    }
    // Ports outside 1 to 65535 must be turned down before they are narrowed: cut to 16 bits, 70000
    // would become 4464 and ask about another port.
    EXPECT_EQ(qel::SocketOwner::ofTcp("127.0.0.1", 0, "127.0.0.1", 4470), std::nullopt);
    EXPECT_EQ(qel::SocketOwner::ofTcp("127.0.0.1", 4470, "127.0.0.1", 70000), std::nullopt);
    // An IPv4 end never pairs with an IPv6 one.
    EXPECT_EQ(qel::SocketOwner::ofTcp("127.0.0.1", 4470, "::1", 4471), std::nullopt);
}

} // namespace

// The lookups of a thread share one socket to the kernel, which answers in the namespace it
// was made in: a thread that has moved to another one still finds its connections there, and
// again those of the namespace it comes back to.
TEST(SocketOwner, AThreadFindsItsConnectionsInEachNetworkNamespaceItMovesTo)
{
    // Both sockets are made in the network namespace the thread is in at construction and belong
    // to it from then on. Nothing accepts the connection; the kernel completes it in the
    // listener's backlog, which is enough for connect() to succeed.
    struct Connection
    {
        qel::FileDescriptor listener = listenOn(AF_INET);
        qel::FileDescriptor client { socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) };
        Endpoint server;
        Endpoint own;
        Connection()
        {
            server = endpointOf(listener.get(), false);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(server.port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // The client's own end is filled in only after a successful connect, so port 0 tells
            // the test that there is no connection.
            if (connect(client.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
                own = endpointOf(client.get(), false);
        }
        std::optional<uid_t> owner() const
        {
            return qel::SocketOwner::ofTcp(own.address, own.port, server.address, server.port);
        }
    };
    const Connection outside;
    ASSERT_NE(outside.own.port, 0);
    EXPECT_EQ(outside.owner(), getuid());
    {
        const testsupport::NetNamespace inner({});
        ASSERT_EQ(inner.error(), "");
        const Connection inside;
        ASSERT_NE(inside.own.port, 0);
        EXPECT_EQ(inside.owner(), getuid());
        // The outside connection is still open, but its ports mean nothing in the inner namespace.
        // An answer here would come from a lookup still tied to the namespace the thread has left.
        EXPECT_EQ(outside.owner(), std::nullopt);
    }
    EXPECT_EQ(outside.owner(), getuid());
}

// The answer is a list of user ids. An empty list means that nobody listens there, while nullopt
// means that the question itself was unusable, such as a host name or port 0.
TEST(SocketOwner, NamesTheAccountsListeningWhereAConnectionWouldGo)
{
    const testsupport::ForeignListener nobody(AccountChild::nobody(), AccountChild::nobodyGroup(),
                                              "127.0.0.1");
    ASSERT_NE(nobody.port(), 0);
    EXPECT_EQ(qel::SocketOwner::listening("127.0.0.1", nobody.port()),
              std::vector<uid_t> { AccountChild::nobody() });
    EXPECT_EQ(qel::SocketOwner::listening("::ffff:127.0.0.1", nobody.port()),
              std::vector<uid_t> { AccountChild::nobody() });
    EXPECT_EQ(qel::SocketOwner::listening("127.0.0.2", nobody.port()), std::vector<uid_t>());

    // This process on every IPv4 address.
    qel::FileDescriptor any(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    ASSERT_EQ(bind(any.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(any.get(), 1), 0);
    const Endpoint server = endpointOf(any.get(), false);
    EXPECT_EQ(qel::SocketOwner::listening("127.0.0.2", server.port),
              std::vector<uid_t> { getuid() });
    EXPECT_EQ(qel::SocketOwner::listening("::1", server.port), std::vector<uid_t>());

    EXPECT_EQ(qel::SocketOwner::listening("localhost", server.port), std::nullopt);
    EXPECT_EQ(qel::SocketOwner::listening("127.0.0.1", 0), std::nullopt);
}
