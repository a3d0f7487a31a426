/*
 * Sends real HTTP requests from the client to the service's web server in the same process and
 * checks both ends: the records the client returns and the calls or settings that arrive in
 * `service`. Tests fill the maps of `service` before a query and read them, or `lastCall()`, after
 * a change. The fixture has already started the client and looked up the API base, so a test body
 * can call any operation at once. The token test builds its own server and client, because it
 * needs a peer address that is not local and an access token set on the server.
 */
#include "resttestsupport.h"

#include "client/telvorestclient.h"
#include "kestravon/version.h"
#include "nettestsupport.h"
#include "webtest.h"

#include <qel/net/httpserverconfig.h>

#include <gtest/gtest.h>

using kestravon::TelvoRestClient;
using kestravon::Url;
using resttest::Id;
using resttest::jsonText;

namespace {

// The client against the network service's real web server, the stand-in operations behind
// it and its cache filled as a tick leaves it.
class ClientAndService : public webtest::WebTest
{
protected:
    // Runs before each test body, so every test has a fresh client that is connected and knows its
    // API base.
    ClientAndService()
    {
        client.start(Url(url("")));
        // The lookup must follow start() and come before any other request: it stores the base
        // that later paths are joined to.
        client.getApiUri();
    }

    // Runs the call and returns the message of its IOException for the caller to compare. An
    // exception of another type is not caught here and fails the test by itself.
    std::string requestFailure(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const qel::IOException &error) {
            // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
            // functions that return void.
            EXPECT_EQ(error.getCode(), -320);
            return error.getMessage();
        }
        // A text that matches no expected message, so a call that wrongly succeeds shows up as a
        // readable mismatch.
        return "no failure";
    }

    // As a member of the derived class it is destroyed before the WebTest part that the requests
    // depend on.
    TelvoRestClient client;
};

} // namespace

TEST_F(ClientAndService, ApiLookupAndComputerRecords)
{
    // The base is stored as a full URL, not as the path alone.
    EXPECT_EQ(client.getApiBase(), url("/mon/1.1"));
    // An empty computer name asks for the service's own computer; "localhost" below must mean the
    // same.
    const kestravon::Computer own = client.getVersion("");
    EXPECT_EQ(own.apiVersion, "1.1");
    EXPECT_EQ(own.monVersion, KESTRAVON_VERSION);
    EXPECT_EQ(client.getVersion("localhost").apiVersion, "1.1");
    EXPECT_EQ(client.getVersion("remote-pc").ip, "203.0.113.40");

    // No ip is set in this record, so the address expected in the reply has to come from the key
    // it is stored under.
    kestravon::Computer listed;
    listed.hostname = "upsbox";
    listed.port = 4471;
    service.computers["10.0.0.7"] = listed;
    const std::vector<kestravon::Computer> computers = client.getComputerList();
    // Fatal, because the next lines index the first element.
    ASSERT_EQ(computers.size(), 1u);
    EXPECT_EQ(computers[0].ip, "10.0.0.7");
    EXPECT_EQ(computers[0].port, 4471u);
}

TEST_F(ClientAndService, DeviceQueriesFillTheRecords)
{
    const kestravon::DeviceMap devices = client.getDeviceList("");
    // Fatal, because at() throws when the key is missing.
    ASSERT_EQ(devices.count(Id), 1u);
    EXPECT_EQ(devices.at(Id).name, "Quenta 1200");
    EXPECT_EQ(devices.at(Id).userName, "Rack 2");
    EXPECT_EQ(devices.at(Id).family, 3);
    EXPECT_EQ(devices.at(Id).model, 7);
    EXPECT_EQ(client.getDeviceList(webtest::RemoteHost).count(webtest::RemoteUnitId), 1u);

    // One reply fills both records, the device and its countdown, through reference arguments.
    kestravon::Device device;
    kestravon::Regressive countdown;
    client.getDeviceDetail("", Id, device, countdown);
    EXPECT_EQ(device.id, Id);
    EXPECT_EQ(device.model, 7);
    EXPECT_TRUE(device.flags.opBattery);
    EXPECT_FLOAT_EQ(device.vars.vOutput, 219.5f);
    EXPECT_FLOAT_EQ(device.vars.cBattery, 83.0f);
    EXPECT_EQ(countdown.cause(), kestravon::Manual);
    EXPECT_EQ(countdown.remaining(), 95000);

    EXPECT_EQ(client.getDeviceConfig("", Id).name, "Quenta 1200");
    // A model of 0 is a real argument, while -1 stands for no model. The service must still be
    // able to tell them apart, so 5/-1 has to arrive as model=-1 and not as model=0.
    const struct
    {
        int family, model;
        std::string call, name;
    } catalogue[] = {
        { 3, 7, "getDeviceConfig family=3 model=7", "Catalogue 3/7" },
        { 3, 0, "getDeviceConfig family=3 model=0", "Catalogue 3/0" },
        { 5, -1, "getDeviceConfig family=5 model=-1", "Catalogue 5/-1" },
    };
    for (const auto &c : catalogue) {
        EXPECT_EQ(client.getDeviceConfig("", c.family, c.model).name, c.name);
        EXPECT_EQ(service.lastCall(), c.call);
    }
}

