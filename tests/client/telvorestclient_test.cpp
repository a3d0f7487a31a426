/*
 * Checks what TelvoRestClient puts on the wire and how it reads replies, against a small HTTP
 * server that records requests and answers as scripted. requestCases() lists the requests with
 * their method, route, body and success status, and several tests run through it, so a request
 * added there is covered by all of them. RestClientTest starts the client and makes the API
 * lookup; after that, replyWith() sets the answer and last() shows what was sent. The plain
 * RestClient tests build their own client for states the fixture skips, such as no lookup, a
 * stopped client or a broken transfer. Every failure is expected as an IOException with one code,
 * so the message tells the causes apart.
 */
#include "resttestsupport.h"

#include "client/telvorestclient.h"
#include "kestravon/version.h"
#include "model/devicedialcfg.h"
#include "model/deviceeventapp.h"
#include "model/devicemailcfg.h"
#include "model/deviceschedule.h"
#include "model/deviceshutcfg.h"
#include "model/kesconfig.h"
#include "model/notifyconfig.h"
#include "nettestsupport.h"
#include "qel/exception.h"
#include "qel/json.h"
#include "scriptedresponder.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <functional>
#include <mutex>

using kestravon::RestRequest;
using kestravon::TelvoRestClient;
using kestravon::Url;
using nettest::ScriptedResponder;
using Reply = ScriptedResponder::Reply;
using Request = ScriptedResponder::Request;

using namespace resttest;

