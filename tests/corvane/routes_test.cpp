#include "webtest.h"

#include <corvane/webserver.h>

#include <qel/json.h>

#include <set>
#include <string>
#include <vector>

using kestravon::WebRoute;
using kestravon::WebServer;

namespace {

const std::string Base = "/mon/1.1";

TEST(WebRoutes, TableHoldsTheLocalRoutesThenTheComputerForms)
{
    const std::vector<WebRoute> table = WebServer::routeTable();
    ASSERT_EQ(table.size(), 68u);
    EXPECT_EQ(table[0].path, "/mon");
    EXPECT_EQ(table[1].path, Base);
    EXPECT_EQ(table[38].path, Base + "/computer/{ip}");
    EXPECT_EQ(table[39].path, Base + "/computer/{ip}/device");
    EXPECT_EQ(table[67].path, Base + "/computer/{ip}/device/{id}/shutcfg");
    EXPECT_EQ(table[67].method, 2);

    // Every computer form repeats a local device route, in the same order.
    std::vector<std::pair<int, std::string>> local;
    for (size_t i = 0; i < 39; ++i) {
        if (table[i].path.compare(0, Base.size() + 7, Base + "/device") == 0
            && table[i].path.find("/device/config/") == std::string::npos)
            local.emplace_back(table[i].method, table[i].path.substr(Base.size()));
    }
    ASSERT_EQ(local.size(), 29u);
    for (size_t i = 0; i < local.size(); ++i) {
        EXPECT_EQ(table[39 + i].method, local[i].first);
        EXPECT_EQ(table[39 + i].path, Base + "/computer/{ip}" + local[i].second);
    }
    // Only the four methods of the interface.
    for (const WebRoute &route : table)
        EXPECT_TRUE(route.method >= 1 && route.method <= 4) << route.path;
}

TEST(WebRoutes, ServerRegistersExactlyTheTable)
{
    StandInService service;
    webtest::TestWebServer server(&service);
    const std::vector<WebRoute> table = WebServer::routeTable();
    const auto &handlers = server.getHandlers();
    ASSERT_EQ(handlers.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(handlers[i].method, table[i].method) << i;
        EXPECT_EQ(handlers[i].uriPattern, table[i].path) << i;
    }
}

} // namespace

