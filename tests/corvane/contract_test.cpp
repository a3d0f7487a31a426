#include "webtest.h"

#include <client/restrequest.h>
#include <corvane/webserver.h>
#include <qel/json.h>

#include <qel/net/httpserverrequest.h>

#include <set>

using kestravon::RestRequest;
using kestravon::WebRoute;
using kestravon::WebServer;

namespace {

// The client's requests and the server's routes, walked together: each request in each form
// the client sends must land on a route of its method and the same pattern, and answer the
// status the client takes as success; each route must be asked for by some request.
class Contract : public webtest::WebTest
{
protected:
    // The request's path below the server, in the form the client sends; "{ip}" for the
    // computer. Empty when the request has no such form.
    static std::string pattern(const RestRequest &request, bool otherComputer)
    {
        const std::string path = request.path;
        if (request.scope == RestRequest::ServerRoot)
            return otherComputer ? std::string() : "/" + path;
        std::string below = path.empty() ? std::string() : "/" + path;
        if (otherComputer) {
            if (request.scope != RestRequest::PerComputer)
                return std::string();
            below = "/computer/{ip}" + below;
        }
        return "/mon/1.1" + below;
    }

    static std::string concrete(std::string path)
    {
        const std::pair<const char *, std::string> values[] = { { "{id}", webtest::UnitId },
                                                                { "{family}", "3" },
                                                                { "{model}", "7" },
                                                                { "{ip}", "127.0.0.1" } };
        for (const auto &value : values) {
            const size_t at = path.find(value.first);
            if (at != std::string::npos)
                path.replace(at, std::string(value.first).size(), value.second);
        }
        return path;
    }

    // The first route that takes the request, as the router picks it; -1 for none.
    int route(int method, const std::string &path)
    {
        const std::vector<WebRoute> table = WebServer::routeTable();
        for (size_t i = 0; i < table.size(); ++i) {
            qel::RestNamedParts parts;
            if (table[i].method == method && server.matchUri(table[i].path, path, parts))
                return static_cast<int>(i);
        }
        return -1;
    }
};

TEST_F(Contract, EveryClientRequestLandsOnItsRouteAndEveryRouteIsUsed)
{
    // The server has the general and notification settings and the catalogue only for its own
    // computer; the client asks another computer's through it all the same.
    const std::set<std::string> localOnly
        = { "kescfg", "notifycfg", "device/config/{family}", "device/config/{family}/{model}" };
    const std::vector<WebRoute> table = WebServer::routeTable();
    std::set<int> used;
    for (const RestRequest &request : kestravon::restRequests()) {
        const int method = qel::HttpServerRequest::methodFromText(request.method);
        for (const bool otherComputer : { false, true }) {
            const std::string wanted = pattern(request, otherComputer);
            if (wanted.empty())
                continue;
            const std::string what
                = std::string(request.operation) + " " + request.method + " " + wanted;
            const int found = route(method, concrete(wanted));
            if (otherComputer && localOnly.count(request.path)) {
                EXPECT_EQ(found, -1) << what << " now has a route";
                continue;
            }
            ASSERT_GE(found, 0) << what << ": no route takes it";
            EXPECT_EQ(table[found].path, wanted) << what;
            used.insert(found);
        }
    }
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_TRUE(used.count(static_cast<int>(i))) << table[i].path << ": no request asks";
}

TEST_F(Contract, EveryClientRequestGetsTheStatusItTakesAsSuccess)
{
    EXPECT_EQ(webtest::WebClient(port).get("/mon").body, "{\"uri\":\"/mon/1.1\"}");
    // A body that passes every route's checks: every settings record whole, and a confirmation.
    qel::JsonObject changes = webtest::everySetting();
    changes.insert("confirm", qel::JsonValue(1));
    const std::string body = qel::JsonDocument(changes).toJson(false);
    for (const RestRequest &request : kestravon::restRequests()) {
        webtest::WebClient client(port);
        const std::string path = concrete(pattern(request, false));
        const webtest::WebReply reply
            = client.send(request.method, path, request.changes() ? body : std::string());
        EXPECT_EQ(reply.status, request.success)
            << request.operation << " " << path << ": " << reply.body;
    }
}

} // namespace