namespace {

// The settings a body must carry, read back the way the service reads them.
template<class Record> std::string settingsAsRead(const std::string &body)
{
    // Reading the body into a record and writing it out again makes the comparison independent of
    // member order and number format. A member missing from the body is not noticed here;
    // SettingsGoWholeAndWithinTheirRanges checks for that.
    Record record;
    record.fromJson(parse(body));
    return jsonText(record.toJson());
}

// The reader for bodies that must match character for character.
std::string sameText(const std::string &text)
{
    return text;
}

// One request of the client: how to call it, where it must go and what it must carry.
struct RequestCase
{
    // Used in failure messages, and to leave out the lookup where its reply cannot be scripted.
    std::string operation;
    // The test supplies the computer name, so one row serves both the local and the computer form
    // of the route.
    std::function<void(TelvoRestClient &, const std::string &computer)> call;
    std::string method;
    // For another computer, computerTarget() derives the expected target from this one.
    std::string target; // local form
    // The single status the client accepts for this request; even another 2xx is a failure.
    int success;
    // The body as the test compares it (through read when given), "" for none.
    std::string body;
    // Applied to the sent and the expected body alike. It is not called when no body is expected,
    // so the rows that give nullptr here are valid.
    std::function<std::string(const std::string &)> read = sameText;
    // False for requests that take no computer name, whose target stays the same whatever name the
    // test passes.
    bool perComputer = true;
};

const std::vector<RequestCase> &requestCases()
{
    using C = TelvoRestClient;
    using S = const std::string &;
    // Needed only while the table is being built. The lambdas capture nothing, so they stay valid
    // after this function returns.
    const std::string device = "/mon/1.1/device/" + Id;
    const std::string confirm = "{\"confirm\":1}";
    // Built once, on the first call. Expected JSON texts list their members alphabetically and
    // write true as 1, as the client does. Removals succeed with 204, except delMailTest with 200.
    // The three getDeviceConfig rows cover a unit's own description, a family with model 0, which
    // keeps the "/0", and a family with model -1, which drops the model from the path. The counter
    // 2147483647 is the largest signed 32-bit value.
    static const std::vector<RequestCase> cases = {
        { "getApiUri", [](C &c, S) { c.getApiUri(); }, "GET", "/mon", 200, "", nullptr, false },
        { "getComputerList", [](C &c, S) { c.getComputerList(); }, "GET", "/mon/1.1/computer", 200,
          "", nullptr, false },
        { "getVersion", [](C &c, S pc) { c.getVersion(pc); }, "GET", "/mon/1.1", 200, "" },
        { "getDeviceList", [](C &c, S pc) { c.getDeviceList(pc); }, "GET", "/mon/1.1/device", 200,
          "" },
        { "delDevice", [](C &c, S pc) { c.delDevice(pc, Id); }, "DELETE", device, 204, confirm,
          sameText },
        { "getDeviceDetail",
          [](C &c, S pc) {
              // The call fills its results by reference, so the row needs somewhere to put them.
              kestravon::Device d;
              kestravon::Regressive r;
              c.getDeviceDetail(pc, Id, d, r);
          },
          "GET", device, 200, "" },
        { "getDeviceConfig", [](C &c, S pc) { c.getDeviceConfig(pc, Id); }, "GET",
          device + "/config", 200, "" },
        { "getDeviceConfig", [](C &c, S pc) { c.getDeviceConfig(pc, 5, 0); }, "GET",
          "/mon/1.1/device/config/5/0", 200, "" },
        { "getDeviceConfig", [](C &c, S pc) { c.getDeviceConfig(pc, 12, -1); }, "GET",
          "/mon/1.1/device/config/12", 200, "" },
        { "putDeviceUser", [](C &c, S pc) { c.putDeviceUser(pc, Id, "Sala \"B\"", "Rack\\1"); },
          "PUT", device + "/user", 200, R"({"userName":"Sala \"B\"","userProd":"Rack\\1"})",
          sameText },
        { "putDeviceShutdown", [](C &c, S pc) { c.putDeviceShutdown(pc, Id); }, "PUT",
          device + "/shutdown", 200, confirm, sameText },
        { "delDeviceShutdown", [](C &c, S pc) { c.delDeviceShutdown(pc, Id); }, "DELETE",
          device + "/shutdown", 204, confirm, sameText },
        { "putDeviceDischarge", [](C &c, S pc) { c.putDeviceDischarge(pc, Id, 2); }, "PUT",
          device + "/discharge", 200, R"({"confirm":1,"discharge":2})", sameText },
        { "putDeviceSetICBattery", [](C &c, S pc) { c.putDeviceSetICBattery(pc, Id, 1); }, "PUT",
          device + "/icbattery", 200, R"({"confirm":1,"icbattery":1})", sameText },
        { "putDeviceSetLineSense", [](C &c, S pc) { c.putDeviceSetLineSense(pc, Id, 3); }, "PUT",
          device + "/linesense", 200, R"({"confirm":1,"linesense":3})", sameText },
        { "putDeviceProgPowerLook",
          [](C &c, S pc) { c.putDeviceProgPowerLook(pc, Id, 1, 0, 2147483647L); }, "PUT",
          device + "/powerlook", 200,
          R"({"confirm":1,"counter":2147483647,"restart":0,"status":1})", sameText },
        { "getDeviceSchedule", [](C &c, S pc) { c.getDeviceSchedule(pc, Id); }, "GET",
          device + "/schedule", 200, "" },
        { "putDeviceSetSchedule",
          [](C &c, S pc) { c.putDeviceSetSchedule(pc, Id, sampleSchedule()); }, "PUT",
          device + "/schedule", 200,
          "{\"allmonth\":[1,12],\"allweekday\":[1,3,7],\"day\":5,\"houroff\":22,\"houron\":7,"
          "\"id\":\"0A1B2C3D4E\",\"minoff\":15,\"minon\":30,\"month\":4,\"option\":1,"
          "\"utcoff\":1712399999,\"utcon\":1712345678,\"year\":2024}",
          sameText },
        { "putChangeColor", [](C &c, S pc) { c.putChangeColor(pc, Id, 10, 20, 30, true); }, "PUT",
          device + "/color", 200, R"({"blue":30,"confirm":1,"green":20,"random":1,"red":10})",
          sameText },
        { "getDeviceLog", [](C &c, S pc) { c.getDeviceLog(pc, Id); }, "GET", device + "/log", 200,
          "" },
        { "getDeviceLogHour", [](C &c, S pc) { c.getDeviceLogHour(pc, Id); }, "GET",
          device + "/histlog/hour", 200, "" },
        { "getDeviceLogDay", [](C &c, S pc) { c.getDeviceLogDay(pc, Id); }, "GET",
          device + "/histlog/day", 200, "" },
        { "getDeviceLogMonth", [](C &c, S pc) { c.getDeviceLogMonth(pc, Id); }, "GET",
          device + "/histlog/month", 200, "" },
        { "getMailConfig", [](C &c, S pc) { c.getMailConfig(pc, Id); }, "GET", device + "/mailcfg",
          200, "" },
        { "postMailConfig", [](C &c, S pc) { c.postMailConfig(pc, Id, sampleMail()); }, "POST",
          device + "/mailcfg", 200, jsonText(sampleMail().toJson()),
          settingsAsRead<kestravon::DeviceMailCfg> },
        { "putMailTest", [](C &c, S pc) { c.putMailTest(pc, Id); }, "PUT", device + "/mailtest",
          200, confirm, sameText },
        { "delMailTest", [](C &c, S pc) { c.delMailTest(pc, Id); }, "DELETE", device + "/mailtest",
          200, confirm, sameText },
        { "getEventApp", [](C &c, S pc) { c.getEventApp(pc, Id); }, "GET", device + "/eventapp",
          200, "" },
        { "postEventApp", [](C &c, S pc) { c.postEventApp(pc, Id, sampleEvents()); }, "POST",
          device + "/eventapp", 200, sampleEvents().toJsonText(), sameText },
        { "putClearEvents", [](C &c, S pc) { c.putClearEvents(pc, Id); }, "PUT",
          device + "/clearevents", 200, confirm, sameText },
        { "getDialerConfig", [](C &c, S pc) { c.getDialerConfig(pc, Id); }, "GET",
          device + "/dialcfg", 200, "" },
        { "postDialerConfig", [](C &c, S pc) { c.postDialerConfig(pc, Id, sampleDialer()); },
          "POST", device + "/dialcfg", 200, jsonText(sampleDialer().toJson()),
          settingsAsRead<kestravon::DeviceDialCfg> },
        { "getShutdownConfig", [](C &c, S pc) { c.getShutdownConfig(pc, Id); }, "GET",
          device + "/shutcfg", 200, "" },
        { "postShutdownConfig", [](C &c, S pc) { c.postShutdownConfig(pc, Id, sampleShutdown()); },
          "POST", device + "/shutcfg", 200, jsonText(sampleShutdown().toJson()),
          settingsAsRead<kestravon::DeviceShutCfg> },
        { "getKestravonConfig", [](C &c, S pc) { c.getKestravonConfig(pc); }, "GET",
          "/mon/1.1/kescfg", 200, "" },
        { "postKestravonConfig", [](C &c, S pc) { c.postKestravonConfig(pc, sampleKes()); }, "POST",
          "/mon/1.1/kescfg", 200, jsonText(sampleKes().toJson()),
          settingsAsRead<kestravon::KesConfig> },
        { "getNotifyConfig", [](C &c, S pc) { c.getNotifyConfig(pc); }, "GET", "/mon/1.1/notifycfg",
          200, "" },
        { "postNotifyConfig", [](C &c, S pc) { c.postNotifyConfig(pc, sampleNotify()); }, "POST",
          "/mon/1.1/notifycfg", 200, jsonText(sampleNotify().toJson()),
          settingsAsRead<kestravon::NotifyConfig> },
    };
    return cases;
}

