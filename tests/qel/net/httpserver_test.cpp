#include "kestravon/version.h"
#include "logcapture.h"
#include "nettestsupport.h"
#include "scriptedserver.h"
#include "tests/support/accountchild.h"
#include "tests/support/netnamespace.h"
#include "tests/support/waitfor.h"

#include <qel/net/httpserver.h>
#include <qel/net/restserver.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
// The kernel's own tcp_info, with the segment counts the C library's lacks.
#define tcp_info linux_tcp_info
#include <linux/tcp.h>
#undef tcp_info

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

using nettest::ScriptedServer;
using nettest::WebFolder;
using qel::HttpServer;
using qel::HttpServerHeader;
using qel::HttpServerRequest;
using qel::HttpServerResponse;

namespace {

const std::string server = "Server: Kestravon/" KESTRAVON_VERSION "\r\n";
const std::vector<HttpServerHeader> twoHeaders = { { "X-A", "1" }, { "X-B", "2" } };

// The event loop writes "Connection: close" itself, right after the status line, on every reply
// that ends its connection, whether the client or the server ends it.
std::string closing(std::string bytes)
{
    const std::string header = "Connection: close\r\n";
    const size_t own = bytes.find(header);
    if (own != std::string::npos && own < bytes.find("\r\n\r\n"))
        bytes.erase(own, header.size());
    return bytes.insert(bytes.find("\r\n") + 2, header);
}

// What the reply writers put on the wire, and whether the connection carries the next request.
struct ReplyCase
{
    std::string path;
    std::function<void(HttpServerResponse &)> write;
    std::string bytes;
    bool keepsConnection;
};

const std::vector<ReplyCase> &replyCases()
{
    static const std::vector<ReplyCase> cases = {
        { "/sized", [](HttpServerResponse &r) { r.send("abc", 200, "", nullptr); },
          "HTTP/1.1 200 OK\r\n" + server + "Content-Length: 3\r\n\r\nabc", true },
        { "/sized-headers",
          [](HttpServerResponse &r) {
              r.send(std::string("{}"), 201, std::string("application/json"), &twoHeaders);
          },
          "HTTP/1.1 201 Created\r\n" + server
              + "Content-Type: application/json\r\nX-A: 1\r\nX-B: 2\r\nContent-Length: 2\r\n\r\n{}",
          true },
        { "/sized-headers-only",
          [](HttpServerResponse &r) { r.send("x", 1, 200, "", &twoHeaders); },
          "HTTP/1.1 200 OK\r\n" + server + "X-A: 1\r\nX-B: 2\r\nContent-Length: 1\r\n\r\nx", true },
        { "/chunked",
          [](HttpServerResponse &r) {
              r.beginChunked(200, "application/json");
              r.writeChunk("{\"id\":\"0A\"}");
              r.writeChunk(std::string());
              r.writeChunk(nullptr, 0);
              r.writeChunk("0123456789abcdef", 16);
              r.endChunked();
          },
          // Written whole, so it goes with its length, in one piece.
          "HTTP/1.1 200 OK\r\n" + server
              + "Content-Type: application/json\r\nContent-Length: 27\r\n\r\n"
                "{\"id\":\"0A\"}0123456789abcdef",
          true },
        { "/chunked-headers",
          [](HttpServerResponse &r) {
              r.beginChunked(500, std::string(), &twoHeaders);
              r.endChunked();
          },
          "HTTP/1.1 500 Internal Server Error\r\n" + server
              + "X-A: 1\r\nX-B: 2\r\nContent-Length: 0\r\n\r\n",
          true },
        // No body, so no chunked encoding either.
        { "/no-content",
          [](HttpServerResponse &r) {
              r.beginChunked(204, "application/json");
              r.writeChunk("{}");
              r.endChunked();
          },
          "HTTP/1.1 204 No Content\r\n" + server + "Content-Type: application/json\r\n\r\n", true },
        // The loop gives a 304 a length of none.
        { "/not-modified", [](HttpServerResponse &r) { r.send("abc", 304, "text/plain"); },
          "HTTP/1.1 304 Not Modified\r\n" + server
              + "Content-Type: text/plain\r\nContent-Length: 0\r\n\r\n",
          true },
        { "/error", [](HttpServerResponse &r) { r.sendError(404, "gone"); },
          "HTTP/1.1 404 Not Found\r\nConnection: close\r\n" + server
              + "Content-Type: text/plain\r\nContent-Length: 4\r\n\r\ngone",
          false },
        { "/error-phrase", [](HttpServerResponse &r) { r.sendError(503, std::string()); },
          "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n" + server
              + "Content-Type: text/plain\r\nContent-Length: 19\r\n\r\nService Unavailable",
          false },
        // A head the writers did not delimit: the loop ends it, and the connection with it. A
        // header without a value is left out.
        { "/raw-head",
          [](HttpServerResponse &r) {
              r.sendStatusLine(600);
              r.writeHeader("X-A", static_cast<const char *>(nullptr));
              r.writeHeader(HttpServerHeader("X-B", "2"));
          },
          "HTTP/1.1 600 Non-Standard Status\r\nConnection: close\r\n" + server + "X-B: 2\r\n\r\n",
          false },
        // Codes the loop does not know read "Non-Standard Status".
        { "/unknown-success", [](HttpServerResponse &r) { r.send("", 299, ""); },
          "HTTP/1.1 299 Non-Standard Status\r\n" + server + "Content-Length: 0\r\n\r\n", true },
        { "/unknown-error", [](HttpServerResponse &r) { r.sendError(499, nullptr); },
          "HTTP/1.1 499 Non-Standard Status\r\nConnection: close\r\n" + server
              + "Content-Type: text/plain\r\nContent-Length: 19\r\n\r\nNon-Standard Status",
          false },
        { "/nothing", [](HttpServerResponse &) {}, "", false },
    };
    return cases;
}

class HttpServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        web.write("hello.txt", "hello\n");
        web.write("run.cgi", "#!/bin/sh\ntouch " + web.path("cgi-ran") + "\n", true);
        web.write("page.shtml", "<!--#exec \"touch " + web.path("ssi-ran") + "\" -->page");
        web.write("list/file.txt", "in a folder");
        web.write("start.html", "start");
        web.write("secret.txt", "secret");
        web.write("data.foo", "foo");
        other.write("other.txt", "other");
    }

    int start(HttpServer &target)
    {
        target.getConfig().setDocumentRoot(web.root());
        return nettest::startOnFreePort([&](int port) { target.start(port); });
    }

    WebFolder web;
    WebFolder other;
};

// Serves the reply cases by path and leaves everything else to the static file server.
void replyCaseScript(HttpServerRequest &request, HttpServerResponse &response)
{
    for (const ReplyCase &c : replyCases()) {
        if (request.getUri() == c.path) {
            c.write(response);
            return;
        }
    }
    response.serveHttp();
}

std::string keepAliveGet(const std::string &path)
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string closingGet(const std::string &path)
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

} // namespace

TEST_F(HttpServerTest, ReplyWritersPutExactBytesOnTheWire)
{
    ScriptedServer target(replyCaseScript);
    const int port = start(target);
    const std::string next = closing(replyCases().front().bytes);
    for (const ReplyCase &c : replyCases()) {
        // A second request on the same connection shows whether the reply was delimited.
        const std::string reply
            = nettest::exchange(port, keepAliveGet(c.path) + closingGet("/sized"));
        EXPECT_EQ(reply, c.bytes + (c.keepsConnection ? next : std::string())) << c.path;
    }
}

TEST_F(HttpServerTest, RefusedArgumentsWriteNothing)
{
    const std::vector<HttpServerHeader> lineBreakValue = { { "X-A", "1\r\nInjected: 1" } };
    const std::vector<HttpServerHeader> lineBreakName = { { "X-A\nInjected", "1" } };
    const std::vector<HttpServerHeader> emptyName = { { "", "1" } };
    const std::string lineBreak = "Header: Name or value contains CR or LF.";
    const std::map<std::string, std::pair<std::function<void(HttpServerResponse &)>, std::string>>
        cases = {
            { "/header-value",
              { [](HttpServerResponse &r) { r.writeHeader("X-A", "a\r\nInjected: 1"); },
                lineBreak } },
            { "/header-name",
              { [](HttpServerResponse &r) { r.writeHeader(std::string("X\nA"), "1"); },
                lineBreak } },
            { "/header-empty",
              { [](HttpServerResponse &r) { r.writeHeader("", "1"); },
                "Header: Name is NULL or empty." } },
            { "/header-null",
              { [](HttpServerResponse &r) {
                   r.writeHeader(static_cast<const char *>(nullptr), "1");
               },
                "Header: Name is NULL or empty." } },
            { "/send-data",
              { [](HttpServerResponse &r) { r.send(nullptr, 5, 200, "text/plain"); },
                "Data is NULL." } },
            { "/send-type",
              { [](HttpServerResponse &r) { r.send("abc", 200, "text/plain\r\nX-B: 2"); },
                lineBreak } },
            { "/send-header",
              { [&](HttpServerResponse &r) { r.send("abc", 200, "", &lineBreakValue); },
                lineBreak } },
            { "/chunked-header",
              { [&](HttpServerResponse &r) { r.beginChunked(200, "text/plain", &lineBreakName); },
                lineBreak } },
            { "/chunked-type",
              { [&](HttpServerResponse &r) { r.beginChunked(200, "text/plain\n", nullptr); },
                lineBreak } },
            { "/chunked-empty-name",
              { [&](HttpServerResponse &r) { r.beginChunked(200, "text/plain", &emptyName); },
                "Header: Name is NULL or empty." } },
            { "/chunk-data",
              { [](HttpServerResponse &r) { r.writeChunk(nullptr, 3); }, "Data is NULL." } },
        };

    std::mutex mutex;
    std::string failure;
    int code = 0;
    ScriptedServer target([&](HttpServerRequest &request, HttpServerResponse &response) {
        try {
            cases.at(request.getUri()).first(response);
        } catch (const qel::InvalidArgumentException &error) {
            std::lock_guard<std::mutex> guard(mutex);
            failure = error.getMessage();
            code = error.getCode();
        }
        response.send("ok", 200, "");
    });
    const int port = start(target);
    for (const auto &c : cases) {
        EXPECT_EQ(nettest::get(port, c.first),
                  closing("HTTP/1.1 200 OK\r\n" + server + "Content-Length: 2\r\n\r\nok"))
            << c.first;
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(failure, c.second.second) << c.first;
        EXPECT_EQ(code, qel::ErrorCode::InvalidArgument);
        failure.clear();
    }
}

