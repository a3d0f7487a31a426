#pragma once

#include "webtest.h"

#include "tests/support/threadcount.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace clienttest {

// The network service's web server counting the device lists it answers: a poll asks for one
// each time.
class CountingServer : public webtest::TestWebServer
{
public:
    using webtest::TestWebServer::TestWebServer;

    void onEvent(qel::HttpServerRequest &request, int event,
                 qel::HttpServerResponse &response) override
    {
        const std::string uri = request.getUri();
        const std::string list = "/device";
        if (event == EventRequest && request.getMethod() == qel::HttpServerRequest::Get
            && uri.size() >= list.size()
            && uri.compare(uri.size() - list.size(), list.size(), list) == 0)
            ++lists;
        webtest::TestWebServer::onEvent(request, event, response);
    }

    std::atomic<int> lists { 0 };
};

// The local unit as the service's tick publishes it, with its product line and a second unit.
const char SecondUnitId[] = "0A1B2C3D50";
kestravon::TelvoData localUnit();
kestravon::TelvoData secondUnit();

// Waits for the condition, looking every 10 ms; false when it did not come true in time. The
// default is generous: on a busy machine the 3-second polls and ticks come late.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 60000);

// The server on a free loopback port with the stand-in operations behind it and its cache
// holding the two local units (and the other computer of webtest::fillCache).
class ServiceFixture
{
public:
    ServiceFixture();
    ~ServiceFixture();

    void fill();
    // Stops the server, and starts it on its port again with its cache filled.
    void stopService();
    void startService();
    // Waits until n polls have run from start to end since the call.
    bool afterPolls(int n, int timeoutMs = 15000);
    std::string url() const;

    StandInService service;
    CountingServer server { &service };
    QTemporaryDir webFolder;
    int port = 0;
};

using testsupport::threadCount;
using testsupport::threadCountOnceSettled;

} // namespace clienttest
