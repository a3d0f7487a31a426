#pragma once

#include "standinservice.h"

#include <corvane/webserver.h>

#include <qel/jsonobject.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

typedef void CURL;

namespace webtest {

const char UnitId[] = "0A1B2C3D4E"; // the local unit
const char RemoteHost[] = "Remote-PC"; // another computer in the cache, stored with capitals
const char RemoteUnitId[] = "0A1B2C3D4F";

// One reply as libcurl read it.
struct WebReply
{
    long status = 0;
    std::string head;
    std::string body;
    long newConnections = 0; // connections opened for this request: 0 when one was reused

    std::string header(const std::string &name) const;
    qel::JsonObject json() const;
};

// An HTTP client on one libcurl handle, so that its requests share a kept-alive connection.
class WebClient
{
public:
    explicit WebClient(int port);
    ~WebClient();
    WebClient(const WebClient &) = delete;
    WebClient &operator=(const WebClient &) = delete;

    WebReply get(const std::string &path, const std::vector<std::string> &headers = {});
    WebReply send(const std::string &method, const std::string &path, const std::string &body,
                  const std::vector<std::string> &headers = {});

    // A request that reaches no server answers status 0 instead of failing the test (a server
    // killed on purpose).
    bool unreachableAllowed = false;

private:
    CURL *m_curl;
    int m_port;
};

// The network service's web server with the stand-in operations behind it. A request with the
// header "X-Test-Peer" counts as coming from that address, any other from defaultPeer when it is
// set (a browser cannot add headers).
class TestWebServer : public kestravon::WebServer
{
public:
    explicit TestWebServer(StandInService *service)
        : kestravon::WebServer(*service)
    { }
    ~TestWebServer() override { stop(); }

    std::string defaultPeer;

protected:
    std::string peerAddress(const qel::HttpServerRequest &request) const override;
};

// The settings records' members at their defaults in one object, which every settings route
// takes whole: a schedule with its masks as arrays and no switch-off time (the agent then keeps
// the stored one), e-mail settings with a server.
qel::JsonObject everySetting();

// The tick's records of one local unit, as the service publishes them.
kestravon::TelvoData localUnit();
// The cache as the service's tick leaves it: the local computer and unit under "127.0.0.1" and
// the computer's own address, and another computer with one unit under RemoteHost.
void fillCache(kestravon::WebServer &server);

// What the service's logger writes while requests runs, with every request and reply logged
// (TRACE level); the logger writes nothing again afterwards.
std::string traceLog(const std::function<void()> &requests);

// The server on a free loopback port, its web folder holding "index.html", and the cache
// filled.
class WebTest : public ::testing::Test
{
protected:
    // documentRoot: the web folder to serve instead of the test's own.
    explicit WebTest(const std::string &documentRoot = std::string());
    ~WebTest() override;

    void tick();
    std::string url(const std::string &path) const;

    StandInService service;
    TestWebServer server { &service };
    QTemporaryDir webFolder;
    int port = 0;
};

} // namespace webtest
