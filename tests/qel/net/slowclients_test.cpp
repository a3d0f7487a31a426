#include "nettestsupport.h"
#include "scriptedserver.h"
#include "tests/support/accountchild.h"
#include "tests/support/netnamespace.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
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

// 300 connections held from 127.0.0.1 that never finish their heads, and two other accounts
// holding all they may hold: root on a new connection, and a client from 127.0.0.2, are
// answered at once, not after any time-out. The figures go to the output: on a loaded machine
// only that they are answered is asserted, and well before a connection's time-out.
TEST(HttpServerLoad, HeldLoopbackConnectionsStallNobody)
{
    raiseDescriptorLimit();
    nettest::ScriptedServer target(
        [](HttpServerRequest &, HttpServerResponse &response) { response.send("ok", 200, ""); });
    const int limit = qel::PeerConnections::DefaultLimit;
    const int port = nettest::startOnFreePort([&](int p) { target.start(p); });

    std::vector<int> held;
    for (int i = 0; i < 300; ++i) {
        const int socket = nettest::connectFrom("127.0.0.1", "127.0.0.1", port);
        ASSERT_GE(socket, 0) << i;
        ::send(socket, "GET / HTTP/1.1\r\nHost: h\r\nX-Slow: ", 33, MSG_NOSIGNAL);
        held.push_back(socket);
    }
    // Each account opens its bound and more, tells how many stay open, and holds them.
    struct Holder
    {
        int held[2];
        int release[2];
        std::unique_ptr<testsupport::AccountChild> child;
    };
    Holder holders[2];
    const std::pair<uid_t, gid_t> accounts[2] = {
        { testsupport::AccountChild::nobody(), testsupport::AccountChild::nobodyGroup() },
        { testsupport::AccountChild::daemon(), testsupport::AccountChild::daemonGroup() },
    };
    for (int h = 0; h < 2; ++h) {
        Holder &holder = holders[h];
        ASSERT_EQ(pipe(holder.held), 0);
        ASSERT_EQ(pipe(holder.release), 0);
        holder.child = std::make_unique<testsupport::AccountChild>(
            accounts[h].first, accounts[h].second, [&holder, port, limit] {
                ::close(holder.held[0]);
                ::close(holder.release[1]);
                std::vector<int> sockets;
                for (int i = 0; i < limit + 4; ++i)
                    sockets.push_back(nettest::connectFrom("127.0.0.1", "127.0.0.1", port));
                int open = 0;
                for (int i = 0; i < 500; ++i) {
                    open = int(std::count_if(sockets.begin(), sockets.end(),
                                             [](int s) { return !nettest::closedByServer(s); }));
                    if (open <= limit)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                const char count = char(open);
                if (::write(holder.held[1], &count, 1) != 1)
                    return 2;
                char byte;
                return ::read(holder.release[0], &byte, 1) >= 0 ? 0 : 3;
            });
        ::close(holder.held[1]);
        ::close(holder.release[0]);
        char open = 0;
        ASSERT_EQ(::read(holder.held[0], &open, 1), 1);
        EXPECT_EQ(open, limit) << "account " << accounts[h].first;
    }

    for (const char *from : { "127.0.0.1", "127.0.0.2" }) {
        for (int round = 0; round < 3; ++round) {
            const auto begin = std::chrono::steady_clock::now();
            const std::string reply
                = nettest::exchangeFrom(from, "127.0.0.1", port, closingGet("/probe"));
            const auto taken = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - begin);
            std::cout << "GET from " << from << " beside 300 held connections and two accounts "
                      << "at their bound: " << taken.count() / 1000.0 << " ms\n";
            EXPECT_EQ(nettest::bodyOf(reply), "ok") << from;
            EXPECT_LT(taken, std::chrono::seconds(qel::HttpServer::ConnectionTimeoutSeconds))
                << from;
        }
    }
    // The second child holds the first one's release too: all let go before any is waited for.
    for (Holder &holder : holders) {
        ::close(holder.release[1]);
        ::close(holder.held[0]);
    }
    for (Holder &holder : holders)
        EXPECT_EQ(holder.child->wait(), 0);
    for (int socket : held)
        ::close(socket);
}
