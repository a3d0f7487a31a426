// The polled client of one network service against the service's real web server with stand-in
// operations behind it, polling every 50 ms.

#include "clienttestsupport.h"
#include "nettestsupport.h"
#include "resttestsupport.h"
#include "scriptedresponder.h"

#include "client/telvoclient.h"
#include "tests/support/foreignlistener.h"

#include <qel/exception.h>
#include <qel/net/httpclient.h>
#include <qel/string.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <errno.h> // program_invocation_short_name

using clienttest::SecondUnitId;
using kestravon::TelvoClient;
using nettest::expectThrow;
using resttest::Id;

namespace {

constexpr int Interval = 50;
const std::string Unknown = "0A0A0A0A0A"; // a unit the service does not have

template<class Record> struct CarriedKind
{
    const char *name;
    const char *path; // of the record's own reads
    std::map<std::string, Record> kestravon::ServiceSettings::*served;
    Record (TelvoClient::*read)(const char *);
    void (TelvoClient::*change)(const char *, Record &);
    std::uint32_t Record::*member; // the one the scenario changes
    bool readAloneByWatchers; // a client that watches the units asks for them on their own
};

class ClientPoll : public testing::Test, public clienttest::ServiceFixture
{
protected:
    ~ClientPoll() override { client.stop(); }

    void connectAndPoll()
    {
        client.connect(url().c_str());
        ASSERT_TRUE(afterPolls(1));
    }

    int callsOf(const std::string &operation) const
    {
        int count = 0;
        for (const std::string &call : service.calls())
            count += call.rfind(operation + " ", 0) == 0 ? 1 : 0;
        return count;
    }

    template<class Record>
    void followTheService(const CarriedKind<Record> &kind, std::mt19937 &random)
    {
        SCOPED_TRACE(kind.name);
        const auto read = [&] {
            return (client.*kind.read)(Id.c_str()).*kind.member;
        };
        for (const bool watches : { false, true }) {
            SCOPED_TRACE(watches ? "watching the units" : "not watching the units");
            client.stop();
            client.setWatchesUnits(watches);
            connectAndPoll();
            (client.*kind.read)(Id.c_str());
            ASSERT_TRUE(afterPolls(1));
            const std::string ownReads = "/" + Id + kind.path;
            const int readsBefore = server.gets(ownReads);
            for (int step = 0; step < 12; ++step) {
                SCOPED_TRACE("step " + std::to_string(step));
                const int what = std::uniform_int_distribution<int>(0, 2)(random);
                Record own = (client.*kind.read)(Id.c_str());
                own.*kind.member = std::uniform_int_distribution<std::uint32_t>(1, 900)(random);
                if (what != 0) {
                    (client.*kind.change)(Id.c_str(), own);
                    EXPECT_EQ(read(), own.*kind.member);
                }
                std::uint32_t theirs = 0;
                if (what != 1) {
                    theirs = 1000 + std::uniform_int_distribution<std::uint32_t>(0, 900)(random);
                    const auto lock = service.hold();
                    (service.*kind.served)[Id].*kind.member = theirs;
                }
                ASSERT_TRUE(afterPolls(2));
                std::uint32_t served = 0;
                {
                    const auto lock = service.hold();
                    served = (service.*kind.served)[Id].*kind.member;
                }
                if (what == 1) {
                    EXPECT_EQ(served, own.*kind.member);
                } else if (what == 0) {
                    EXPECT_EQ(served, theirs);
                }
                EXPECT_EQ(read(), served);
            }
            // Two polls or more a step.
            if (watches && kind.readAloneByWatchers) {
                EXPECT_GE(server.gets(ownReads), readsBefore + 24);
            } else {
                EXPECT_EQ(server.gets(ownReads), readsBefore);
            }
        }
    }