TEST(HttpServerResponse, WithoutConnectionEveryWriterFails)
{
    using qel::ErrorCode::InvalidArgument;
    using qel::ErrorCode::NullPointer;
    HttpServerResponse response;
    const std::vector<std::function<void()>> writers = {
        [&] { response.sendStatusLine(200); },
        [&] { response.sendError(500, "x"); },
        [&] { response.writeHeader("A", "b"); },
        [&] { response.writeHeaders(twoHeaders); },
        [&] { response.beginChunked(200, "text/plain"); },
        [&] { response.writeChunk("abc"); },
        [&] { response.writeChunk(nullptr, 0); },
        [&] { response.endChunked(); },
        [&] { response.send("abc", 200, ""); },
    };
    for (const auto &writer : writers)
        nettest::expectThrow<qel::NullPointerException>(writer, NullPointer, "Connection is NULL.");
    nettest::expectThrow<qel::NullPointerException>([&] { response.serveHttp(); }, NullPointer,
                                                    "Connection, message or options are NULL.");
    nettest::expectThrow<qel::InvalidArgumentException>(
        [&] { response.serveFile(std::string(), std::string(), std::string()); }, InvalidArgument,
        "Filename is invalid.");
    nettest::expectThrow<qel::NullPointerException>(
        [&] { response.serveFile("/etc/hostname", nullptr, nullptr); }, NullPointer,
        "Connection or message are NULL.");
}

TEST_F(HttpServerTest, ServerHeaderOnEveryKindOfReply)
{
    ScriptedServer target([&](HttpServerRequest &request, HttpServerResponse &response) {
        if (request.getUri() == "/file")
            response.serveFile(web.path("hello.txt"), "text/x-test", "X-Extra: 1");
        else if (request.getUri() == "/no-file")
            response.serveFile(web.path("missing.txt").c_str(), nullptr, nullptr);
        else
            replyCaseScript(request, response);
    });
    const int port = start(target);
    const std::string tooLarge = "POST /sized HTTP/1.1\r\nHost: h\r\nContent-Length: "
        + std::to_string(HttpServer::MaxBodySize + 1) + "\r\n\r\n";
    const struct
    {
        const char *kind;
        std::string request;
        const char *statusLine;
    } cases[] = {
        { "own sized reply", closingGet("/sized"), "HTTP/1.1 200 OK" },
        { "own chunked reply", closingGet("/chunked"), "HTTP/1.1 200 OK" },
        { "own error", closingGet("/error"), "HTTP/1.1 404 Not Found" },
        { "static file", closingGet("/hello.txt"), "HTTP/1.1 200 OK" },
        { "static file missing", closingGet("/missing.txt"), "HTTP/1.1 404 Not Found" },
        { "single file", closingGet("/file"), "HTTP/1.1 200 OK" },
        { "single file missing", closingGet("/no-file"), "HTTP/1.1 404 Not Found" },
        { "directory listing", closingGet("/list/"), "HTTP/1.1 200 OK" },
        { "body too large", tooLarge, "HTTP/1.1 413 Content Too Large" },
        { "malformed request", "get / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request" },
    };
    for (const auto &c : cases) {
        const std::string reply = nettest::exchange(port, c.request);
        EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.statusLine) << c.kind;
        EXPECT_EQ(nettest::headerValue(reply, "Server"), "Kestravon/" KESTRAVON_VERSION) << c.kind;
    }

    const std::string file = nettest::get(port, "/file");
    EXPECT_EQ(nettest::headerValue(file, "Content-Type"), "text/x-test");
    EXPECT_EQ(nettest::headerValue(file, "X-Extra"), "1");
    EXPECT_EQ(nettest::bodyOf(file), "hello\n");
    EXPECT_EQ(nettest::bodyOf(nettest::get(port, "/hello.txt")), "hello\n");
    EXPECT_EQ(nettest::exchange(port, tooLarge),
              "HTTP/1.1 413 Content Too Large\r\nConnection: close\r\n" + server
                  + "Content-Type: text/plain\r\nContent-Length: 17\r\n\r\nContent Too Large");
}

// Each server names itself, on its own replies and on the file server's, whatever the others
// of the process are called.
TEST_F(HttpServerTest, EachServerCarriesItsOwnName)
{
    ScriptedServer named(replyCaseScript);
    ScriptedServer plain(replyCaseScript);
    named.setServerName("Router/2");
    EXPECT_EQ(named.getServerName(), "Router/2");
    EXPECT_EQ(plain.getServerName(), "Kestravon/" KESTRAVON_VERSION);
    const int namedPort = start(named);
    const int plainPort = start(plain);
    for (const char *path : { "/sized", "/hello.txt", "/missing.txt" }) {
        EXPECT_EQ(nettest::headerValue(nettest::get(namedPort, path), "Server"), "Router/2")
            << path;
        EXPECT_EQ(nettest::headerValue(nettest::get(plainPort, path), "Server"),
                  "Kestravon/" KESTRAVON_VERSION)
            << path;
    }
    // An empty name is the default; line breaks never reach a reply's head.
    named.setServerName("");
    EXPECT_EQ(named.getServerName(), "Kestravon/" KESTRAVON_VERSION);
    named.setServerName("Router/3\r\nX-Injected: 1");
    EXPECT_EQ(named.getServerName(), "Router/3X-Injected: 1");
}

TEST_F(HttpServerTest, NothingInTheWebFolderIsExecuted)
{
    HttpServer target;
    // Even when asked for, CGI and SSI stay off.
    target.getConfig().setCgiFilePattern("**.cgi$");
    target.getConfig().setSsiPattern("**.shtml$");
    const int port = start(target);
    const std::string cgi = nettest::get(port, "/run.cgi");
    EXPECT_EQ(cgi.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(nettest::bodyOf(cgi), "#!/bin/sh\ntouch " + web.path("cgi-ran") + "\n");
    const std::string ssi = nettest::get(port, "/page.shtml");
    EXPECT_EQ(nettest::bodyOf(ssi), "<!--#exec \"touch " + web.path("ssi-ran") + "\" -->page");
    EXPECT_FALSE(web.exists("cgi-ran"));
    EXPECT_FALSE(web.exists("ssi-ran"));
}

TEST_F(HttpServerTest, ConfigurationReachesTheStaticFileServer)
{
    const struct
    {
        const char *name;
        std::function<void(qel::HttpServerConfig &)> configure;
        const char *path;
        const char *statusLine;
        const char *header;
        const char *headerValue;
        const char *body;
    } cases[] = {
        { "defaults", [](qel::HttpServerConfig &) {}, "/secret.txt", "HTTP/1.1 200 OK", "", "",
          "secret" },
        { "index files", [](qel::HttpServerConfig &c) { c.setIndexFiles("start.html"); }, "/",
          "HTTP/1.1 200 OK", "", "", "start" },
        { "hidden files", [](qel::HttpServerConfig &c) { c.setHiddenFilePattern("**secret.txt$"); },
          "/secret.txt", "HTTP/1.1 404 Not Found", "", "", nullptr },
        { "url rewrites",
          [&](qel::HttpServerConfig &c) { c.setUrlRewrites("/alias=" + other.root()); },
          "/alias/other.txt", "HTTP/1.1 200 OK", "", "", "other" },
        { "mime types",
          [](qel::HttpServerConfig &c) { c.setCustomMimeTypes(".foo=application/x-foo"); },
          "/data.foo", "HTTP/1.1 200 OK", "Content-Type", "application/x-foo", "foo" },
        { "extra headers", [](qel::HttpServerConfig &c) { c.setExtraHeaders("X-Extra: 1\r\n"); },
          "/hello.txt", "HTTP/1.1 200 OK", "X-Extra", "1", "hello\n" },
        { "listing off", [](qel::HttpServerConfig &c) { c.setEnableDirectoryListing(false); },
          "/list/", "HTTP/1.1 403 Forbidden", "", "", nullptr },
        { "listing on", [](qel::HttpServerConfig &c) { c.setEnableDirectoryListing(true); },
          "/list/", "HTTP/1.1 200 OK", "", "", nullptr },
        { "access list", [](qel::HttpServerConfig &c) { c.setIpAcl("-0.0.0.0/0,+127.0.0.1"); },
          "/hello.txt", "HTTP/1.1 200 OK", "", "", "hello\n" },
    };
    for (const auto &c : cases) {
        HttpServer target;
        c.configure(target.getConfig());
        const int port = start(target);
        const std::string reply = nettest::get(port, c.path);
        EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.statusLine) << c.name;
        if (*c.header) {
            EXPECT_EQ(nettest::headerValue(reply, c.header), c.headerValue) << c.name;
        }
        if (c.body) {
            EXPECT_EQ(nettest::bodyOf(reply), c.body) << c.name;
        }
    }

    HttpServer refusing;
    refusing.getConfig().setIpAcl("-0.0.0.0/0");
    EXPECT_EQ(nettest::get(start(refusing), "/hello.txt"), "");
}

