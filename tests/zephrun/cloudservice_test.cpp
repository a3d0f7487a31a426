// The publishing service against a real Mosquitto broker and the fake client library: what it
// publishes for each state of a unit, the commands it carries out, the histories it stores,
// and how it lives through a broker that goes away, failing reads and a restart.

#include "mosquittobroker.h"
#include "mqttprobe.h"
#include "zephruntest.h"

#include "tests/support/foreignlistener.h"
#include "tests/support/waitfor.h"

#include "zephrun/cloudservice.h"

#include "model/deviceeventapp.h"
#include "qel/datetime.h"
#include "qel/exception.h"
#include "qel/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using kestravon::CloudService;
using kestravon::Device;
using kestravon::DeviceEventApp;
using zephruntest::MqttProbe;
using zephruntest::Settings;

namespace {

// Id names the unit in calls to the fake client library, while Key is the topic prefix of the same
// unit at the broker. The fixture and the stand-alone tests further down share both.
const std::string &Id = zephruntest::UnitId;
const std::string &Key = zephruntest::UnitKey;
// A publishing pass comes on every second tick, so about every 200 ms here. Sleeps are written as
// multiples of this: 10 * TickMs is one second, room for about five passes.
constexpr int TickMs = 100;

// Fills just the newest slot, so the service has one known entry to shift: starting from
// (1600000000, 12), a new code 10 must land in slot 1 and push the 12 to slot 2.
DeviceEventApp history(std::uint32_t date, std::uint32_t code)
{
    DeviceEventApp events;
    events.id = Id;
    events.dateEvent1 = date;
    events.idEvent1 = code;
    return events;
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Runs one service between a fake client library and a real broker. Tests change what the fake
// answers through units(), then watch two outputs: the topics, through m_probe, and the calls
// journalled by the fake, through calls(). The service is not started by SetUp(), so a test can
// prepare units, histories and failures first.
class CloudServiceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown() still runs.
        ASSERT_TRUE(m_install.isValid());
        ASSERT_TRUE(m_broker.start()) << m_broker.error();
        // The broker has to be running before the settings are written, because its port is known
        // only then, and the service must find them in place when it starts.
        m_settings.brokerPort = m_broker.port();
        // An account, with which the application's commands are taken.
        m_settings.username = "app";
        m_install.writeSettings(m_settings);
        ASSERT_TRUE(m_probe.connect(m_broker.port()));
        // Subscribed before any service exists. Publications are not retained, so a later
        // subscription could miss the first pass, which the order test reads from its first
        // message on.
        ASSERT_TRUE(m_probe.subscribe("ups/#"));
        units().setUnit(zephruntest::unit(Id));
        units().setCountdown(Id, zephruntest::inactiveCountdown());
    }

    void TearDown() override
    {
        // Null when SetUp() failed before the test could start a service.
        if (m_service)
            m_service->stop();
    }

    zephruntest::FakeUnits &units() { return m_install.units(); }

    void startService(int tickMs = TickMs)
    {
        // The old service is stopped first: make_unique builds the new one before the assignment
        // destroys the old, and two running services would both publish and both write to the
        // journal.
        if (m_service)
            m_service->stop();
        m_service = std::make_unique<CloudService>(tickMs);
        m_service->start();
    }

    // The payload of the unit's next publication on the topic.
    std::string next(const std::string &suffix, const std::string &key = Key)
    {
        // Five seconds is about 25 publishing passes at the usual tick, so running out of time
        // means the topic is silent, not that the machine is slow.
        const std::optional<std::string> payload = m_probe.next(key + suffix, 5000);
        // A non-fatal check, since the fatal ones need a function returning void. On a timeout the
        // caller goes on with an empty string and its own comparison then usually fails too.
        EXPECT_TRUE(payload.has_value()) << "nothing on " << key + suffix;
        return payload.value_or(std::string());
    }

    // A publication on the unit's topic, from now on, that holds the text.
    std::optional<std::string> publishes(const std::string &suffix, const std::string &part,
                                         const std::string &key = Key)
    {
        const std::optional<std::string> found = m_probe.nextHolding(key + suffix, part, 5000);
        EXPECT_TRUE(found.has_value()) << "no " << part << " on " << key + suffix;
        return found;
    }

    // Forgets the calls so far.
    void forgetCalls()
    {
        // Reading the journal takes its lines out, so the result is dropped on purpose. Both
        // stores have to be emptied: a line left in m_calls would satisfy the next wait at once.
        units().journal();
        m_calls.clear();
    }

    // The calls that reached the client library since the last look, kept for the waits.
    std::vector<std::string> calls()
    {
        // The journal hands out a line once. Collecting the lines in m_calls lets a call seen
        // during one wait still be counted by a later countCalls() or comparison.
        for (const std::string &line : units().journal())
            m_calls.push_back(line);
        return m_calls;
    }

