/*
 * Tests RestServer at two levels: pattern matching, registration and lookup are called directly on
 * a router that is not started, while routing and the fallback to static files are checked with
 * real requests over loopback. TestRestServer registers a small route table whose handlers echo
 * what they were given, so a reply shows which route ran and with which values. The fixture
 * supplies a temporary document root and starts the server on a free port. Replies are compared as
 * raw text, so a change to header order or body format shows up here.
 */
#include "kestravon/version.h"
#include "logcapture.h"
#include "nettestsupport.h"
#include "scriptedserver.h"

#include <qel/jsonobject.h>
#include <qel/net/httpjsonresponse.h>
#include <qel/net/restserver.h>

#include <algorithm>
#include <mutex>

using nettest::WebFolder;
using qel::HttpServerRequest;
using qel::HttpServerResponse;
using qel::RestNamedParts;
using qel::RestServer;

namespace {

// Method codes as the routes use them. Any in a route accepts every method, but a lookup with 0 is
// no wildcard, as FindHandler checks.
enum { Any = 0, Get = 1, Post = 2, Put = 3 };

// Routes of the shape the network service registers, with handlers that show what they got.
class TestRestServer : public RestServer
{
public:
    TestRestServer()
    {
        addHandler(Get, "/api/device/{id}", &TestRestServer::device);
        // Must stay ahead of "/x/all": both patterns fit that URI, and the routing test expects
        // this earlier one to win.
        addHandler(Get, "/x/{id}", &TestRestServer::device);
        addHandler(Get, "/x/all", &TestRestServer::all);
        addHandler(Any, "/any", &TestRestServer::method);
        // Given as a std::string where the other routes use literals, so both kinds of pattern
        // argument are exercised.
        addHandler(Get, std::string("/api"), &TestRestServer::query);
        addHandler(Get, "/throw-first", &TestRestServer::throwFirst);
        addHandler(Get, "/throw-later", &TestRestServer::throwLater);
        addHandler(Get, "/greeting", &TestRestServer::greeting);
    }
    // Requests are handled while the test thread waits for its reply, so the server has to stop
    // before this part of the object is gone. A derived class needs the same call in its own
    // destructor, since its overrides vanish before this one runs.
    ~TestRestServer() override { stop(); }

    // Virtual, and registered through a pointer to the base member, so the call still reaches an
    // override in a derived class.
    virtual void greeting(HttpServerRequest &, RestNamedParts &, HttpServerResponse &response)
    {
        response.send("base", 200, "text/plain");
    }

private:
    // The JSON reply as REST operations send it: one chunked reply of compact JSON.
    static void sendJson(HttpServerResponse &response, const qel::HttpJsonResponse &json)
    {
        // Although written as chunks, a reply finished this way is expected on the wire with a
        // Content-Length, as the routing cases show.
        response.beginChunked(json.status, "application/json");
        response.writeChunk(json.toString());
        response.endChunked();
    }

    // Echoes the captured part as JSON, which makes visible that "%2F" arrives undecoded.
    void device(HttpServerRequest &, RestNamedParts &parts, HttpServerResponse &response)
    {
        qel::JsonObject object;
        object.insert("id", parts["id"]);
        qel::HttpJsonResponse json;
        json.document.setObject(object);
        sendJson(response, json);
    }
    void all(HttpServerRequest &, RestNamedParts &, HttpServerResponse &response)
    {
        response.send("all", 200, "text/plain");
    }
    // Replies with the numeric method code: "3" for PUT, "-1" for PROPFIND.
    void method(HttpServerRequest &request, RestNamedParts &, HttpServerResponse &response)
    {
        response.send(std::to_string(request.getMethod()), 200, "text/plain");
    }
    void query(HttpServerRequest &request, RestNamedParts &, HttpServerResponse &response)
    {
        response.send(request.getQueryVar("x"), 200, "text/plain");
    }
    // Throws before anything is written, so the server can still answer with a complete 500.
    void throwFirst(HttpServerRequest &, RestNamedParts &, HttpServerResponse &)
    {
        throw qel::IOException("device gone", qel::ErrorCode::IO);
    }
    void throwLater(HttpServerRequest &, RestNamedParts &, HttpServerResponse &response)
    {
        response.beginChunked(200, "application/json");
        // These 11 bytes are the "B" chunk in the expected reply. With the status line already
        // given, the exception can no longer become a 500.
        response.writeChunk("{\"partial\":");
        throw qel::IOException("device gone", qel::ErrorCode::IO);
    }
};

// A derived server's override of a virtual handler is the one that runs.
class DerivedRestServer : public TestRestServer
{
public:
    ~DerivedRestServer() override { stop(); }
    void greeting(HttpServerRequest &, RestNamedParts &, HttpServerResponse &response) override
    {
        response.send("derived", 200, "text/plain");
    }
};

class RestServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Named like a route on purpose: if a failed handler fell through to the file server, this
        // text would turn up in the reply.
        web.write("throw-first", "from the file server");
        web.write("index.html", "index");
    }

    int start(RestServer &target)
    {
        // The root is set once, before the first attempt, and holds for each port tried. The
        // folder belongs to the fixture, so it outlives a server declared in the test body.
        target.getConfig().setDocumentRoot(web.root());
        return nettest::startOnFreePort([&](int port) { target.start(port); });
    }

    WebFolder web;
};

