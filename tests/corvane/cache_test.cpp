#include "webtest.h"

#include <qel/system.h>

#include <QElapsedTimer>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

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

// A unit's reply follows every change of the cache and of its shutdown settings, also when
// the same reply was sent before.
TEST_F(Cache, AUnitsReplyFollowsTheCacheAndItsShutdownSettings)
{
    const std::string path = std::string("/mon/1.1/device/") + UnitId;
    const auto device = [&] {
        return client.get(path).json().value("device").toObject();
    };
    const auto timer = [&] {
        return device().value("shutdown").toObject().value("devShutTimer");
    };
    const std::string first = client.get(path).body;
    EXPECT_EQ(client.get(path).body, first);

    {
        std::unique_lock<std::mutex> held = service.hold();
        service.shutCfgs[UnitId].devShutTimer = 77;
    }
    EXPECT_EQ(timer(), qel::JsonValue(77));
    kestravon::TelvoData unit = webtest::localUnit();
    unit.actualState.userName = "renamed";
    server.setTelvoData(UnitId, unit);
    EXPECT_EQ(device().value("userName"), qel::JsonValue(std::string("renamed")));
    EXPECT_EQ(timer(), qel::JsonValue(77));
    server.removeHost("127.0.0.1");
    EXPECT_EQ(client.get(path).status, 404);
}

// Reads take the cache as it is and need nothing of a change: while one waits for the agent,
// they are answered at once; the next change waits for it.
TEST_F(Cache, ReadsAreAnsweredWhileAChangeWaitsForTheAgent)
{
    // The agent is busy for 3 s at most, or until the reads are done.
    std::mutex gate;
    std::condition_variable released;
    bool release = false;
    std::promise<void> busy;
    std::thread agent([&] {
        std::unique_lock<std::mutex> held = service.hold();
        busy.set_value();
        std::unique_lock<std::mutex> wait(gate);
        released.wait_for(wait, std::chrono::seconds(3), [&] { return release; });
    });
    busy.get_future().wait();

    const std::string user = std::string("/mon/1.1/device/") + UnitId + "/user";
    const std::string body = "{\"userName\":\"a\",\"userProd\":\"b\"}";
    std::vector<long> changes(2);
    std::vector<std::thread> changers;
    for (long &status : changes) {
        changers.emplace_back([&] { status = WebClient(port).send("PUT", user, body).status; });
        qel::System::sleep(100);
    }
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(client.get("/mon/1.1/device").status, 200);
    EXPECT_EQ(client.get("/mon/1.1").status, 200);
    EXPECT_EQ(client.get("/index.html").status, 200);
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_EQ(changes, std::vector<long>(2, 0));

    {
        std::lock_guard<std::mutex> guard(gate);
        release = true;
    }
    released.notify_all();
    agent.join();
    for (std::thread &changer : changers)
        changer.join();
    EXPECT_EQ(changes, std::vector<long>(2, 200));
}

} // namespace
