/*
 * Checks address lookups, socket queries and address text handling. Several tests use the
 * machine's own resolver, routing table and sockets, so their results depend on how the host is
 * set up; the local address test reads the routing table first to decide which outcome to expect.
 * The text conversion and loopback tests are plain tables that need no network. Expected failures
 * are matched by exception type, code and message.
 */
#include "nettestsupport.h"

#include <qel/net/net.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using qel::Net;
using qel::ErrorCode::InvalidArgument;
using qel::ErrorCode::System;

namespace {

// Looks for a route whose destination, the second column in hexadecimal, is all zeros, which is
// how the kernel lists the default route. If the file cannot be read, no line is found and the
// answer is false.
bool hasDefaultRoute()
{
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line); // titles
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string interface, destination;
        fields >> interface >> destination;
        if (destination == "00000000")
            return true;
    }
    return false;
}

} // namespace

TEST(Net, LocalhostResolvesToLoopback)
{
    EXPECT_EQ(Net::getIp("localhost"), "127.0.0.1");
    EXPECT_EQ(Net::getIp(std::string("127.0.0.1")), "127.0.0.1");
}

TEST(Net, HostWithoutAddressFails)
{
    // A label longer than 63 characters cannot be asked for, so no name server is queried.
    const std::string host(70, 'a');
    try {
        Net::getIp(host);
        FAIL() << "resolved";
    } catch (const qel::SystemException &error) {
        EXPECT_EQ(error.getCode(), System);
        // rfind with position 0 can match only at the start, so this is a prefix test that leaves
        // the resolver's own wording open.
        EXPECT_EQ(error.getMessage().rfind("Error calling gethostbyname(): ", 0), 0u)
            << error.getMessage();
    }
}

TEST(Net, LocalAddressIsTheDefaultRoutesInterface)
{
    // Without a default route the lookup is expected to fail in connect(), and the test ends after
    // checking that.
    if (!hasDefaultRoute()) {
        nettest::expectThrow<qel::SystemException>(
            [] { Net::getIp(nullptr); }, System, "Error calling connect(): Network is unreachable");
        return;
    }
    const std::string ip = Net::getIp(nullptr);
    in_addr parsed;
    EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &parsed), 1) << ip;
    EXPECT_NE(ip, "127.0.0.1");
    // An empty host name means the same as a null one: the local address.
    EXPECT_EQ(Net::getIp(""), ip);
}

TEST(Net, SocketLookUpsCheckTheirSocket)
{
    using Call = std::function<void()>;
    nettest::expectThrow<qel::InvalidArgumentException>(
        Call([] { Net::getSocketIp(-1); }), InvalidArgument, "Error: Invalid sock argument.");
    nettest::expectThrow<qel::InvalidArgumentException>(
        Call([] { Net::getSocketHostName(-1); }), InvalidArgument, "Error: Invalid sock argument.");
    // A pipe end is a valid descriptor but no socket, so it gets past the argument check that
    // stops -1 and fails in getsockname() instead.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    nettest::expectThrow<qel::SystemException>([&] { Net::getSocketIp(pipeEnds[0]); }, System,
                                               "Error calling getsockname(): "
                                               "Socket operation on non-socket");
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

TEST(Net, SocketNameAndAddressOfALoopbackSocket)
{
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Zeroing leaves the port at 0, so the kernel picks a free one and the bind cannot clash with
    // a port in use.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    EXPECT_EQ(Net::getSocketIp(socket), "127.0.0.1");
    EXPECT_EQ(Net::getSocketHostName(socket), "localhost");
    close(socket);
}

TEST(Net, InetNtop)
{
    in_addr address;
    inet_pton(AF_INET, "10.1.2.3", &address);
    struct Case
    {
        int family;
        const void *address;
        int size;
        bool converts;
    } cases[] = {
        { AF_INET, &address, 64, true },
        { AF_INET, &address, 9, true }, // "10.1.2.3" and its terminator fit exactly
        { AF_INET, &address, 8, false },
        { AF_INET, &address, 0, false },
        { AF_INET6, &address, 64, false },
        { 23, &address, 64, false },
        { AF_INET, nullptr, 64, false },
    };
    for (const Case &c : cases) {
        // Zeroed afresh for each row, so a failed conversion can be shown to leave the buffer
        // empty.
        char buffer[64] = {};
        char *result = Net::inetNtop(c.family, c.address, buffer, c.size);
        if (c.converts) {
            EXPECT_EQ(result, buffer);
            EXPECT_STREQ(buffer, "10.1.2.3");
        } else {
            EXPECT_EQ(result, nullptr) << c.family << " " << c.size;
            EXPECT_STREQ(buffer, "");
        }
    }
    EXPECT_EQ(Net::inetNtop(AF_INET, &address, nullptr, 64), nullptr);
}

TEST(Net, LoopbackAddresses)
{
    // All of 127.x.x.x counts, as do "::1" and IPv4 addresses mapped under "::ffff:" in either
    // letter case. Brackets are accepted around the IPv6 form only. The text must be a complete
    // address: names are not resolved, the short "127.1" is refused and a trailing space is not
    // trimmed.
    const struct
    {
        const char *address;
        bool loopback;
    } cases[] = {
        { "127.0.0.1", true },
        { "127.255.3.4", true },
        { "::1", true },
        { "[::1]", true },
        { "::ffff:127.0.0.1", true },
        { "::FFFF:127.9.9.9", true },
        { "128.0.0.1", false },
        { "10.0.0.1", false },
        { "0.0.0.0", false },
        { "::", false },
        { "::2", false },
        { "::ffff:10.0.0.1", false },
        { "::127.0.0.1", false },
        { "localhost", false },
        { "", false },
        { "127.0.0.1 ", false },
        { "127.1", false },
        { "[127.0.0.1]", false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(Net::isLoopback(c.address), c.loopback) << c.address;
}