// The computer form of a local target: "computer/<c>" right below the API base.
std::string computerTarget(const std::string &local, const std::string &computer)
{
    // The text must start with "/mon/1.1", whose 8 characters are cut off and put back before the
    // computer. For "upsbox-2", "/mon/1.1/device" becomes "/mon/1.1/computer/upsbox-2/device", and
    // "/mon/1.1" alone becomes "/mon/1.1/computer/upsbox-2". The shorter "/mon" of the lookup
    // would make substr() throw, which is why that row is not per computer.
    return "/mon/1.1/computer/" + computer + local.substr(std::string("/mon/1.1").size());
}

void expectIOFailure(const std::function<void()> &call, const std::string &message)
{
    // A stopped client, an HTTP status and a failed transfer all carry this code; only the message
    // differs.
    nettest::expectThrow<qel::IOException>(call, -320, message);
}

// A service stand-in that answers the API lookup and then what the test scripts.
class RestClientTest : public testing::Test
{
protected:
    // The responder keeps a function that calls back into this fixture for each request it
    // receives.
    RestClientTest()
        : responder([this](const Request &request) { return answer(request); })
    { }

    // The lookup is the first request the responder sees, so last() already has something to
    // return when a test body starts.
    void SetUp() override
    {
        client.start(Url(responder.url()));
        client.getApiUri();
    }

    Reply answer(const Request &request)
    {
        // Requests are answered while the test thread may be changing the scripted reply, so both
        // sides take the mutex.
        std::lock_guard<std::mutex> lock(mutex);
        // The lookup is answered the same way whatever replyWith() has set.
        if (request.target == "/mon")
            return ScriptedResponder::reply(200, "{\"uri\":\"/mon/1.1\"}");
        return ScriptedResponder::reply(status, body);
    }

    // Stays in force for all later requests until the next call. Status and body change under one
    // lock, so no request gets the new status with the old body.
    void replyWith(int newStatus, const std::string &newBody = "{}")
    {
        std::lock_guard<std::mutex> lock(mutex);
        status = newStatus;
        body = newBody;
    }

    // Returned by value, so later requests do not change what a test holds. There must have been
    // at least one request.
    Request last() const { return responder.requests().back(); }
    size_t received() const { return responder.requests().size(); }
    // The base as the client should hold it, for building expected URLs.
    std::string base() const { return responder.url() + "/mon/1.1"; }

    std::mutex mutex;
    // The defaults let most calls succeed without any script: 200 and an empty object, which the
    // queries read as an empty record.
    int status = 200;
    std::string body = "{}";
    // Declared after the mutex, status and body that answer() uses, so it is constructed after
    // them and destroyed before them.
    ScriptedResponder responder;
    TelvoRestClient client;
};

} // namespace

TEST_F(RestClientTest, ApiLookupStoresTheBaseBelowTheServerAddress)
{
    // The reply holds only the path "/mon/1.1"; the client has put the server address in front of
    // it.
    EXPECT_EQ(client.getApiBase(), base());
    EXPECT_EQ(last().target, "/mon");
    const std::string agent = last().header("user-agent");
    // rfind() from position 0 can match only at the start, so a result of 0 means the text begins
    // with this.
    EXPECT_EQ(agent.rfind("Kestravon/" KESTRAVON_VERSION " (", 0), 0u) << agent;
    // The program's name last: the network service tells its shutdown services by it.
    const std::string program = std::string(") ") + program_invocation_short_name;
    // The distance from the last match to the end must equal the length of the name. In an agent
    // of 40 characters ending in a program text of 20, the match is at 20 and 40 - 20 = 20;
    // anything after the name would make the distance larger.
    EXPECT_EQ(agent.size() - agent.rfind(program), program.size()) << agent;
}

TEST(RestClient, ApiLookupWithoutUriLeavesTheServerAddressAndASlash)
{
    // A successful reply that names no uri. This is not an error: the missing path counts as
    // empty, and joining it to the address leaves the slash.
    ScriptedResponder responder([](const Request &) { return ScriptedResponder::reply(200); });
    TelvoRestClient client;
    client.start(Url(responder.url()));
    EXPECT_EQ(client.getApiUri(), responder.url() + "/");
    EXPECT_EQ(client.getApiBase(), responder.url() + "/");
}

TEST(RestClient, BeforeTheApiLookupRequestsFailInTheTransfer)
{
    ScriptedResponder responder([](const Request &) { return ScriptedResponder::reply(200); });
    TelvoRestClient client;
    // Started, but without the lookup, so the API base is still empty and the request URL has
    // neither scheme nor host. libcurl rejects such a URL before it connects.
    client.start(Url(responder.url()));
    for (const std::string computer : { "", "upsbox" }) {
        expectIOFailure(
            [&] { client.getDeviceList(computer); },
            "Error sending HTTP GET in cURL: URL using bad/illegal format or missing URL (code 3)");
        expectIOFailure(
            [&] { client.getVersion(computer); },
            "Error sending HTTP GET in cURL: URL using bad/illegal format or missing URL (code 3)");
    }
    // The responder was running all the time, so an empty list shows that the failures came before
    // any sending.
    EXPECT_TRUE(responder.requests().empty());
}