TEST_F(HttpServerTest, RequestViewOfARealRequest)
{
    std::mutex mutex;
    std::map<std::string, std::string> seen;
    ScriptedServer target([&](HttpServerRequest &request, HttpServerResponse &response) {
        std::lock_guard<std::mutex> guard(mutex);
        seen = {
            { "method", std::to_string(request.getMethod()) },
            { "uri", request.getUri() },
            { "proto", request.getProto() },
            { "query", request.getQueryString() },
            { "queryVar", request.getQueryVar("y") },
            { "header", request.getHeader("x-custom") },
            { "body", request.getBody() },
            { "bodyVar", request.getBodyVar("name") },
            { "message", request.getMessage() },
        };
        response.send("ok", 200, "");
    });
    const int port = start(target);

    nettest::exchange(port,
                      "POST /echo/%41/../b?x=1&y=a+b HTTP/1.1\r\nHost: h\r\n"
                      "X-Custom: Val\r\nContent-Length: 9\r\nConnection: close\r\n\r\n"
                      "name=J%20");
    {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(seen["method"], "2");
        EXPECT_EQ(seen["uri"], "/echo/%41/../b");
        EXPECT_EQ(seen["proto"], "HTTP/1.1");
        EXPECT_EQ(seen["query"], "x=1&y=a+b");
        EXPECT_EQ(seen["queryVar"], "a b");
        EXPECT_EQ(seen["header"], "Val");
        EXPECT_EQ(seen["body"], "name=J%20");
        EXPECT_EQ(seen["bodyVar"], "J ");
        EXPECT_EQ(seen["message"].rfind("POST /echo/%41/../b?x=1&y=a+b HTTP/1.1\r\n", 0), 0u);
        EXPECT_NE(seen["message"].find("\r\nX-Custom: Val\r\n"), std::string::npos);
        EXPECT_EQ(seen["message"].substr(seen["message"].size() - 13), "\r\n\r\nname=J%20");
    }

    nettest::exchange(port,
                      "PUT /chunked HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n"
                      "Connection: close\r\n\r\n4\r\nabcd\r\n2\r\nef\r\n0\r\n\r\n");
    {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(seen["method"], "3");
        EXPECT_EQ(seen["body"], "abcdef");
    }

    // A head as long as a browser's with many cookies (those of every port of the host go to
    // each) is read whole.
    nettest::exchange(port,
                      "GET /cookies HTTP/1.1\r\nHost: h\r\nCookie: a=" + std::string(8192, 'c')
                          + "\r\nX-Custom: After\r\nConnection: close\r\n\r\n");
    {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(seen["uri"], "/cookies");
        EXPECT_EQ(seen["header"], "After");
    }

    // The largest body that is read.
    const std::string largest(HttpServer::MaxBodySize, 'x');
    const std::string reply = nettest::exchange(port,
                                                "POST /big HTTP/1.1\r\nHost: h\r\nContent-Length: "
                                                    + std::to_string(largest.size())
                                                    + "\r\nConnection: close\r\n\r\n" + largest);
    EXPECT_EQ(nettest::bodyOf(reply), "ok");
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(seen["body"].size(), HttpServer::MaxBodySize);
}

TEST_F(HttpServerTest, HandlerThatThrowsLeavesTheServerAnswering)
{
    ScriptedServer target([](HttpServerRequest &request, HttpServerResponse &response) {
        if (request.getUri() == "/throw")
            throw std::runtime_error("handler failed");
        if (request.getUri() == "/throw-qel")
            throw qel::IOException("handler failed", qel::ErrorCode::IO);
        response.send("ok", 200, "");
    });
    const nettest::LogCapture log("qel");
    const int port = start(target);
    // A fault of the server, told as such and logged once each.
    for (const char *path : { "/throw", "/throw-qel" }) {
        const std::string reply = nettest::get(port, path);
        EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 500 Internal Server Error")
            << path;
    }
    EXPECT_EQ(nettest::bodyOf(nettest::get(port, "/next")), "ok");
    const std::string lines = log.text();
    for (const char *path : { "/throw", "/throw-qel" }) {
        const std::string line
            = std::string("{qel} HttpServer: <onEvent> Error: GET ") + path + ": handler failed\n";
        EXPECT_NE(lines.find(line), std::string::npos) << lines;
    }
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
}

// Handlers that take the request lock wait for each other; those a server lets run without it
// (here GETs) run one at a time on the event loop.
TEST_F(HttpServerTest, HandlersRunOneAtATime)
{
    const struct
    {
        const char *method;
        bool getsUnlocked;
        bool sideBySide;
    } cases[] = {
        { "GET", false, false },
        { "GET", true, false },
        { "POST", true, false },
    };
    for (const auto &c : cases) {
        const std::string name = std::string(c.method) + (c.getsUnlocked ? ", GETs unlocked" : "");
        std::atomic<int> inside { 0 };
        std::atomic<int> most { 0 };
        ScriptedServer *self = nullptr;
        ScriptedServer target([&](HttpServerRequest &, HttpServerResponse &response) {
            // Handlers guard data they share with other threads with the server's lock.
            self->lock();
            self->unlock();
            const int now = ++inside;
            most = std::max(most.load(), now);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            --inside;
            response.send("ok", 200, "");
        });
        self = &target;
        if (c.getsUnlocked)
            target.setUnlockedMethod(HttpServerRequest::Get);
        const int port = start(target);
        const std::string request = std::string(c.method)
            + " /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: "
              "close\r\n\r\n";
        std::vector<std::thread> clients;
        std::atomic<int> answered { 0 };
        for (int i = 0; i < 6; ++i)
            clients.emplace_back([&] {
                if (nettest::bodyOf(nettest::exchange(port, request)) == "ok")
                    ++answered;
            });
        for (std::thread &client : clients)
            client.join();
        EXPECT_EQ(answered, 6) << name;
        if (c.sideBySide)
            EXPECT_GT(most, 1) << name;
        else
            EXPECT_EQ(most, 1) << name;
    }
}

// A handler that holds the request lock and waits (a change waiting for its commit) holds up
// no request that runs without it.
TEST_F(HttpServerTest, AWaitingLockedHandlerDelaysNoOtherRequest)
{
    std::atomic<bool> waiting { false };
    std::atomic<bool> answered { false };
    std::atomic<bool> answeredMeanwhile { false };
    ScriptedServer target([&](HttpServerRequest &request, HttpServerResponse &response) {
        if (request.getMethod() == HttpServerRequest::Post) {
            waiting = true;
            for (int i = 0; i < 400 && !answered; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            answeredMeanwhile = answered.load();
        } else {
            answered = true;
        }
        response.send("ok", 200, "");
    });
    target.setUnlockedMethod(HttpServerRequest::Get);
    const int port = start(target);
    std::string change;
    std::thread sender([&] {
        change = nettest::exchange(port,
                                   "POST /change HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n"
                                   "Connection: close\r\n\r\n",
                                   15000);
    });
    for (int i = 0; i < 400 && !waiting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(waiting);
    EXPECT_EQ(nettest::bodyOf(nettest::get(port, "/read")), "ok");
    sender.join();
    EXPECT_TRUE(answeredMeanwhile);
    EXPECT_EQ(nettest::bodyOf(change), "ok");
}

TEST_F(HttpServerTest, StartStopAndRestart)
{
    ScriptedServer target(replyCaseScript);
    EXPECT_FALSE(target.isRunning());
    EXPECT_EQ(target.getPort(), 8080);
    const int first = start(target);
    EXPECT_TRUE(target.isRunning());
    EXPECT_EQ(target.getPort(), first);

    target.start(); // already running: nothing changes
    EXPECT_EQ(nettest::bodyOf(nettest::get(first, "/sized")), "abc");

    const int second = nettest::startOnFreePort([&](int port) { target.start(port); });
    EXPECT_TRUE(target.isRunning());
    EXPECT_TRUE(nettest::refusesConnections(first));
    EXPECT_EQ(nettest::bodyOf(nettest::get(second, "/sized")), "abc");

    target.stop();
    EXPECT_FALSE(target.isRunning());
    EXPECT_TRUE(nettest::refusesConnections(second));
    target.stop();

    target.start();
    EXPECT_TRUE(target.isRunning());
    EXPECT_EQ(nettest::bodyOf(nettest::get(second, "/sized")), "abc");

    // A stop that follows the start at once still stops.
    target.stop();
    target.start();
    target.stop();
    EXPECT_FALSE(target.isRunning());
    EXPECT_TRUE(nettest::refusesConnections(second));
}

// A socket handed over (by systemd) stays its owner's: the server serves it again after a stop,
// and a stop while connections keep arriving neither aborts nor leaves one unanswered that it
// took. Stops under traffic once aborted the process from inside the event loop's library.
TEST_F(HttpServerTest, AHandedSocketServesAgainAfterStopsUnderTraffic)
{
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 64), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    ScriptedServer target(replyCaseScript);
    target.getConfig().setDocumentRoot(web.root());
    target.setListenSocket(listening);
    std::atomic<bool> done { false };
    std::atomic<int> answered { 0 };
    std::vector<std::thread> clients;
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back([&] {
            while (!done) {
                const std::string reply = nettest::get(port, "/sized");
                // While the server stops, a connection may be closed unanswered: never a
                // reply cut short.
                if (!reply.empty()) {
                    EXPECT_EQ(nettest::bodyOf(reply), "abc") << reply;
                    ++answered;
                }
            }
        });
    }
    for (int round = 0; round < 300; ++round) {
        target.start(port);
        ASSERT_TRUE(target.isRunning());
        const int before = answered;
        ASSERT_TRUE(testsupport::waitFor([&] { return answered > before; }, 10000, 1));
        target.stop();
        ASSERT_GE(::fcntl(listening, F_GETFD), 0) << "the handed socket was closed";
    }
    // The clients waiting in the socket's queue are served by the next start.
    done = true;
    target.start(port);
    for (std::thread &client : clients)
        client.join();
    EXPECT_EQ(nettest::bodyOf(nettest::get(port, "/sized")), "abc");
    target.stop();
    ::close(listening);
    EXPECT_TRUE(nettest::refusesConnections(port));
}