TEST_F(ClientAndService, HistoriesComeBackInTheServicesOrder)
{
    kestravon::LogEntry older;
    older.id = Id;
    older.event = 4;
    older.dateTime = 1712345000000;
    kestravon::LogEntry newer = older;
    newer.event = 9;
    newer.dateTime = 1712345678123;
    // The newer entry comes first, so a client that sorted by ascending time would swap the two
    // and fail below.
    service.logs[Id] = { newer, older };
    service.hourLogs[Id] = { older };
    const kestravon::LogEntryList log = client.getDeviceLog("", Id);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].event, 9);
    EXPECT_EQ(log[0].dateTime, 1712345678123);
    EXPECT_EQ(log[1].event, 4);
    EXPECT_EQ(client.getDeviceLogHour("", Id).size(), 1u);
    // Nothing was stored in the day and month histories, and that gives an empty list, not a
    // failure.
    EXPECT_TRUE(client.getDeviceLogDay("", Id).empty());
    EXPECT_TRUE(client.getDeviceLogMonth("", Id).empty());
    // The service records an empty computer name as the loopback address.
    EXPECT_EQ(service.lastCall(), std::string("getDeviceLogMonth host=127.0.0.1 id=") + Id);
}

TEST_F(ClientAndService, CommandsReachTheServiceWithTheirArguments)
{
    // The two endings the expected call lines share. The remote one keeps the spelling "Remote-PC"
    // whatever case the caller used for the name.
    const std::string local = std::string(" host=127.0.0.1 id=") + Id;
    const std::string remote = std::string(" host=Remote-PC id=") + webtest::RemoteUnitId;
    // Each row pairs a client call with the exact line the service must record. The user names
    // hold quotes, a backslash and a line break, which must survive being written as JSON and read
    // back. The flag of putChangeColor arrives as 1 or 0.
    const struct
    {
        std::function<void()> call;
        std::string line;
    } cases[] = {
        { [&] { client.putDeviceUser("", Id, "Sala \"B\" \\ 2", "Rack\n1"); },
          "putDeviceUser" + local + " userName=Sala \"B\" \\ 2 userProd=Rack\n1" },
        { [&] { client.putDeviceShutdown("", Id); }, "putDeviceShutdown" + local },
        { [&] { client.delDeviceShutdown("", Id); }, "delDeviceShutdown" + local },
        { [&] { client.putDeviceDischarge("", Id, 2); },
          "putDeviceDischarge" + local + " discharge=2" },
        { [&] { client.putDeviceSetICBattery("", Id, 1); },
          "putDeviceSetICBattery" + local + " icBattery=1" },
        { [&] { client.putDeviceSetLineSense("", Id, 3); },
          "putDeviceSetLineSense" + local + " lineSense=3" },
        { [&] { client.putDeviceProgPowerLook("", Id, 1, 0, 65535L); },
          "putDeviceProgPowerLook" + local + " status=1 restart=0 counter=65535" },
        { [&] { client.putChangeColor("", Id, 10, 20, 30, true); },
          "putChangeColor" + local + " red=10 green=20 blue=30 random=1" },
        { [&] { client.putChangeColor("", Id, 0, 0, 255, false); },
          "putChangeColor" + local + " red=0 green=0 blue=255 random=0" },
        { [&] { client.putClearEvents("", Id); }, "putClearEvents" + local },
        { [&] { client.putMailTest("", Id); }, "putDeviceMailTest" + local },
        { [&] { client.delMailTest("", Id); }, "delDeviceMailTest" + local },
        { [&] { client.delDevice("", Id); }, "delDevice" + local },
        // Another computer's unit through the service's cache; its own name may differ in case.
        { [&] { client.putDeviceShutdown("remote-pc", webtest::RemoteUnitId); },
          "putDeviceShutdown" + remote },
        { [&] { client.delDeviceShutdown("REMOTE-PC", webtest::RemoteUnitId); },
          "delDeviceShutdown" + remote },
    };
    for (const auto &c : cases) {
        // Without this, a command that never reached the service could be compared with the line
        // of an earlier case.
        service.clearCalls();
        ASSERT_NO_THROW(c.call()) << c.line;
        EXPECT_EQ(service.lastCall(), c.line);
    }
}