    // Waits until the call is in the journal; the journal seen so far is then forgotten.
    bool waitForCall(const std::string &line, int timeoutMs = 5000)
    {
        // Counts the sleeps alone, 250 looks of 20 ms for the default; the time spent reading the
        // journal comes on top.
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            const std::vector<std::string> seen = calls();
            // Compares the whole line, arguments included. A match stays in m_calls, so waiting
            // again for the same line succeeds at once unless forgetCalls() is called in between.
            if (std::find(seen.begin(), seen.end(), line) != seen.end())
                return true;
            qel::System::sleep(20);
        }
        return false;
    }

    int countCalls(const std::string &prefix)
    {
        // Counts from the last forgetCalls(), or from the start of the test if there was none, not
        // from the previous count.
        const std::vector<std::string> seen = calls();
        return int(std::count_if(seen.begin(), seen.end(), [&](const std::string &line) {
            // True when the line starts with the prefix, so "updDevEventApp" counts the call
            // whatever unit it was made for.
            return line.rfind(prefix, 0) == 0;
        }));
    }

    // Lets a few publishing passes go by.
    void passes(int count)
    {
        // The unit's "/last" goes out in each pass, which makes it the clock of the tests: waiting
        // for it follows the service's real pace, where a fixed sleep would depend on the load of
        // the machine.
        for (int i = 0; i < count; ++i)
            next("/last");
    }

    // Members are destroyed in reverse order, so the service goes before the probe, the broker and
    // the installation it works with.
    zephruntest::Installation m_install;
    zephruntest::MosquittoBroker m_broker;
    Settings m_settings;
    MqttProbe m_probe;
    std::unique_ptr<CloudService> m_service;
    std::vector<std::string> m_calls;
};

// The ticks follow the client library's polls: one as each poll ends, on the poll's thread, and
// none once the service stopped; the publishing passes come every second one.
TEST_F(CloudServiceTest, EachPollOfTheClientLibraryEndsInATick)
{
    // No tick of the service's own within the test.
    startService(60000);
    // Four polls give four ticks, and every second tick is a publishing pass that reads the lists:
    // two reads. A tick from the service's own timer would upset this count, hence the minute-long
    // interval above.
    EXPECT_EQ(units().listReadsOverPolls(4), 2);
    m_service->stop();
    // Two polls would contain one publishing tick if the service still listened, so zero shows
    // that stopping detached it from the polls.
    EXPECT_EQ(units().listReadsOverPolls(2), 0);
}

TEST_F(CloudServiceTest, PublishesTheUnitsTopicsInOrderNotRetained)
{
    startService();
    // "/regressive" is the last topic of a pass; once it has arrived, the seven before it have
    // too.
    ASSERT_TRUE(m_probe.waitFor([](const MqttProbe::Messages &messages) {
        return std::any_of(messages.begin(), messages.end(), [](const MqttProbe::Message &m) {
            return m.topic == Key + "/regressive";
        });
    }));
    const MqttProbe::Messages messages = m_probe.messages();
    const std::vector<std::string> suffixes { "/userName", "/userProd", "/last",   "/flags",
                                              "/vars",     "/fail",     "/events", "/regressive" };
    // Fatal, because the loop indexes messages by position. More than eight are allowed: the next
    // pass may already have begun.
    ASSERT_GE(messages.size(), suffixes.size());
    for (std::size_t i = 0; i < suffixes.size(); ++i) {
        EXPECT_EQ(messages[i].topic, Key + suffixes[i]);
        EXPECT_EQ(messages[i].qos, 1);
        EXPECT_FALSE(messages[i].retained);
    }
    // The indexes follow suffixes: 0 is "/userName", 2 is "/last" and 7 is "/regressive".
    EXPECT_EQ(messages[0].payload, "Sala");
    EXPECT_EQ(messages[2].payload, "1700000123456");
    EXPECT_EQ(messages[7].payload, "active=0,cause=0,value=-1,max=0,initial=0,inShutdown=0\n");

    // A subscriber that comes later finds nothing kept by the broker.
    MqttProbe late;
    ASSERT_TRUE(late.connect(m_broker.port()));
    ASSERT_TRUE(late.subscribe("ups/#"));
    // Waits for a live publication first. Retained messages would be delivered on subscribing, so
    // by now they would be among late.messages().
    ASSERT_TRUE(late.next(Key + "/last", 5000).has_value());
    for (const MqttProbe::Message &message : late.messages())
        EXPECT_FALSE(message.retained) << message.topic;
}

TEST_F(CloudServiceTest, StateChangesAddEventsThatAreStoredOnce)
{
    // Set before the start, because the service takes the stored history as its starting point and
    // adds new events in front of it.
    units().setStoredEvents(Id, history(1600000000, 12));
    startService();
    // Besides checking the history, this wait makes sure the service has seen the unit on mains. A
    // state that is there at first sight adds no event, so a change made too early would go
    // unnoticed.
    EXPECT_TRUE(contains(next("/events"), "dateEvent1=1600000000,idEvent1=12,dateEvent2=0"));
    EXPECT_EQ(countCalls("updDevEventApp"), 0);

    Device device = zephruntest::unit(Id);
    device.flags.opBattery = true;
    // Event dates are in seconds and now() in milliseconds. Taking one time before the change and
    // one after its publication brackets the event's date, with equality allowed because the
    // fractions are cut off.
    const std::uint32_t before = std::uint32_t(qel::DateTime::now() / 1000);
    units().setUnit(device);
    ASSERT_TRUE(publishes("/events", ",idEvent1=10,"));
    const std::uint32_t after = std::uint32_t(qel::DateTime::now() / 1000);
    // Seeing the event on the topic does not prove that it is stored yet, so the store call is
    // awaited before the fake's copy is read.
    ASSERT_TRUE(waitForCall("updDevEventApp(" + Id + ")"));
    DeviceEventApp stored;
    ASSERT_TRUE(units().storedEvents(Id, &stored));
    EXPECT_EQ(stored.idEvent1, 10u);
    EXPECT_GE(stored.dateEvent1, before);
    EXPECT_LE(stored.dateEvent1, after);
    // The earlier entry has moved from slot 1 to slot 2 with its date and code unchanged.
    EXPECT_EQ(stored.dateEvent2, 1600000000u);
    EXPECT_EQ(stored.idEvent2, 12u);
    EXPECT_TRUE(contains(next("/flags"), ",opBattery=1,"));

    // The same state again adds nothing and stores nothing more.
    passes(3);
    // No forgetCalls() came before, so the one call is the store already seen above: three more
    // passes with the same state added none.
    EXPECT_EQ(countCalls("updDevEventApp"), 1);

    // Back on mains is a change as well: code 11 goes in front and the 10 moves to slot 2.
    units().setUnit(zephruntest::unit(Id));
    const std::optional<std::string> mains = publishes("/events", ",idEvent1=11,");
    EXPECT_TRUE(contains(mains.value_or(""), ",idEvent2=10,"));
    ASSERT_TRUE(waitForCall("updDevEventApp(" + Id + ")"));
}

