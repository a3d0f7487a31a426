// The publishing service in this process on the whole chain: corvane with the real monitoring
// agent, device library and the emulated unit of emu.cfg, the real client library, and a real
// Mosquitto broker read by a subscriber of the test's own. An edit of emu.cfg travels the
// device library, the agent, the network service, the client's cache and a publishing pass;
// a command travels back the same way down to the unit, which logs what it takes.

#include "mosquittobroker.h"
#include "mqttprobe.h"
#include "zephruntest.h"

#include "chaintest.h"

#include "tests/support/waitfor.h"
#include "zephrun/cloudservice.h"
#include "zephrun/cloudtopics.h"

#include "model/deviceeventapp.h"
#include "qel/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using kestravon::CloudService;
using kestravon::DeviceEventApp;
using zephruntest::MqttProbe;

namespace {

// Ticks of the service: a publishing pass every second tick, a command pass on the others.
constexpr int TickMs = 500;
// A change is read by the device library within 200 ms, by the client library's poll within
// 3000 ms and published within two ticks; wide, for a loaded machine.
constexpr int ChainMs = 30000;
// The history the network service holds before the service starts.
constexpr std::uint32_t EarlierDate = 1600000000;
constexpr std::uint32_t EarlierCode = 12;

// The (date, code) pairs of a history, newest first.
std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs(const DeviceEventApp &history)
{
#define ZEPHRUN_TEST_PAIR(n) { history.dateEvent##n, history.idEvent##n },
    return { KES_DEVICE_EVENT_PAIRS(ZEPHRUN_TEST_PAIR) };
#undef ZEPHRUN_TEST_PAIR
}

std::vector<std::uint32_t> codes(const DeviceEventApp &history)
{
    std::vector<std::uint32_t> out;
    for (const auto &event : pairs(history))
        out.push_back(event.second);
    return out;
}

long count(const std::vector<int> &events, int code)
{
    return long(std::count(events.begin(), events.end(), code));
}

int lines(const std::string &text, const std::string &part)
{
    int found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

class ZephrunChainTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The device library's TRACE lines tell the commands the unit takes.
        chain.debug["devicemanager.level"] = "TRACE";
        ASSERT_TRUE(chain.start()) << chain.corvane->errors();
        kestravon::DeviceEventApp earlier;
        earlier.dateEvent1 = EarlierDate;
        earlier.idEvent1 = EarlierCode;
        ASSERT_EQ(send("POST", "/eventapp", earlier.toJsonText()), 200);
        chain.install.link("libclient.so", CLIENT_LIBRARY);
        ASSERT_TRUE(broker.start()) << broker.error();
        zephruntest::Settings settings;
        settings.brokerPort = broker.port();
        settings.webPort = chain.port;
        settings.username = "app";
        chain.install.writeFile("client.cfg", zephruntest::clientConfig(settings));
        ASSERT_TRUE(probe.connect(broker.port()));
        ASSERT_TRUE(probe.subscribe("ups/#"));
        key = "ups/" + chain.unitId + chain.unit().value("idPc").toString();
        ASSERT_EQ(key.size(), kestravon::CloudTopics::CommandKeyLength) << key;
        startService();
        ASSERT_TRUE(probe.nextHolding(key + "/flags", "connected=1,", ChainMs)) << zephrunLog();
    }

    void startService()
    {
        service.reset();
        service = std::make_unique<CloudService>(TickMs);
        service->start();
    }

    long send(const std::string &method, const std::string &suffix, const std::string &body)
    {
        return webtest::WebClient(chain.port)
            .send(method, "/mon/1.1/device/" + chain.unitId + suffix, body)
            .status;
    }

    // The history the network service holds for the unit.
    DeviceEventApp storedHistory() const
    {
        DeviceEventApp history;
        history.fromJson(chain.get("/mon/1.1/device/" + chain.unitId + "/eventapp").json());
        return history;
    }

    // The unit's countdown as the network service shows it: running, and why.
    bool countdownRuns(int cause) const
    {
        const qel::JsonObject countdown = chain.unit().value("regressive").toObject();
        return countdown.value("active").toBool() && countdown.value("cause").toDouble() == cause;
    }