    TelvoClient client { Interval };
};

struct IdOperation
{
    const char *name;
    std::function<void(TelvoClient &, const char *id)> call;
    std::string failure; // the not-found text; "{id}" stands for the id
};

// The text with "{id}" replaced by the id.
std::string withId(const std::string &text, const std::string &id)
{
    const size_t at = text.find("{id}");
    return at == std::string::npos ? text : text.substr(0, at) + id + text.substr(at + 4);
}

// The operations that read or keep per-device data: a device the service did not list is not
// found, and never becomes listed.
std::vector<IdOperation> cacheOperations()
{
    const std::string device = "Device id <{id}> not found.";
    return {
        { "getDevice", [](TelvoClient &c, const char *id) { c.getDevice(id); }, device },
        { "getDeviceConfig", [](TelvoClient &c, const char *id) { c.getDeviceConfig(id); },
          device },
        { "getRegressiveCounter",
          [](TelvoClient &c, const char *id) { c.getRegressiveCounter(id); }, device },
        { "devMailConfig", [](TelvoClient &c, const char *id) { c.devMailConfig(id); },
          "Error: Getting mail configuration" },
        { "devEventApp", [](TelvoClient &c, const char *id) { c.devEventApp(id); },
          "Error: Getting EventApp" },
        { "devDialerConfig", [](TelvoClient &c, const char *id) { c.devDialerConfig(id); },
          device },
        { "devShutdownConfig", [](TelvoClient &c, const char *id) { c.devShutdownConfig(id); },
          device },
        { "devSchedule", [](TelvoClient &c, const char *id) { c.devSchedule(id); }, device },
        { "updDevMailConfig",
          [](TelvoClient &c, const char *id) {
              kestravon::DeviceMailCfg mail = resttest::sampleMail();
              c.updDevMailConfig(id, mail);
          },
          "Error: post <config/email> not found." },
        { "updDevEventApp",
          [](TelvoClient &c, const char *id) {
              kestravon::DeviceEventApp events = resttest::sampleEvents();
              c.updDevEventApp(id, events);
          },
          "Error: post <EventApp> not found." },
        { "updDevShutdownConfig",
          [](TelvoClient &c, const char *id) {
              kestravon::DeviceShutCfg shutdown = resttest::sampleShutdown();
              c.updDevShutdownConfig(id, shutdown);
          },
          device },
    };
}

struct Command
{
    const char *name;
    std::function<void(TelvoClient &, const char *id)> call;
    std::string agentCall; // how the stand-in operations saw it, "{id}" for the id
    std::string failure; // the not-found text when the service fails it
};

// Everything sent at once on the caller's thread.
std::vector<Command> commands()
{
    const std::string device = "Device id <{id}> not found.";
    const std::string on = " host=127.0.0.1 id={id}";
    return {
        { "deleteDevice", [](TelvoClient &c, const char *id) { c.deleteDevice(id); },
          "delDevice" + on, device },
        { "changeUserDevice",
          [](TelvoClient &c, const char *id) { c.changeUserDevice(id, "Ana", "Rack \"3\""); },
          "putDeviceUser" + on + " userName=Ana userProd=Rack \"3\"", device },
        { "changeColorDevice",
          [](TelvoClient &c, const char *id) { c.changeColorDevice(id, 10, 20, 30, true); },
          "putChangeColor" + on + " red=10 green=20 blue=30 random=1", device },
        { "clearEventsDevice", [](TelvoClient &c, const char *id) { c.clearEventsDevice(id); },
          "putClearEvents" + on, device },
        { "manualDevMailTest", [](TelvoClient &c, const char *id) { c.manualDevMailTest(id); },
          "putDeviceMailTest" + on, "Error: put <config/email/test> not found." },
        { "cancelDevMailTest", [](TelvoClient &c, const char *id) { c.cancelDevMailTest(id); },
          "delDeviceMailTest" + on, "Error: delete <config/email/cancel> not found." },
        { "manualDevShutdown", [](TelvoClient &c, const char *id) { c.manualDevShutdown(id); },
          "putDeviceShutdown" + on, device },
        { "cancelDevShutdown", [](TelvoClient &c, const char *id) { c.cancelDevShutdown(id); },
          "delDeviceShutdown" + on, device },
        { "manualDevDischarge", [](TelvoClient &c, const char *id) { c.manualDevDischarge(id, 1); },
          "putDeviceDischarge" + on + " discharge=1", device },
        { "deviceSetICBattery", [](TelvoClient &c, const char *id) { c.deviceSetICBattery(id, 1); },
          "putDeviceSetICBattery" + on + " icBattery=1", device },
        { "deviceSetLineSense", [](TelvoClient &c, const char *id) { c.deviceSetLineSense(id, 3); },
          "putDeviceSetLineSense" + on + " lineSense=3", device },
        { "deviceProgPowerLook",
          [](TelvoClient &c, const char *id) { c.deviceProgPowerLook(id, 1, 0, 65535L); },
          "putDeviceProgPowerLook" + on + " status=1 restart=0 counter=65535", device },
        { "updDevDialerConfig",
          [](TelvoClient &c, const char *id) {
              kestravon::DeviceDialCfg dialer = resttest::sampleDialer();
              c.updDevDialerConfig(id, dialer);
          },
          "postDeviceDialCfg" + on + " json=", device },
        { "updDevSchedule",
          [](TelvoClient &c, const char *id) {
              kestravon::DeviceSchedule schedule = resttest::sampleSchedule();
              c.updDevSchedule(id, schedule);
          },
          "putDeviceSetSchedule" + on + " json=", device },
        { "updKestravonConfig",
          [](TelvoClient &c, const char *) {
              kestravon::KesConfig kes = resttest::sampleKes();
              c.updKestravonConfig(kes);
          },
          "postKesCfg host=127.0.0.1 json=", "Error: post <kescfg> not found." },
        { "updNotifyConfig",
          [](TelvoClient &c, const char *) {
              kestravon::NotifyConfig notify = resttest::sampleNotify();
              c.updNotifyConfig(notify);
          },
          "postNotifyCfg host=127.0.0.1 json=", "Error: post <notifycfg> not found." },
    };
}

} // namespace