TEST_F(CloudServiceTest, ARestartAddsNoEvents)
{
    Device device = zephruntest::unit(Id);
    // Three conditions are set before the first start. The service has to take them as the state
    // it begins with, not as three changes that have just happened.
    device.flags.opBattery = true;
    device.flags.loBattery = true;
    device.fail.overload = true;
    units().setUnit(device);
    const DeviceEventApp stored = history(1600000000, 10);
    units().setStoredEvents(Id, stored);
    // The first round starts on a history left by an earlier run, the second restarts on the same
    // one. The calls are not forgotten in between, so the last zero covers both rounds.
    for (int start = 0; start < 2; ++start) {
        startService();
        for (int pass = 0; pass < 3; ++pass)
            EXPECT_EQ(next("/events"), stored.toString());
        EXPECT_EQ(countCalls("updDevEventApp"), 0);
    }
}

TEST_F(CloudServiceTest, AUnitFirstSeenNotCurrentAddsNoEventsWhenItComesBack)
{
    // What the client cache serves for a network service it cannot reach.
    Device device = zephruntest::unit(Id);
    device.flags.opBattery = true;
    // On battery but not connected: the service should not take this state as a basis for
    // comparison.
    device.flags.connected = false;
    units().setUnit(device);
    units().setStoredEvents(Id, history(1600000000, 10));
    startService();
    EXPECT_TRUE(contains(next("/flags"), "connected=0,"));

    device.flags.connected = true;
    units().setUnit(device);
    ASSERT_TRUE(publishes("/flags", "connected=1,"));
    // Gives a wrongly added event time to appear; the history must still begin with the entry of
    // 1600000000 and have an empty second slot.
    passes(2);
    EXPECT_TRUE(contains(next("/events"), "dateEvent1=1600000000,idEvent1=10,dateEvent2=0"));
    EXPECT_EQ(countCalls("updDevEventApp"), 0);
}

TEST_F(CloudServiceTest, UnitsNotListedOrNotCurrentAreNotShownAsLive)
{
    const std::string otherId = "00112233BB";
    const std::string otherKey = "ups/00112233BB1700000000000";
    units().setUnit(zephruntest::unit(otherId));
    units().setCountdown(otherId, zephruntest::inactiveCountdown());
    startService();
    EXPECT_TRUE(contains(next("/flags", otherKey), "connected=1,"));

    // The unit disappears from both lists, yet its flags are still published, now with
    // connected=0, so the application learns that it is gone.
    units().removeUnit(otherId);
    units().removeCountdown(otherId);
    ASSERT_TRUE(publishes("/flags", "connected=0,", otherKey));
    // Countdowns published while the unit was listed are dropped, so the loop judges just the
    // passes after its removal. Those are timed by the first unit, which is still listed.
    m_probe.clear();
    passes(3);
    for (const MqttProbe::Message &message : m_probe.messages())
        EXPECT_NE(message.topic, otherKey + "/regressive");

    // Not current in the client cache: not connected, countdown inactive.
    Device stale = zephruntest::unit(Id);
    // Unlike the removed unit, this one is still listed, so it keeps its "/regressive" topic, with
    // the inactive values.
    stale.flags.connected = false;
    units().setUnit(stale);
    ASSERT_TRUE(publishes("/flags", "connected=0,"));
    EXPECT_EQ(next("/regressive"), "active=0,cause=0,value=-1,max=0,initial=0,inShutdown=0\n");
    // Losing the connection is no event of its own: the history is still the empty one.
    EXPECT_EQ(next("/events"), DeviceEventApp().toString());
}

// A message to publish under the unit's key and the journal line it must lead to, written exactly
// as the fake logs it.
struct Command
{
    std::string suffix;
    std::string payload;
    std::string call;
};