TEST_F(ClientAndService, SettingsArriveAsTheServiceReadsThem)
{
    // Both "" and "localhost" are used as the computer, and both must end in the service's own
    // settings.
    client.putDeviceSetSchedule("", Id, resttest::sampleSchedule());
    client.postMailConfig("", Id, resttest::sampleMail());
    client.postEventApp("", Id, resttest::sampleEvents());
    client.postDialerConfig("", Id, resttest::sampleDialer());
    client.postShutdownConfig("", Id, resttest::sampleShutdown());
    client.postKestravonConfig("", resttest::sampleKes());
    client.postNotifyConfig("localhost", resttest::sampleNotify());

    // Masks, times and quoted texts whole: what the service stored is what was sent.
    const kestravon::DeviceSchedule schedule = service.schedules[Id];
    // Bit n-1 stands for day or month n: 0x45 has bits 0, 2 and 6 set, so days 1, 3 and 7; 0x801
    // has bits 0 and 11, so months 1 and 12.
    EXPECT_EQ(schedule.allWeekDay, 0x45u);
    EXPECT_EQ(schedule.allMonth, 0x801u);
    EXPECT_EQ(schedule.utcOn, 1712345678u);
    // Comparing the JSON of the whole record also covers the members that have no check of their
    // own.
    EXPECT_EQ(jsonText(schedule.toJson()), jsonText(resttest::sampleSchedule().toJson()));
    EXPECT_EQ(service.mailCfgs[Id].username, "ops \"night\"");
    EXPECT_EQ(service.mailCfgs[Id].password, "pa\\ss");
    EXPECT_EQ(jsonText(service.mailCfgs[Id].toJson()), jsonText(resttest::sampleMail().toJson()));
    EXPECT_EQ(jsonText(service.eventApps[Id].toJson()),
              jsonText(resttest::sampleEvents().toJson()));
    EXPECT_EQ(jsonText(service.dialCfgs[Id].toJson()), jsonText(resttest::sampleDialer().toJson()));
    EXPECT_EQ(service.shutCfgs[Id].cliRun, "notify-send \"UPS\" 'on battery'");
    EXPECT_EQ(jsonText(service.shutCfgs[Id].toJson()),
              jsonText(resttest::sampleShutdown().toJson()));
    EXPECT_EQ(jsonText(service.kesConfig.toJson()), jsonText(resttest::sampleKes().toJson()));
    EXPECT_EQ(jsonText(service.notifyConfig.toJson()), jsonText(resttest::sampleNotify().toJson()));

    // And the queries read them back; the mail password never leaves the service.
    EXPECT_EQ(jsonText(client.getDeviceSchedule("", Id).toJson()),
              jsonText(resttest::sampleSchedule().toJson()));
    // The password was stored above, so the empty one read here shows that the reply leaves it
    // out, not that it was lost on the way in.
    const kestravon::DeviceMailCfg mail = client.getMailConfig("", Id);
    EXPECT_EQ(mail.server, "smtp.example.com");
    EXPECT_EQ(mail.username, "ops \"night\"");
    EXPECT_EQ(mail.password, "");
    EXPECT_EQ(client.getEventApp("", Id).dateEvent1, 1712345678u);
    EXPECT_EQ(client.getDialerConfig("", Id).phone1, "+55 11 5555-0101");
    EXPECT_EQ(client.getShutdownConfig("", Id).cliRun, "notify-send \"UPS\" 'on battery'");
    EXPECT_EQ(client.getKestravonConfig("").theme, 3u);
    EXPECT_EQ(client.getNotifyConfig("").option, 2u);
}

