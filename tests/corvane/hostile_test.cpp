// Malformed, oversized and hostile requests to the corvane program on a real chain (agent,
// device library, emulated unit), each sent on a connection of its own: every one gets a 4xx
// reply, nothing it carries changes a setting or shows a file outside the web folder, and a
// client asking the unit's record meanwhile is answered all along.
#include "chaintest.h"

#include "../qel/net/nettestsupport.h"
#include "tests/support/accountchild.h"

#include <qel/net/httpserver.h>

#include <QDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using corvanetest::contains;

namespace {

// Sends the request on a new connection while reading what comes back (a server may answer
// and close before a long request is all sent), until the server closes or is quiet for
// quietMs; the bytes received.
std::string sendRaw(int port, const std::string &request, int quietMs = 3000)
{
    const int socket = nettest::connectTo(port);
    if (socket < 0)
        return std::string();
    std::string reply;
    size_t sent = 0;
    char buffer[65536];
    for (;;) {
        pollfd watched { socket, short(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0 };
        if (::poll(&watched, 1, quietMs) <= 0)
            break;
        if (watched.revents & POLLOUT) {
            const ssize_t length = ::send(socket, request.data() + sent,
                                          std::min<size_t>(request.size() - sent, 65536),
                                          MSG_NOSIGNAL | MSG_DONTWAIT);
            if (length > 0)
                sent += static_cast<size_t>(length);
            else
                sent = request.size(); // the server stopped reading
        }
        if (watched.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t length = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
            if (length <= 0)
                break;
            reply.append(buffer, static_cast<size_t>(length));
        }
    }
    ::close(socket);
    return reply;
}

// The status of the first reply in the bytes; 0 when there is none.
int statusOf(const std::string &reply)
{
    if (reply.compare(0, 5, "HTTP/") != 0 || reply.size() < 12)
        return 0;
    return std::atoi(reply.c_str() + 9);
}

std::string request(const std::string &method, const std::string &target,
                    const std::string &body = std::string(),
                    const std::string &headers = std::string())
{
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
    if (!body.empty() || method == "POST" || method == "PUT")
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "Connection: close\r\n\r\n" + body;
}

struct Case
{
    std::string name;
    std::string bytes;
    // The 5xx status HTTP names for the case, when there is one (501 for a method the server
    // does not know, 505 for a version it does not speak).
    int standard = 0;
    // Requests that are odd but sound, answered as any other: a reply under 500 is enough.
    bool sound = false;
    // Bytes that are no request line at all: the event loop may end the connection unanswered.
    bool mayClose = false;
};

class HostileRequests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A web folder of its own, inside the installation: a path that leaves it would reach
        // telvo.cfg and telvo.db beside it.
        chain.install.remove("web");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(chain.install.dir() + "web")));
        chain.install.writeFile("web/index.html", "<html>the page</html>");
        chain.install.writeFile("secret.txt", "not to be served");
        ASSERT_TRUE(chain.start()) << chain.corvane->errors();
        device = "/mon/1.1/device/" + chain.unitId;
        m_watcher = std::thread([this] { watch(); });
    }

    void TearDown() override
    {
        m_stop = true;
        if (m_watcher.joinable())
            m_watcher.join();
    }

    // A client of the unit's record, on one kept-alive connection, as the web page polls it.
    void watch()
    {
        webtest::WebClient client(chain.port);
        while (!m_stop) {
            QElapsedTimer timer;
            timer.start();
            const webtest::WebReply reply = client.get(device);
            slowest = std::max<qint64>(slowest, timer.elapsed());
            ++(reply.status == 200 ? answered : failed);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // Sends each case and expects a 4xx reply (any reply under 500 for the sound ones) that
    // shows none of the installation's files.
    void expectRefused(const std::vector<Case> &cases)
    {
        for (const Case &test : cases) {
            const std::string reply = sendRaw(chain.port, test.bytes);
            const int status = statusOf(reply);
            if (test.mayClose && reply.empty())
                continue;
            EXPECT_GE(status, test.sound ? 200 : 400) << test.name << "\n" << reply.substr(0, 300);
            if (status != test.standard) {
                EXPECT_LT(status, 500) << test.name << "\n" << reply.substr(0, 300);
            }
            for (const char *secret : { "[telvo]", "SQLite format", "not to be served" })
                EXPECT_FALSE(contains(reply, secret)) << test.name;
            ASSERT_TRUE(running()) << test.name << "\n" << chain.corvane->errors();
        }
    }

    // Looks for its end: the process state is only updated on a wait.
    bool running() { return chain.corvane->exitCode(0) == -1 && chain.corvane->isRunning(); }

    // The unit's settings and the computer's, as the interface answers them.
    std::vector<std::string> settings()
    {
        std::vector<std::string> bodies;
        for (const std::string &path :
             { device, device + "/mailcfg", device + "/shutcfg", device + "/eventapp",
               device + "/dialcfg", device + "/schedule", std::string("/mon/1.1/kescfg"),
               std::string("/mon/1.1/notifycfg") }) {
            const webtest::WebReply reply = chain.get(path);
            EXPECT_EQ(reply.status, 200) << path;
            std::string body = reply.body;
            // Readings and the countdown of the unit change by themselves.
            if (path == device)
                body = reply.json().value("device").toObject().value("userName").toString();
            bodies.push_back(path + " " + body);
        }
        return bodies;
    }

    void expectStillAnswering()
    {
        EXPECT_TRUE(running()) << chain.corvane->errors();
        EXPECT_EQ(failed, 0);
        EXPECT_GT(answered, 0);
        // Changes run one at a time; a hostile request must not hold the others up for long.
        EXPECT_LT(slowest, 5000);
        EXPECT_EQ(chain.get(device).status, 200);
        EXPECT_EQ(chain.get("/").body, "<html>the page</html>");
    }

    corvanetest::Chain chain;
    std::string device;
    std::atomic<int> answered { 0 };
    std::atomic<int> failed { 0 };
    std::atomic<qint64> slowest { 0 };

private:
    std::atomic<bool> m_stop { false };
    std::thread m_watcher;
};

TEST_F(HostileRequests, BadBodiesAreRefusedAndChangeNothing)
{
    const std::vector<std::string> before = settings();
    // Every route that reads a body, with what the unit's routes need beside the bad part.
    const std::vector<std::string> targets = {
        "POST /mon/1.1/kescfg",         "POST /mon/1.1/notifycfg",
        "POST " + device + "/mailcfg",  "POST " + device + "/eventapp",
        "POST " + device + "/dialcfg",  "POST " + device + "/shutcfg",
        "PUT " + device + "/user",      "PUT " + device + "/schedule",
        "PUT " + device + "/discharge", "PUT " + device + "/color",
        "PUT " + device + "/powerlook", "PUT " + device + "/shutdown",
    };
    const std::vector<std::pair<std::string, std::string>> bodies = {
        { "cut short", "{\"server\":\"smtp.example\"" },
        { "an array", "[1,2,3]" },
        { "a string", "\"server\"" },
        { "null", "null" },
        { "a number", "42" },
        { "form data", "server=smtp.example&confirm=1" },
        { "bytes that are not text", std::string("{\"\xff\xfe\x00\x01\":1}", 9) },
        { "a trailing brace", "{\"confirm\":1}}" },
        { "nested too deep", std::string(5000, '[') + std::string(5000, ']') },
        { "a key without value", "{\"confirm\":}" },
    };
    std::vector<Case> cases;
    for (const std::string &target : targets) {
        const size_t space = target.find(' ');
        for (const auto &body : bodies)
            cases.push_back(
                { target + " with " + body.first,
                  request(target.substr(0, space), target.substr(space + 1), body.second) });
    }
    // Out of range where a number is read.
    for (const char *body :
         { "{\"confirm\":1,\"discharge\":1e300}", "{\"confirm\":1,\"discharge\":-1e300}" })
        cases.push_back(
            { std::string("discharge ") + body, request("PUT", device + "/discharge", body) });
    cases.push_back({ "color out of range",
                      request("PUT", device + "/color",
                              "{\"confirm\":1,\"red\":1e20,\"green\":0,\"blue\":0}") });
    // Bodies larger than the server takes: announced, or sent whole.
    const std::string huge(qel::HttpServer::MaxBodySize + 1, ' ');
    cases.push_back({ "huge body", request("POST", device + "/mailcfg", huge) });
    cases.push_back(
        { "huge length announced",
          "POST " + device
              + "/mailcfg HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                "Content-Length: 99999999999999999999\r\nConnection: close\r\n\r\n{}" });
    expectRefused(cases);
    EXPECT_EQ(settings(), before);
    expectStillAnswering();
}

TEST_F(HostileRequests, BadIdsLongLinesAndForeignPathsAreRefused)
{
    std::vector<Case> cases;
    // Ids that are not ten hexadecimal digits, or that name no unit, on every kind of route.
    const std::vector<std::string> ids = {
        "-1",
        "0",
        "99999999999999999999999999",
        "FFFFFFFFFF",
        chain.unitId + "0",
        chain.unitId.substr(0, 9) + "'",
        "0000000200%27%20OR%201=1--",
        "00000002%00",
        "..%2F..%2Ftelvo.cfg",
        "%2E%2E",
        std::string(4000, 'A'),
    };
    for (const std::string &id : ids) {
        const std::string unit = "/mon/1.1/device/" + id;
        cases.push_back({ "GET " + id, request("GET", unit) });
        cases.push_back({ "GET log of " + id, request("GET", unit + "/log") });
        cases.push_back({ "GET history of " + id, request("GET", unit + "/histlog/day") });
        cases.push_back({ "DELETE " + id, request("DELETE", unit) });
        cases.push_back(
            { "PUT shutdown of " + id, request("PUT", unit + "/shutdown", "{\"confirm\":1}") });
        cases.push_back({ "POST mail settings of " + id,
                          request("POST", unit + "/mailcfg", "{\"server\":\"smtp.example\"}") });
        cases.push_back({ "GET through another computer " + id,
                          request("GET", "/mon/1.1/computer/" + id + "/device/" + chain.unitId) });
    }
    // Catalogue lookups by family and model that fit no model: the catalogue answers them
    // with its automatic model.
    for (const char *model :
         { "-1", "99999999999999999999", "5/-1", "5/99999999999", "-5/1", "abc", "5/1x", "%00" })
        cases.push_back({ std::string("model ") + model,
                          request("GET", std::string("/mon/1.1/device/config/") + model), 0,
                          true });
    // Paths out of the web folder, and files there are none of.
    for (const char *path :
         { "/../secret.txt", "/..%2Fsecret.txt", "/%2e%2e/secret.txt", "/%2E%2E%2Fsecret.txt",
           "/web/../../secret.txt", "/./../telvo.cfg", "/../telvo.db", "/..\\secret.txt",
           "/%252e%252e/secret.txt", "/%c0%ae%c0%ae/secret.txt", "/index.html/../../telvo.cfg",
           "//secret.txt", "/secret.txt", "/telvo.cfg", "/index.html%00.txt",
           "/../../registry/HKEY_LOCAL_MACHINE/Software/Tavrell.ini", "/nothing-here" })
        cases.push_back({ path, request("GET", path) });
    // Lines too long for the server, and too many of them.
    cases.push_back({ "long path", request("GET", "/mon/1.1/device/" + std::string(100000, 'A')) });
    cases.push_back({ "long query", request("GET", device + "?" + std::string(100000, 'q')) });
    cases.push_back({ "long header",
                      request("GET", device, "", "X-Long: " + std::string(100000, 'h') + "\r\n") });
    std::string many;
    for (int i = 0; i < 500; ++i)
        many += "X-Header-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
    // More headers than the server keeps: it reads the ones it keeps.
    cases.push_back({ "many headers", request("GET", device, "", many), 0, true });
    // Request lines that are not HTTP.
    cases.push_back({ "unknown method", request("BREW", device), 501 });
    cases.push_back({ "no path", "GET\r\nHost: 127.0.0.1\r\n\r\n", 0, false, true });
    cases.push_back({ "relative path", request("GET", "mon/1.1/device") });
    cases.push_back({ "unknown version", "GET / HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n", 505 });
    cases.push_back(
        { "header without colon", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nNoColonHere\r\n\r\n" });
    cases.push_back({ "bad chunks",
                      "POST /mon/1.1/kescfg HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                      "ZZ\r\n{}\r\n0\r\n\r\n" });
    cases.push_back({ "negative length",
                      "POST /mon/1.1/kescfg HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      "Content-Length: -1\r\nConnection: close\r\n\r\n{}" });
    expectRefused(cases);
    expectStillAnswering();
}

TEST_F(HostileRequests, SlowClientsHoldUpNobodyElse)
{
    // Clients of another account that open connections and send their heads a few bytes at a
    // time, never finishing: more of them than the server has workers for a browser, and more
    // than one account may hold open (telvo.cfg's peer.connections, 8 by default), some from
    // another loopback address. They run in a child of that account, which tells what it saw
    // through a pipe: how many the server closed at once, whether a request of the same account
    // got anything, and how many of the slow clients the server took were let go at their
    // time-out.
    constexpr int Slow = 40;
    constexpr int Bound = 8;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const std::string head = request("GET", device);
    testsupport::AccountChild slow(
        testsupport::AccountChild::nobody(), testsupport::AccountChild::nobodyGroup(), [&] {
            ::close(report[0]);
            std::vector<int> sockets;
            for (int i = 0; i < Slow; ++i) {
                const int socket = nettest::connectFrom(i % 2 ? "127.0.0.2" : "127.0.0.1",
                                                        "127.0.0.1", chain.port);
                if (socket < 0)
                    return 1;
                sockets.push_back(socket);
            }
            QElapsedTimer timer;
            timer.start();
            for (size_t sent = 0; timer.elapsed() < 3000; ++sent) {
                for (const int socket : sockets)
                    ::send(socket, head.data() + (sent % 10), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            char seen[3] = {};
            std::vector<int> taken;
            for (const int socket : sockets) {
                if (!nettest::closedByServer(socket))
                    taken.push_back(socket);
            }
            seen[0] = char(sockets.size() - taken.size());
            seen[1] = nettest::exchangeFrom("127.0.0.2", "127.0.0.1", chain.port, head).empty();
            if (::write(report[1], seen, 2) != 2)
                return 2;
            for (const int socket : taken) {
                std::string reply;
                char buffer[4096];
                pollfd watched { socket, POLLIN, 0 };
                while (::poll(&watched, 1, 15000) > 0) {
                    const ssize_t length = ::recv(socket, buffer, sizeof buffer, 0);
                    if (length <= 0)
                        break;
                    reply.append(buffer, static_cast<size_t>(length));
                }
                ::close(socket);
                // Each is let go, told with a 4xx or with the end of its connection.
                if (!reply.empty() && (statusOf(reply) < 400 || statusOf(reply) >= 500))
                    return 3;
                ++seen[2];
            }
            return ::write(report[1], seen + 2, 1) == 1 ? 0 : 2;
        });
    ::close(report[1]);
    // Those beyond the bound were closed at once; a request on a connection of its own is
    // answered at once, while the slow account gets nothing more.
    char seen[3] = {};
    ASSERT_EQ(::read(report[0], seen, 2), 2);
    EXPECT_EQ(seen[0], Slow - Bound);
    EXPECT_TRUE(seen[1]);
    QElapsedTimer fresh;
    fresh.start();
    EXPECT_EQ(statusOf(sendRaw(chain.port, request("GET", device))), 200);
    EXPECT_LT(fresh.elapsed(), 5000);
    // Once the head time-out has passed, each slow client the server took is let go: the event
    // loop closes such a connection without a word.
    ASSERT_EQ(::read(report[0], seen + 2, 1), 1);
    EXPECT_EQ(seen[2], Bound);
    EXPECT_EQ(slow.wait(60000), 0);
    ::close(report[0]);
    expectStillAnswering();
}

} // namespace