TEST_F(CloudServiceTest, CommandsReachTheClientLibrary)
{
    units().setStoredEvents(Id, history(1600000000, 10));
    startService();
    next("/events"); // the command topics are subscribed by now
    forgetCalls();
    // "on" becomes mode 1 and "fast" mode 2. A colour ends in a byte read as a yes or no: 0 gives
    // false, 9 gives true. "/clearevents" wants the byte of value 1, not the digit "1".
    const std::vector<Command> commands {
        { "/discharge", "on", "manualDevDischarge(" + Id + ", 1)" },
        { "/discharge", "fast", "manualDevDischarge(" + Id + ", 2)" },
        { "/setshutdown", "off", "cancelDevShutdown(" + Id + ")" },
        { "/setcolor", zephruntest::colour(255, 0, 0, 0),
          "changeColorDevice(" + Id + ", 255, 0, 0, false)" },
        { "/setcolor", zephruntest::colour(1, 2, 250, 9),
          "changeColorDevice(" + Id + ", 1, 2, 250, true)" },
        { "/clearevents", std::string(1, '\1'), "clearEventsDevice(" + Id + ")" },
    };
    for (const Command &command : commands) {
        // Without this, calls of the previous command would count towards the exact size checked
        // below.
        forgetCalls();
        ASSERT_TRUE(m_probe.publish(Key + command.suffix, command.payload));
        EXPECT_TRUE(waitForCall(command.call)) << command.call;
        // Exactly one journalled call: the command was carried out once and set off nothing else.
        EXPECT_EQ(m_calls.size(), 1u) << command.call;
    }
    // The cleared history is what the application sees next.
    EXPECT_EQ(next("/events"), DeviceEventApp().toString());
}

TEST_F(CloudServiceTest, MalformedAndShortCommandsDoNothing)
{
    startService();
    next("/events");
    forgetCalls();
    const std::vector<std::pair<std::string, std::string>> ignored {
        { "/setshutdown", "on" },    { "/setshutdown", "" },   { "/setshutdown", "soon" },
        { "/discharge", "off" },     { "/discharge", "" },     { "/discharge", "\xff" },
        { "/setcolor", "\xff\xff" }, { "/setcolor", "" },      { "/clearevents", "1" },
        { "/clearevents", "" },      { "/clearevents", "\2" },
    };
    for (const auto &message : ignored)
        ASSERT_TRUE(m_probe.publish(Key + message.first, message.second));
    // Messages are handled in order: once this one is carried out, the others were read.
    ASSERT_TRUE(m_probe.publish(Key + "/discharge", "fast"));
    ASSERT_TRUE(waitForCall("manualDevDischarge(" + Id + ", 2)"));
    // Command ticks lie between publishing passes, so two more passes leave time for a delayed
    // call to show up.
    passes(2);
    // Comparing the whole list also catches a call of an unexpected kind, which counting a single
    // name would miss.
    EXPECT_EQ(calls(), std::vector<std::string> { "manualDevDischarge(" + Id + ", 2)" });
    // An earlier "off" did not turn a later malformed "setshutdown" into a cancellation, and one
    // "clearevents" does not make later ones clear.
    forgetCalls();
    ASSERT_TRUE(m_probe.publish(Key + "/setshutdown", "off"));
    ASSERT_TRUE(m_probe.publish(Key + "/clearevents", std::string(1, '\1')));
    // Commands are handled in order, so once the clearing is in the journal the "off" before it
    // has been carried out as well.
    ASSERT_TRUE(waitForCall("clearEventsDevice(" + Id + ")"));
    ASSERT_TRUE(m_probe.publish(Key + "/setshutdown", "maybe"));
    ASSERT_TRUE(m_probe.publish(Key + "/clearevents", "x"));
    passes(2);
    // Still one each: the "maybe" and the "x" did not repeat the valid commands that came before
    // them.
    EXPECT_EQ(countCalls("cancelDevShutdown"), 1);
    EXPECT_EQ(countCalls("clearEventsDevice"), 1);
}

TEST_F(CloudServiceTest, CommandsArrivingBetweenTwoTicksAreAllCarriedOut)
{
    // A tick of one second lets the three messages below arrive together, so the service has to
    // queue them; keeping just the latest would lose two.
    startService(1000);
    next("/events");
    forgetCalls();
    ASSERT_TRUE(m_probe.publish(Key + "/discharge", "on"));
    ASSERT_TRUE(m_probe.publish(Key + "/setshutdown", "off"));
    ASSERT_TRUE(m_probe.publish(Key + "/setcolor", zephruntest::colour(0, 0, 255, 0)));
    // Waits for the last of the three, with a longer limit because ticks are ten times slower than
    // usual.
    ASSERT_TRUE(waitForCall("changeColorDevice(" + Id + ", 0, 0, 255, false)", 8000));
    // Equality of the lists checks order as well as completeness.
    EXPECT_EQ(calls(),
              (std::vector<std::string> { "manualDevDischarge(" + Id + ", 1)",
                                          "cancelDevShutdown(" + Id + ")",
                                          "changeColorDevice(" + Id + ", 0, 0, 255, false)" }));
}

TEST_F(CloudServiceTest, AFailedCommandIsLoggedAndTheNextStillRuns)
{
    // The fake now answers this call with -302 but still journals it, so the attempt can be
    // counted.
    units().setFailure("manualDevDischarge", -302);
    startService();
    next("/events");
    ASSERT_TRUE(m_probe.publish(Key + "/discharge", "on"));
    ASSERT_TRUE(m_probe.publish(Key + "/setshutdown", "off"));
    // The cancellation was published second; its arrival shows that the failure neither stopped
    // the service nor blocked the queue.
    ASSERT_TRUE(waitForCall("cancelDevShutdown(" + Id + ")"));
    EXPECT_EQ(countCalls("manualDevDischarge"), 1); // not retried
    EXPECT_EQ(m_install.logLines("FATAL"), 1) << m_install.log();
    EXPECT_EQ(m_install.logLines("CloudService: <onTimer>  Battery Test: Error executing "
                                 "libclient::manualDevDischarge()."),
              1)
        << m_install.log();
}