TEST_F(ClientAndService, RefusalsFailWithTheStatusAndLogTheServicesReason)
{
    // Only this operation fails; the other cases are refused for what they ask. The id in the
    // expected reason is added on the way, as the text given here has none.
    service.failWith("putDeviceShutdown", "agent gone");
    kestravon::DeviceMailCfg noServer = resttest::sampleMail();
    noServer.server.clear(); // its JSON leaves the member out
    const struct
    {
        std::string name;
        std::function<void()> call;
        std::string message;
        std::string reason; // in the log line; "" when the reply carries none
    } cases[] = {
        { "unknown unit", [&] { client.putClearEvents("", "FFFFFFFFFF"); }, "HTTP Error 404",
          "\"Device not found. (id=FFFFFFFFFF)\"" },
        { "unknown computer", [&] { client.getMailConfig("nowhere", Id); }, "HTTP Error 404",
          "\"Computer not found. (ip=nowhere)\"" },
        { "general settings of another computer",
          [&] { client.postKestravonConfig("remote-pc", resttest::sampleKes()); }, "HTTP Error 404",
          "" },
        { "catalogue of another computer", [&] { client.getDeviceConfig("remote-pc", 3, 7); },
          "HTTP Error 404", "" },
        { "mail settings without server", [&] { client.postMailConfig("", Id, noServer); },
          "HTTP Error 400", "\"server field not in request\"" },
        { "failing agent", [&] { client.putDeviceShutdown("", Id); }, "HTTP Error 500",
          "\"agent gone (id=0A1B2C3D4E)\"" },
    };
    for (const auto &c : cases) {
        // A capture for each case keeps the line of one failure from satisfying the search of the
        // next.
        resttest::LogCapture log(qel::Logger::Error);
        EXPECT_EQ(requestFailure(c.call), c.message) << c.name;
        const std::string text = log.text();
        // With no reason, the line must end right after the status, as in ". Error: HTTP Error
        // 404" and a line break, so an unexpected reason fails too. Otherwise the quoted reason
        // follows after one space.
        EXPECT_NE(text.find(". Error: " + c.message + (c.reason.empty() ? "\n" : " " + c.reason)),
                  std::string::npos)
            << c.name << ": " << text;
    }
}

namespace {

// The server as a client on another computer reaches it: every peer counts as 203.0.113.7.
class RemotePeerServer : public webtest::TestWebServer
{
public:
    using webtest::TestWebServer::TestWebServer;
    // Stops the server while this class's peerAddress() is still in force. During the base
    // destructor, a virtual call would already reach the base version.
    ~RemotePeerServer() override { stop(); }

protected:
    std::string peerAddress(const qel::HttpServerRequest &) const override { return "203.0.113.7"; }
};

} // namespace

TEST(ClientAndRemoteService, ChangesCarryTheAccessToken)
{
    // Declared before the server, which keeps a pointer to it, and so destroyed after it.
    StandInService service;
    RemotePeerServer server(&service);
    QTemporaryDir web;
    qel::HttpServerConfig config;
    config.setDocumentRoot(web.path().toStdString());
    server.setConfig(config);
    server.setListenAddress("127.0.0.1");
    server.setAccessToken("t0ken-abc");
    const int port = nettest::startOnFreePort([&](int free) { server.start(free); });
    // Gives the server the unit that the queries and commands below ask for.
    webtest::fillCache(server);

    TelvoRestClient client;
    client.start(Url("http://127.0.0.1:" + std::to_string(port)));
    client.getApiUri();
    EXPECT_EQ(client.getDeviceList("").count(Id), 1u); // queries need no token

    // "t0ken-abcd" is the right token plus one character, so a comparison of only the leading part
    // would let it pass.
    const struct
    {
        std::string token;
        bool passes;
    } cases[]
        = { { "", false }, { "wrong-one", false }, { "t0ken-abcd", false }, { "t0ken-abc", true } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.token);
        resttest::LogCapture log(qel::Logger::Error);
        // The running client takes the new token for its next request, with no restart or new
        // lookup.
        client.setAccessToken(c.token);
        service.clearCalls();
        if (c.passes) {
            EXPECT_NO_THROW(client.putDeviceShutdown("", Id));
            EXPECT_EQ(service.lastCall(), std::string("putDeviceShutdown host=127.0.0.1 id=") + Id);
            continue;
        }
        nettest::expectThrow<qel::IOException>([&] { client.putDeviceShutdown("", Id); }, -320,
                                               "HTTP Error 403");
        // The refusal comes before the operation, so the service has recorded no call at all.
        EXPECT_TRUE(service.calls().empty());
        EXPECT_NE(
            log.text().find("HTTP Error 403 \"Change refused: access token missing or wrong.\""),
            std::string::npos)
            << log.text();
        // Searching for an empty text always succeeds at position 0, so the case without a token
        // is left out.
        if (!c.token.empty()) {
            EXPECT_EQ(log.text().find(c.token), std::string::npos);
        }
    }
}