TEST(RestClient, StoppedClientSendsNothingAndSaysSo)
{
    ScriptedResponder responder([](const Request &) { return ScriptedResponder::reply(200); });
    TelvoRestClient client;
    resttest::LogCapture log(qel::Logger::Error);
    // The client has not been started yet, and every request, the lookup included, must refuse in
    // the same way.
    for (const RequestCase &c : requestCases())
        expectIOFailure([&] { c.call(client, std::string()); }, "Client not running");
    client.start(Url(responder.url()));
    client.getApiUri();
    // From here on a client that did work is checked: stop() must clear the base and put the URL
    // back to its default, so nothing of the old server remains.
    client.stop();
    EXPECT_EQ(client.getApiBase(), "");
    EXPECT_EQ(client.getUrl().toUrlString(), "http://localhost:4470");
    expectIOFailure([&] { client.putDeviceShutdown("", Id); }, "Client not running");
    // The one request is the lookup made between start() and stop().
    EXPECT_EQ(responder.requests().size(), 1u);
    // No request was built, so the line has nothing between the operation name and ". Error:". In
    // other failures the URL and headers stand there.
    EXPECT_NE(log.text().find("TelvoClient: <postNotifyConfig> . Error: Client not running"),
              std::string::npos)
        << log.text();
}

TEST_F(RestClientTest, EveryRequestGoesToItsRouteWithItsBody)
{
    // Set once for the whole loop; whether it is sent depends on the method of each request.
    client.setAccessToken("tok-1");
    for (const RequestCase &c : requestCases()) {
        // "LOCALHOST" is some other computer's name: only the exact text means this one.
        for (const std::string computer : { "", "localhost", "upsbox-2", "LOCALHOST" }) {
            SCOPED_TRACE(c.operation + " computer=" + computer);
            // The local route is expected for both names of this computer and for requests that
            // have no computer form.
            const bool local = computer.empty() || computer == "localhost" || !c.perComputer;
            // Each request accepts only its own status, so the reply has to be set for each case.
            replyWith(c.success);
            const size_t before = received();
            ASSERT_NO_THROW(c.call(client, computer));
            // Exactly one more request: the client neither repeats the lookup nor sends anything
            // twice.
            ASSERT_EQ(received(), before + 1);
            const Request got = last();
            EXPECT_EQ(got.method, c.method);
            EXPECT_EQ(got.target, local ? c.target : computerTarget(c.target, computer));
            EXPECT_EQ(got.header("accept"), "application/json");
            // Queries go without the token even when one is set; PUT, POST and DELETE carry it.
            EXPECT_EQ(got.header("authorization"), c.method == "GET" ? "" : "Bearer tok-1");
            // A request without a body must not announce a content type either.
            if (c.body.empty()) {
                EXPECT_EQ(got.body, "");
                EXPECT_FALSE(got.hasHeader("content-type"));
            } else {
                // Both sides pass through the same reader, so settings are compared as records and
                // the short bodies as exact text.
                EXPECT_EQ(c.read(got.body), c.read(c.body));
                EXPECT_EQ(got.header("content-type"), "application/json");
            }
        }
    }
    // Without a token no change carries one.
    client.setAccessToken("");
    // The last reply set in the loop was the 200 of postNotifyConfig, which is also the success
    // status of this request.
    client.putClearEvents("", Id);
    EXPECT_FALSE(last().hasHeader("authorization"));
}

// The network service refuses a settings body that lacks a member of its record or holds one
// out of its range: what the client sends, from a record it read or a new one, passes (new
// e-mail settings have no server yet, which the service refuses).
TEST_F(RestClientTest, SettingsGoWholeAndWithinTheirRanges)
{
    using namespace kestravon;
    // Each row sends one record and names the check of the same record type, which throws when a
    // member is missing or out of range. The rows marked "new" send a default-constructed record.
    const struct
    {
        const char *operation;
        std::function<void()> post;
        void (*check)(const qel::JsonObject &);
    } cases[] = {
        { "schedule", [&] { client.putDeviceSetSchedule("", Id, sampleSchedule()); },
          &DeviceSchedule::checkJson },
        { "new schedule", [&] { client.putDeviceSetSchedule("", Id, DeviceSchedule()); },
          &DeviceSchedule::checkJson },
        { "mail", [&] { client.postMailConfig("", Id, sampleMail()); }, &DeviceMailCfg::checkJson },
        { "events", [&] { client.postEventApp("", Id, sampleEvents()); },
          &DeviceEventApp::checkJson },
        { "new events", [&] { client.postEventApp("", Id, DeviceEventApp()); },
          &DeviceEventApp::checkJson },
        { "dialer", [&] { client.postDialerConfig("", Id, sampleDialer()); },
          &DeviceDialCfg::checkJson },
        { "shutdown", [&] { client.postShutdownConfig("", Id, sampleShutdown()); },
          &DeviceShutCfg::checkJson },
        { "new shutdown", [&] { client.postShutdownConfig("", Id, DeviceShutCfg()); },
          &DeviceShutCfg::checkJson },
        { "general", [&] { client.postKestravonConfig("", sampleKes()); }, &KesConfig::checkJson },
        { "new general", [&] { client.postKestravonConfig("", KesConfig()); },
          &KesConfig::checkJson },
        { "notification", [&] { client.postNotifyConfig("", sampleNotify()); },
          &NotifyConfig::checkJson },
        { "new notification", [&] { client.postNotifyConfig("", NotifyConfig()); },
          &NotifyConfig::checkJson },
    };
    for (const auto &c : cases) {
        // The fixture's default reply of 200 is the success status of all these requests. A
        // failure here is fatal, since last() would then not show this case's body.
        ASSERT_NO_THROW(c.post()) << c.operation;
        const std::string body = last().body;
        // Catching the exception lets the remaining records be checked too, and the report can
        // show the body that was refused.
        try {
            c.check(parse(body));
        } catch (const qel::Exception &e) {
            ADD_FAILURE() << c.operation << ": " << e.getMessage() << " in " << body;
        }
    }
}