TEST_F(ClientPoll, FirstPollFillsTheCacheFromTheDetailReplies)
{
    connectAndPoll();
    const kestravon::Computer computer = client.getVersion(nullptr);
    EXPECT_EQ(computer.apiVersion, "1.1");
    EXPECT_EQ(computer.monVersion, "8.10.0");
    const kestravon::ComputerMap computers = client.getComputerList();
    ASSERT_EQ(computers.size(), 1u);
    EXPECT_EQ(computers.begin()->first, "localhost");
    EXPECT_EQ(computers.begin()->second.apiVersion, "1.1");
    EXPECT_EQ(client.getDevicesCount(), (kestravon::IdList { Id, SecondUnitId }));

    // State, protocol and port come from each unit's detail, not from the list's short entry.
    const struct
    {
        std::string id;
        kestravon::TelvoData published;
    } units[] = { { Id, clienttest::localUnit() }, { SecondUnitId, clienttest::secondUnit() } };
    const kestravon::DeviceMap devices = client.getDeviceList();
    for (const auto &unit : units) {
        SCOPED_TRACE(unit.id);
        const kestravon::Device &expected = unit.published.actualState;
        for (const kestravon::Device &device :
             { client.getDevice(unit.id.c_str()), devices.at(unit.id) }) {
            EXPECT_EQ(device.id, unit.id);
            EXPECT_TRUE(device.flags.connected);
            EXPECT_EQ(device.flags.opBattery, expected.flags.opBattery);
            EXPECT_EQ(device.protocol, expected.protocol);
            EXPECT_EQ(device.port.type, expected.port.type);
            EXPECT_EQ(device.port.name, expected.port.name);
            EXPECT_EQ(device.name, expected.name);
            EXPECT_FLOAT_EQ(device.vars.vOutput, 219.5f);
        }
        EXPECT_EQ(client.getDeviceConfig(unit.id.c_str()).name, unit.published.config.name);
        EXPECT_EQ(client.getRegressiveCounter(unit.id.c_str()).remaining(),
                  unit.published.actualRegressive.remaining());
    }
    EXPECT_EQ(client.getRegressiveCounter(Id.c_str()).cause(), kestravon::Manual);
    EXPECT_EQ(client.getRegressiveCounters().at(Id).remaining(), 95000);

    // Each model description was asked for once, in the first poll only.
    EXPECT_TRUE(afterPolls(2));
    const kestravon::Device device = client.getDevice(Id.c_str());
    EXPECT_EQ(device.family, 3);
    EXPECT_EQ(client.getDeviceConfig(Id.c_str()).family, 3);
}

TEST_F(ClientPoll, DevicesTheServiceDoesNotListAreNotFoundAndNeverListed)
{
    for (int polled = 0; polled < 2; ++polled) {
        SCOPED_TRACE(polled ? "after the first poll" : "before the first poll");
        for (const IdOperation &op : cacheOperations()) {
            SCOPED_TRACE(op.name);
            expectThrow<qel::NotFoundException>([&] { op.call(client, Unknown.c_str()); }, -302,
                                                withId(op.failure, Unknown));
            for (const char *empty : { static_cast<const char *>(nullptr), "" })
                expectThrow<qel::InvalidArgumentException>(
                    [&] { op.call(client, empty); }, -202,
                    "Device id <null> or <empty> not found.");
        }
        EXPECT_EQ(client.getDeviceList().count(Unknown), 0u);
        EXPECT_EQ(client.getRegressiveCounters().count(Unknown), 0u);
        if (!polled) {
            EXPECT_TRUE(client.getDeviceList().empty());
            EXPECT_TRUE(client.getVersion(nullptr).isEmpty());
            connectAndPoll();
        }
    }
    // The other computer's unit is the service's to answer, not this cache's.
    EXPECT_THROW(client.getDevice(webtest::RemoteUnitId), qel::NotFoundException);
    EXPECT_EQ(client.getDevicesCount(), (kestravon::IdList { Id, SecondUnitId }));
}

TEST_F(ClientPoll, CommandsAndImmediateSettingsReachTheServiceAtOnce)
{
    // Before the first poll there is no API base to send them to.
    client.connect(url().c_str());
    expectThrow<qel::NotFoundException>([&] { client.manualDevShutdown(Id.c_str()); }, -302,
                                        "Device id <" + Id + "> not found.");
    ASSERT_TRUE(afterPolls(1));
    for (const Command &command : commands()) {
        SCOPED_TRACE(command.name);
        service.clearCalls();
        command.call(client, Id.c_str());
        const std::vector<std::string> calls = service.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].rfind(withId(command.agentCall, Id), 0), 0u) << calls[0];
    }
    service.logs[Id] = { kestravon::LogEntry(), kestravon::LogEntry() };
    EXPECT_EQ(client.deviceLog(Id.c_str()).size(), 2u);
    EXPECT_TRUE(client.deviceLogDay(Id.c_str()).empty());
    EXPECT_EQ(service.lastCall(), "getDeviceLogDay host=127.0.0.1 id=" + Id);
    EXPECT_EQ(client.getDeviceConfigByModel(3, 7).name, "Catalogue 3/7");
    expectThrow<qel::InvalidArgumentException>([&] { client.deviceLogHour(""); }, -202,
                                               "Device id <null> or <empty> not found.");
}

TEST_F(ClientPoll, FailedCommandsFailWithTheirOwnTexts)
{
    connectAndPoll();
    // Refused by the service: a unit it does not have, an agent that fails.
    for (const std::string &id : { Unknown, Id }) {
        service.failWith("putDeviceShutdown", "agent busy");
        expectThrow<qel::NotFoundException>([&] { client.manualDevShutdown(id.c_str()); }, -302,
                                            "Device id <" + id + "> not found.");
    }
    service.failWith("getDeviceConfig", "catalogue unreadable");
    expectThrow<qel::NotFoundException>([&] { client.getDeviceConfigByModel(3, 7); }, -302,
                                        "Error: devices config for <empty> not found.");
    expectThrow<qel::NotFoundException>([&] { client.getDeviceConfigByModel("", 3, 7); }, -302,
                                        "Error: devices config for <> not found.");
    service.failWith("getDeviceLog", "database locked");
    expectThrow<qel::NotFoundException>([&] { client.deviceLog(Id.c_str()); }, -302,
                                        "Device id <" + Id + "> not found.");

    // Not delivered at all.
    stopService();
    for (const Command &command : commands()) {
        SCOPED_TRACE(command.name);
        expectThrow<qel::NotFoundException>([&] { command.call(client, Id.c_str()); }, -302,
                                            withId(command.failure, Id));
    }
}