// The header line expected in the replies below. The version macro has to be a string literal, as
// it is joined to its neighbours at compile time.
const std::string server = "Server: Kestravon/" KESTRAVON_VERSION "\r\n";

} // namespace

TEST(RestServer, MatchUri)
{
    RestServer router;
    // The cases fix these rules: matching is case-sensitive and a trailing slash counts; a part
    // may be empty; a name used twice keeps its last value, so "/a/{x}/{x}" on "/a/1/2" gives x =
    // "2"; "{}" captures under the empty name; a brace left open is plain text; an empty pattern
    // fits every URI tried; and percent escapes stay as they are.
    const struct
    {
        const char *pattern;
        const char *uri;
        bool matches;
        RestNamedParts parts;
    } cases[] = {
        { "/api/device/{id}", "/api/device/0A1B2C3D01", true, { { "id", "0A1B2C3D01" } } },
        { "/api/device/{id}", "/api/device/0A1B2C3D01/", false, {} },
        { "/api/device/{id}", "/api/device", false, {} },
        { "/api", "/API", false, {} },
        { "/api/device/{id}/config", "/api/device//config", true, { { "id", "" } } },
        { "", "/anything/at/all", true, {} },
        { "", "", true, {} },
        { "/api", "", false, {} },
        { "/a/{x}/{x}", "/a/1/2", true, { { "x", "2" } } },
        { "/a/{}", "/a/1", true, { { "", "1" } } },
        { "/a/{", "/a/{", true, {} },
        { "/a/{", "/a/b", false, {} },
        { "/d/{id}", "/d/%41", true, { { "id", "%41" } } },
        // Malformed UTF-8 comes back as U+FFFD, as the text helpers give it.
        { "/d/{id}", "/d/\xFF", true, { { "id", "\xEF\xBF\xBD" } } },
        { "/x/", "/x", false, {} },
    };
    for (const auto &c : cases) {
        // Starts with a leftover entry, so a match has to replace the old contents and not add to
        // them. After a failed match the contents are left unchecked.
        RestNamedParts parts = { { "stale", "value" } };
        EXPECT_EQ(router.matchUri(c.pattern, c.uri, parts), c.matches) << c.pattern << " " << c.uri;
        if (c.matches) {
            EXPECT_EQ(parts, c.parts) << c.pattern << " " << c.uri;
        }
    }
}