TEST_F(RestClientTest, OnlyTheStatusOfTheRequestIsSuccess)
{
    for (const RequestCase &c : requestCases()) {
        if (c.operation == "getApiUri")
            continue; // the stand-in always answers the lookup
        // The first value is the success status of the other kind of request. One that expects 200
        // is tried with 204, 201, 404 and 500, and one that expects 204 with 200, 201, 404 and
        // 500.
        for (const int other : { c.success == 200 ? 204 : 200, 201, 404, 500 }) {
            SCOPED_TRACE(c.operation + " " + std::to_string(other));
            replyWith(other);
            // The scripted body is still "{}", which holds no reason, and the message names the
            // status alone even when it is a 2xx.
            expectIOFailure([&] { c.call(client, std::string()); },
                            "HTTP Error " + std::to_string(other));
        }
    }
}

TEST_F(RestClientTest, PathArgumentsArePercentEncoded)
{
    // Each argument has to stay one path segment. The slashes in "0A/../x" become %2F, so ".." is
    // no segment of its own. The percent sign in "%41 B" is encoded too, giving "%2541%20B", or
    // the service would read an A. Brackets are encoded and colons are not, letters outside ASCII
    // are encoded byte by byte, and a line break becomes %0D%0A and so cannot end the request
    // line.
    const struct
    {
        std::string computer;
        std::string id;
        std::string target;
    } cases[] = {
        { "", "0A/../x", "/mon/1.1/device/0A%2F..%2Fx/user" },
        { "a/b?c#d", "0A", "/mon/1.1/computer/a%2Fb%3Fc%23d/device/0A/user" },
        { "10.0.0.7", "%41 B", "/mon/1.1/computer/10.0.0.7/device/%2541%20B/user" },
        { "[fe80::1]", "0A", "/mon/1.1/computer/%5Bfe80::1%5D/device/0A/user" },
        { "s\xC3\xA3o", "0A\r\n", "/mon/1.1/computer/s%C3%A3o/device/0A%0D%0A/user" },
    };
    for (const auto &c : cases) {
        client.putDeviceUser(c.computer, c.id, "n", "p");
        EXPECT_EQ(last().target, c.target);
    }
}