TEST_F(ClientPoll, SettingsReadsStartTheirPollAndAnswerTheServicesCopy)
{
    service.mailCfgs[Id] = resttest::sampleMail();
    // As the service sends it: without the password.
    kestravon::DeviceMailCfg mail;
    mail.fromJson(resttest::sampleMail().toJsonWithoutPassword());
    service.eventApps[Id] = resttest::sampleEvents();
    service.dialCfgs[Id] = resttest::sampleDialer();
    service.shutCfgs[Id] = resttest::sampleShutdown();
    service.schedules[Id] = resttest::sampleSchedule();
    service.kesConfig = resttest::sampleKes();
    service.notifyConfig = resttest::sampleNotify();
    const struct
    {
        const char *name;
        std::function<std::string()> read;
        std::string served;
    } reads[] = {
        { "devMailConfig", [&] { return client.devMailConfig(Id.c_str()).toString(); },
          mail.toString() },
        { "devEventApp", [&] { return client.devEventApp(Id.c_str()).toString(); },
          resttest::sampleEvents().toString() },
        { "devDialerConfig", [&] { return client.devDialerConfig(Id.c_str()).toString(); },
          resttest::sampleDialer().toString() },
        { "devShutdownConfig", [&] { return client.devShutdownConfig(Id.c_str()).toString(); },
          resttest::sampleShutdown().toString() },
        { "devSchedule", [&] { return client.devSchedule(Id.c_str()).toString(); },
          resttest::sampleSchedule().toString() },
        { "kestravonConfig", [&] { return client.kestravonConfig().toString(); },
          resttest::sampleKes().toString() },
        { "notifyConfig", [&] { return client.notifyConfig().toString(); },
          resttest::sampleNotify().toString() },
    };
    connectAndPoll();
    for (const auto &read : reads) {
        SCOPED_TRACE(read.name);
        // Nobody asked yet: nothing was fetched, and the first read answers the defaults.
        EXPECT_NE(read.read(), read.served);
    }
    ASSERT_TRUE(afterPolls(1));
    for (const auto &read : reads) {
        SCOPED_TRACE(read.name);
        EXPECT_EQ(read.read(), read.served);
    }
    // The second unit has no settings of its own at the service: it reads the defaults, which
    // name it once fetched.
    kestravon::DeviceShutCfg defaults;
    defaults.id = SecondUnitId;
    EXPECT_EQ(client.devShutdownConfig(SecondUnitId).toString(), defaults.toString());
}

TEST_F(ClientPoll, PendingChangesReachTheServiceOnTheNextPoll)
{
    TelvoClient slow(1000);
    slow.connect(url().c_str());
    ASSERT_TRUE(afterPolls(1));
    kestravon::DeviceMailCfg first = resttest::sampleMail();
    kestravon::DeviceMailCfg second = resttest::sampleMail();
    second.server = "smtp2.example.com";
    kestravon::DeviceEventApp events = resttest::sampleEvents();
    kestravon::DeviceShutCfg shutdown = resttest::sampleShutdown();
    // No read of these kinds came first: the changes go out all the same.
    slow.updDevMailConfig(Id.c_str(), first);
    slow.updDevMailConfig(Id.c_str(), second);
    slow.updDevEventApp(Id.c_str(), events);
    slow.updDevShutdownConfig(SecondUnitId, shutdown);
    EXPECT_EQ(slow.devMailConfig(Id.c_str()).server, "smtp2.example.com");
    EXPECT_EQ(callsOf("postDeviceMailCfg"), 0);
    ASSERT_TRUE(afterPolls(2));
    slow.stop();
    EXPECT_EQ(callsOf("postDeviceMailCfg"), 1);
    EXPECT_EQ(callsOf("postDeviceEventApp"), 1);
    EXPECT_EQ(callsOf("postDeviceShutCfg"), 1);
    EXPECT_EQ(service.mailCfgs[Id].server, "smtp2.example.com");
    EXPECT_EQ(service.mailCfgs[Id].password, "pa\\ss");
    EXPECT_EQ(service.eventApps[Id].toString(), events.toString());
    EXPECT_EQ(service.shutCfgs[SecondUnitId].toString(), shutdown.toString());
}

// Settings that a unit's detail carries (its shutdown settings and recent events), changed at
// the service, by this client or both in random order: once two polls have run the client
// answers the service's copy, a change of its own is never undone by an older copy, and only a
// client that watches the units asks for the shutdown settings on their own (the others, and
// every reader of the events, take the copy the unit's detail carries).
TEST_F(ClientPoll, CarriedSettingsFollowTheServiceWhereverTheyAreRead)
{
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    followTheService<kestravon::DeviceShutCfg>(
        { "shutdown settings", "/shutcfg", &kestravon::ServiceSettings::shutCfgs,
          &TelvoClient::devShutdownConfig, &TelvoClient::updDevShutdownConfig,
          &kestravon::DeviceShutCfg::counterManual, true },
        random);
    followTheService<kestravon::DeviceEventApp>(
        { "recent events", "/eventapp", &kestravon::ServiceSettings::eventApps,
          &TelvoClient::devEventApp, &TelvoClient::updDevEventApp,
          &kestravon::DeviceEventApp::dateEvent1, false },
        random);
}