TEST(RestServer, RegistrationReplacesTheSameRoute)
{
    using Routes = std::vector<std::pair<int, std::string>>;
    // Which handler is registered makes no difference here, since just the method and pattern of
    // the table are compared.
    const auto handler = &RestServer::defaultHandler;
    // A new route goes to the end and removes earlier ones with the same pattern whose method is
    // equal or Any. In the last case the second Any takes the place of the first, and Get then
    // takes the place of that, which leaves one route.
    const struct
    {
        const char *name;
        Routes registered;
        Routes table;
    } cases[] = {
        { "specific replaces any",
          { { Any, "/x" }, { Get, "/y" }, { Get, "/x" } },
          { { Get, "/y" }, { Get, "/x" } } },
        { "any keeps specific",
          { { Get, "/x" }, { Any, "/x" } },
          { { Get, "/x" }, { Any, "/x" } } },
        { "same again moves last",
          { { Get, "/x" }, { Get, "/y" }, { Get, "/x" } },
          { { Get, "/y" }, { Get, "/x" } } },
        { "other method stays",
          { { Get, "/x" }, { Post, "/x" } },
          { { Get, "/x" }, { Post, "/x" } } },
        { "one replaced only", { { Any, "/x" }, { Any, "/x" }, { Get, "/x" } }, { { Get, "/x" } } },
    };
    for (const auto &c : cases) {
        RestServer router;
        for (const auto &route : c.registered)
            router.addHandler(route.first, route.second, handler);
        Routes table;
        for (const auto &route : router.getHandlers())
            table.emplace_back(route.method, route.uriPattern);
        EXPECT_EQ(table, c.table) << c.name;
    }
    RestServer router;
    // A null pattern is stored as the empty one, which by the matching rules fits any URI.
    router.addHandler(Get, static_cast<const char *>(nullptr), handler);
    EXPECT_EQ(router.getHandlers().at(0).uriPattern, "");
    router.removeAllHandlers();
    EXPECT_TRUE(router.getHandlers().empty());
}

TEST(RestServer, FindHandler)
{
    // Never started: lookup needs the route table alone, not a port.
    TestRestServer router;
    RestNamedParts parts;
    EXPECT_NE(router.findHandler(Put, "/any", parts), nullptr);
    EXPECT_NE(router.findHandler(0, "/any", parts), nullptr);
    // No route is no failure: the caller hands the request on.
    EXPECT_EQ(router.findHandler(Post, "/api", parts), nullptr);
    // Method 0 finds a route registered for Any, as above, but not this one, which is registered
    // for Get.
    EXPECT_EQ(router.findHandler(0, "/api", parts), nullptr);
}

