#include "webtest.h"

#include "../qel/net/nettestsupport.h"

#include <qel/system.h>

#include <QElapsedTimer>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using webtest::UnitId;
using webtest::WebClient;

namespace {

class Cache : public webtest::WebTest
{
protected:
    long status(const std::string &path) { return client.get(path).status; }

    WebClient client { port };
};

namespace {

// The reply that ends its connection says so, right after its status line (the event loop
// writes that header itself).
std::string closing(std::string reply)
{
    return reply.insert(reply.find("\r\n") + 2, "Connection: close\r\n");
}

} // namespace

TEST_F(Cache, WritersKeyByHostAsGiven)
{
    server.clearHosts();
    EXPECT_EQ(status("/mon/1.1/device"), 404);

    // No id, no entry: not even the host appears.
    server.setTelvoData("lab-a", "", webtest::localUnit());
    server.setTelvoData("lab-a", nullptr, webtest::localUnit());
    EXPECT_EQ(status("/mon/1.1/computer/lab-a/device"), 404);

    // An empty host is the local computer.
    server.setComputer("", kestravon::Computer());
    EXPECT_EQ(client.get("/mon/1.1/device").body, "{\"devices\":[]}");
    server.setTelvoData(std::string(UnitId), webtest::localUnit());
    EXPECT_EQ(status(std::string("/mon/1.1/device/") + UnitId), 200);

    server.setTelvoData("LAB-A", UnitId, webtest::localUnit());
    EXPECT_EQ(status(std::string("/mon/1.1/computer/lab-a/device/") + UnitId), 200);
    server.removeHost("lab-a"); // keys are stored as given
    EXPECT_EQ(status("/mon/1.1/computer/lab-a/device"), 200);
    server.removeHost(std::string("LAB-A"));
    EXPECT_EQ(status("/mon/1.1/computer/lab-a/device"), 404);
}

// A computer record set again as it is changes nothing; one that differs in any field is shown.
TEST_F(Cache, AComputerRecordThatDiffersInAnyFieldReplacesTheHeldOne)
{
    kestravon::Computer base;
    base.monVersion = "1.0.0";
    base.apiVersion = "1.1";
    base.osVersion = "Debian 12";
    base.hostname = "lab-a";
    base.ip = "192.0.2.10";
    base.port = 4470;
    base.upTime = 1700000000000;
    const struct
    {
        const char *field;
        std::function<void(kestravon::Computer &)> change;
        std::string shown; // in the reply once changed
    } cases[] = {
        { "monVersion", [](kestravon::Computer &c) { c.monVersion = "1.0.1"; }, "1.0.1" },
        { "apiVersion", [](kestravon::Computer &c) { c.apiVersion = "1.2"; }, "1.2" },
        { "osVersion", [](kestravon::Computer &c) { c.osVersion = "Debian 13"; }, "Debian 13" },
        { "hostname", [](kestravon::Computer &c) { c.hostname = "lab-b"; }, "lab-b" },
        { "ip", [](kestravon::Computer &c) { c.ip = "192.0.2.11"; }, "192.0.2.11" },
        { "port", [](kestravon::Computer &c) { c.port = 4471; }, "4471" },
        { "upTime", [](kestravon::Computer &c) { c.upTime += 1; }, "1700000000001" },
    };
    const std::string path = "/mon/1.1/computer/lab-a";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        server.setComputer("lab-a", base);
        const std::string before = client.get(path).body;
        ASSERT_EQ(before.find(c.shown), std::string::npos) << before;
        server.setComputer("lab-a", base);
        EXPECT_EQ(client.get(path).body, before);
        kestravon::Computer changed(base);
        c.change(changed);
        server.setComputer("lab-a", changed);
        EXPECT_NE(client.get(path).body.find(c.shown), std::string::npos);
    }
    // Gone from the cache, the same record comes back with the next setting of it.
    server.setComputer("lab-a", base);
    server.clearHosts();
    EXPECT_EQ(status(path), 404);
    server.setComputer("lab-a", base);
    EXPECT_NE(client.get(path).body.find("192.0.2.10"), std::string::npos);
}

