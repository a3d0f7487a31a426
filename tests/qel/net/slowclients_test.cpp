#include "nettestsupport.h"
#include "scriptedserver.h"
#include "tests/support/netnamespace.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using qel::HttpServerRequest;
using qel::HttpServerResponse;

namespace {

// Room for a few hundred connections at both ends in this one process.
void raiseDescriptorLimit()
{
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
    setrlimit(RLIMIT_NOFILE, &limit);
}

std::string closingGet(const std::string &path)
{
    return "GET " + path + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
}

} // namespace

// One peer address opens 300 connections: half never send anything, the other half start a
// request and then send one byte every 200 ms, as a client on a bad line or one that means
// harm. Beyond its bound the server closes them at once, so clients from other addresses are
// answered as usual. The peers are other computers, in a network namespace of the test's own.
TEST(HttpServerLoad, OnePeersSlowConnectionsLeaveRoomForOthers)
{
    raiseDescriptorLimit();
    const std::string peer = "192.0.2.1";
    const std::string other = "192.0.2.2";
    testsupport::NetNamespace network { { peer, other } };
    ASSERT_EQ(network.error(), "");
    nettest::ScriptedServer target(
        [](HttpServerRequest &, HttpServerResponse &response) { response.send("ok", 200, ""); });
    ASSERT_EQ(target.getPeerConnectionLimit(), qel::PeerConnections::DefaultLimit);
    const int port = nettest::startOnFreePort([&](int p) { target.start(p); });

    std::vector<int> idle;
    std::vector<int> slow;
    for (int i = 0; i < 300; ++i) {
        const int socket = nettest::connectFrom(peer, peer, port);
        ASSERT_GE(socket, 0) << i;
        (i % 2 ? slow : idle).push_back(socket);
    }
    for (int socket : slow)
        ::send(socket, "GET / HTTP/1.1\r\nHost: h\r\nX-Slow: ", 33, MSG_NOSIGNAL);
    std::atomic<bool> done { false };
    std::thread dribbler([&] {
        while (!done) {
            for (int socket : slow)
                ::send(socket, "x", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });

    // All but the bound are closed at once, long before the request time-out (5 s).
    const auto stillOpen = [&] {
        int open = 0;
        for (const std::vector<int> *sockets : { &idle, &slow }) {
            for (int socket : *sockets)
                open += nettest::closedByServer(socket) ? 0 : 1;
        }
        return open;
    };
    const auto begin = std::chrono::steady_clock::now();
    while (stillOpen() > qel::PeerConnections::DefaultLimit
           && std::chrono::steady_clock::now() - begin < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stillOpen(), qel::PeerConnections::DefaultLimit);
    // The same address gets nothing more while it holds its bound.
    EXPECT_EQ(nettest::exchangeFrom(peer, peer, port, closingGet("/same-peer")), "");

    std::chrono::steady_clock::duration slowest {};
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const std::string reply
            = nettest::exchangeFrom(other, peer, port, closingGet("/other-peer"));
        const auto taken = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(nettest::bodyOf(reply), "ok") << round;
        EXPECT_LT(taken, std::chrono::seconds(1)) << round;
        slowest = std::max(slowest, taken);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    RecordProperty("slowest_other_peer_request_us",
                   int(std::chrono::duration_cast<std::chrono::microseconds>(slowest).count()));
    done = true;
    dribbler.join();
    for (int socket : idle)
        ::close(socket);
    for (int socket : slow)
        ::close(socket);
}