TEST_F(HttpServerTest, PortInUse)
{
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    socklen_t length = sizeof address;
    getsockname(blocker, reinterpret_cast<sockaddr *>(&address), &length);
    const int port = ntohs(address.sin_port);

    // The message names the address and port and says why, in the system's words.
    const std::string taken = ":" + std::to_string(port) + ": Address already in use";
    for (const char *address : { "", "127.0.0.1" }) {
        HttpServer target;
        target.setListenAddress(address);
        nettest::expectThrow<qel::IOException>([&] { target.start(port); }, qel::ErrorCode::IO,
                                               std::string("Failed to create listener: ")
                                                   + (*address ? address : "0.0.0.0") + taken);
        EXPECT_FALSE(target.isRunning());
    }
    for (const int invalid : { 65536, 99999, -1 }) {
        HttpServer target;
        target.setListenAddress("127.0.0.1");
        nettest::expectThrow<qel::IOException>([&] { target.start(invalid); }, qel::ErrorCode::IO,
                                               "Failed to create listener: 127.0.0.1:"
                                                   + std::to_string(invalid)
                                                   + ": no such port (0 to 65535)");
    }

    ::close(blocker);
    HttpServer target;
    target.start(port);
    EXPECT_TRUE(target.isRunning());
}

// A port that another account holds keeps the server from starting: the message names it.
TEST_F(HttpServerTest, PortHeldByAnotherAccountNamesIt)
{
    const int port = nettest::startOnFreePort([](int) {});
    int held[2];
    int release[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    testsupport::AccountChild holder(
        testsupport::AccountChild::nobody(), testsupport::AccountChild::nobodyGroup(), [&] {
            ::close(held[0]);
            ::close(release[1]);
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(port));
            const char bound
                = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
                && ::listen(fd, 4) == 0;
            if (::write(held[1], &bound, 1) != 1)
                return 2;
            char byte;
            return ::read(release[0], &byte, 1) >= 0 ? 0 : 3;
        });
    ::close(held[1]);
    ::close(release[0]);
    char bound = 0;
    ASSERT_EQ(::read(held[0], &bound, 1), 1);
    ASSERT_TRUE(bound);
    HttpServer target;
    target.setListenAddress("127.0.0.1");
    nettest::expectThrow<qel::IOException>(
        [&] { target.start(port); }, qel::ErrorCode::IO,
        "Failed to create listener: 127.0.0.1:" + std::to_string(port)
            + ": Address already in use, held by account \"nobody\" (uid "
            + std::to_string(testsupport::AccountChild::nobody()) + ")");
    ::close(release[1]);
    ::close(held[0]);
    EXPECT_EQ(holder.wait(), 0);
}

TEST_F(HttpServerTest, ListensOnTheAddressItIsGiven)
{
    // Every 127.x address is this machine's, so a server on one of them refuses the others.
    const struct
    {
        const char *address;
        std::vector<std::string> reached;
        std::vector<std::string> refused;
    } cases[] = {
        { "", { "127.0.0.1", "127.0.0.2" }, {} },
        { "127.0.0.1", { "127.0.0.1" }, { "127.0.0.2" } },
        { "127.0.0.2", { "127.0.0.2" }, { "127.0.0.1" } },
    };
    for (const auto &c : cases) {
        ScriptedServer target(replyCaseScript);
        target.setListenAddress(c.address);
        EXPECT_EQ(target.getListenAddress(), c.address);
        const int port = start(target);
        for (const std::string &address : c.reached) {
            EXPECT_EQ(
                nettest::bodyOf(nettest::exchangeFrom("", address, port, closingGet("/sized"))),
                "abc")
                << c.address << " from " << address;
        }
        for (const std::string &address : c.refused)
            EXPECT_TRUE(nettest::refusesConnections(address, port)) << c.address << " " << address;
    }

    // A new address takes effect at the next start.
    ScriptedServer target(replyCaseScript);
    const int port = start(target);
    target.setListenAddress("127.0.0.2");
    EXPECT_FALSE(nettest::refusesConnections("127.0.0.1", port));
    target.stop();
    target.start();
    EXPECT_TRUE(nettest::refusesConnections("127.0.0.1", port));
    EXPECT_FALSE(nettest::refusesConnections("127.0.0.2", port));
}

TEST_F(HttpServerTest, ListenAddressMustBeNumeric)
{
    for (const char *address : { "localhost", "127.0.0.256", "1.2.3", "[127.0.0.1]", "::g", " " }) {
        HttpServer target;
        target.setListenAddress(address);
        nettest::expectThrow<qel::IOException>(
            [&] { target.start(0); }, qel::ErrorCode::IO,
            std::string("Failed to create listener: invalid listen address \"") + address + "\"");
        EXPECT_FALSE(target.isRunning()) << address;
    }
    for (const char *address : { "::1", "[::1]" }) {
        ScriptedServer target(replyCaseScript);
        target.setListenAddress(address);
        const int port = start(target);
        EXPECT_EQ(nettest::bodyOf(nettest::exchangeFrom("", "::1", port, closingGet("/sized"))),
                  "abc");
        EXPECT_TRUE(nettest::refusesConnections("127.0.0.1", port));
    }
}

TEST_F(HttpServerTest, HandlerSeesThePeer)
{
    std::mutex mutex;
    std::string address;
    int peerPort = 0;
    bool secure = true;
    ScriptedServer target([&](HttpServerRequest &request, HttpServerResponse &response) {
        std::lock_guard<std::mutex> guard(mutex);
        address = request.getPeerAddress();
        peerPort = request.getPeerPort();
        secure = request.isSecureConnection();
        response.send("ok", 200, "");
    });
    const int port = start(target);
    for (const char *from : { "127.0.0.1", "127.0.0.3" }) {
        int fromPort = 0;
        EXPECT_EQ(nettest::bodyOf(nettest::exchangeFrom(from, "127.0.0.1", port,
                                                        closingGet("/peer"), &fromPort)),
                  "ok");
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(address, from);
        EXPECT_EQ(peerPort, fromPort);
        EXPECT_NE(fromPort, 0);
        EXPECT_FALSE(secure);
    }
}