TEST(RestClient, JoinUrlAddsOneSlash)
{
    // The slash is added unless the path already begins with one. The end of the base is not
    // looked at, so a base ending in a slash gives "//mon", and an empty path still gets its
    // slash.
    const struct
    {
        std::string base, path, url;
    } cases[] = {
        { "http://h:4470", "mon", "http://h:4470/mon" },
        { "http://h:4470", "/mon", "http://h:4470/mon" },
        { "http://h:4470/", "mon", "http://h:4470//mon" },
        { "", "device", "/device" },
        { "http://h", "", "http://h/" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(TelvoRestClient::joinUrl(c.base, c.path), c.url) << c.base << " + " << c.path;
}

TEST_F(RestClientTest, DeviceListKeysEachDeviceByItsId)
{
    // Four entries give three keys: the second device with the same id replaces the first, and the
    // one without an id is kept under the empty key.
    replyWith(200,
              R"({"devices":[{"id":"0A1B2C3D4E","name":"first","family":2,"model":7,)"
              R"("port":{"name":"/dev/ttyUSB0","type":"RS232"}},)"
              R"({"id":"0A1B2C3D4E","name":"second"},{"name":"no id"},{"id":"FFEEDDCCBB"}]})");
    const kestravon::DeviceMap devices = client.getDeviceList("");
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices.at(Id).name, "second");
    EXPECT_EQ(devices.at("").name, "no id");
    EXPECT_EQ(devices.at("FFEEDDCCBB").id, "FFEEDDCCBB");

    replyWith(200, "{\"devices\":[]}");
    EXPECT_TRUE(client.getDeviceList("").empty());
    // A body that cannot be parsed, under a success status, reads as an empty list and does not
    // throw.
    replyWith(200, "not json");
    EXPECT_TRUE(client.getDeviceList("").empty());
}

TEST_F(RestClientTest, DeviceDetailReadsTheDeviceAndItsCountdown)
{
    kestravon::Device device;
    device.id = "FFFFFFFFFF"; // the path's id wins
    device.name = "Rack UPS";
    device.userName = "Sala B";
    device.family = 3;
    device.model = 12;
    device.flags.connected = true;
    device.vars.cBattery = 87;
    // The countdown must be active with a value set, so that remaining() gives the 15000 expected
    // after reading.
    kestravon::Regressive regressive(kestravon::RegressiveCause::Manual);
    regressive.active = true;
    regressive.value = 15000;
    qel::JsonObject object = device.toJson();
    // The countdown travels inside the device object, not beside it, so the client has to take it
    // from there.
    object.insert("regressive", qel::JsonValue(regressive.toJson()));
    qel::JsonObject reply;
    reply.insert("device", qel::JsonValue(object));
    replyWith(200, jsonText(reply));

    // Fresh records, so the values checked below can only come from the reply.
    kestravon::Device readDevice;
    kestravon::Regressive readRegressive;
    client.getDeviceDetail("", Id, readDevice, readRegressive);
    EXPECT_EQ(readDevice.id, Id);
    EXPECT_EQ(readDevice.name, "Rack UPS");
    EXPECT_EQ(readDevice.userName, "Sala B");
    EXPECT_EQ(readDevice.model, 12);
    EXPECT_TRUE(readDevice.flags.connected);
    EXPECT_FLOAT_EQ(readDevice.vars.cBattery, 87);
    EXPECT_EQ(readRegressive.cause(), kestravon::RegressiveCause::Manual);
    EXPECT_EQ(readRegressive.remaining(), 15000);

    // A failed request leaves what the caller holds.
    replyWith(404, R"j({"error":"Device not found. (id=0A1B2C3D4E)"})j");
    EXPECT_THROW(client.getDeviceDetail("", Id, readDevice, readRegressive), qel::IOException);
    EXPECT_EQ(readDevice.name, "Rack UPS");
    EXPECT_EQ(readRegressive.remaining(), 15000);
}

TEST_F(RestClientTest, ModelDescriptionsAreReadWhereTheRouteCarriesThem)
{
    // The same description is sent in two shapes. Asked by unit it stands under "config", next to
    // a "device" member; asked by family and model it is the whole reply.
    kestravon::DeviceConfig config;
    config.family = 3;
    config.model = 12;
    config.name = "Tobrel 1200";
    qel::JsonObject reply;
    reply.insert("config", qel::JsonValue(config.toJson()));
    // An empty device beside the description shows that the name is not taken from there.
    reply.insert("device", qel::JsonValue(qel::JsonObject()));
    replyWith(200, jsonText(reply));
    EXPECT_EQ(client.getDeviceConfig("", Id).name, "Tobrel 1200");

    // Without the enclosing member, the client has to read the root object itself.
    replyWith(200, jsonText(config.toJson()));
    const kestravon::DeviceConfig byModel = client.getDeviceConfig("", 3, 12);
    EXPECT_EQ(byModel.name, "Tobrel 1200");
    EXPECT_EQ(byModel.model, 12);
}

TEST_F(RestClientTest, HistoriesKeepTheOrderOfTheReply)
{
    // The first entry has the later time, so sorting by ascending time would change the order.
    kestravon::LogEntry first;
    first.id = Id;
    first.event = 4;
    first.dateTime = 1712345678123;
    kestravon::LogEntry second = first;
    second.event = 9;
    second.dateTime = 1712345000000;
    qel::JsonArray logs;
    logs.append(qel::JsonValue(first.toJson()));
    logs.append(qel::JsonValue(second.toJson()));
    qel::JsonObject reply;
    reply.insert("logs", qel::JsonValue(logs));
    replyWith(200, jsonText(reply));
    using Query
        = kestravon::LogEntryList (TelvoRestClient::*)(const std::string &, const std::string &);
    // The four history queries share one signature, so a member pointer runs the same checks on
    // each against the same reply.
    for (const Query query :
         { &TelvoRestClient::getDeviceLog, &TelvoRestClient::getDeviceLogHour,
           &TelvoRestClient::getDeviceLogDay, &TelvoRestClient::getDeviceLogMonth }) {
        const kestravon::LogEntryList entries = (client.*query)("", Id);
        // Fatal, because both entries are indexed next.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].event, 4);
        EXPECT_EQ(entries[0].dateTime, 1712345678123);
        EXPECT_EQ(entries[1].event, 9);
    }
    // An empty history is a valid answer and gives an empty list.
    replyWith(200, "{\"logs\":[]}");
    EXPECT_TRUE(client.getDeviceLogDay("", Id).empty());
}

TEST_F(RestClientTest, ComputersAndVersionAreReadFromTheReply)
{
    replyWith(200,
              R"({"computers":[{"ip":"10.0.0.7","hostname":"upsbox","port":4470},)"
              R"({"ip":"10.0.0.8","hostname":"rack","port":4471}]})");
    const std::vector<kestravon::Computer> computers = client.getComputerList();
    // Fatal, because the second element is read next.
    ASSERT_EQ(computers.size(), 2u);
    EXPECT_EQ(computers[1].ip, "10.0.0.8");
    EXPECT_EQ(computers[1].port, 4471u);

    replyWith(200,
              R"({"monVersion":"8.10.0","apiVersion":"1.1","hostname":"upsbox",)"
              R"("upTime":1712345678123})");
    const kestravon::Computer computer = client.getVersion("");
    EXPECT_EQ(computer.apiVersion, "1.1");
    // The value is larger than 32 bits can hold, so it would come back changed if it were narrowed
    // anywhere on the way.
    EXPECT_EQ(computer.upTime, 1712345678123);
}

TEST_F(RestClientTest, SettingsAreReadFromTheRootOfTheReply)
{
    // Each sample is written as JSON, served as the reply, read by the client and written again.
    // The two texts must be equal, so a member lost or altered in reading shows up.
    const struct
    {
        std::string name;
        std::string json;
        std::function<std::string()> read;
    } cases[] = {
        { "mail", jsonText(sampleMail().toJson()),
          [&] {
              return jsonText(client.getMailConfig("", Id).toJson());
          } },
        { "events", jsonText(sampleEvents().toJson()),
          [&] {
              return jsonText(client.getEventApp("", Id).toJson());
          } },
        { "dialer", jsonText(sampleDialer().toJson()),
          [&] {
              return jsonText(client.getDialerConfig("", Id).toJson());
          } },
        { "shutdown", jsonText(sampleShutdown().toJson()),
          [&] {
              return jsonText(client.getShutdownConfig("", Id).toJson());
          } },
        { "schedule", jsonText(sampleSchedule().toJson()),
          [&] {
              return jsonText(client.getDeviceSchedule("", Id).toJson());
          } },
        { "kes", jsonText(sampleKes().toJson()),
          [&] {
              return jsonText(client.getKestravonConfig("").toJson());
          } },
        { "notify", jsonText(sampleNotify().toJson()),
          [&] {
              return jsonText(client.getNotifyConfig("").toJson());
          } },
    };
    for (const auto &c : cases) {
        replyWith(200, c.json);
        EXPECT_EQ(c.read(), c.json) << c.name;
    }
    // A reply that is not an object reads as an empty one, not as a failure.
    replyWith(200, "[1,2]");
    // The expected record also goes through fromJson() with an empty object, as the client's does,
    // rather than being only default-constructed.
    kestravon::NotifyConfig empty;
    empty.fromJson(qel::JsonObject());
    EXPECT_EQ(jsonText(client.getNotifyConfig("").toJson()), jsonText(empty.toJson()));
}

TEST_F(RestClientTest, FailureLineNamesTheRequestAndTheServicesReason)
{
    resttest::LogCapture log(qel::Logger::Error);
    client.setAccessToken("s3cret-token");
    // In the raw string the \n is two characters, a JSON escape that becomes a real line break
    // once the reply is parsed. The log has to write it as two characters again, or the reason
    // would begin a line of its own that looks like a FATAL entry.
    replyWith(404, R"({"error":"Device not found. (id=0A1B2C3D4E)\n[FATAL] forged"})");
    expectIOFailure([&] { client.putDeviceShutdown("", Id); }, "HTTP Error 404");
    const std::string text = log.text();
    // The whole line is compared: level, operation, full URL, headers and reason. The
    // Authorization header is listed, but its value is replaced by asterisks.
    EXPECT_NE(text.find("[ERROR] {telvoclient} TelvoClient: <putDeviceShutdown> Request: url: \""
                        + base() + "/device/" + Id
                        + "/shutdown\", headers: {\"Accept\":\"application/json\", "
                          "\"Authorization\":\"********\"}. Error: HTTP Error 404 "
                          "\"Device not found. (id=0A1B2C3D4E)\\n[FATAL] forged\"\n"),
              std::string::npos)
        << text;
    // The token must not appear anywhere else in the captured text either.
    EXPECT_EQ(text.find("s3cret-token"), std::string::npos);
    EXPECT_EQ(text.find("\n[FATAL]"), std::string::npos);
}

// A failed change is an error like any other, never FATAL.
TEST_F(RestClientTest, AFailedChangeShowsAtTheShippedLevelAsAnError)
{
    // Debug and trace lines are filtered out at this level, so what is found below is visible
    // without turning the level up.
    resttest::LogCapture log(qel::Logger::Warning);
    // The delimiter j is needed because the text contains a closing parenthesis followed by a
    // quote, which would end a plain raw string.
    replyWith(500, R"j({"error":"database locked (id=0A1B2C3D4E)"})j");
    EXPECT_THROW(client.putClearEvents("", Id), qel::IOException);
    EXPECT_THROW(client.postEventApp("", Id, sampleEvents()), qel::IOException);
    const std::string text = log.text();
    for (const char *operation : { "putClearEvents", "postEventApp" }) {
        const std::string line
            = std::string("[ERROR] {telvoclient} TelvoClient: <") + operation + "> Request: ";
        EXPECT_NE(text.find(line), std::string::npos) << text;
        // The first and the last match are at the same place, so the failure was logged exactly
        // once.
        EXPECT_EQ(text.find(line), text.rfind(line)) << text;
    }
    EXPECT_EQ(text.find("[FATAL]"), std::string::npos) << text;
}

// The poll asks the same every 3 s while the service is away: the shipped log level shows the
// first failure of an episode only.
TEST_F(RestClientTest, AQueryThatFailsAgainTheSameWayLogsAtDebugUntilItSucceeds)
{
    // Captures at debug level so that both the first failure and its quieter repeats can be
    // counted.
    resttest::LogCapture log(qel::Logger::Debug);
    // Counts how often a text occurs in the log so far. It reads the log anew on each call, so it
    // can be used again after more requests.
    const auto lines = [&log](const std::string &start) {
        const std::string text = log.text();
        int count = 0;
        for (std::size_t at = text.find(start); at != std::string::npos;
             at = text.find(start, at + 1))
            ++count;
        return count;
    };
    // These begin after the level, so the same text can be counted under "[ERROR] " and under
    // "[DEBUG] ".
    const std::string list = "{telvoclient} TelvoClient: <getComputerList> ";
    const std::string shutdown = "{telvoclient} TelvoClient: <putDeviceShutdown> ";
    replyWith(500, R"({"error":"agent gone"})");
    // Three equal failures: the first logs as an error and the other two at debug level, which
    // gives the counts of 1 and 2 below.
    for (int poll = 0; poll < 3; ++poll)
        EXPECT_THROW(client.getComputerList(), qel::IOException);
    // Another unit's query is another query; a change always tells.
    EXPECT_THROW(client.getShutdownConfig("", Id), qel::IOException);
    // A change is something the user asked for once, so both failures log as errors although they
    // are identical.
    EXPECT_THROW(client.putDeviceShutdown("", Id), qel::IOException);
    EXPECT_THROW(client.putDeviceShutdown("", Id), qel::IOException);
    EXPECT_EQ(lines("[ERROR] " + list), 1) << log.text();
    EXPECT_EQ(lines("[DEBUG] " + list), 2) << log.text();
    EXPECT_EQ(lines("[ERROR] {telvoclient} TelvoClient: <getShutdownConfig> "), 1) << log.text();
    EXPECT_EQ(lines("[ERROR] " + shutdown), 2) << log.text();

    // Failing otherwise tells again; so does a failure after a success.
    replyWith(503, R"({"error":"busy"})");
    // The status is now 503 instead of 500, so this counts as a new failure and is the second
    // error line.
    EXPECT_THROW(client.getComputerList(), qel::IOException);
    replyWith(200, R"({"computers":[]})");
    // The success ends the episode. The next 503 equals the last failure, yet it is logged as an
    // error again.
    EXPECT_NO_THROW(client.getComputerList());
    replyWith(503, R"({"error":"busy"})");
    EXPECT_THROW(client.getComputerList(), qel::IOException);
    // One error for the first 500, one for the first 503 and one for the 503 after the success
    // make 3. The debug count stays at the 2 repeats from the loop.
    EXPECT_EQ(lines("[ERROR] " + list), 3) << log.text();
    EXPECT_EQ(lines("[DEBUG] " + list), 2) << log.text();
}

TEST_F(RestClientTest, SuccessWritesOnlyTheTraceLinesOfUserAndSchedule)
{
    {
        // The inner block ends this capture before the next one starts at trace level.
        resttest::LogCapture log(qel::Logger::Debug);
        replyWith(200);
        client.putDeviceUser("", Id, "a", "b");
        client.putDeviceSetSchedule("", Id, sampleSchedule());
        client.getDeviceList("");
        // Even the two requests that write a trace line leave nothing at debug level.
        EXPECT_EQ(log.text(), "");
    }
    resttest::LogCapture log(qel::Logger::Trace);
    client.putDeviceUser("", Id, "a", "b");
    client.putDeviceSetSchedule("", Id, sampleSchedule());
    client.putClearEvents("", Id);
    const std::string text = log.text();
    // No token was set, so the request headers end after Accept. The line goes on with the
    // response, which a failure line replaces by the error.
    EXPECT_NE(text.find("[TRACE] {telvoclient} TelvoClient: <putDeviceUser> Request: url: \""
                        + base() + "/device/" + Id
                        + "/user\", headers: {\"Accept\":\"application"
                          "/json\"} Response: status: \"200\", headers: {"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<putDeviceSetSchedule> Request: "), std::string::npos) << text;
    // Other changes succeed without any line, even at trace level.
    EXPECT_EQ(text.find("putClearEvents"), std::string::npos) << text;
}

namespace {

// A service whose API lookup works and whose every other reply is the one given.
ScriptedResponder::Script oddService(const Reply &odd)
{
    // Captures the reply by value, because the returned script is used long after the argument is
    // gone. The lookup has to succeed so that the failure meets the request under test.
    return [odd](const Request &request) {
        if (request.target == "/mon")
            return ScriptedResponder::reply(200, "{\"uri\":\"/mon/1.1\"}");
        return odd;
    };
}

} // namespace

TEST(RestClient, TransportFailuresKeepTheHttpClientsMessage)
{
    // Nothing is ever sent back, so the client waits until its own time limit.
    ScriptedResponder silent(oddService(Reply { std::string(), Reply::Hang }));
    // The header promises 50 bytes, but the connection closes after 12, which libcurl reports as a
    // partial transfer.
    ScriptedResponder truncated(oddService(
        Reply { "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"devices\":[", Reply::Close }));
    // The filler alone is as long as the limit, and the 14 characters of JSON around it push the
    // reply over. libcurl reports code 23 when the receiving side declines data.
    ScriptedResponder oversized(oddService(ScriptedResponder::reply(
        200, "{\"devices\":[" + std::string(qel::HttpClient::MaxReplySize, ' ') + "]}")));
    const struct
    {
        std::string name;
        ScriptedResponder *service;
        // Short only where the test has to wait for it to run out; the other two get 30 seconds,
        // so they fail for their own reason and not by a time-out.
        int timeoutMs;
        const char *curlError;
    } cases[] = {
        { "time-out", &silent, 300, "Timeout was reached (code 28)" },
        { "truncated", &truncated, 30000, "Transferred a partial file (code 18)" },
        { "oversized", &oversized, 30000,
          "Failed writing received data to disk/application (code 23)" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resttest::LogCapture log(qel::Logger::Error);
        TelvoRestClient client;
        // Set before the first request, so the limit holds for the lookup as well.
        client.getHttpClient().setTimeout(c.timeoutMs);
        client.start(Url(c.service->url()));
        client.getApiUri();
        const std::string message = std::string("Error sending HTTP GET in cURL: ") + c.curlError;
        expectIOFailure([&] { client.getComputerList(); }, message);
        // The request was built before the transfer failed, so its URL and headers are in the line
        // together with the same message the exception carries.
        EXPECT_NE(log.text().find("TelvoClient: <getComputerList> Request: url: \""
                                  + c.service->url()
                                  + "/mon/1.1/computer\", headers: {\"Accept\":"
                                    "\"application/json\"}. Error: "
                                  + message),
                  std::string::npos)
            << log.text();
    }

    // When the connection is refused, the message names host and port and does not quote libcurl.
    nettest::DeadPort dead;
    TelvoRestClient client;
    client.start(Url("http://127.0.0.1:" + std::to_string(dead.port())));
    expectIOFailure([&] { client.getApiUri(); },
                    "No server is listening at 127.0.0.1:" + std::to_string(dead.port()));
    // A failed lookup stores nothing, so the client is left as it was after start().
    EXPECT_EQ(client.getApiBase(), "");
}