TEST_F(RestServerTest, RoutingOverTheWire)
{
    // The derived class is used so that "/greeting" shows the override being called.
    DerivedRestServer target;
    // Opened before the server starts, so that the failures logged by the handlers fall within it.
    const nettest::LogCapture log("qel");
    const int port = start(target);
    const struct
    {
        const char *request;
        std::string reply;
    } cases[] = {
        // Named parts are captured raw, and the reply is one JSON text, written in chunks and
        // sent whole, with its length.
        { "GET /api/device/0A1B%2F3D01 HTTP/1.1",
          "HTTP/1.1 200 OK\r\n" + server
              + "Content-Type: application/json\r\nContent-Length: 20\r\n\r\n"
                "{\"id\":\"0A1B%2F3D01\"}" },
        // The first fitting route wins, even over a literal one registered later.
        { "GET /x/all HTTP/1.1",
          "HTTP/1.1 200 OK\r\n" + server
              + "Content-Type: application/json\r\nContent-Length: 12\r\n\r\n{\"id\":\"all\"}" },
        // Method 0 takes every method, those outside the nine names too, which have a code of
        // their own.
        { "PROPFIND /any HTTP/1.1",
          "HTTP/1.1 200 OK\r\n" + server
              + "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\n-1" },
        { "PUT /any HTTP/1.1",
          "HTTP/1.1 200 OK\r\n" + server
              + "Content-Type: text/plain\r\nContent-Length: 1\r\n\r\n3" },
        // The query string takes no part in matching.
        { "GET /api?x=1 HTTP/1.1",
          "HTTP/1.1 200 OK\r\n" + server
              + "Content-Type: text/plain\r\nContent-Length: 1\r\n\r\n1" },
        { "GET /greeting HTTP/1.1",
          "HTTP/1.1 200 OK\r\n" + server
              + "Content-Type: text/plain\r\nContent-Length: 7\r\n\r\nderived" },
        // A handler that throws is the server's fault, told as such, and never a file of the
        // same name.
        { "GET /throw-first HTTP/1.1",
          "HTTP/1.1 500 Internal Server Error\r\n" + server
              + "Content-Type: application/json\r\nContent-Length: 39\r\n\r\n"
                "{\"error\":\"Request failed: device gone\"}" },
        // A handler that wrote part of its reply gets nothing more: the connection closes.
        { "GET /throw-later HTTP/1.1",
          "HTTP/1.1 200 OK\r\n" + server
              + "Transfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n"
                "B\r\n{\"partial\":\r\n" },
    };
    // Both requests go out in one send, so the second already waits while the first is handled. It
    // asks for a close, which ends the exchange without running into the timeout.
    for (const auto &c : cases) {
        // Each request is followed by another on the same connection, which only a complete
        // reply lets through.
        const std::string reply
            = nettest::exchange(port,
                                std::string(c.request) + "\r\nHost: h\r\nContent-Length: 0\r\n\r\n"
                                    + "GET /x/1 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
        // Only the "/throw-later" reply contains this word; it stops in mid-body, so nothing may
        // follow it.
        const bool complete = c.reply.find("partial") == std::string::npos;
        // The loop says the connection ends on the reply that ends it.
        const std::string next = "HTTP/1.1 200 OK\r\nConnection: close\r\n" + server
            + "Content-Type: application/json\r\nContent-Length: 10\r\n\r\n{\"id\":\"1\"}";
        EXPECT_EQ(reply, c.reply + (complete ? next : std::string())) << c.request;
    }
    // One line for each failed handler, and none for the others.
    const std::string lines = log.text();
    for (const char *path : { "/throw-first", "/throw-later" }) {
        const std::string line
            = std::string("{qel} RestServer: <onEvent> Error: GET ") + path + ": device gone\n";
        // The first and last finds being the same place proves that the line occurs exactly once.
        EXPECT_NE(lines.find(line), std::string::npos) << lines;
        EXPECT_EQ(lines.find(line), lines.rfind(line)) << lines;
    }
    // Two line ends in total, one for each failed handler, rule out any further logging.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
}

TEST_F(RestServerTest, UnroutedRequestsGoToTheStaticFileServer)
{
    TestRestServer target;
    const int port = start(target);
    // A null body means that just the status line and the Server header are checked. "/API" and
    // the trailing slash miss their routes by the matching rules, and "DELETE /api" misses because
    // that route is for Get. "PUT /index.html" names a file that exists and still gets 404.
    const struct
    {
        const char *request;
        const char *statusLine;
        const char *body;
    } cases[] = {
        { "GET /", "HTTP/1.1 200 OK", "index" },
        { "GET /API", "HTTP/1.1 404 Not Found", nullptr },
        { "GET /api/device/0A/", "HTTP/1.1 404 Not Found", nullptr },
        { "POST /nowhere", "HTTP/1.1 404 Not Found", nullptr },
        // The file server's writing methods get its 404 too, not a login challenge.
        { "DELETE /api", "HTTP/1.1 404 Not Found", nullptr },
        { "PUT /nowhere", "HTTP/1.1 404 Not Found", nullptr },
        { "PUT /index.html", "HTTP/1.1 404 Not Found", nullptr },
        { "PATCH /index.html", "HTTP/1.1 404 Not Found", nullptr },
        { "MKCOL /new", "HTTP/1.1 404 Not Found", nullptr },
    };
    for (const auto &c : cases) {
        // Asking for a close lets exchange return as soon as the reply is complete.
        const std::string reply = nettest::exchange(
            port,
            std::string(c.request)
                + " HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        // An empty reply gives an empty status line here, so a refused connection fails the
        // comparison and does not throw.
        EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.statusLine) << c.request;
        EXPECT_EQ(nettest::headerValue(reply, "Server"), "Kestravon/" KESTRAVON_VERSION)
            << c.request;
        if (c.body) {
            EXPECT_EQ(nettest::bodyOf(reply), c.body) << c.request;
        }
    }
}

// An untouched response has status 200 and a null document, so a handler that sets just the
// document, like device above, replies with 200.
TEST(HttpJsonResponse, DefaultsAndText)
{
    qel::HttpJsonResponse json;
    EXPECT_EQ(json.status, 200);
    EXPECT_TRUE(json.document.isNull());
    qel::JsonObject object;
    object.insert("a", 1);
    object.insert("b", "x");
    json.document.setObject(object);
    // The text is compact, with no spaces. The keys were inserted in alphabetical order, so this
    // does not tell insertion order from sorted order.
    EXPECT_EQ(json.toString(), "{\"a\":1,\"b\":\"x\"}");
}