    std::string deviceLog() const { return chain.install.readFile("log/device.log"); }
    // The commands the emulated unit took, as the device library logs them.
    int taken(const std::string &action) const
    {
        return lines(deviceLog(), "Emulated unit takes command=" + action);
    }
    std::string zephrunLog() const { return chain.install.readFile("log/zephrun.log"); }

    // The payload of the next publication on the unit's topic.
    std::string next(const std::string &suffix)
    {
        const std::optional<std::string> payload = probe.next(key + suffix, ChainMs);
        EXPECT_TRUE(payload.has_value()) << "nothing on " << key + suffix;
        return payload.value_or(std::string());
    }

    bool eventually(const std::function<bool()> &condition)
    {
        return testsupport::waitFor(condition, ChainMs);
    }

    corvanetest::Chain chain;
    zephruntest::MosquittoBroker broker;
    MqttProbe probe;
    std::string key;
    std::unique_ptr<CloudService> service;
};

TEST_F(ZephrunChainTest, StateChangesArePublishedAndTheirEventsStored)
{
    // The emulated unit on battery has no input voltage either.
    const struct
    {
        const char *name;
        const char *emuKey;
        const char *value;
        const char *suffix;
        const char *shows;
        std::vector<std::uint32_t> events; // as they are added
    } changes[] = {
        { "on battery", "flag.opBattery", "1", "/flags", ",opBattery=1,", { 10, 24 } },
        { "battery level", "var.cBattery", "42.0", "/vars", ",cBattery=42,", {} },
        { "back on mains", "flag.opBattery", "0", "/flags", ",opBattery=0,", { 11, 18 } },
    };
    for (const auto &change : changes) {
        SCOPED_TRACE(change.name);
        const DeviceEventApp before = storedHistory();
        chain.setUnitValue(change.emuKey, change.value);
        ASSERT_TRUE(probe.nextHolding(key + change.suffix, change.shows, ChainMs)) << zephrunLog();
        // The new events come first, the earlier ones follow.
        std::vector<std::uint32_t> expected(change.events.rbegin(), change.events.rend());
        for (const auto &event : pairs(before))
            expected.push_back(event.second);
        expected.resize(10);
        EXPECT_TRUE(eventually([&] { return codes(storedHistory()) == expected; }))
            << storedHistory().toString();
        const DeviceEventApp stored = storedHistory();
        EXPECT_EQ(pairs(stored)[change.events.size()], pairs(before)[0]);
        // What the application is shown is what the network service keeps, once.
        EXPECT_EQ(next("/events"), stored.toString());
        next("/last");
        EXPECT_EQ(storedHistory().toString(), stored.toString());
    }

    // A subscriber that comes later is sent nothing the broker kept.
    MqttProbe late;
    ASSERT_TRUE(late.connect(broker.port()));
    ASSERT_TRUE(late.subscribe("ups/#"));
    ASSERT_TRUE(late.next(key + "/regressive", ChainMs).has_value());
    for (const MqttProbe::Message &message : late.messages()) {
        EXPECT_FALSE(message.retained) << message.topic;
        EXPECT_EQ(message.qos, 1) << message.topic;
    }
}