TEST_F(Cache, EachStartBeginsEmptyAndRestartingARunningServerDoesNothing)
{
    const long long upTime = server.computerInfo().upTime;
    EXPECT_GT(upTime, 0);
    server.start();
    server.start(port);
    EXPECT_EQ(server.computerInfo().upTime, upTime);
    EXPECT_EQ(status("/mon/1.1/device"), 200);

    server.stop();
    server.stop();
    qel::System::sleep(5);
    server.start(port);
    EXPECT_GT(server.computerInfo().upTime, upTime);
    WebClient again(port);
    EXPECT_EQ(again.get("/mon/1.1/device").status, 404);
    EXPECT_EQ(again.get("/mon/1.1").status, 200);
}

// A unit's reply follows every change of the cache and of its shutdown settings, also when
// the same reply was sent before.
TEST_F(Cache, AUnitsReplyFollowsTheCacheAndItsShutdownSettings)
{
    const std::string path = std::string("/mon/1.1/device/") + UnitId;
    const auto device = [&] {
        return client.get(path).json().value("device").toObject();
    };
    const auto timer = [&] {
        return device().value("shutdown").toObject().value("devShutTimer");
    };
    const std::string first = client.get(path).body;
    EXPECT_EQ(client.get(path).body, first);

    {
        std::unique_lock<std::mutex> held = service.hold();
        service.shutCfgs[UnitId].devShutTimer = 77;
    }
    EXPECT_EQ(timer(), qel::JsonValue(77));
    kestravon::TelvoData unit = webtest::localUnit();
    unit.actualState.userName = "renamed";
    server.setTelvoData(UnitId, unit);
    EXPECT_EQ(device().value("userName"), qel::JsonValue(std::string("renamed")));
    EXPECT_EQ(timer(), qel::JsonValue(77));
    server.removeHost("127.0.0.1");
    EXPECT_EQ(client.get(path).status, 404);
}

// The replies to requests sent one after the other on one connection, each from its status line
// to the next.
std::vector<std::string> replies(const std::string &raw)
{
    std::vector<std::string> list;
    for (size_t at = raw.find("HTTP/1.1 "); at != std::string::npos;) {
        const size_t next = raw.find("HTTP/1.1 ", at + 1);
        list.push_back(raw.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return list;
}

// A repeated GET of a unit gets the reply kept whole from the one before it, and the kept bytes
// are those the handler wrote, whatever the form of the request: the first of three requests on
// one connection finds nothing kept.
TEST_F(Cache, ARepeatedGetOfAUnitGetsTheSameBytesAsTheFirst)
{
    const std::string path = std::string("/mon/1.1/device/") + UnitId;
    const std::string own = std::to_string(port);
    struct Case
    {
        const char *name;
        std::string method;
        std::string target;
        std::string headers; // each line with its CRLF
    };
    const Case cases[] = {
        { "plain", "GET", path, "Host: 127.0.0.1\r\n" },
        { "with the port", "GET", path, "Host: 127.0.0.1:" + own + "\r\n" },
        { "a name in capitals", "GET", path, "Host: LocalHost:" + own + "\r\n" },
        { "IPv6 loopback", "GET", path, "Host: [::1]:" + own + "\r\n" },
        { "no Host", "GET", path, "" },
        { "more headers", "GET", path,
          "User-Agent: t\r\nHost: 127.0.0.1\r\nAccept: */*\r\nConnection: keep-alive\r\n" },
        { "a query", "GET", path + "?x=1", "Host: 127.0.0.1\r\n" },
        { "an empty body", "GET", path, "Host: 127.0.0.1\r\nContent-Length: 0\r\n" },
    };
    std::string plainReply;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new snapshot of the same data: nothing kept from before.
        server.setTelvoData(UnitId, webtest::localUnit());
        const std::string request = c.method + " " + c.target + " HTTP/1.1\r\n" + c.headers;
        const std::vector<std::string> got = replies(nettest::exchange(
            port, request + "\r\n" + request + "\r\n" + request + "Connection: close\r\n\r\n"));
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].compare(0, 15, "HTTP/1.1 200 OK"), 0) << got[0];
        EXPECT_EQ(got[1], got[0]);
        EXPECT_EQ(got[2], closing(got[0]));
        if (plainReply.empty())
            plainReply = got[0];
        if (c.method == "GET") {
            EXPECT_EQ(got[0], plainReply);
        }
    }

    // Kept or not, a name of another server is refused, and the next change is followed.
    const std::string plain = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<std::string> got = replies(nettest::exchange(
        port,
        plain + plain + "GET " + path + " HTTP/1.1\r\nHost: elsewhere.example\r\n\r\n" + "GET "
            + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + own + "\r\nConnection: close\r\n\r\n"));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1], plainReply);
    EXPECT_EQ(got[2].compare(0, 12, "HTTP/1.1 421"), 0) << got[2];
    EXPECT_EQ(got[3], closing(plainReply));
    kestravon::TelvoData renamed = webtest::localUnit();
    renamed.actualState.userName = "renamed";
    server.setTelvoData(UnitId, renamed);
    got = replies(nettest::exchange(
        port, plain + plain + plain + "GET " + path + " HTTP/1.1\r\nConnection: close\r\n\r\n"));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_NE(got[0], plainReply);
    EXPECT_NE(got[0].find("\"userName\":\"renamed\""), std::string::npos) << got[0];
    for (size_t i = 1; i < got.size(); ++i)
        EXPECT_EQ(got[i], i + 1 < got.size() ? got[0] : closing(got[0]));
}

