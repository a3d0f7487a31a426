#include "webtest.h"

#include <corvane/webserver.h>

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