// A reader that takes a unit's countdown and then its shutdown settings while a poll stands
// still later in the unit (at its mail settings' request) sees that poll's countdown beside that
// poll's settings, never beside an earlier poll's: a countdown started after its settings
// changed is never told with the old ones.
TEST_F(ClientPoll, AUnitsCountdownComesWithTheSettingsOfItsPoll)
{
    connectAndPoll();
    client.devShutdownConfig(Id.c_str());
    client.devMailConfig(Id.c_str());
    ASSERT_TRUE(afterPolls(1));
    ASSERT_NE(client.getRegressiveCounter(Id.c_str()).value, 120000);
    {
        const auto lock = service.hold();
        service.shutCfgs[Id].counterManual = 120;
    }
    kestravon::TelvoData unit = clienttest::localUnit();
    unit.actualRegressive.active = true;
    unit.actualRegressive.value = 120000;
    server.setTelvoData("127.0.0.1", webtest::UnitId, unit);
    // A poll that read the unit before the change may be the first to stand still.
    bool started = false;
    for (int poll = 0; poll < 3 && !started; ++poll) {
        ASSERT_TRUE(server.holdNext("/" + Id + "/mailcfg", 15000));
        started = client.getRegressiveCounter(Id.c_str()).value == 120000;
        const std::uint32_t counter = client.devShutdownConfig(Id.c_str()).counterManual;
        server.release();
        if (started) {
            EXPECT_EQ(counter, 120u);
        }
    }
    EXPECT_TRUE(started);
}

// The network service lists the computers whose shutdown service watches a unit by that
// service's own reads of the unit's shutdown settings: dormex keeps asking for them, another
// program reading them from the detail is not taken for one. Another program first: a watch
// counts for a few seconds.
TEST_F(ClientPoll, OnlyTheShutdownServiceIsSeenWatchingTheUnits)
{
    const struct
    {
        const char *program;
        bool watching;
    } programs[] = { { "pellium", false }, { "dormex", true } };
    char *const ownName = program_invocation_short_name;
    for (const auto &program : programs) {
        SCOPED_TRACE(program.program);
        std::string name = program.program;
        // The client takes the program's name when it is made, into its user agent too.
        program_invocation_short_name = name.data();
        auto polling = std::make_unique<TelvoClient>(Interval);
        program_invocation_short_name = ownName;
        polling->connect(url().c_str());
        ASSERT_TRUE(afterPolls(1));
        polling->devShutdownConfig(Id.c_str());
        ASSERT_TRUE(afterPolls(2));
        // A unit's reply is kept until the cache changes, as the service's tick changes it.
        fill();
        qel::HttpClient http;
        qel::HttpClientResponse reply
            = http.get(qel::HttpClientRequest(url() + "/mon/1.1/device/" + Id));
        ASSERT_EQ(reply.getStatus(), 200);
        const qel::JsonArray watchers = reply.getData()
                                            .toJsonObject()
                                            .value("device")
                                            .toObject()
                                            .value("shutdownClients")
                                            .toArray();
        EXPECT_EQ(watchers.size() > 0, program.watching);
        polling->stop();
    }
}

TEST_F(ClientPoll, RefusedChangeIsDroppedOnceAndFailingOneRetriedLessOften)
{
    resttest::LogCapture log(4);
    connectAndPoll();
    kestravon::DeviceShutCfg stored = resttest::sampleShutdown();
    stored.counterManual = 30;
    client.devShutdownConfig(Id.c_str());
    client.devMailConfig(Id.c_str());
    ASSERT_TRUE(afterPolls(1));

    // Without a mail server the service refuses the settings (400): sending them again would
    // not help.
    kestravon::DeviceMailCfg noServer = resttest::sampleMail();
    noServer.server.clear();
    client.updDevMailConfig(Id.c_str(), noServer);
    service.failWith("postDeviceShutCfg", "database locked");
    kestravon::DeviceShutCfg shutdown = resttest::sampleShutdown();
    client.updDevShutdownConfig(Id.c_str(), shutdown);
    ASSERT_TRUE(afterPolls(20));

    const std::string text = log.text();
    const std::string dropped = "TelvoClient: <onTimeout> The service refused the mail settings"
                                " of device <"
        + Id + "> (HTTP Error 400): the change is dropped.";
    EXPECT_NE(text.find(dropped), std::string::npos) << text;
    EXPECT_EQ(text.find(dropped), text.rfind(dropped));
    size_t mailPosts = 0;
    for (size_t at = text.find("<postMailConfig>"); at != std::string::npos;
         at = text.find("<postMailConfig>", at + 1))
        ++mailPosts;
    EXPECT_EQ(mailPosts, 1u);
    // The service's own copy is read again.
    EXPECT_EQ(client.devMailConfig(Id.c_str()).server, kestravon::DeviceMailCfg().server);

    // A failing service (500) gets the change again, each time later: after the first tries
    // at polls 1, 2, 4, 8 and 16, not at every one of the 20.
    const int tries = callsOf("postDeviceShutCfg");
    EXPECT_GE(tries, 4);
    EXPECT_LE(tries, 7);
    // Meanwhile the change is what the client answers, never the service's older copy.
    EXPECT_EQ(client.devShutdownConfig(Id.c_str()).toString(), shutdown.toString());
    service.clearFailure("postDeviceShutCfg");
    ASSERT_TRUE(clienttest::waitFor([&] {
        const std::vector<std::string> calls = service.calls();
        return std::count_if(
                   calls.begin(), calls.end(),
                   [](const std::string &call) { return call.rfind("postDeviceShutCfg ", 0) == 0; })
            > tries;
    }));
    ASSERT_TRUE(afterPolls(1));
    client.stop();
    EXPECT_EQ(service.shutCfgs[Id].toString(), shutdown.toString());
}