TEST_F(CloudServiceTest, BrokerStoppedAndRestartedWithoutAStorm)
{
    startService();
    next("/last");
    // The argument leaves the probe's own connections out of the count, so this is the service's
    // single one.
    EXPECT_EQ(m_broker.connections("probe"), 1);

    m_broker.stop();
    // About thirty ticks without a broker, each a chance to reconnect and to log; the counts below
    // check that these did not pile up.
    qel::System::sleep(30 * TickMs);
    ASSERT_TRUE(m_broker.restart()) << m_broker.error();
    // The stop also cut off the probe, which has to connect and subscribe again before it can see
    // anything.
    ASSERT_TRUE(m_probe.connect(m_broker.port()));
    ASSERT_TRUE(m_probe.subscribe("ups/#"));
    passes(3);
    // One new connection, under the id of the first (the broker takes no empty one), and one
    // log line for the whole outage.
    EXPECT_EQ(m_broker.connections("probe"), 2) << m_broker.log();
    EXPECT_EQ(m_broker.clientIds("probe").size(), 1u) << m_broker.log();
    next("/last");
    EXPECT_EQ(m_install.logLines(
                  "CloudService: <onTimer> Error while reconnecting mqtt: connection refused at "),
              1)
        << m_install.log();
    EXPECT_EQ(m_install.logLines("FATAL"), 1) << m_install.log();
    // The command topics are subscribed again on the new connection.
    ASSERT_TRUE(m_probe.publish(Key + "/discharge", "fast"));
    EXPECT_TRUE(waitForCall("manualDevDischarge(" + Id + ", 2)"));
}

TEST_F(CloudServiceTest, HistoryStoredOnceTheNetworkServiceTakesIt)
{
    units().setFailure("updDevEventApp", -320);
    startService();
    // The unit has to be seen on mains first; otherwise being on battery would be its first known
    // state and give no event to store.
    next("/events");
    Device device = zephruntest::unit(Id);
    device.flags.opBattery = true;
    units().setUnit(device);
    ASSERT_TRUE(waitForCall("updDevEventApp(" + Id + ")"));
    forgetCalls();
    // The earlier attempt was forgotten, so this line can only come from a later one: the service
    // keeps the unsaved history and tries again.
    ASSERT_TRUE(waitForCall("updDevEventApp(" + Id + ")")); // tried again
    // At least two attempts failed by now, but they share one log line.
    EXPECT_EQ(m_install.logLines("CloudService: <onTimer>  Updating events: "), 1)
        << m_install.log();

    // The value 1 ends the failure: the fake takes the history again.
    units().setFailure("updDevEventApp", 1);
    forgetCalls();
    ASSERT_TRUE(waitForCall("updDevEventApp(" + Id + ")"));
    DeviceEventApp stored;
    ASSERT_TRUE(units().storedEvents(Id, &stored));
    EXPECT_EQ(stored.idEvent1, 10u);
    forgetCalls();
    // Once the history is stored, the retries have to stop.
    passes(3);
    EXPECT_EQ(countCalls("updDevEventApp"), 0);
}

TEST_F(CloudServiceTest, FailedReadsLoggedOncePerEpisode)
{
    startService();
    next("/last");
    for (int episode = 1; episode <= 2; ++episode) {
        units().setFailure("getRegressiveCounterList", -320);
        // One second covers several failing passes, yet each episode may add just one line: a
        // total of 1 after the first and 2 after the second.
        qel::System::sleep(10 * TickMs);
        EXPECT_EQ(m_install.logLines("CloudService: <onTimer> Failed reading devices"), episode)
            << m_install.log();
        units().setFailure("getRegressiveCounterList", 1);
        // A pass that succeeds ends the episode; without it the second failure would belong to the
        // first and log nothing.
        passes(1);
    }
}

// The console speaks to the user: the failure in words, without the log's class prefix.
TEST_F(CloudServiceTest, AFailureOnTheConsoleCarriesNoClassPrefix)
{
    startService();
    next("/last");
    testing::internal::CaptureStderr();
    units().setFailure("getRegressiveCounterList", -320);
    const bool logged = testsupport::waitFor(
        [&] { return m_install.logLines("CloudService: <onTimer> Failed reading devices") == 1; },
        5000);
    // Taken before the fatal check, because this call also gives stderr back; returning earlier
    // would leave the capture on.
    const std::string console = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(logged) << m_install.log();
    EXPECT_NE(console.find("zephrun: Failed reading devices\n"), std::string::npos) << console;
    EXPECT_EQ(console.find("CloudService"), std::string::npos) << console;
}

