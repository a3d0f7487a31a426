// The client manager: connections by host, the default host, replacement, lookups racing
// connects and disconnects, and no poll thread left behind.

#include "clienttestsupport.h"
#include "nettestsupport.h"
#include "resttestsupport.h"
#include "scriptedresponder.h"

#include "client/multitelvoclient.h"

#include <qel/exception.h>
#include <qel/logger.h>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

using kestravon::IdList;
using kestravon::MultiTelvoClient;
using nettest::expectThrow;
using resttest::Id;

namespace {

constexpr int Interval = 50;

// The manager is a member and the service a base, so the manager and its clients go first, while
// the server still answers.
class Manager : public testing::Test, public clienttest::ServiceFixture
{
protected:
    std::string at(const std::string &host) const
    {
        return "http://" + host + ":" + std::to_string(port);
    }

    MultiTelvoClient manager { Interval };
};

// The threads a poll listener was called on.
struct PollThreads
{
    std::mutex mutex;
    std::set<std::thread::id> threads;
    int calls = 0;

    // Static because the manager takes a plain function and a context pointer. It runs on the poll
    // threads while the test reads the totals, hence the lock; the context has to live as long as
    // the listener is set.
    static void listen(void *context)
    {
        auto *heard = static_cast<PollThreads *>(context);
        std::lock_guard<std::mutex> lock(heard->mutex);
        heard->threads.insert(std::this_thread::get_id());
        ++heard->calls;
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return threads.size();
    }
    int callCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

} // namespace

TEST_F(Manager, TheListenerHearsThePollsOfTheHostsConnectedBeforeAndAfterIt)
{
    manager.connect(at("localhost").c_str());
    PollThreads heard;
    manager.setPollListener(&PollThreads::listen, &heard);
    manager.connect(at("127.0.0.1").c_str());
    // Each client polls on its own thread, so two different thread ids mean that both hosts were
    // heard, the one connected earlier and the one connected later.
    ASSERT_TRUE(clienttest::waitFor([&] { return heard.count() == 2; }));
    manager.setPollListener(nullptr, nullptr);
    // Read after the listener was removed: a call still under way when setPollListener returned
    // could raise the number afterwards and fail the comparison.
    const int calls = heard.callCount();
    ASSERT_TRUE(afterPolls(4));
    EXPECT_EQ(heard.callCount(), calls);
}

TEST_F(Manager, HostsAreKeyedInLowerCaseAndTheFirstIsTheDefault)
{
    manager.connect(at("LocalHost").c_str());
    manager.connect(at("127.0.0.1").c_str());
    EXPECT_TRUE(manager.isConnected("localhost"));
    // Only connect lowers the case; a lookup takes the host as written.
    EXPECT_FALSE(manager.isConnected("LocalHost"));
    EXPECT_EQ(manager.getHostCount(), (IdList { "127.0.0.1", "localhost" }));
    EXPECT_EQ(manager.getClient(nullptr), manager.getClient("127.0.0.1"));
    EXPECT_EQ(manager.getClient(""), manager.getClient("127.0.0.1"));

    // Both hosts poll the same service: the same unit, each through its own cache.
    ASSERT_TRUE(clienttest::waitFor([&] {
        return manager.getDeviceCount("localhost").size() == 2
            && manager.getDeviceCount(nullptr).size() == 2;
    }));
    EXPECT_TRUE(manager.getDevice("localhost", nullptr, Id.c_str()).flags.connected);
    EXPECT_EQ(manager.getVersion().apiVersion, "1.1");
    EXPECT_EQ(manager.getComputerList("localhost").count("localhost"), 1u);
    kestravon::DeviceShutCfg shutdown = resttest::sampleShutdown();
    manager.updDevShutdownConfig("localhost", Id.c_str(), shutdown);
    manager.manualDevShutdown("127.0.0.1", Id.c_str());
    // The command is sent at once, the setting on localhost's next poll: the two hosts' clients
    // run apart, so either may come last.
    const auto sent = [&](const std::string &prefix) {
        for (const std::string &call : service.calls()) {
            // rfind with position 0 can match only at the start of the call, so this is a prefix
            // test that does not search the rest.
            if (call.rfind(prefix, 0) == 0)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(sent("putDeviceShutdown host=127.0.0.1 id=" + Id));
    EXPECT_TRUE(clienttest::waitFor([&] { return sent("postDeviceShutCfg "); }));

    // A null host names the first entry only.
    manager.disconnect(nullptr);
    EXPECT_EQ(manager.getHostCount(), IdList { "localhost" });
    EXPECT_TRUE(manager.isConnected());
    EXPECT_EQ(manager.getClient(nullptr), manager.getClient("localhost"));
    manager.disconnect(nullptr);
    EXPECT_FALSE(manager.isConnected());
}

TEST_F(Manager, MissingHostsAndAddressesFailWithTheirTexts)
{
    expectThrow<qel::NotFoundException>([&] { manager.disconnect(nullptr); }, -302,
                                        "Error: host <empty> not found");
    expectThrow<qel::NotFoundException>([&] { manager.getDeviceList(); }, -302,
                                        "Error: host <empty> not found");
    // Asking whether a host is connected answers false where the other lookups throw.
    EXPECT_FALSE(manager.isConnected());
    EXPECT_FALSE(manager.isConnected(nullptr));
    EXPECT_FALSE(manager.isConnected("localhost"));
    // The third URL has a port but no host and is refused with the same text as a missing one.
    // None of the three may leave an entry behind.
    for (const char *url : { static_cast<const char *>(nullptr), "", "http://:4470" })
        expectThrow<qel::InvalidArgumentException>([&] { manager.connect(url); }, -202,
                                                   "URL <null> or <empty>.");
    EXPECT_TRUE(manager.getHostCount().empty());

    manager.connect(at("localhost").c_str());
    // Nothing is sent for a host that has no connection.
    service.clearCalls();
    expectThrow<qel::NotFoundException>(
        [&] { manager.manualDevShutdown("upsbox", nullptr, Id.c_str()); }, -302,
        "Error: host <upsbox> not found");
    // The message repeats the host as the caller wrote it, and the connected localhost is not
    // matched.
    expectThrow<qel::NotFoundException>([&] { manager.disconnect("LOCALHOST"); }, -302,
                                        "Error: host <LOCALHOST> not found");
    EXPECT_TRUE(service.calls().empty());
    // The client's own failures pass through as they are.
    expectThrow<qel::InvalidArgumentException>([&] { manager.getDevice(""); }, -202,
                                               "Device id <null> or <empty> not found.");
}

TEST_F(Manager, SecondConnectToAHostReplacesItsClient)
{
    // The first client can never get a device from this port, so the two devices at the end can
    // only come from its replacement.
    nettest::DeadPort dead;
    manager.connect(("http://localhost:" + std::to_string(dead.port())).c_str());
    // Holding the pointer keeps the old client alive after the manager drops it, so the test can
    // see that it was stopped and not merely forgotten.
    const std::shared_ptr<kestravon::TelvoClient> first = manager.getClient("localhost");
    manager.connect(at("localhost").c_str());
    EXPECT_EQ(manager.getHostCount(), IdList { "localhost" });
    EXPECT_FALSE(first->isRunning());
    EXPECT_EQ(manager.getClient("localhost")->getUrl().port, static_cast<unsigned>(port));
    ASSERT_TRUE(clienttest::waitFor([&] { return manager.getDeviceList().size() == 2; }));
}

TEST_F(Manager, LoggerOfTheFirstHostOrOfTheRegistry)
{
    // Without a connection the loggers come from the registry, a null name counting as the empty
    // one. With a connection the first host's client supplies them.
    EXPECT_EQ(manager.getLogger(nullptr), qel::Logger::get(""));
    EXPECT_EQ(manager.getLogger("telvoclient"), qel::Logger::get("telvoclient"));
    manager.connect(at("localhost").c_str());
    EXPECT_EQ(manager.getLogger("telvoclient"),
              manager.getClient(nullptr)->getLogger("telvoclient"));
}

TEST_F(Manager, LookupsRaceConnectsAndDisconnectsSafely)
{
    std::atomic<bool> done { false };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        // Only the library's exceptions are expected here; any other would leave the thread
        // function and end the whole program.
        readers.emplace_back([&] {
            while (!done) {
                try {
                    manager.getDeviceList("localhost", nullptr);
                    manager.getRegressiveCounter(nullptr, nullptr, Id.c_str());
                } catch (const qel::Exception &) {
                    // Not connected at this moment, or not yet polled.
                }
                manager.isConnected();
                manager.getHostCount();
            }
        });
    }
    for (int round = 0; round < 30; ++round) {
        manager.connect(at(round % 2 ? "localhost" : "127.0.0.1").c_str());
        if (round % 3 == 0)
            manager.disconnect();
    }
    // The readers use the flag and the manager by reference and loop until it is set, so they have
    // to be told and joined before the test returns.
    done = true;
    for (std::thread &reader : readers)
        reader.join();
    EXPECT_LE(manager.getHostCount().size(), 2u);
}

TEST_F(Manager, DestroyedManagerLeavesNoPollThread)
{
    // The fixture's server already runs and its manager has no connection yet, so each connect
    // below adds exactly one poll thread.
    const int before = clienttest::threadCount();
    {
        MultiTelvoClient local(Interval);
        local.connect(at("localhost").c_str());
        local.connect(at("127.0.0.1").c_str());
        EXPECT_EQ(clienttest::threadCount(), before + 2);
        // Waiting for devices makes sure that the destructor, run at the closing brace, has to end
        // clients that really poll.
        ASSERT_TRUE(clienttest::waitFor([&] { return local.getDeviceList().size() == 2; }));
    }
    EXPECT_EQ(clienttest::threadCountOnceSettled(before), before);
    manager.connect(at("localhost").c_str());
    // stop has to end the poll thread by itself, without a disconnect and with the manager still
    // alive.
    manager.stop();
    EXPECT_FALSE(manager.isRunning());
    EXPECT_EQ(clienttest::threadCountOnceSettled(before), before);
}
