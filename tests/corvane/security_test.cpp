#include "webtest.h"

#include "peeraccount.h"
#include "tests/support/accountchild.h"
#include "tests/support/netnamespace.h"

#include "../qel/net/nettestsupport.h"

#include <model/deviceshutcfg.h>
#include <qel/json.h>
#include <qel/net/httpserver.h>
#include <qel/string.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using webtest::UnitId;
using webtest::WebClient;
using webtest::WebReply;

namespace {

const std::string D = std::string("/mon/1.1/device/") + UnitId;
const char Token[] = "t0ken-abc";
const char Remote[] = "X-Test-Peer: 203.0.113.7";

class Security : public webtest::WebTest
{
protected:
    WebReply change(const std::vector<std::string> &headers)
    {
        service.clearCalls();
        return client.send("PUT", D + "/shutdown", "{\"confirm\":1}", headers);
    }
    std::string origin(const std::string &host, int originPort) const
    {
        return "Origin: http://" + host + ":" + std::to_string(originPort);
    }

    WebClient client { port };
};

struct AccessCase
{
    const char *token; // the server's access token
    std::vector<std::string> headers;
    long status;
    std::string refusal; // the error of a 403
};

TEST_F(Security, ChangesFromAnotherComputerNeedTheAccessToken)
{
    const std::string missing = "Change refused: access token missing or wrong.";
    const std::string none = "Change refused: no access token is set.";
    // The stand-in peers have no socket of theirs on this computer: a loopback address whose
    // account cannot be found counts as another computer. The test's own address in its IPv6
    // form is still the test, which runs as root.
    const AccessCase cases[] = {
        { "", {}, 200, "" },
        { "", { "X-Test-Peer: ::1" }, 403, none },
        { "", { "X-Test-Peer: 127.0.0.2" }, 403, none },
        { "", { "X-Test-Peer: ::ffff:127.0.0.1" }, 200, "" },
        { "", { Remote }, 403, none },
        { "", { Remote, "Authorization: Bearer " }, 403, none },
        { Token, { Remote }, 403, missing },
        { Token, { Remote, "Authorization: Bearer wrong-one" }, 403, missing },
        { Token, { Remote, "Authorization: Bearer t0ken-ab" }, 403, missing },
        { Token, { Remote, "Authorization: Bearer t0ken-abcd" }, 403, missing },
        { Token, { Remote, "Authorization: Basic t0ken-abc" }, 403, missing },
        { Token, { Remote, "Authorization: t0ken-abc" }, 403, missing },
        { Token, { Remote, "Authorization: Bearer t0ken-abc" }, 200, "" },
        { Token, { Remote, "Authorization: bearer  t0ken-abc " }, 200, "" },
        { Token, { "X-Test-Peer: ::1", "Authorization: Bearer t0ken-abc" }, 200, "" },
        { Token, {}, 200, "" },
    };
    for (const AccessCase &test : cases) {
        server.setAccessToken(test.token);
        const WebReply reply = change(test.headers);
        std::string what = std::string("token=") + test.token;
        for (const std::string &header : test.headers)
            what += " | " + header;
        EXPECT_EQ(reply.status, test.status) << what;
        if (test.status == 403) {
            EXPECT_EQ(reply.body, "{\"error\":\"" + test.refusal + "\"}") << what;
            EXPECT_EQ(service.lastCall(), "") << what;
        } else {
            EXPECT_EQ(service.lastCall(),
                      std::string("putDeviceShutdown host=127.0.0.1 id=") + UnitId)
                << what;
        }
    }
    // Queries stay open; a path no route takes is refused as well when it is a change.
    server.setAccessToken("");
    EXPECT_EQ(client.get(D, { Remote }).status, 200);
    EXPECT_EQ(client.send("DELETE", "/index.html", "", { Remote }).status, 403);
    EXPECT_EQ(client.send("POST", "/mon/1.1/kescfg", "{}", { Remote }).status, 403);
}

// Each account of this computer connects from a child of its own: root and the service's
// account change without a token, any other account needs it as a remote peer does, and every
// account reads.
TEST_F(Security, ChangesFromOtherAccountsOfThisComputerNeedTheAccessToken)
{
    using testsupport::AccountChild;
    server.setAccessToken(Token);
    // The service runs as "daemon" here, so that its account is neither root nor nobody.
    server.setServiceAccount(AccountChild::daemon());
    const std::string bearer = std::string("Authorization: Bearer ") + Token + "\r\n";
    struct Case
    {
        const char *account;
        uid_t uid;
        gid_t gid;
        bool withToken;
        long changeStatus;
    };
    std::vector<Case> cases = {
        { "root", 0, 0, false, 200 },
        { "root", 0, 0, true, 200 },
        { "service", AccountChild::daemon(), AccountChild::daemonGroup(), false, 200 },
        { "nobody", AccountChild::nobody(), AccountChild::nobodyGroup(), false, 403 },
        { "nobody", AccountChild::nobody(), AccountChild::nobodyGroup(), true, 200 },
    };
    // The account the client services run under, where a client's install has made it here:
    // their changes are the suite's own.
    if (const passwd *clients = ::getpwnam("kestravon"))
        cases.push_back({ "kestravon", clients->pw_uid, clients->pw_gid, false, 200 });
    for (const auto &test : cases) {
        SCOPED_TRACE(std::string(test.account) + (test.withToken ? " with" : " without")
                     + " the token");
        const std::string headers = test.withToken ? bearer : std::string();
        service.clearCalls();
        EXPECT_EQ(webtest::statusAs(test.uid, test.gid, port,
                                    webtest::rawRequest("PUT", D + "/shutdown", port, headers,
                                                        "{\"confirm\":1}")),
                  test.changeStatus);
        EXPECT_EQ(service.lastCall() != "", test.changeStatus == 200);
        EXPECT_EQ(webtest::statusAs(test.uid, test.gid, port,
                                    webtest::rawRequest("GET", D, port, headers)),
                  200);
    }
}

TEST_F(Security, RequestsNamingAnotherServerAreRefused)
{
    server.setExtraHostNames("ups-b.example.lan, UPS.example.lan\tups-c");
    const std::string misdirected = "Request refused: \"%s\" is not a name of this server.";
    const std::string at = ":" + std::to_string(port);
    char hostName[256] = {};
    gethostname(hostName, sizeof hostName - 1);
    const std::pair<std::string, bool> cases[] = {
        { "127.0.0.1" + at, true },
        { "127.0.0.1", true },
        { "localhost" + at, true },
        { "LOCALHOST.", true },
        { "[::1]" + at, true },
        { "127.8.9.10" + at, true },
        { server.getIp() + at, true },
        { std::string(hostName) + at, true },
        { "ups.example.lan" + at, true },
        { "ups.example.lan.", true },
        { "", true }, // names no other server
        { "evil.example" + at, false },
        { "127.0.0.1.example" + at, false },
        { "ups.example.lan.evil.example", false },
        { "0.0.0.0" + at, false },
        { "[::]" + at, false },
        { "127.0.0.1:80x", false },
        { "192.0.2.200" + at, false },
    };
    for (const auto &[host, own] : cases) {
        const std::string header = host.empty() ? "Host:" : "Host: " + host;
        std::string expected = misdirected;
        expected.replace(expected.find("%s"), 2, host);
        for (const auto &[method, path] : { std::pair<std::string, std::string>("GET", D),
                                            { "GET", "/index.html" },
                                            { "GET", "/mon/1.1/device/0A1B2C3D4E/mailcfg" },
                                            { "PUT", D + "/shutdown" } }) {
            service.clearCalls();
            const WebReply reply = method == "GET"
                ? client.get(path, { header })
                : client.send(method, path, "{\"confirm\":1}", { header });
            if (own) {
                EXPECT_EQ(reply.status, 200) << header << " " << method << " " << path;
            } else {
                EXPECT_EQ(reply.status, 421) << header << " " << method << " " << path;
                EXPECT_EQ(reply.json().value("error").toString(), expected) << header;
                EXPECT_EQ(service.lastCall(), "") << header;
            }
        }
    }
}

TEST_F(Security, NoReplyMayBeFramed)
{
    server.setAccessToken(Token);
    const std::string body
        = "{\"userName\":\"" + std::string(qel::HttpServer::MaxBodySize, 'x') + "\"}";
    const struct
    {
        std::string method;
        std::string path;
        std::string body;
        std::vector<std::string> headers;
        long status;
    } cases[] = {
        { "GET", D, "", {}, 200 },
        { "GET", "/index.html", "", {}, 200 },
        { "GET", "/missing.html", "", {}, 404 },
        { "GET", D + "/nothing", "", {}, 404 },
        { "PUT", D + "/shutdown", "{}", {}, 400 },
        { "PUT", D + "/shutdown", "{\"confirm\":1}", { Remote }, 403 },
        { "GET", D, "", { "Host: evil.example" }, 421 },
        { "PUT", D + "/user", body, {}, 413 },
    };
    for (const auto &test : cases) {
        const WebReply reply = client.send(test.method, test.path, test.body, test.headers);
        EXPECT_EQ(reply.status, test.status) << test.method << " " << test.path;
        EXPECT_EQ(reply.header("X-Frame-Options"), "DENY") << test.path << "\n" << reply.head;
        EXPECT_EQ(reply.header("Content-Security-Policy"), "frame-ancestors 'none'")
            << test.path << "\n"
            << reply.head;
    }
}

TEST_F(Security, ChangesFromAPageOfAnotherOriginAreRefused)
{
    const std::string refused = "{\"error\":\"Change refused: origin not allowed.\"}";
    const std::pair<std::string, long> cases[] = {
        { origin("127.0.0.1", port), 200 },
        { origin("localhost", port), 200 },
        { origin("LocalHost", port) + "/", 200 },
        { origin("[::1]", port), 200 },
        { origin(server.getIp(), port), 200 },
        { origin(qel::String::toLower(server.getHostName()), port), 200 },
        { origin("127.0.0.1", port + 1), 403 },
        { "Origin: http://127.0.0.1", 403 },
        { "Origin: https://127.0.0.1:" + std::to_string(port), 403 },
        { origin("ups-monitor.example", port), 403 },
        { origin("127.0.0.1.example", port), 403 },
        { "Origin: http://evil.example", 403 },
        { "Origin: null", 403 },
        { "Origin: file://", 403 },
    };
    for (const auto &test : cases) {
        const WebReply reply = change({ test.first });
        EXPECT_EQ(reply.status, test.second) << test.first;
        if (test.second == 403) {
            EXPECT_EQ(reply.body, refused) << test.first;
            EXPECT_EQ(service.lastCall(), "") << test.first;
        }
    }
    // A foreign page is refused whatever token it carries.
    server.setAccessToken(Token);
    EXPECT_EQ(
        change({ Remote, "Authorization: Bearer t0ken-abc", "Origin: http://evil.example" }).status,
        403);
    // Reading stays open to pages of any origin.
    EXPECT_EQ(client.get(D, { "Origin: http://evil.example" }).status, 200);
}

// Behind a reverse proxy the page comes from the proxy's origin: one named in web.origins
// changes as the server's own origin does, with the token the proxy's account needs; any
// other origin is refused with or without it.
TEST_F(Security, ChangesFromAPublicOriginOfTheSettingsPassWithTheToken)
{
    std::string wrong;
    ASSERT_TRUE(
        server.setPublicOrigins("https://ups.example.lan, HTTP://ups.example.lan:8080/", &wrong))
        << wrong;
    server.setAccessToken(Token);
    const std::string bearer = std::string("Authorization: Bearer ") + Token;
    const std::string origin = "Origin: https://ups.example.lan";
    const struct
    {
        std::vector<std::string> headers;
        long status;
        const char *refusal;
    } cases[] = {
        { { Remote, bearer, origin }, 200, "" },
        { { Remote, bearer, origin, "Host: ups.example.lan" }, 200, "" },
        { { Remote, bearer, "Origin: https://UPS.example.lan:443/" }, 200, "" },
        { { Remote, bearer, "Origin: http://ups.example.lan:8080" }, 200, "" },
        { { Remote, origin }, 403, "Change refused: access token missing or wrong." },
        { { Remote, bearer, "Origin: http://ups.example.lan" }, 403, "origin not allowed" },
        { { Remote, bearer, "Origin: https://ups.example.lan:8443" }, 403, "origin not allowed" },
        { { Remote, bearer, "Origin: https://ups.example.lan.evil.example" },
          403,
          "origin not allowed" },
        { { Remote, bearer, "Origin: https://evil.example" }, 403, "origin not allowed" },
    };
    for (const auto &test : cases) {
        std::string what;
        for (const std::string &header : test.headers)
            what += " | " + header;
        const WebReply reply = change(test.headers);
        EXPECT_EQ(reply.status, test.status) << what;
        EXPECT_NE(reply.body.find(test.refusal), std::string::npos) << what << reply.body;
        if (test.status == 403) {
            EXPECT_EQ(service.lastCall(), "") << what;
        }
    }
    // The origin's name is one of the server's for the Host check too.
    EXPECT_EQ(client.get(D, { "Host: ups.example.lan" }).status, 200);

    // A text that is no origin is named, and nothing of the list is taken.
    for (const char *text :
         { "ups.example.lan", "ftp://ups.example.lan", "https://", "https://ups.example.lan/ups/",
           "https://ups.example.lan:99999", "https://user@ups.example.lan", "https://[::1" }) {
        SCOPED_TRACE(text);
        wrong.clear();
        EXPECT_FALSE(server.setPublicOrigins(std::string("https://other.lan ") + text, &wrong));
        EXPECT_EQ(wrong, text);
    }
    EXPECT_EQ(change({ Remote, bearer, origin }).status, 200);
}

TEST_F(Security, OversizedBodyIsRefused)
{
    const std::string body
        = "{\"userName\":\"" + std::string(qel::HttpServer::MaxBodySize, 'x') + "\"}";
    EXPECT_EQ(client.send("PUT", D + "/user", body).status, 413);
    EXPECT_EQ(service.lastCall(), "");
}

TEST_F(Security, LogLinesMaskPasswordsAndTokens)
{
    server.setAccessToken(Token);
    service.mailCfgs[UnitId].password = "0ld-pass";

    const std::string text = webtest::traceLog([&] {
        client.send("POST", D + "/mailcfg",
                    "{\"password\":\"n3w-pass\",\"server\":\"smtp.example\",\"port\":587,"
                    "\"auth\":1,\"secure\":1,\"test\":0,\"enable\":1}",
                    { Remote, "Authorization: Bearer t0ken-abc" });
        client.send("POST", D + "/mailcfg", "{\"password\":\"n3w-pass\"", {});
        client.get(D + "/mailcfg");
    });
    EXPECT_NE(text.find("Request: POST " + D + "/mailcfg HTTP/1.1"), std::string::npos) << text;
    EXPECT_NE(text.find("\"server\":\"smtp.example\""), std::string::npos) << text;
    EXPECT_NE(text.find("Response: {\"error\":\"invalid JSON\"}"), std::string::npos) << text;
    EXPECT_NE(text.find("Request: GET " + D + "/mailcfg"), std::string::npos) << text;
    for (const char *secret : { "n3w-pass", "0ld-pass", Token })
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    EXPECT_EQ(service.mailCfgs[UnitId].password, "n3w-pass");
}

// A client socket bound to from:fromPort (0: any) that other sockets may share, as a client
// of another account may when it connects somewhere else, connected to to:port; -1 on failure.
int connectSharing(const std::string &from, int fromPort, const std::string &to, int port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(fromPort));
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, to.c_str(), &remote.sin_addr);
    if (socket < 0 || setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || bind(socket, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
        || connect(socket, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0) {
        if (socket >= 0)
            ::close(socket);
        return -1;
    }
    return socket;
}

// The status of the reply to request on the socket, -1 when none came. halfClose: the
// sending side is shut down once the request is out.
long statusOn(int socket, const std::string &request, bool halfClose)
{
    if (::send(socket, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
        return -1;
    if (halfClose)
        ::shutdown(socket, SHUT_WR);
    std::string reply;
    char buffer[4096];
    pollfd ready { socket, POLLIN, 0 };
    // The whole reply, head and body, which may come in more than one piece: the next one on
    // a kept-alive connection must begin at its own status line.
    const auto whole = [&] {
        const size_t head = reply.find("\r\n\r\n");
        if (head == std::string::npos)
            return false;
        const std::string lower = qel::String::toLower(reply.substr(0, head));
        if (lower.find("transfer-encoding: chunked") != std::string::npos)
            return reply.find("\r\n0\r\n\r\n", head) != std::string::npos;
        const size_t length = lower.find("content-length: ");
        return length == std::string::npos
            || reply.size() >= head + 4 + std::stoul(lower.substr(length + 16));
    };
    while (!whole() && poll(&ready, 1, 10000) == 1) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        reply.append(buffer, size_t(n));
    }
    if (reply.compare(0, 9, "HTTP/1.1 ") != 0)
        return -1;
    return std::strtol(reply.c_str() + 9, nullptr, 10);
}

// A server on every address takes the peer's account from both ends of the connection. Another
// account connects from the very address and port of root's kept-alive connection, to another
// loopback address, and half-closes, so that its own socket is no longer established: its
// changes still need the token. The peers live in a network namespace of the test's own.
TEST(SecurityOnEveryAddress, ChangesOfAnotherAccountSharingRootsPortNeedTheToken)
{
    testsupport::NetNamespace network { std::vector<std::string>() };
    ASSERT_EQ(network.error(), "");
    StandInService service;
    webtest::TestWebServer server { &service };
    server.setListenAddress("0.0.0.0");
    server.setAccessToken(Token);
    const int port = nettest::startOnFreePort([&](int free) { server.start(free); });
    webtest::fillCache(server);

    const auto request = [&](const std::string &host, const std::string &method,
                             const std::string &path, const std::string &body) {
        return method + " " + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port)
            + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
            + "\r\n\r\n" + body;
    };
    // Root's client, kept alive as the suite's programs keep theirs.
    const int root = connectSharing("127.0.0.1", 0, "127.0.0.1", port);
    ASSERT_GE(root, 0);
    sockaddr_in own {};
    socklen_t length = sizeof own;
    ASSERT_EQ(getsockname(root, reinterpret_cast<sockaddr *>(&own), &length), 0);
    const int rootPort = ntohs(own.sin_port);
    EXPECT_EQ(statusOn(root, request("127.0.0.1", "GET", D, ""), false), 200);

    kestravon::DeviceShutCfg settings;
    settings.cliRun = "touch /tmp/owned";
    const struct
    {
        const char *method;
        std::string path;
        std::string body;
        long status;
        const char *call; // the operation the service got
    } changes[] = {
        { "POST", D + "/shutcfg", qel::JsonDocument(settings.toJson()).toJson(false), 200,
          "postDeviceShutCfg" },
        { "DELETE", D + "/shutdown", "{\"confirm\":1}", 204, "delDeviceShutdown" },
    };
    for (const auto &change : changes) {
        SCOPED_TRACE(std::string(change.method) + " " + change.path);
        service.clearCalls();
        testsupport::AccountChild nobody(
            testsupport::AccountChild::nobody(), testsupport::AccountChild::nobodyGroup(), [&] {
                const int socket = connectSharing("127.0.0.1", rootPort, "127.0.0.2", port);
                if (socket < 0)
                    return 1;
                // Refused, or, when the loop finds the sending side shut only once the change
                // waits aside, ended unanswered: never carried out (below).
                const long status = statusOn(
                    socket, request("127.0.0.2", change.method, change.path, change.body), true);
                return status == 403 || status == -1 ? 0 : 2;
            });
        EXPECT_EQ(nobody.wait(), 0);
        EXPECT_EQ(service.lastCall(), "");

        // Root itself, on its connection and from another loopback address, still needs none.
        service.clearCalls();
        EXPECT_EQ(
            statusOn(root, request("127.0.0.1", change.method, change.path, change.body), false),
            change.status);
        EXPECT_EQ(service.lastCall().compare(0, std::strlen(change.call), change.call), 0)
            << service.lastCall();
        const int other = connectSharing("127.0.0.1", 0, "127.0.0.2", port);
        service.clearCalls();
        EXPECT_EQ(
            statusOn(other, request("127.0.0.2", change.method, change.path, change.body), false),
            change.status);
        EXPECT_NE(service.lastCall(), "");
        ::close(other);
    }
    ::close(root);
    server.stop();
}

} // namespace
