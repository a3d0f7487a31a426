#pragma once

#include "webtest.h"

#include "tests/support/threadcount.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace clienttest {

// The network service's web server counting the GETs it answers by their path: a poll asks for
// one device list each time.
class CountingServer : public webtest::TestWebServer
{
public:
    using webtest::TestWebServer::TestWebServer;

    void onEvent(qel::HttpServerRequest &request, int event,
                 qel::HttpServerResponse &response) override
    {
        if (event == EventRequest && request.getMethod() == qel::HttpServerRequest::Get) {
            const std::string uri = request.getUri();
            if (endsWith(uri, "/device"))
                ++lists;
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_gets[uri];
            if (!m_holding.empty() && endsWith(uri, m_holding)) {
                m_holding.clear();
                m_held = true;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return !m_held; });
            }
        }
        webtest::TestWebServer::onEvent(request, event, response);
    }

    // The next GET whose path ends with the text waits in the server until release, and the
    // poll that sent it with it. Whether it came within the time.
    bool holdNext(const std::string &end, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_holding = end;
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [this] { return m_held; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding.clear();
        m_held = false;
        m_changed.notify_all();
    }

    // The GETs so far whose path ends with the text.
    int gets(const std::string &end) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int count = 0;
        for (const auto &entry : m_gets)
            count += endsWith(entry.first, end) ? entry.second : 0;
        return count;
    }

    std::atomic<int> lists { 0 };

private:
    static bool endsWith(const std::string &text, const std::string &end)
    {
        return text.size() >= end.size()
            && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, int> m_gets;
    std::string m_holding; // the end of the path of the GET to hold; empty for none
    bool m_held = false;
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
