#include "webtest.h"

#include <qel/system.h>

using webtest::UnitId;
using webtest::WebClient;

namespace {

class Cache : public webtest::WebTest
{
protected:
    long status(const std::string &path) { return client.get(path).status; }

    WebClient client { port };
};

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

} // namespace