TEST_F(CloudServiceTest, AUnitWhoseHistoryCannotBeReadHoldsBackNoOther)
{
    const std::string otherKey = "ups/00112233BB1700000000000";
    units().setUnit(zephruntest::unit("00112233BB"));
    units().setCountdown("00112233BB", zephruntest::inactiveCountdown());
    // The failure is tied to the call with this argument, so reading the first unit's history
    // still works.
    units().setFailure("devEventApp(00112233BB)", -320);
    startService();
    // The first unit's passes go on, which shows that the other one does not hold them up.
    passes(3);
    EXPECT_EQ(m_install.logLines("CloudService: <onTimer> Error getting device events: "), 1)
        << m_install.log();
    // No topic at all may appear for the other unit, not even its name or flags, while its history
    // is unknown.
    for (const MqttProbe::Message &message : m_probe.messages())
        EXPECT_NE(message.topic.rfind(otherKey, 0), 0u) << message.topic;

    units().setFailure("devEventApp(00112233BB)", 1);
    // Once the read works again the unit is published without a restart.
    next("/events", otherKey);
}

// One way of having publishing turned off, with the number of log lines it should produce at
// start.
struct Disabled
{
    const char *name;
    bool enable;
    std::string brokerHost;
    int logLines;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages
// instead of the raw bytes.
void PrintTo(const Disabled &value, std::ostream *stream)
{
    *stream << value.name;
}

class DisabledPublishingTest : public testing::TestWithParam<Disabled>
{
};

TEST_P(DisabledPublishingTest, ConnectsToTheNetworkServiceButPublishesNothing)
{
    zephruntest::Installation install;
    ASSERT_TRUE(install.isValid());
    zephruntest::MosquittoBroker broker;
    ASSERT_TRUE(broker.start()) << broker.error();
    Settings settings;
    settings.enable = GetParam().enable;
    settings.brokerHost = GetParam().brokerHost;
    // A real broker listens on this port, so the zero connections below are the service's choice
    // and not the result of an unreachable port.
    settings.brokerPort = broker.port();
    install.writeSettings(settings);
    install.units().setUnit(zephruntest::unit(Id));
    install.units().setCountdown(Id, zephruntest::inactiveCountdown());

    CloudService service(TickMs);
    service.start();
    qel::System::sleep(10 * TickMs);
    EXPECT_EQ(broker.connections("probe"), 0);
    // The connection to the network service is made, but no further call is journalled.
    EXPECT_EQ(install.units().journal(),
              std::vector<std::string> { "connectCli(http://localhost:4470)" });
    EXPECT_EQ(install.logLines("CloudService: <start> No MQTT broker host set: publishing is off."),
              GetParam().logLines);
    service.stop();
}

INSTANTIATE_TEST_SUITE_P(Settings, DisabledPublishingTest,
                         testing::Values(Disabled { "SwitchedOff", false, "127.0.0.1", 0 },
                                         Disabled { "NoBrokerHost", true, "", 1 }),
                         [](const testing::TestParamInfo<Disabled> &info) {
                             // GoogleTest builds the test's name from this, so it may hold only
                             // letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST(CloudServiceAccountTest, LogsInWithTheAccountAndNeverLogsThePassword)
{
    const std::string password = "Pw9vQ2mZ7xK4rT1yB8nC3dF6gH5jL0sA";
    for (const bool right : { true, false }) {
        // A fresh installation and broker per round, so that log lines and connections count from
        // zero.
        zephruntest::Installation install;
        ASSERT_TRUE(install.isValid());
        zephruntest::MosquittoBroker broker;
        ASSERT_TRUE(broker.start("kestravon", password)) << broker.error();
        Settings settings;
        settings.brokerPort = broker.port();
        settings.username = "kestravon";
        // Only the service gets the wrong password. The broker and the probe keep the right one,
        // so silence on the topic is due to the service's refused login.
        settings.password = right ? password : "wrong";
        // The most talkative level gives the password the most chances to turn up in the logs
        // searched below.
        settings.level = "TRACE";
        install.writeSettings(settings);
        install.units().setUnit(zephruntest::unit(Id));
        install.units().setCountdown(Id, zephruntest::inactiveCountdown());
        MqttProbe probe;
        ASSERT_TRUE(probe.connect(broker.port(), "kestravon", password));
        ASSERT_TRUE(probe.subscribe("ups/#"));

        CloudService service(TickMs);
        service.start();
        // Success may take up to five seconds; for the refused login one second of silence is
        // enough.
        EXPECT_EQ(probe.next(Key + "/last", right ? 5000 : 10 * TickMs).has_value(), right);
        // The refusal of an attempt made by a tick comes about a second after it began: the
        // client library takes up a new connection when its thread wakes.
        if (!right)
            testsupport::waitFor(
                [&] {
                    // Just a wait: its result is dropped, and the count after the stop decides.
                    return install.logLines("Error while reconnecting mqtt: the MQTT broker at ")
                        > 0;
                },
                5000);
        service.stop();
        EXPECT_EQ(install.logLines("Error while reconnecting mqtt: the MQTT broker at "),
                  right ? 0 : 1)
            << install.log();
        // The network service is reached in both rounds, whatever the broker says to the login.
        EXPECT_EQ(install.logLines("Client connected at: <http://localhost:4470>"), 1)
            << install.log();
        EXPECT_FALSE(contains(install.log(), password));
        EXPECT_FALSE(contains(install.log("telvoclient.log"), password));
    }
}

TEST(CloudServiceStartTest, FailuresAreLoggedAndUndone)
{
    for (const char *failure : { "library", "connection" }) {
        const bool noLibrary = std::string(failure) == "library";
        // The argument leaves out the fake client library in the first round, so start() fails on
        // loading it; in the second it loads but connectCli answers -320.
        zephruntest::Installation install(!noLibrary);
        ASSERT_TRUE(install.isValid());
        install.writeSettings(Settings());
        if (!noLibrary)
            install.units().setFailure("connectCli", -320);
        CloudService service(TickMs);
        EXPECT_THROW(service.start(), qel::Exception) << failure;
        // A failed start() has to leave the service stopped, as if it had not been called.
        EXPECT_FALSE(service.isRunning());
        EXPECT_EQ(install.logLines("CloudService: <start> Error: "), 1) << install.log();
        // These checks need the fake library, which the first round does without.
        if (!noLibrary) {
            EXPECT_TRUE(contains(install.log(), "Error executing libclient::connect()."));
            EXPECT_EQ(install.units().liveHandles(), 0); // the client object was freed
        }
    }
}

// Anyone who may publish on an anonymous broker, every program of this computer among them,
// could cancel a shutdown: its commands are taken only where the broker connection has an
// account, or where the settings say so; otherwise a warning at start tells why.
TEST(CloudServiceCommandsTest, AnAnonymousBrokersCommandsAreIgnoredUnlessAllowed)
{
    const std::string warning = "CloudService: <start> Commands from the broker are ignored";
    const struct
    {
        const char *username;
        bool commands;
        bool taken;
    } cases[] = {
        { "", false, false },
        { "app", false, true },
        { "", true, true },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(std::string("user \"") + test.username + "\"" + (test.commands ? " +" : ""));
        zephruntest::Installation install;
        ASSERT_TRUE(install.isValid());
        zephruntest::MosquittoBroker broker;
        ASSERT_TRUE(broker.start()) << broker.error();
        Settings settings;
        settings.brokerPort = broker.port();
        settings.username = test.username;
        settings.commands = test.commands;
        // At this level the warning about ignored commands still has to reach the log.
        settings.level = "WARNING";
        install.writeSettings(settings);
        install.units().setUnit(zephruntest::unit(Id));
        install.units().setCountdown(Id, zephruntest::inactiveCountdown());
        MqttProbe probe;
        ASSERT_TRUE(probe.connect(broker.port()));
        ASSERT_TRUE(probe.subscribe("ups/#"));

        CloudService service(TickMs);
        service.start();
        // The first pass must be through before the command is sent: a message published before
        // the service subscribed would be lost, and a missing call would prove nothing.
        ASSERT_TRUE(probe.next(Key + "/events", 5000).has_value());
        install.units().journal();
        ASSERT_TRUE(probe.publish(Key + "/setshutdown", "off"));
        // Command ticks run between the publishing passes.
        const std::string cancel = "cancelDevShutdown(" + Id + ")";
        std::vector<std::string> calls;
        // A command that is taken ends the loop early. One that is ignored uses up all four
        // passes, with command ticks in between, before its absence counts.
        for (int pass = 0; pass < 4; ++pass) {
            ASSERT_TRUE(probe.next(Key + "/last", 5000).has_value());
            for (const std::string &line : install.units().journal())
                calls.push_back(line);
            if (std::count(calls.begin(), calls.end(), cancel))
                break;
        }
        service.stop();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), cancel), test.taken ? 1 : 0);
        // The warning appears exactly in the case where the command is not taken.
        EXPECT_EQ(install.logLines(warning), test.taken ? 0 : 1) << install.log();
    }
}