TEST_F(HttpServerTest, StartAndStopFromOwnHandler)
{
    ScriptedServer *self = nullptr;
    int port = 0;
    ScriptedServer target([&](HttpServerRequest &request, HttpServerResponse &response) {
        const std::string uri = request.getUri();
        std::string outcome = "returned";
        try {
            if (uri == "/start")
                self->start();
            else if (uri == "/restart")
                self->start(port);
            else if (uri == "/restart-tls")
                self->start(port, "cert.pem", "key.pem");
            else if (uri == "/stop")
                self->stop();
            else if (uri == "/join")
                self->join();
            // A reply that takes its time after the stop was asked still goes out whole.
            if (uri == "/stop" || uri == "/join")
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
        } catch (const qel::IllegalStateException &error) {
            outcome = std::to_string(error.getCode()) + " " + error.getMessage();
        }
        response.send(outcome, 200, "");
    });
    self = &target;
    port = start(target);
    const std::string refused
        = "-205 HttpServer: start() called from one of its own request handlers.";
    for (const char *path : { "/start", "/restart", "/restart-tls" })
        EXPECT_EQ(nettest::bodyOf(nettest::get(port, path)), refused) << path;
    EXPECT_TRUE(target.isRunning());

    // The server's thread carries the stop out once the handler has returned.
    for (const char *path : { "/stop", "/join" }) {
        EXPECT_EQ(nettest::bodyOf(nettest::get(port, path)), "returned") << path;
        for (int i = 0; i < 300 && target.isRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(target.isRunning()) << path;
        EXPECT_TRUE(nettest::refusesConnections(port)) << path;
        target.start();
    }
    EXPECT_EQ(nettest::bodyOf(nettest::get(port, "/restart")), refused);
}

// The head of a reply: up to and including the blank line, all of it when it has none.
std::string headOf(const std::string &bytes)
{
    const size_t end = bytes.find("\r\n\r\n");
    return end == std::string::npos ? bytes : bytes.substr(0, end + 4);
}

TEST_F(HttpServerTest, HeadRequestsGetTheHeadOnly)
{
    ScriptedServer target(replyCaseScript);
    const int port = start(target);
    const std::string next = closing(replyCases().front().bytes);
    for (const ReplyCase &c : replyCases()) {
        // The next reply on the connection is read right only when no body came in between.
        const std::string reply = nettest::exchange(
            port, "HEAD " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + closingGet("/sized"));
        // The head of a reply written in chunks, whose body is not written, goes without its
        // framing, and the connection ends.
        std::string head = headOf(c.bytes);
        const std::string sized = "Content-Length: ";
        if (c.path.rfind("/chunked", 0) == 0) {
            const size_t length = head.find(sized);
            EXPECT_EQ(reply, closing(head.erase(length, head.find("\r\n", length) + 2 - length)))
                << c.path;
            continue;
        }
        EXPECT_EQ(reply, head + (c.keepsConnection ? next : std::string())) << c.path;
    }
    const std::string file = nettest::exchange(port,
                                               "HEAD /hello.txt HTTP/1.1\r\nHost: h\r\n"
                                               "Connection: close\r\n\r\n");
    EXPECT_EQ(file.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(nettest::headerValue(file, "Content-Length"), "6");
    EXPECT_EQ(nettest::bodyOf(file), "");
    // The file server's error pages too: a file that is not there gets the head of its 404.
    const std::string missing = nettest::exchange(port,
                                                  "HEAD /missing.txt HTTP/1.1\r\nHost: h\r\n"
                                                  "Connection: close\r\n\r\n");
    EXPECT_EQ(missing,
              closing("HTTP/1.1 404 Not Found\r\n" + server
                      + "Content-Type: text/plain; charset=utf-8\r\n\r\n"));
}

TEST_F(HttpServerTest, Http10ClientsGetRepliesTheyCanRead)
{
    ScriptedServer target(replyCaseScript);
    const int port = start(target);
    const auto get10 = [](const std::string &path) {
        return "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
    };
    // No chunks: the body as it is, ended by closing the connection. A connection kept alive
    // says so, as HTTP/1.0 wants.
    const auto keptAlive = [](std::string bytes) {
        return bytes.insert(bytes.find("\r\n") + 2, "Connection: Keep-Alive\r\n");
    };
    const std::string sized = replyCases().front().bytes;
    EXPECT_EQ(nettest::exchange(port, get10("/chunked") + closingGet("/sized")),
              closing("HTTP/1.1 200 OK\r\n" + server
                      + "Content-Type: application/json\r\n\r\n{\"id\":\"0A\"}0123456789abcdef"));
    EXPECT_EQ(
        nettest::exchange(port, get10("/no-content") + closingGet("/sized")),
        keptAlive("HTTP/1.1 204 No Content\r\n" + server + "Content-Type: application/json\r\n\r\n")
            + closing(sized));
    EXPECT_EQ(nettest::exchange(port, get10("/sized") + closingGet("/sized")),
              keptAlive(sized) + closing(sized));
    EXPECT_EQ(nettest::exchange(port, "HEAD /chunked HTTP/1.0\r\nHost: h\r\n\r\n"),
              closing("HTTP/1.1 200 OK\r\n" + server + "Content-Type: application/json\r\n\r\n"));
}

TEST_F(HttpServerTest, RequestsInAbsoluteFormAreRoutedByTheirPath)
{
    ScriptedServer target([](HttpServerRequest &request, HttpServerResponse &response) {
        if (request.getUri() == "/echo")
            response.send(request.getBody() + "?" + request.getQueryString(), 200, "text/plain");
        else
            replyCaseScript(request, response); // declines what it does not know
    });
    const int port = start(target);
    const std::string badRequest = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n" + server
        + "Content-Type: text/plain\r\nContent-Length: 11\r\n\r\nBad Request";
    const std::string sized = closing(replyCases().front().bytes);
    const struct
    {
        std::string target;
        std::string reply;
    } cases[] = {
        // Whatever the host and the port: served by the path.
        { "http://127.0.0.1:" + std::to_string(port) + "/sized", sized },
        { "http://upsbox.example:" + std::to_string(port) + "/sized", sized },
        { "http://upsbox.example/sized", sized },
        { "http://127.0.0.1:1/sized", sized },
        { "HTTPS://Upsbox.example:8443/sized", sized },
        // A path no handler takes gets the file server's 404.
        { "http://upsbox.example/declined",
          "HTTP/1.1 404 Not Found\r\nConnection: close\r\n" + server
              + "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 35\r\n\r\n"
                "Error 404: Not Found\nFile not found" },
        // No resource at all.
        { "*", badRequest },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(nettest::exchange(port,
                                    "GET " + c.target
                                        + " HTTP/1.1\r\nHost: h\r\n"
                                          "Connection: close\r\n\r\n"),
                  c.reply)
            << c.target;
    }
    // The body and the query of such a request reach the handler.
    const std::string echoed = nettest::exchange(
        port,
        "POST http://upsbox.example/echo?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n"
        "Connection: close\r\n\r\nabc");
    EXPECT_EQ(nettest::bodyOf(echoed), "abc?x=1") << echoed;
    // A request the web server refuses itself gets its one reply only.
    const std::string refused = nettest::exchange(port,
                                                  "GET http://h/x HTTP/1.1\r\nHost: h\r\n"
                                                  "Transfer-Encoding: gzip\r\n\r\n");
    EXPECT_EQ(refused.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << refused;
    EXPECT_EQ(refused.find("HTTP/1.1", 1), std::string::npos) << refused;
}

TEST_F(HttpServerTest, BodiesThatAreNotWholeNeverReachTheHandler)
{
    std::atomic<int> calls { 0 };
    ScriptedServer target([&](HttpServerRequest &request, HttpServerResponse &response) {
        ++calls;
        response.send(request.getBody(), 200, "");
    });
    const int port = start(target);
    const std::string post = "POST /x HTTP/1.1\r\nHost: h\r\n";
    const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
    const struct
    {
        const char *name;
        std::string request;
    } cases[] = {
        { "body shorter than its length", post + "Content-Length: 10\r\n\r\nabcde" },
        { "chunk cut short", chunked + "4\r\nab" },
        { "no last chunk", chunked + "4\r\nabcd\r\n" },
        { "chunk size not a number", chunked + "zz\r\nabc\r\n0\r\n\r\n" },
        { "chunk without its line end", chunked + "2\r\nabXY0\r\n\r\n" },
        { "two different lengths", post + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nabcde" },
        { "length not a number", post + "Content-Length: 3x\r\n\r\nabc" },
        { "length beside chunks",
          post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n" },
    };
    for (const auto &c : cases) {
        // The client half-closes: it sent all it will, and still reads the reply. A framing
        // the head shows wrong gets a 400; a body that never comes whole, the end of the
        // connection.
        const std::string reply = nettest::exchangeHalfClosed(port, c.request);
        const std::string status = reply.substr(0, reply.find("\r\n"));
        EXPECT_TRUE(status == "HTTP/1.1 400 Bad Request" || reply.empty()) << c.name << reply;
        EXPECT_EQ(calls, 0) << c.name;
    }
    // Whole bodies still arrive, a repeated equal length and a trailer included.
    const struct
    {
        std::string request;
        const char *body;
    } whole[] = {
        { post + "Content-Length: 3\r\nContent-Length: 003\r\n\r\nabc", "abc" },
        { chunked + "2\r\nab\r\n1\r\nc\r\n0\r\nX-Trailer: 1\r\n\r\n", "abc" },
        { post + "Content-Length: 0\r\n\r\n", "" },
    };
    for (const auto &c : whole) {
        const std::string reply = nettest::exchangeHalfClosed(port, c.request);
        EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 200 OK") << c.request;
        EXPECT_EQ(nettest::bodyOf(reply), c.body) << c.request;
    }
    EXPECT_EQ(calls, 3);
}

TEST_F(HttpServerTest, AClientThatDoesNotReadStallsOnlyItself)
{
    // Far more than the kernel buffers of both ends hold.
    const std::string large(16 * 1024 * 1024, 'x');
    std::atomic<bool> entered { false };
    ScriptedServer target([&](HttpServerRequest &request, HttpServerResponse &response) {
        if (request.getUri() == "/large") {
            entered = true;
            response.send(large.data(), static_cast<int>(large.size()), 200, "");
        } else {
            response.send("ok", 200, "");
        }
    });
    const int port = start(target);
    const int stalled = nettest::openConnection(port, 4096);
    ASSERT_GE(stalled, 0);
    const std::string request = closingGet("/large");
    ::send(stalled, request.data(), request.size(), MSG_NOSIGNAL);
    for (int i = 0; i < 100 && !entered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(entered);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Answered before the stalled reply's time-out frees the server.
    EXPECT_EQ(nettest::bodyOf(nettest::get(port, "/small")), "ok");
    ::close(stalled);
}

TEST_F(HttpServerTest, StreamedRepliesAreWrittenOutsideTheRequestLock)
{
    std::atomic<bool> streaming { false };
    std::atomic<bool> answered { false };
    std::atomic<bool> answeredMeanwhile { false };
    ScriptedServer target([&](HttpServerRequest &request, HttpServerResponse &response) {
        if (request.getUri() == "/stream" || request.getUri() == "/broken") {
            const bool broken = request.getUri() == "/broken";
            response.streamAfterHandler([&, broken](HttpServerResponse &channel) {
                channel.beginChunked(200, "text/plain");
                channel.writeChunk("first ");
                if (broken)
                    throw std::runtime_error("read failed");
                streaming = true;
                for (int i = 0; i < 200 && !answered; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
                answeredMeanwhile = answered.load();
                channel.writeChunk("last");
                channel.endChunked();
            });
        } else {
            answered = true;
            response.send("ok", 200, "");
        }
    });
    const int port = start(target);
    std::string streamed;
    std::thread reader([&] { streamed = nettest::get(port, "/stream"); });
    for (int i = 0; i < 100 && !streaming; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(streaming);
    // Another request is answered while the stream's writer still runs.
    EXPECT_EQ(nettest::bodyOf(nettest::get(port, "/small")), "ok");
    reader.join();
    EXPECT_TRUE(answeredMeanwhile);
    EXPECT_EQ(nettest::headerValue(streamed, "Transfer-Encoding"), "chunked");
    EXPECT_EQ(nettest::bodyOf(streamed), "6\r\nfirst \r\n4\r\nlast\r\n0\r\n\r\n");
    // A writer that fails leaves the reply cut short: no last chunk, and the connection ends.
    const std::string broken = nettest::exchange(port, keepAliveGet("/broken"));
    EXPECT_EQ(nettest::bodyOf(broken), "6\r\nfirst \r\n");
}

TEST_F(HttpServerTest, ConfigurationChangedWhileRunningWaitsForTheNextStart)
{
    HttpServer target;
    const int port = start(target);
    // Long texts live on the heap: a worker copying one while it is replaced would read freed
    // memory.
    qel::HttpServerConfig configs[2];
    configs[0].setDocumentRoot(other.root());
    configs[1].setDocumentRoot(web.root());
    for (qel::HttpServerConfig &config : configs)
        config.setExtraHeaders("X-Long: " + std::string(200, 'h'));
    std::atomic<bool> done { false };
    std::thread changer([&] {
        for (int i = 0; !done; ++i) {
            target.setConfig(configs[i % 2]);
            target.getConfig().setIndexFiles(std::string(100, 'i'));
        }
    });
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(nettest::bodyOf(nettest::get(port, "/hello.txt")), "hello\n");
    done = true;
    changer.join();
    target.setConfig(configs[0]);
    EXPECT_EQ(nettest::headerValue(nettest::get(port, "/hello.txt"), "X-Long"), "");
    target.stop();
    target.start();
    const std::string reply = nettest::get(port, "/other.txt");
    EXPECT_EQ(nettest::bodyOf(reply), "other");
    EXPECT_EQ(nettest::headerValue(reply, "X-Long"), std::string(200, 'h'));
}

namespace {

// A derived server that forgets to stop in its own destructor.
class ForgetfulServer : public HttpServer
{
public:
    void onEvent(HttpServerRequest &, int, HttpServerResponse &response) override
    {
        response.send("ok", 200, "");
    }
};

} // namespace

TEST(HttpServerDeathTest, DerivedServerMustStopItself)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ForgetfulServer forgetful;
            nettest::startOnFreePort([&](int port) { forgetful.start(port); });
        },
        "qel::HttpServer destroyed while it runs");
    // A server of the base class itself runs no derived code: it stops in its own destructor.
    HttpServer plain;
    nettest::startOnFreePort([&](int port) { plain.start(port); });
}

// A peer beyond its bound of open connections is cut off before a byte of it is read; other
// peers are not, and the peer is served again once one of its connections has ended.
// Peers that are not loopback, in a network namespace of the test's own: there an address is a
// peer.
TEST_F(HttpServerTest, ConnectionsBeyondAPeersBoundAreClosedAtOnce)
{
    const std::string peer = "192.0.2.1";
    const std::string other = "192.0.2.2";
    testsupport::NetNamespace network { { peer, other } };
    ASSERT_EQ(network.error(), "");
    ScriptedServer target(
        [](HttpServerRequest &, HttpServerResponse &response) { response.send("ok", 200, ""); });
    target.setPeerConnectionLimit(2);
    const int port = start(target);
    const std::string request = "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    const auto from = [&](const std::string &address) {
        return nettest::bodyOf(nettest::exchangeFrom(address, peer, port, request));
    };
    const auto eventually = [](const std::function<bool()> &condition) {
        for (int i = 0; i < 100 && !condition(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return condition();
    };

    std::vector<int> idle;
    for (int i = 0; i < 3; ++i)
        idle.push_back(nettest::connectFrom(peer, peer, port));
    const auto closed = [&] {
        return std::count_if(idle.begin(), idle.end(), nettest::closedByServer);
    };
    EXPECT_TRUE(eventually([&] { return closed() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(closed(), 1);
    EXPECT_EQ(from(peer), "");
    EXPECT_EQ(from(other), "ok");

    // One of the two it holds ends: the peer is served again.
    for (int &socket : idle) {
        if (!nettest::closedByServer(socket)) {
            ::close(socket);
            socket = -1;
            break;
        }
    }
    EXPECT_TRUE(eventually([&] { return from(peer) == "ok"; }));

    // No bound: many idle connections and still a request of the same peer.
    target.setPeerConnectionLimit(0);
    for (int i = 0; i < 5; ++i)
        idle.push_back(nettest::connectFrom(peer, peer, port));
    EXPECT_EQ(from(peer), "ok");
    for (int socket : idle) {
        if (socket >= 0)
            ::close(socket);
    }
    target.stop();
}

// Every program of this computer comes from loopback: there the bound is one account's, from
// whichever loopback address, and root's connections are not counted. nobody holding all it may
// hold keeps neither root nor another account out.
TEST_F(HttpServerTest, OneAccountHoldingItsBoundOnLoopbackKeepsNoOtherAccountOut)
{
    ScriptedServer target(
        [](HttpServerRequest &, HttpServerResponse &response) { response.send("ok", 200, ""); });
    const int limit = qel::PeerConnections::DefaultLimit;
    ASSERT_EQ(target.getPeerConnectionLimit(), limit);
    const int port = start(target);
    const std::string request = "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";

    int held[2];
    int release[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    // nobody opens its bound and two more, one of them from another loopback address; it tells
    // how many the server left open once the two are closed, and holds them until released.
    testsupport::AccountChild holder(
        testsupport::AccountChild::nobody(), testsupport::AccountChild::nobodyGroup(), [&] {
            ::close(held[0]);
            ::close(release[1]);
            std::vector<int> sockets;
            for (int i = 0; i <= limit; ++i)
                sockets.push_back(nettest::connectFrom("127.0.0.1", "127.0.0.1", port));
            sockets.push_back(nettest::connectFrom("127.0.0.2", "127.0.0.1", port));
            int open = 0;
            for (int i = 0; i < 500; ++i) {
                open = int(std::count_if(sockets.begin(), sockets.end(),
                                         [](int s) { return !nettest::closedByServer(s); }));
                if (open <= limit)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            const char count = char(open);
            if (::write(held[1], &count, 1) != 1)
                return 2;
            char byte;
            return ::read(release[0], &byte, 1) >= 0 ? 0 : 3;
        });
    ::close(held[1]);
    ::close(release[0]);
    char open = 0;
    ASSERT_EQ(::read(held[0], &open, 1), 1);
    EXPECT_EQ(open, limit);

    // Root, on a new connection from the same address.
    EXPECT_EQ(nettest::bodyOf(nettest::get(port, "/")), "ok");
    // Another account, from the same address.
    testsupport::AccountChild other(
        testsupport::AccountChild::daemon(), testsupport::AccountChild::daemonGroup(),
        [&] { return nettest::bodyOf(nettest::exchange(port, request)) == "ok" ? 0 : 1; });
    EXPECT_EQ(other.wait(), 0);
    ::close(release[1]);
    ::close(held[0]);
    EXPECT_EQ(holder.wait(), 0);
}

namespace {

// A program of another account that opens loopback connections to the server when asked and
// hands each one over (SCM_RIGHTS): its socket stays that account's, as the kernel tells it, so
// one thread of the test decides in which order every account connects.
class Connector
{
public:
    Connector(uid_t uid, gid_t gid)
    {
        m_ready = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_channel) == 0;
        m_child = std::make_unique<testsupport::AccountChild>(uid, gid, [this] {
            ::close(m_channel[0]);
            Request request {};
            while (::read(m_channel[1], &request, sizeof request) == sizeof request) {
                const int fd = nettest::connectFrom(request.from, "127.0.0.1", request.port);
                if (!handOver(fd))
                    return 1;
                ::close(fd);
            }
            return 0;
        });
        ::close(m_channel[1]);
    }
    ~Connector() { ::close(m_channel[0]); }

    // A connection of this account from the loopback address from to the port; -1 when none.
    int connect(const char *from, int port)
    {
        Request request {};
        std::strncpy(request.from, from, sizeof request.from - 1);
        request.port = port;
        if (!m_ready || ::write(m_channel[0], &request, sizeof request) != sizeof request)
            return -1;
        char byte;
        iovec data { &byte, 1 };
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message {};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(m_channel[0], &message, MSG_CMSG_CLOEXEC) != 1)
            return -1;
        const cmsghdr *header = CMSG_FIRSTHDR(&message);
        if (!header || header->cmsg_type != SCM_RIGHTS)
            return -1;
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
        return fd;
    }

private:
    struct Request
    {
        char from[16];
        int port;
    };

    // Sends the descriptor, or a byte alone for none.
    bool handOver(int fd)
    {
        char byte = 0;
        iovec data { &byte, 1 };
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message {};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        if (fd >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr *header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
        }
        return ::sendmsg(m_channel[1], &message, MSG_NOSIGNAL) == 1;
    }

    int m_channel[2] = { -1, -1 };
    bool m_ready = false;
    std::unique_ptr<testsupport::AccountChild> m_child;
};

// The body of the one reply to request on a kept-alive connection; "closed" when the
// connection ends without one.
std::string bodyOn(int socket, const std::string &request)
{
    if (::send(socket, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
        return "closed";
    std::string reply;
    char buffer[4096];
    for (;;) {
        const size_t head = reply.find("\r\n\r\n");
        const std::string length = nettest::headerValue(reply, "Content-Length");
        if (head != std::string::npos && !length.empty()
            && reply.size() >= head + 4 + std::stoul(length))
            return reply.substr(head + 4, std::stoul(length));
        pollfd ready { socket, POLLIN, 0 };
        const ssize_t n
            = ::poll(&ready, 1, 10000) == 1 ? ::recv(socket, buffer, sizeof buffer, 0) : -1;
        if (n <= 0)
            return "closed";
        reply.append(buffer, size_t(n));
    }
}

} // namespace

// A bound that is lowered takes effect for the connections that follow: the ones an account
// holds already stay open and are served, however many, and its next one is closed.
TEST_F(HttpServerTest, ALoweredBoundClosesNoConnectionAlreadyOpen)
{
    ScriptedServer target(
        [](HttpServerRequest &, HttpServerResponse &response) { response.send("ok", 200, ""); });
    target.setPeerConnectionLimit(0);
    const int port = start(target);
    Connector nobody(testsupport::AccountChild::nobody(), testsupport::AccountChild::nobodyGroup());
    const std::string request = keepAliveGet("/");
    std::vector<int> sockets;
    for (int i = 0; i < 3; ++i)
        sockets.push_back(nobody.connect("127.0.0.1", port));
    // Answered on the last of them, the server has taken them all.
    EXPECT_EQ(bodyOn(sockets.back(), request), "ok");

    target.setPeerConnectionLimit(2);
    const int next = nobody.connect("127.0.0.1", port);
    EXPECT_TRUE(testsupport::waitFor([&] { return nettest::closedByServer(next); }));
    ::close(next);
    for (int socket : sockets) {
        EXPECT_EQ(bodyOn(socket, request), "ok");
        ::close(socket);
    }
    target.stop();
}

namespace {

// A loopback socket bound to port (0: any), connected to the server; -1 when that fails.
int connectFromPort(int localPort, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(static_cast<uint16_t>(localPort));
    sockaddr_in server = local;
    server.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
        || ::connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int localPortOf(int fd)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

} // namespace

// The account at the other end of a loopback connection is the one that connected: taken while
// this end is connected, and undecided once the peer has reset, as another program may
// then connect from the same address and port. The probe: nobody sends a whole request and
// resets while the loop is busy; root connects from that very port before the loop takes the
// request. That request must never pass as root's.
TEST_F(HttpServerTest, ThePeersAccountIsTheOneThatConnected)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool blocking = false;
    bool released = false;
    std::map<std::string, std::string> accounts; // by path, of the last request
    ScriptedServer target([&](HttpServerRequest &request, HttpServerResponse &response) {
        std::unique_lock<std::mutex> guard(mutex);
        const std::optional<uid_t> account = request.getPeerAccount();
        accounts[request.getUri()] = account ? std::to_string(*account) : "none";
        if (request.getUri() == "/block") {
            blocking = true;
            changed.notify_all();
            changed.wait(guard, [&] { return released; });
        }
        changed.notify_all();
        response.send("ok", 200, "");
    });
    const int port = start(target);
    const auto accountOf = [&](const std::string &path) {
        std::lock_guard<std::mutex> guard(mutex);
        return accounts.count(path) ? accounts.at(path) : std::string();
    };

    EXPECT_EQ(nettest::bodyOf(nettest::get(port, "/root")), "ok");
    EXPECT_EQ(accountOf("/root"), "0");
    testsupport::AccountChild nobody(
        testsupport::AccountChild::nobody(), testsupport::AccountChild::nobodyGroup(),
        [&] { return nettest::bodyOf(nettest::get(port, "/nobody")) == "ok" ? 0 : 1; });
    EXPECT_EQ(nobody.wait(), 0);
    EXPECT_EQ(accountOf("/nobody"), std::to_string(testsupport::AccountChild::nobody()));

    const int tries = 20;
    int handled = 0;
    int asRoot = 0;
    int reconnected = 0;
    for (int i = 0; i < tries; ++i) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            blocking = released = false;
            accounts.erase("/change");
        }
        std::thread busy([&] { nettest::get(port, "/block"); });
        {
            std::unique_lock<std::mutex> guard(mutex);
            ASSERT_TRUE(
                changed.wait_for(guard, std::chrono::seconds(10), [&] { return blocking; }));
        }
        int reported[2];
        ASSERT_EQ(pipe(reported), 0);
        testsupport::AccountChild sender(
            testsupport::AccountChild::nobody(), testsupport::AccountChild::nobodyGroup(), [&] {
                ::close(reported[0]);
                const int fd = connectFromPort(0, port);
                if (fd < 0)
                    return 1;
                const std::string change = "POST /change HTTP/1.1\r\nHost: h\r\n"
                                           "Content-Length: 2\r\n\r\n{}";
                ::send(fd, change.data(), change.size(), MSG_NOSIGNAL);
                const linger reset { 1, 0 };
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                const int from = localPortOf(fd);
                ::close(fd);
                return ::write(reported[1], &from, sizeof from) == sizeof from ? 0 : 2;
            });
        ::close(reported[1]);
        int from = 0;
        ASSERT_EQ(::read(reported[0], &from, sizeof from), static_cast<ssize_t>(sizeof from));
        ::close(reported[0]);
        EXPECT_EQ(sender.wait(), 0);
        // Root on the same four-tuple, waiting in the listener's queue behind the reset one.
        const int root = connectFromPort(from, port);
        {
            std::lock_guard<std::mutex> guard(mutex);
            released = true;
        }
        changed.notify_all();
        busy.join();
        // The loop takes both; whatever it makes of the reset one, it is never root's.
        nettest::get(port, "/after");
        if (root >= 0) {
            ++reconnected;
            ::close(root);
        }
        const std::string account = accountOf("/change");
        handled += account.empty() ? 0 : 1;
        asRoot += account == "0" ? 1 : 0;
    }
    std::cout << "reset and reconnect: " << tries << " tries, root on the same port " << reconnected
              << " times, " << handled << " changes read, " << asRoot << " as root\n";
    EXPECT_EQ(asRoot, 0);
}

// The server knows its own end of every connection from its listening socket when that has
// one address, and asks each connection otherwise: either way the account is the peer's.
TEST_F(HttpServerTest, ThePeersAccountIsFoundWhereverTheServerListens)
{
    std::mutex mutex;
    std::string account;
    ScriptedServer target([&](HttpServerRequest &request, HttpServerResponse &response) {
        std::lock_guard<std::mutex> guard(mutex);
        const std::optional<uid_t> peer = request.getPeerAccount();
        account = peer ? std::to_string(*peer) : "none";
        response.send("ok", 200, "");
    });
    const int handed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(handed, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(handed, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(handed, 16), 0);
    ASSERT_EQ(::getsockname(handed, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const struct
    {
        const char *listen; // "handed": the socket above
        const char *address;
    } cases[] = {
        { "", "127.0.0.1" }, { "::", "::1" },           { "127.0.0.1", "127.0.0.1" },
        { "::1", "::1" },    { "handed", "127.0.0.1" },
    };
    const uid_t nobody = testsupport::AccountChild::nobody();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.listen);
        const bool isHanded = std::string(c.listen) == "handed";
        target.setListenSocket(isHanded ? handed : -1);
        target.setListenAddress(isHanded ? "" : c.listen);
        const int port = isHanded ? ntohs(address.sin_port) : start(target);
        if (isHanded)
            target.start(port);
        const auto answered = [&] {
            const std::string reply
                = nettest::exchangeFrom("", c.address, port, closingGet("/whose"));
            return nettest::bodyOf(reply) == "ok";
        };
        const auto accountOf = [&](uid_t uid) {
            if (uid == 0) {
                EXPECT_TRUE(answered());
            } else {
                testsupport::AccountChild child(uid, testsupport::AccountChild::nobodyGroup(),
                                                [&] { return answered() ? 0 : 1; });
                EXPECT_EQ(child.wait(), 0);
            }
            std::lock_guard<std::mutex> guard(mutex);
            return account;
        };
        EXPECT_EQ(accountOf(0), "0");
        EXPECT_EQ(accountOf(nobody), std::to_string(nobody));
        target.stop();
    }
    ::close(handed);
}

namespace {

// A server whose GETs of /kept get the kept reply the test sets (none: the usual way).
class KeptServer : public ScriptedServer
{
public:
    using ScriptedServer::ScriptedServer;

    void keep(std::shared_ptr<const std::string> bytes)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_bytes = std::move(bytes);
    }

protected:
    std::shared_ptr<const std::string> keptReply(const PlainGet &request) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return request.path == "/kept" ? m_bytes : nullptr;
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<const std::string> m_bytes;
};

// The data segments a client socket has received so far.
unsigned dataSegmentsIn(int socket)
{
    linux_tcp_info info {};
    socklen_t length = sizeof info;
    return ::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) == 0
        ? info.tcpi_data_segs_in
        : 0;
}

// Reads from the socket until count bytes have come (or nothing comes for 5 s).
std::string readBytes(int socket, size_t count)
{
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < count) {
        pollfd watched { socket, POLLIN, 0 };
        if (::poll(&watched, 1, 5000) <= 0)
            break;
        const ssize_t length = ::recv(socket, buffer, sizeof buffer, 0);
        if (length <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(length));
    }
    return bytes;
}

} // namespace

// The same kept reply goes out on many connections at once, and again and again on each: every
// client gets its bytes whole, a chunked one with its length instead (it is whole), and the next
// reply once it changes, also after more replies than the loop keeps at a time.
TEST_F(HttpServerTest, KeptRepliesGoOutWholeOnEveryConnection)
{
    const std::string head = "HTTP/1.1 200 OK\r\n" + server;
    // The reply kept, and what goes on the wire.
    std::vector<std::pair<std::string, std::string>> kept = {
        { head
              + "Transfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n"
                "B\r\n{\"id\":\"0A\"}\r\n0\r\n\r\n",
          head + "Content-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"id\":\"0A\"}" },
        { head + "Transfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3\r\nefg\r\n1\r\nh\r\n0\r\n\r\n",
          head + "Content-Length: 8\r\n\r\nabcdefgh" },
        { head + "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello",
          head + "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello" },
        { head + "Transfer-Encoding: chunked\r\n\r\n" + "2710\r\n" + std::string(10000, 'k')
              + "\r\n0\r\n\r\n",
          head + "Content-Length: 10000\r\n\r\n" + std::string(10000, 'k') },
    };
    for (int i = 0; i < 10; ++i) {
        const std::string sized = head + "Content-Length: "
            + std::to_string(std::to_string(i).size()) + "\r\n\r\n" + std::to_string(i);
        kept.emplace_back(sized, sized);
    }
    KeptServer target(replyCaseScript);
    const int port = start(target);
    constexpr int Connections = 8;
    constexpr int Requests = 20;
    std::string requests;
    for (int i = 0; i < Requests; ++i)
        requests += keepAliveGet("/kept");
    requests += closingGet("/kept");
    for (const auto &[keptBytes, bytes] : kept) {
        target.keep(std::make_shared<const std::string>(keptBytes));
        std::string expected;
        for (int i = 0; i < Requests; ++i)
            expected += bytes;
        expected += closing(bytes);
        std::vector<std::string> replies(Connections);
        std::vector<std::thread> clients;
        for (int c = 0; c < Connections; ++c)
            clients.emplace_back([&, c] { replies[c] = nettest::exchange(port, requests); });
        for (std::thread &client : clients)
            client.join();
        for (int c = 0; c < Connections; ++c)
            EXPECT_EQ(replies[c], expected) << "connection " << c << " of " << bytes;
    }
    // Without a kept reply the request takes its usual way: to the file server, which has no
    // such file.
    target.keep(nullptr);
    EXPECT_EQ(nettest::exchange(port, closingGet("/kept")).rfind("HTTP/1.1 404 ", 0), 0u);
}

// A reply leaves in one segment, whatever its writers' pieces: a client is woken once for it,
// not for the head, each chunk and the last chunk one by one.
TEST_F(HttpServerTest, EveryReplyLeavesInOneSegment)
{
    KeptServer target(replyCaseScript);
    const int port = start(target);
    const std::string kept = "HTTP/1.1 200 OK\r\n" + server
        + "Transfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n"
          "B\r\n{\"id\":\"0A\"}\r\n0\r\n\r\n";
    target.keep(std::make_shared<const std::string>(kept));
    std::vector<std::pair<std::string, std::string>> cases = {
        { "/kept",
          "HTTP/1.1 200 OK\r\n" + server
              + "Content-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"id\":\"0A\"}" },
    };
    for (const ReplyCase &c : replyCases()) {
        if (!c.bytes.empty())
            cases.emplace_back(c.path, c.bytes);
    }
    const ReplyCase &first = replyCases().front();
    for (const auto &[path, bytes] : cases) {
        const int socket = nettest::openConnection(port);
        ASSERT_GE(socket, 0);
        // The reply after a first one: the loop sets its socket options up in the first.
        const std::string warmUp = keepAliveGet(first.path);
        ::send(socket, warmUp.data(), warmUp.size(), MSG_NOSIGNAL);
        ASSERT_EQ(readBytes(socket, first.bytes.size()), first.bytes);
        const unsigned before = dataSegmentsIn(socket);
        const std::string request = keepAliveGet(path);
        ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
        EXPECT_EQ(readBytes(socket, bytes.size()), bytes) << path;
        EXPECT_EQ(dataSegmentsIn(socket) - before, 1u) << path;
        ::close(socket);
    }
}

// Kept replies and requests of every other kind follow one another on one connection in random
// order (seeded), pipelined: each is answered as on a connection of its own, whatever came
// before it on this one.
TEST_F(HttpServerTest, AKeptReplyLeavesNothingToTheNextRequestOnItsConnection)
{
    KeptServer target(replyCaseScript);
    const int port = start(target);
    target.keep(std::make_shared<const std::string>("HTTP/1.1 200 OK\r\n" + server
                                                    + "Content-Length: 4\r\n\r\nkept"));
    const std::string host = " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    std::vector<std::string> requests = {
        keepAliveGet("/kept"),
        keepAliveGet("/kept?" + std::string(300, 'q')),
        "POST /sized" + host + "Content-Length: 3\r\n\r\nxyz",
        "POST /sized" + host + "Transfer-Encoding: chunked\r\n\r\n3\r\nxyz\r\n0\r\n\r\n",
        "HEAD /sized" + host + "\r\n",
        "GET /sized HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n",
    };
    for (const ReplyCase &c : replyCases()) {
        if (c.keepsConnection)
            requests.push_back(keepAliveGet(c.path));
    }
    // Each one's reply on a connection of its own, followed by a last request.
    const std::string last = closingGet("/sized");
    const std::string lastReply = closing(replyCases().front().bytes);
    std::vector<std::string> alone;
    for (const std::string &request : requests) {
        std::string reply = nettest::exchange(port, request + last);
        ASSERT_GE(reply.size(), lastReply.size()) << request;
        ASSERT_EQ(reply.substr(reply.size() - lastReply.size()), lastReply) << request;
        alone.push_back(reply.substr(0, reply.size() - lastReply.size()));
    }
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        std::string sent;
        std::string expected;
        for (int i = 0; i < 30; ++i) {
            const size_t at = random() % requests.size();
            sent += requests[at];
            expected += alone[at];
        }
        EXPECT_EQ(nettest::exchange(port, sent + last), expected + lastReply) << "seed " << seed;
    }
}

// The account of a loopback connection is its own program's whenever the server asks it: at
// the connection's first request that needs one, or at an accept that finds more connections
// of this computer open than one account may hold, which asks all those not asked yet. Seeded
// scenarios: root, nobody and daemon connect from two loopback addresses in random order under
// a random bound, with requests in between, kept replies (which need no account) among them.
// Every request sees the account that connected, and each account's connections beyond its
// bound, and only those, are closed at once.
TEST_F(HttpServerTest, EveryConnectionsAccountIsItsOwnWheneverItIsAsked)
{
    using testsupport::AccountChild;
    struct Peer
    {
        const char *name;
        uid_t uid;
        std::unique_ptr<Connector> connector; // none: root, this process
    } peers[] = {
        { "root", 0, nullptr },
        { "nobody", AccountChild::nobody(),
          std::make_unique<Connector>(AccountChild::nobody(), AccountChild::nobodyGroup()) },
        { "daemon", AccountChild::daemon(),
          std::make_unique<Connector>(AccountChild::daemon(), AccountChild::daemonGroup()) },
    };
    const std::string kept = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nkept";
    const int limits[] = { 1, 2, 3, qel::PeerConnections::DefaultLimit };
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        KeptServer target([](HttpServerRequest &request, HttpServerResponse &response) {
            const std::optional<uid_t> account = request.getPeerAccount();
            response.send(account ? std::to_string(*account) : "none", 200, "text/plain");
        });
        target.keep(std::make_shared<const std::string>(kept));
        const int limit = limits[random() % std::size(limits)];
        target.setPeerConnectionLimit(limit);
        const int port = start(target);
        struct Connection
        {
            int fd;
            const Peer *peer;
            bool closed; // beyond its account's bound
        };
        std::vector<Connection> connections;
        std::map<const Peer *, int> held;
        std::string story
            = "seed " + std::to_string(seed) + ", bound " + std::to_string(limit) + ":";
        const auto check = [&](const Connection &c, bool keptReply) {
            const std::string name = c.peer->name + std::string(" on connection ")
                + std::to_string(&c - connections.data() + 1);
            if (c.closed) {
                EXPECT_TRUE(testsupport::waitFor([&] { return nettest::closedByServer(c.fd); }))
                    << story << " " << name << " left open";
                return;
            }
            const std::string request = keptReply ? keepAliveGet("/kept") : keepAliveGet("/whose");
            EXPECT_EQ(bodyOn(c.fd, request), keptReply ? "kept" : std::to_string(c.peer->uid))
                << story << " " << name;
        };
        for (int step = 0; step < 20; ++step) {
            if (connections.empty() || random() % 3 != 0) {
                const Peer &peer = peers[random() % std::size(peers)];
                const char *from = random() % 2 ? "127.0.0.1" : "127.0.0.2";
                const int fd = peer.connector ? peer.connector->connect(from, port)
                                              : nettest::connectFrom(from, "127.0.0.1", port);
                ASSERT_GE(fd, 0) << story;
                const bool closed = peer.uid != 0 && held[&peer] >= limit;
                held[&peer] += closed ? 0 : 1;
                connections.push_back({ fd, &peer, closed });
                story += std::string(" +") + peer.name;
            } else {
                const size_t at = random() % connections.size();
                const bool keptReply = random() % 2;
                story += " " + std::string(keptReply ? "kept" : "get") + std::to_string(at + 1);
                check(connections[at], keptReply);
            }
        }
        for (const Connection &c : connections)
            check(c, false);
        for (const Connection &c : connections)
            ::close(c.fd);
        target.stop();
        if (HasFailure())
            break;
    }
}

// The connections of the peers that are counted share a bound below what the process may
// open, so that root and the suite always get in. Another account's connection on loopback,
// whose account the server asks only later, holds its place in that bound from its accept on:
// opened first, it leaves one place fewer to a peer of another computer that then fills the
// bound; opened after that, it is closed at once, root is still served, and so is the account
// once the peer lets a connection go. The peer lives in a network namespace of the test's own.
TEST_F(HttpServerTest, AConnectionWhoseAccountIsNotAskedYetHoldsItsPlaceInTheBoundOfAll)
{
    using testsupport::AccountChild;
    const std::string peer = "192.0.2.1";
    testsupport::NetNamespace network { { peer } };
    ASSERT_EQ(network.error(), "");
    Connector nobody(AccountChild::nobody(), AccountChild::nobodyGroup());
    const std::string whose = keepAliveGet("/whose");
    const std::string nobodys = std::to_string(AccountChild::nobody());
    const auto script = [](HttpServerRequest &request, HttpServerResponse &response) {
        const std::optional<uid_t> account = request.getPeerAccount();
        response.send(account ? std::to_string(*account) : "none", 200, "text/plain");
    };
    // Starts the server with its bounds taken from a small limit of open files, and no bound
    // of one peer alone.
    const auto serve = [&](ScriptedServer &target) {
        target.setPeerConnectionLimit(0);
        rlimit files {};
        ::getrlimit(RLIMIT_NOFILE, &files);
        rlimit fewer = files;
        fewer.rlim_cur = std::min<rlim_t>(files.rlim_cur, 128);
        ::setrlimit(RLIMIT_NOFILE, &fewer);
        const int port = start(target);
        ::setrlimit(RLIMIT_NOFILE, &files);
        return port;
    };
    // The peer's connections that the server keeps, each asked once, until it closes one.
    const auto fill = [&](int port) {
        std::vector<int> kept;
        for (int i = 0; i < 200; ++i) {
            const int fd = nettest::connectFrom(peer, peer, port);
            if (bodyOn(fd, whose) == "closed") {
                ::close(fd);
                break;
            }
            kept.push_back(fd);
        }
        return kept;
    };
    const auto closeAll = [](const std::vector<int> &sockets) {
        for (int socket : sockets)
            ::close(socket);
    };

    // nobody first, asking nothing yet; then the peer.
    ScriptedServer first(script);
    int port = serve(first);
    const int early = nobody.connect("127.0.0.1", port);
    ASSERT_GE(early, 0);
    const std::vector<int> besideNobody = fill(port);
    EXPECT_EQ(bodyOn(early, whose), nobodys);
    ::close(early);
    closeAll(besideNobody);
    first.stop();

    // The peer first.
    ScriptedServer second(script);
    port = serve(second);
    std::vector<int> alone = fill(port);
    EXPECT_GT(alone.size(), 1u);
    EXPECT_EQ(alone.size(), besideNobody.size() + 1);
    const int late = nobody.connect("127.0.0.1", port);
    EXPECT_EQ(bodyOn(late, whose), "closed");
    ::close(late);
    const int root = nettest::connectFrom("127.0.0.1", "127.0.0.1", port);
    EXPECT_EQ(bodyOn(root, whose), "0");
    ::close(root);
    // One of the peer's connections ends: nobody gets in.
    ::close(alone.back());
    alone.pop_back();
    EXPECT_TRUE(testsupport::waitFor([&] {
        const int fd = nobody.connect("127.0.0.1", port);
        const bool served = bodyOn(fd, whose) == nobodys;
        ::close(fd);
        return served;
    }));
    closeAll(alone);
    second.stop();
}