TEST_F(ClientPoll, DeadServiceReadsAsNotConnectedUntilItAnswersAgain)
{
    resttest::LogCapture log(qel::Logger::Info);
    connectAndPoll();
    ASSERT_TRUE(client.getDevice(Id.c_str()).flags.connected);
    ASSERT_EQ(client.getRegressiveCounter(Id.c_str()).remaining(), 95000);

    stopService();
    ASSERT_TRUE(clienttest::waitFor([&] { return !client.getDevice(Id.c_str()).flags.connected; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * Interval));
    // The devices stay listed as last seen, but nothing of them counts as current.
    const kestravon::Device device = client.getDevice(Id.c_str());
    EXPECT_EQ(device.name, "Quenta 1200");
    EXPECT_TRUE(device.flags.opBattery);
    EXPECT_FALSE(client.getDeviceList().at(Id).flags.connected);
    EXPECT_FALSE(client.getDeviceList().at(SecondUnitId).flags.connected);
    EXPECT_EQ(client.getRegressiveCounter(Id.c_str()).remaining(), -1);
    EXPECT_EQ(client.getRegressiveCounters().at(Id).remaining(), -1);
    EXPECT_TRUE(client.getVersion(nullptr).isEmpty());
    EXPECT_EQ(client.getDevicesCount(), (kestravon::IdList { Id, SecondUnitId }));

    startService();
    // The first tick after the restart may find the service up only from its list on: the
    // computer record then comes with the next one.
    ASSERT_TRUE(clienttest::waitFor([&] {
        return client.getDevice(Id.c_str()).flags.connected
            && client.getVersion(nullptr).apiVersion == "1.1";
    }));
    EXPECT_EQ(client.getRegressiveCounter(Id.c_str()).remaining(), 95000);

    // One line when it went away, one when it came back.
    const std::string text = log.text();
    const std::string gone
        = "TelvoClient: <onTimeout> The network service at " + url() + " does not answer: ";
    const std::string back
        = "TelvoClient: <onTimeout> The network service at " + url() + " answers again.";
    EXPECT_NE(text.find(gone), std::string::npos) << text;
    EXPECT_EQ(text.find(gone), text.rfind(gone));
    EXPECT_NE(text.find(back), std::string::npos) << text;
    EXPECT_EQ(text.find(back), text.rfind(back));
}

// Over a connection that stays open the same service answers, so its own record is read once;
// a service started again, whether a poll found it gone or not, is asked for it again.
TEST_F(ClientPoll, TheServicesRecordIsReadAgainOnlyOverANewConnection)
{
    const std::string version = "/mon/1.1";
    connectAndPoll();
    ASSERT_TRUE(afterPolls(1));
    const int first = server.gets(version);
    ASSERT_GE(first, 1);
    ASSERT_TRUE(afterPolls(6));
    EXPECT_EQ(server.gets(version), first);

    for (int restart = 0; restart < 4; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        const int before = server.gets(version);
        stopService();
        // Now and then a poll finds the service gone before it is back.
        if (restart % 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(3 * Interval));
        startService();
        ASSERT_TRUE(clienttest::waitFor([&] { return server.gets(version) > before; }));
        ASSERT_TRUE(afterPolls(3));
        EXPECT_EQ(server.gets(version), before + 1);
        EXPECT_EQ(client.getVersion(nullptr).apiVersion, "1.1");
        EXPECT_TRUE(client.getDevice(Id.c_str()).flags.connected);
    }
}

TEST_F(ClientPoll, UnitTheServiceDropsLeavesTheCache)
{
    connectAndPoll();
    ASSERT_EQ(client.devEventApp(SecondUnitId).toString(), kestravon::DeviceEventApp().toString());
    server.clearHosts();
    webtest::fillCache(server);
    server.setTelvoData("127.0.0.1", webtest::UnitId, clienttest::localUnit());
    ASSERT_TRUE(afterPolls(1));
    EXPECT_EQ(client.getDevicesCount(), (kestravon::IdList { Id }));
    EXPECT_EQ(client.getRegressiveCounters().count(SecondUnitId), 0u);
    EXPECT_THROW(client.getDevice(SecondUnitId), qel::NotFoundException);
    EXPECT_THROW(client.devEventApp(SecondUnitId), qel::NotFoundException);

    fill();
    ASSERT_TRUE(afterPolls(1));
    EXPECT_TRUE(client.getDevice(SecondUnitId).flags.connected);
}

// What a poll listener saw of the cache at each call.
struct Heard
{
    TelvoClient *client = nullptr;
    std::atomic<int> polls { 0 };
    std::atomic<int> connected { 0 }; // the unit connected, the service's record there
    std::atomic<int> unanswered { 0 }; // no record of the service
    std::atomic<int> other { 0 }; // the service's record, but not the unit connected
    std::atomic<bool> hold { false }; // the call waits while this is set
    std::atomic<bool> inside { false };

    static void listen(void *context)
    {
        auto *heard = static_cast<Heard *>(context);
        heard->inside = true;
        try {
            if (heard->client->getVersion(nullptr).isEmpty())
                ++heard->unanswered;
            else if (heard->client->getDevice(Id.c_str()).flags.connected)
                ++heard->connected;
            else
                ++heard->other;
        } catch (const qel::Exception &) {
            ++heard->other;
        }
        ++heard->polls;
        while (heard->hold)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        heard->inside = false;
    }
};

TEST_F(ClientPoll, TheListenerHearsEachPollEndWithWhatThePollFound)
{
    Heard heard;
    heard.client = &client;
    client.setPollListener(&Heard::listen, &heard);
    connectAndPoll();
    ASSERT_TRUE(clienttest::waitFor([&] { return heard.polls >= 3; }));
    // From the first call on, the cache holds what that poll read.
    EXPECT_EQ(heard.unanswered.load(), 0);
    EXPECT_EQ(heard.other.load(), 0);

    // A poll that does not reach the service ends too, and is told as well.
    stopService();
    ASSERT_TRUE(clienttest::waitFor([&] { return heard.unanswered >= 2; }));
    startService();
    const int before = heard.connected;
    ASSERT_TRUE(clienttest::waitFor([&] { return heard.connected >= before + 2; }));

    // Taken back while a call runs: the removal waits for that call, and none follows.
    heard.hold = true;
    ASSERT_TRUE(clienttest::waitFor([&] { return heard.inside.load(); }));
    std::atomic<bool> removed { false };
    std::thread remover([&] {
        client.setPollListener(nullptr, nullptr);
        removed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * Interval));
    EXPECT_FALSE(removed);
    heard.hold = false;
    remover.join();
    EXPECT_FALSE(heard.inside);
    const int polls = heard.polls;
    ASSERT_TRUE(afterPolls(2));
    EXPECT_EQ(heard.polls.load(), polls);
}

TEST_F(ClientPoll, StopEndsThePollAndKeepsTheLastCache)
{
    const int before = clienttest::threadCount();
    connectAndPoll();
    EXPECT_EQ(clienttest::threadCount(), before + 1);
    EXPECT_TRUE(client.isRunning());
    client.stop();
    EXPECT_FALSE(client.isRunning());
    EXPECT_EQ(clienttest::threadCountOnceSettled(before), before);
    EXPECT_EQ(client.getDevicesCount(), (kestravon::IdList { Id, SecondUnitId }));
    EXPECT_EQ(client.getUrl().toUrlString(), "http://localhost:4470");
    expectThrow<qel::NotFoundException>([&] { client.deleteDevice(Id.c_str()); }, -302,
                                        "Device id <" + Id + "> not found.");
    EXPECT_EQ(client.getLogger("telvoclient"), qel::Logger::get("telvoclient"));
    EXPECT_EQ(client.getLogger(nullptr), qel::Logger::get(""));
}

TEST(ClientAgainstScriptedService, ReadsDoNotWaitForAServiceThatHangs)
{
    const std::string device = "{\"device\":{\"id\":\"" + Id
        + "\",\"family\":3,\"model\":7,\"status\":{\"connected\":true}}}";
    std::atomic<int> details { 0 };
    auto service = std::make_unique<nettest::ScriptedResponder>(
        [&](const nettest::ScriptedResponder::Request &request) {
            using Responder = nettest::ScriptedResponder;
            if (request.target == "/mon")
                return Responder::reply(200, "{\"uri\":\"/mon/1.1\"}");
            if (request.target == "/mon/1.1")
                return Responder::reply(200, "{\"apiVersion\":\"1.1\"}");
            if (request.target == "/mon/1.1/device")
                return Responder::reply(200, "{\"devices\":[{\"id\":\"" + Id + "\"}]}");
            if (request.target == "/mon/1.1/device/" + Id && details++ == 0)
                return Responder::reply(200, device);
            if (request.target == "/mon/1.1/device/" + Id) {
                Responder::Reply hang;
                hang.then = Responder::Reply::Hang;
                return hang;
            }
            return Responder::reply(404, "{}");
        });
    TelvoClient client(Interval);
    client.connect(service->url().c_str());
    ASSERT_TRUE(clienttest::waitFor([&] { return details >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.getDevice(Id.c_str()).flags.connected);
    EXPECT_EQ(client.getDevicesCount().size(), 1u);
    EXPECT_EQ(client.getVersion(nullptr).apiVersion, "1.1");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::seconds(5));
    client.stop();
}

TEST(ClientAgainstScriptedService, StopEndsTheRequestsInFlightOfEveryThread)
{
    using Responder = nettest::ScriptedResponder;
    std::atomic<int> details { 0 };
    Responder service([&](const Responder::Request &request) {
        if (request.target == "/mon")
            return Responder::reply(200, "{\"uri\":\"/mon/1.1\"}");
        if (request.target == "/mon/1.1/device")
            return Responder::reply(200, "{\"devices\":[{\"id\":\"" + Id + "\"}]}");
        // The second poll and every command wait for ever.
        if (request.method != "GET" || (request.target == "/mon/1.1/device/" + Id && details++))
            return Responder::Reply { std::string(), Responder::Reply::Hang };
        return Responder::reply(200, "{}");
    });
    TelvoClient client(Interval);
    client.connect(service.url().c_str());
    ASSERT_TRUE(clienttest::waitFor([&] { return client.getDevicesCount().size() == 1; }));
    // The poll waits for its answer, and a command on another thread waits behind it (the
    // requests of one client never overlap).
    ASSERT_TRUE(clienttest::waitFor([&] { return details >= 2; }));
    std::thread command([&] {
        expectThrow<qel::NotFoundException>([&] { client.cancelDevShutdown(Id.c_str()); }, -302,
                                            "Device id <" + Id + "> not found.");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const auto start = std::chrono::steady_clock::now();
    client.stop();
    command.join();
    const auto taken = std::chrono::steady_clock::now() - start;
    EXPECT_LT(taken, std::chrono::seconds(2));
    RecordProperty("stop_ms",
                   int(std::chrono::duration_cast<std::chrono::milliseconds>(taken).count()));
    // No request goes out after the stop.
    const size_t sent = service.requests().size();
    expectThrow<qel::NotFoundException>([&] { client.deleteDevice(Id.c_str()); }, -302,
                                        "Device id <" + Id + "> not found.");
    EXPECT_EQ(service.requests().size(), sent);
}

TEST(ClientAgainstScriptedService, AccessTokenGoesWithChangesOnly)
{
    nettest::ScriptedResponder service([](const nettest::ScriptedResponder::Request &request) {
        using Responder = nettest::ScriptedResponder;
        if (request.target == "/mon")
            return Responder::reply(200, "{\"uri\":\"/mon/1.1\"}");
        if (request.target == "/mon/1.1/device")
            return Responder::reply(200, "{\"devices\":[{\"id\":\"" + Id + "\"}]}");
        if (request.method == "GET")
            return Responder::reply(200, "{}");
        return Responder::reply(request.method == "DELETE" ? 204 : 200, "{}");
    });
    TelvoClient client(Interval);
    client.connect(kestravon::Url(service.url()), "s3cr\"et");
    ASSERT_TRUE(clienttest::waitFor([&] { return client.getDevicesCount().size() == 1; }));
    kestravon::DeviceShutCfg shutdown = resttest::sampleShutdown();
    client.updDevShutdownConfig(Id.c_str(), shutdown);
    client.cancelDevShutdown(Id.c_str());
    ASSERT_TRUE(clienttest::waitFor([&] {
        for (const auto &request : service.requests()) {
            if (request.method == "POST")
                return true;
        }
        return false;
    }));
    client.stop();
    int changes = 0;
    for (const auto &request : service.requests()) {
        SCOPED_TRACE(request.method + " " + request.target);
        if (request.method == "GET") {
            EXPECT_FALSE(request.hasHeader("authorization"));
        } else {
            ++changes;
            EXPECT_EQ(request.header("authorization"), "Bearer s3cr\"et");
        }
    }
    EXPECT_EQ(changes, 2);
}

// A stand-in that another account holds on the service's port, on 127.0.0.1 or on ::1, gets
// not one byte, the token least of all, however often the client polls or sends a change; the
// account is named once, at ERROR, not at every poll.
TEST(ClientAgainstStandIn, APortHeldByAnotherAccountGetsNothingAndIsNamedOnce)
{
    using testsupport::AccountChild;
    const std::string nobody = AccountChild::named(AccountChild::nobody());
    const auto refused = [&](testsupport::ForeignListener &standIn, const std::string &host) {
        resttest::LogCapture log(qel::Logger::Error);
        TelvoClient client(Interval);
        const std::string at = host + ":" + std::to_string(standIn.port());
        client.connect(kestravon::Url("http://" + at), "s3cret");
        ASSERT_TRUE(clienttest::waitFor([&] { return standIn.seen().connections >= 5; }));
        EXPECT_THROW(client.cancelDevShutdown(Id.c_str()), qel::Exception);
        client.stop();
        EXPECT_EQ(standIn.seen().bytes, 0);
        const std::string text = log.text();
        const std::string refused = "Refused to talk to " + at + ": this port is held by " + nobody
            + ", neither root nor this program's account.";
        // Once, in the line that the service does not answer, at ERROR.
        std::map<std::string, int> lines;
        for (const std::string &line : qel::String::split(text, "\n")) {
            if (line.find(refused) != std::string::npos)
                ++lines[line.substr(line.find("] [") + 3, 5)];
        }
        EXPECT_EQ(lines, (std::map<std::string, int> { { "ERROR", 1 } })) << text;
    };
    EXPECT_GE(testsupport::ForeignListener::onEachLoopback(refused), 1);
}

// Started before its network service, a client says so once, in words, at a level the shipped
// configuration shows.
TEST(ClientWithoutService, SaysOnceThatNothingListens)
{
    resttest::LogCapture log(qel::Logger::Debug);
    nettest::DeadPort dead;
    const std::string at = "127.0.0.1:" + std::to_string(dead.port());
    TelvoClient client(Interval);
    client.connect(kestravon::Url("http://" + at));
    ASSERT_TRUE(clienttest::waitFor(
        [&] { return log.text().find("does not answer") != std::string::npos; }));
    client.stop();
    std::vector<std::string> shown;
    for (const std::string &line : qel::String::split(log.text(), "\n")) {
        if (line.find("[DEBUG]") == std::string::npos && line.find("[TRACE]") == std::string::npos
            && !line.empty())
            shown.push_back(line);
    }
    ASSERT_EQ(shown.size(), 1u) << log.text();
    EXPECT_NE(shown[0].find("[ERROR] {telvoclient} TelvoClient: <onTimeout> The network service"
                            " at http://"
                            + at + " does not answer: No server is listening at " + at),
              std::string::npos)
        << shown[0];
    EXPECT_EQ(shown[0].find("code"), std::string::npos) << shown[0];
}