// A kept reply is logged as every other one while requests are logged.
TEST_F(Cache, AKeptReplyIsLoggedAsTheFirst)
{
    const std::string path = std::string("/mon/1.1/device/") + UnitId;
    EXPECT_EQ(status(path), 200);
    std::string body;
    const std::string text = webtest::traceLog([&] { body = client.get(path).body; });
    EXPECT_NE(text.find("Request: GET " + path + " HTTP/1.1"), std::string::npos) << text;
    EXPECT_NE(text.find("Response: " + body), std::string::npos) << text;
}

// Reads take the cache as it is and need nothing of a change: while one waits for the agent,
// they are answered at once; the next change waits for it.
TEST_F(Cache, ReadsAreAnsweredWhileAChangeWaitsForTheAgent)
{
    // The agent is busy for 3 s at most, or until the reads are done.
    std::mutex gate;
    std::condition_variable released;
    bool release = false;
    std::promise<void> busy;
    std::thread agent([&] {
        std::unique_lock<std::mutex> held = service.hold();
        busy.set_value();
        std::unique_lock<std::mutex> wait(gate);
        released.wait_for(wait, std::chrono::seconds(3), [&] { return release; });
    });
    busy.get_future().wait();

    const std::string user = std::string("/mon/1.1/device/") + UnitId + "/user";
    const std::string body = "{\"userName\":\"a\",\"userProd\":\"b\"}";
    std::vector<long> changes(2);
    std::vector<std::thread> changers;
    for (long &status : changes) {
        changers.emplace_back([&] { status = WebClient(port).send("PUT", user, body).status; });
        qel::System::sleep(100);
    }
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(client.get("/mon/1.1/device").status, 200);
    EXPECT_EQ(client.get("/mon/1.1").status, 200);
    EXPECT_EQ(client.get("/index.html").status, 200);
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_EQ(changes, std::vector<long>(2, 0));

    {
        std::lock_guard<std::mutex> guard(gate);
        release = true;
    }
    released.notify_all();
    agent.join();
    for (std::thread &changer : changers)
        changer.join();
    EXPECT_EQ(changes, std::vector<long>(2, 200));
}

} // namespace