TEST_F(ZephrunChainTest, CommandsReachTheUnitMalformedOnesNothing)
{
    // Shutdown on, with a manual countdown that outlasts the test.
    ASSERT_TRUE(chain.setShutdown({ { "enabled", 1 }, { "counterManual", 3600 } }));
    ASSERT_EQ(send("PUT", "/shutdown", "{\"confirm\":1}"), 200);
    ASSERT_TRUE(eventually([&] { return countdownRuns(1); })) << chain.unit().toString();
    const std::vector<int> eventsBefore = chain.events();

    const std::vector<std::pair<std::string, std::string>> ignored {
        { "/setshutdown", "on" }, { "/setshutdown", "soon" },  { "/setshutdown", "" },
        { "/discharge", "off" },  { "/discharge", "" },        { "/discharge", "\xff" },
        { "/setcolor", "\xff" },  { "/setcolor", "\xff\xff" }, { "/setcolor", "" },
        { "/clearevents", "1" },  { "/clearevents", "" },      { "/clearevents", "\2" },
        { "/reboot", "on" },      { "/discharge/x", "on" },
    };
    for (const auto &message : ignored)
        ASSERT_TRUE(probe.publish(key + message.first, message.second));
    // Messages are taken in order: once this one reached the unit, the others were read.
    ASSERT_TRUE(probe.publish(key + "/setcolor", zephruntest::colour(0, 0, 200, 0)));
    ASSERT_TRUE(eventually([&] { return count(chain.events(), 41) > count(eventsBefore, 41); }));
    EXPECT_TRUE(eventually([&] { return taken("ChangeColor") == 1; })) << deviceLog();
    EXPECT_EQ(lines(deviceLog(), "blue=200, green=0, random=0, red=0]"), 1) << deviceLog();
    EXPECT_EQ(taken("DischargeBattery"), 0) << deviceLog();
    EXPECT_TRUE(countdownRuns(1));
    EXPECT_EQ(count(chain.events(), 41), count(eventsBefore, 41) + 1);
    EXPECT_EQ(count(chain.events(), 50), 0);
    EXPECT_EQ(storedHistory().idEvent1, EarlierCode);

    const struct
    {
        const char *suffix;
        std::string payload;
        std::function<bool()> done;
    } commands[] = {
        { "/discharge", "on",
          [&] {
              return taken("DischargeBattery") == 1;
          } },
        // The agent ends a fast test by itself three of its ticks later.
        { "/discharge", "fast",
          [&] {
              return taken("DischargeBattery") == 2 && taken("CancelDischarge") == 1;
          } },
        { "/setcolor", zephruntest::colour(150, 0, 0, 1),
          [&] {
              return lines(deviceLog(), "blue=0, green=0, random=1, red=150]") == 1;
          } },
        { "/setshutdown", "off",
          [&] {
              return !countdownRuns(1) && count(chain.events(), 50) == 1;
          } },
        { "/clearevents", std::string(1, '\1'),
          [&] {
              return storedHistory().toString() == DeviceEventApp().toString();
          } },
    };
    for (const auto &command : commands) {
        SCOPED_TRACE(command.suffix);
        ASSERT_TRUE(probe.publish(key + command.suffix, command.payload));
        EXPECT_TRUE(eventually(command.done)) << deviceLog() << chain.unit().toString();
    }
    // The cleared history is what the application is shown next.
    EXPECT_TRUE(probe.nextHolding(key + "/events", DeviceEventApp().toString(), ChainMs));
    EXPECT_EQ(lines(zephrunLog(), "FATAL"), 0) << zephrunLog();
}

TEST_F(ZephrunChainTest, BrokerStoppedAndRestartedPublishingResumesWithoutAStorm)
{
    const std::string reconnecting
        = "CloudService: <onTimer> Error while reconnecting mqtt: connection refused at ";
    EXPECT_EQ(broker.connections("probe"), 1);
    broker.stop();
    ASSERT_TRUE(eventually([&] { return lines(zephrunLog(), reconnecting) == 1; })) << zephrunLog();
    // The unit changes while the broker is away; a few more ticks fail to reconnect.
    chain.setUnitValue("var.cBattery", "42.0");
    qel::System::sleep(10 * TickMs);

    ASSERT_TRUE(broker.restart()) << broker.error();
    ASSERT_TRUE(probe.connect(broker.port()));
    ASSERT_TRUE(probe.subscribe("ups/#"));
    EXPECT_TRUE(probe.nextHolding(key + "/vars", ",cBattery=42,", ChainMs)) << zephrunLog();
    for (int pass = 0; pass < 3; ++pass)
        next("/last");
    // One new connection for the whole outage, one log line.
    EXPECT_EQ(broker.connections("probe"), 2) << broker.log();
    EXPECT_EQ(lines(zephrunLog(), reconnecting), 1) << zephrunLog();
    EXPECT_EQ(lines(zephrunLog(), "FATAL"), 1) << zephrunLog();
}

TEST_F(ZephrunChainTest, ARestartAddsNoEvents)
{
    chain.setUnitFlag("opBattery", true);
    ASSERT_TRUE(eventually([&] { return storedHistory().idEvent2 == 10; }))
        << storedHistory().toString();
    const std::string stored = storedHistory().toString();
    const std::vector<int> events = chain.events();

    startService();
    ASSERT_TRUE(probe.nextHolding(key + "/flags", ",opBattery=1,", ChainMs)) << zephrunLog();
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_EQ(next("/events"), stored);
    EXPECT_EQ(storedHistory().toString(), stored);
    EXPECT_EQ(chain.events(), events);
}

} // namespace