namespace {

// How a route's request is refused by one of its checks, written out by hand for each route.
enum Refusal {
    NoRefusal, // nothing a request could get wrong
    UnknownUnit, // the id is no unit's: "zz"
    EmptyBody, // a change whose body has none of the members it needs: {}
    UnknownComputer, // the computer is none the server knows: "nowhere"
};

struct RouteExpectation
{
    int method;
    const char *path; // below "/mon/1.1", or "/mon" itself
    long status; // of a request that passes every check
    const char *key; // a member of that request's reply; empty for none
    const char *call; // the service operation it calls; empty for none
    Refusal refusal;
    long refused; // the status of the refused request
};

const int Get = 1;
const int Post = 2;
const int Put = 3;
const int Delete = 4;

// Every route of the interface, in no particular order: the table must hold exactly these.
const RouteExpectation expectations[] = {
    { Get, "/mon", 200, "uri", "", NoRefusal, 0 },
    { Get, "", 200, "hostname", "", NoRefusal, 0 },
    { Post, "/kescfg", 200, "", "postKesCfg", EmptyBody, 400 },
    { Get, "/kescfg", 200, "theme", "", NoRefusal, 0 },
    { Post, "/notifycfg", 200, "", "postNotifyCfg", EmptyBody, 400 },
    { Get, "/notifycfg", 200, "valPercent", "", NoRefusal, 0 },
    { Get, "/device", 200, "devices", "", NoRefusal, 0 },
    { Delete, "/device/{id}", 204, "", "delDevice", UnknownUnit, 404 },
    { Get, "/device/{id}", 200, "device", "", UnknownUnit, 404 },
    { Get, "/device/{id}/config", 200, "config", "", UnknownUnit, 404 },
    { Get, "/device/config/{family}/{model}", 200, "family", "getDeviceConfig", NoRefusal, 0 },
    { Get, "/device/config/{family}", 200, "family", "getDeviceConfig", NoRefusal, 0 },
    { Put, "/device/{id}/user", 200, "", "putDeviceUser", EmptyBody, 400 },
    { Put, "/device/{id}/shutdown", 200, "", "putDeviceShutdown", EmptyBody, 400 },
    { Delete, "/device/{id}/shutdown", 204, "", "delDeviceShutdown", EmptyBody, 400 },
    { Put, "/device/{id}/discharge", 200, "", "putDeviceDischarge", EmptyBody, 400 },
    { Put, "/device/{id}/icbattery", 200, "", "putDeviceSetICBattery", EmptyBody, 400 },
    { Put, "/device/{id}/linesense", 200, "", "putDeviceSetLineSense", EmptyBody, 400 },
    { Put, "/device/{id}/powerlook", 200, "", "putDeviceProgPowerLook", EmptyBody, 400 },
    { Get, "/device/{id}/schedule", 200, "houron", "", UnknownUnit, 404 },
    { Put, "/device/{id}/schedule", 200, "", "putDeviceSetSchedule", EmptyBody, 400 },
    { Put, "/device/{id}/color", 200, "", "putChangeColor", EmptyBody, 400 },
    { Put, "/device/{id}/clearevents", 200, "", "putClearEvents", EmptyBody, 400 },
    { Get, "/device/{id}/log", 200, "logs", "getDeviceLog", UnknownUnit, 404 },
    { Get, "/device/{id}/histlog/hour", 200, "logs", "getDeviceLogHour", UnknownUnit, 404 },
    { Get, "/device/{id}/histlog/day", 200, "logs", "getDeviceLogDay", UnknownUnit, 404 },
    { Get, "/device/{id}/histlog/month", 200, "logs", "getDeviceLogMonth", UnknownUnit, 404 },
    { Get, "/device/{id}/mailcfg", 200, "from", "", UnknownUnit, 404 },
    { Post, "/device/{id}/mailcfg", 200, "", "postDeviceMailCfg", EmptyBody, 400 },
    { Put, "/device/{id}/mailtest", 200, "", "putDeviceMailTest", EmptyBody, 400 },
    { Delete, "/device/{id}/mailtest", 200, "", "delDeviceMailTest", EmptyBody, 400 },
    { Get, "/device/{id}/eventapp", 200, "idEvent1", "", UnknownUnit, 404 },
    { Post, "/device/{id}/eventapp", 200, "", "postDeviceEventApp", EmptyBody, 400 },
    { Get, "/device/{id}/dialcfg", 200, "phone1", "", UnknownUnit, 404 },
    { Post, "/device/{id}/dialcfg", 200, "", "postDeviceDialCfg", EmptyBody, 400 },
    { Get, "/device/{id}/shutcfg", 200, "counterManual", "", UnknownUnit, 404 },
    { Post, "/device/{id}/shutcfg", 200, "counterManual", "postDeviceShutCfg", EmptyBody, 400 },
    { Get, "/computer", 200, "computers", "", NoRefusal, 0 },
    { Get, "/computer/{ip}", 200, "hostname", "", UnknownComputer, 404 },
};

class RouteRows : public webtest::WebTest
{
protected:
    // The route's path with its parts filled in: the unit (of the computer when there is one),
    // a catalogue entry, the computer.
    static std::string concrete(std::string path, const std::string &id, const std::string &ip)
    {
        const std::pair<const char *, std::string> parts[]
            = { { "{id}", id }, { "{family}", "3" }, { "{model}", "7" }, { "{ip}", ip } };
        for (const auto &part : parts) {
            const size_t at = path.find(part.first);
            if (at != std::string::npos)
                path.replace(at, std::string(part.first).size(), part.second);
        }
        return path;
    }