// The password goes only to a broker of this computer whose port root or the broker's account
// holds: neither a stand-in of another account on the broker's port nor a broker elsewhere,
// which plain MQTT would hand it to in the clear, gets as much as a connection.
TEST(CloudServiceAccountTest, ThePasswordGoesToNoStandInAndNoOtherComputer)
{
    using testsupport::AccountChild;
    const std::string password = "Pw9vQ2mZ7xK4rT1yB8nC3dF6gH5jL0sA";
    // Listens on loopback under an account that is neither root nor named in the settings, and
    // counts who connects.
    testsupport::ForeignListener standIn(AccountChild::nobody(), AccountChild::nobodyGroup(),
                                         "127.0.0.1");
    ASSERT_NE(standIn.port(), 0);
    const std::string refused = "CloudService: <onTimer> The broker password is not sent to ";
    // The second host is in a range reserved for documentation, so no real computer is addressed
    // even if the service did try.
    const struct
    {
        std::string host;
        int port;
        std::string why;
    } cases[] = {
        { "127.0.0.1", standIn.port(),
          "127.0.0.1:" + std::to_string(standIn.port()) + ": that port is held by "
              + AccountChild::named(AccountChild::nobody())
              + ", not root (if that is the broker's account, name it in [zephrun.mqtt] "
                "mqtt.brokerAccount in client.cfg)." },
        { "192.0.2.1", 1883,
          "192.0.2.1:1883: plain MQTT would carry it readable across the network. Use a broker "
          "on this computer (it may bridge to that one over TLS)." },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.host);
        zephruntest::Installation install;
        ASSERT_TRUE(install.isValid());
        Settings settings;
        settings.brokerHost = test.host;
        settings.brokerPort = test.port;
        settings.username = "kestravon";
        settings.password = password;
        install.writeSettings(settings);
        install.units().setUnit(zephruntest::unit(Id));
        CloudService service(TickMs);
        service.start();
        // Waits for the common beginning of the message; the full text with its reason is compared
        // after the stop, so a wrong reason shows up as a count of 0.
        EXPECT_TRUE(testsupport::waitFor([&] { return install.logLines(refused) > 0; }, 5000));
        service.stop();
        EXPECT_EQ(install.logLines(refused + test.why), 1) << install.log();
        EXPECT_FALSE(contains(install.log(), password));
    }
    // Checked after both rounds: the account holding the port is found out before connecting, so
    // not even an empty connection reaches the listener.
    EXPECT_EQ(standIn.seen().connections, 0);
}