    static std::string methodText(int method)
    {
        const char *const names[] = { "", "GET", "POST", "PUT", "DELETE" };
        return names[method];
    }

    // The request, and the service operations it called.
    webtest::WebReply send(int method, const std::string &path, const std::string &body,
                           std::vector<std::string> &calls)
    {
        service.clearCalls();
        const webtest::WebReply reply
            = webtest::WebClient(port).send(methodText(method), path, method == Get ? "" : body);
        calls = service.calls();
        return reply;
    }
};

// Each row of the route table against the expectation written for it: a request that passes
// its checks reaches its operation and gets its status and its reply, a refused one reaches
// nothing, and a computer form answers as its local route for the other computer and refuses
// an unknown one.
TEST_F(RouteRows, EachRouteAnswersAsWrittenForAGoodAndABadRequest)
{
    qel::JsonObject changes = webtest::everySetting();
    changes.insert("confirm", qel::JsonValue(1));
    const std::string good = qel::JsonDocument(changes).toJson(false);
    const std::string computerForm = Base + "/computer/{ip}";
    std::set<const RouteExpectation *> used;
    for (const WebRoute &route : WebServer::routeTable()) {
        const bool other = route.path.compare(0, computerForm.size(), computerForm) == 0
            && route.path != computerForm;
        const std::string local = other ? route.path.substr(computerForm.size())
            : route.path == "/mon"      ? route.path
                                        : route.path.substr(Base.size());
        const RouteExpectation *expected = nullptr;
        for (const RouteExpectation &candidate : expectations) {
            if (candidate.method == route.method && local == candidate.path)
                expected = &candidate;
        }
        const std::string what = methodText(route.method) + " " + route.path;
        ASSERT_TRUE(expected) << what << ": a route nobody expects";
        EXPECT_TRUE(used.insert(expected).second || other) << what << ": listed twice";

        const std::string id = other ? webtest::RemoteUnitId : webtest::UnitId;
        const std::string ip = other || local == "/computer/{ip}" ? webtest::RemoteHost : "";
        std::vector<std::string> calls;
        const webtest::WebReply reply
            = send(route.method, concrete(route.path, id, ip), good, calls);
        EXPECT_EQ(reply.status, expected->status) << what << ": " << reply.body;
        if (*expected->key) {
            EXPECT_TRUE(reply.json().contains(expected->key)) << what << ": " << reply.body;
        }
        if (*expected->call) {
            EXPECT_FALSE(calls.empty()) << what << ": no " << expected->call;
            for (const std::string &call : calls)
                EXPECT_EQ(call.substr(0, call.find(' ')), expected->call) << what;
        } else {
            EXPECT_TRUE(calls.empty()) << what << ": " << calls.front();
        }

        if (expected->refusal != NoRefusal) {
            const webtest::WebReply refused
                = send(route.method,
                       concrete(route.path, expected->refusal == UnknownUnit ? "zz" : id,
                                expected->refusal == UnknownComputer ? "nowhere" : ip),
                       expected->refusal == EmptyBody ? "{}" : good, calls);
            EXPECT_EQ(refused.status, expected->refused) << what << " refused: " << refused.body;
            EXPECT_TRUE(refused.json().contains("error")) << what << ": " << refused.body;
            EXPECT_TRUE(calls.empty()) << what << " refused: " << calls.front();
        }
        if (other) {
            const webtest::WebReply unknown
                = send(route.method, concrete(route.path, id, "nowhere"), good, calls);
            EXPECT_EQ(unknown.status, 404) << what << " of an unknown computer";
            EXPECT_EQ(unknown.json().value("error").toString(), "Computer not found. (ip=nowhere)")
                << what;
            EXPECT_TRUE(calls.empty()) << what << " of an unknown computer";
        }
    }
    for (const RouteExpectation &expected : expectations)
        EXPECT_TRUE(used.count(&expected)) << expected.path << ": no such route";
}

} // namespace