// A system account is no broker for it: only root's broker, or the one of the account the
// settings name, gets the password or has its commands carried out. Whoever holds the port
// while the broker is down could otherwise cancel a shutdown.
TEST(CloudServiceAccountTest, ABrokerOfAnotherAccountGetsNoPasswordAndItsCommandsAreIgnored)
{
    using testsupport::AccountChild;
    const std::string password = "Pw9vQ2mZ7xK4rT1yB8nC3dF6gH5jL0sA";
    const std::string setting = "[zephrun.mqtt] mqtt.brokerAccount in client.cfg";
    // Three outcomes are covered. With a password and an untrusted broker there is no connection;
    // anonymous and untrusted, the service publishes but ignores commands; with a trusted broker
    // the command is carried out.
    const struct
    {
        const char *name;
        std::string brokerAccount;
        bool login; // with the account and its password, else anonymous with commands.enable
        std::string untrusted; // the end of the refusal; empty: the broker is trusted
    } cases[] = {
        { "password, root only", "", true,
          "not root (if that is the broker's account, name it in " + setting + ")." },
        { "anonymous, root only", "", false,
          "not root (if that is the broker's account, name it in " + setting + ")." },
        { "password, another account named", "nobody", true,
          "neither root nor \"nobody\" (" + setting + ")." },
        { "password, no such account", "kestravon-none", true,
          "neither root nor \"kestravon-none\" (" + setting
              + "), which is no account of this computer." },
        { "password, its account named", "daemon", true, "" },
        { "anonymous, its account named", "daemon", false, "" },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        const bool trusted = test.untrusted.empty();
        zephruntest::Installation install;
        ASSERT_TRUE(install.isValid());
        zephruntest::MosquittoBroker broker;
        // Set before the start, so that the broker process holds its port under this account.
        broker.setAccount("daemon");
        ASSERT_TRUE(test.login ? broker.start("kestravon", password) : broker.start())
            << broker.error();
        Settings settings;
        settings.brokerPort = broker.port();
        settings.brokerAccount = test.brokerAccount;
        settings.username = test.login ? "kestravon" : "";
        settings.password = test.login ? password : "";
        // Anonymous rounds allow commands explicitly, which leaves the broker's account as the
        // only reason to ignore them.
        settings.commands = !test.login;
        install.writeSettings(settings);
        install.units().setUnit(zephruntest::unit(Id));
        install.units().setCountdown(Id, zephruntest::inactiveCountdown());
        MqttProbe probe;
        ASSERT_TRUE(test.login ? probe.connect(broker.port(), "kestravon", password)
                               : probe.connect(broker.port()));
        ASSERT_TRUE(probe.subscribe("ups/#"));
        // The same reason is logged for the withheld password and for the ignored commands, each
        // behind its own beginning. In trusted rounds neither line is expected.
        const std::string heldBy = "127.0.0.1:" + std::to_string(broker.port())
            + ": that port is held by " + AccountChild::named(AccountChild::daemon()) + ", "
            + test.untrusted;
        const std::string refused = "CloudService: <onTimer> The broker password is not sent to ";
        const std::string ignored = "CloudService: <start> Commands from the broker are ignored: ";

        CloudService service(TickMs);
        service.start();
        const std::string cancel = "cancelDevShutdown(" + Id + ")";
        std::vector<std::string> calls;
        // Here the service does not connect, so the probe would wait in vain for a publication;
        // the refusal in the log is the sign to go on.
        if (test.login && !trusted) {
            EXPECT_TRUE(testsupport::waitFor([&] { return install.logLines(refused) > 0; }, 5000));
        } else {
            // The command goes out once the service publishes, so once it could have
            // subscribed; command ticks run between the publishing passes.
            ASSERT_TRUE(probe.next(Key + "/events", 5000).has_value());
            ASSERT_TRUE(probe.publish(Key + "/setshutdown", "off"));
            for (int pass = 0; pass < 4; ++pass) {
                ASSERT_TRUE(probe.next(Key + "/last", 5000).has_value());
                for (const std::string &line : install.units().journal())
                    calls.push_back(line);
                if (std::count(calls.begin(), calls.end(), cancel))
                    break;
            }
        }
        service.stop();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), cancel), trusted ? 1 : 0);
        // An anonymous connection gives no secret away, so it is made even to an untrusted broker:
        // in "anonymous, root only" this is true while the cancellations stay at 0.
        EXPECT_EQ(broker.connections("probe") > 0, trusted || !test.login) << broker.log();
        EXPECT_EQ(install.logLines(refused + heldBy), test.login && !trusted ? 1 : 0)
            << install.log();
        EXPECT_EQ(install.logLines(ignored + heldBy), !test.login && !trusted ? 1 : 0)
            << install.log();
        EXPECT_FALSE(contains(install.log(), password));
    }
}

} // namespace
