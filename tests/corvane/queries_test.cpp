/*
 * Checks what the web interface answers to GET requests, by sending them over HTTP to a server
 * whose data comes from a service the tests can fill and make fail. The fixture seeds that service
 * with recognisable values, each test asks through the shared client, and the reply is compared
 * either as exact text or as parsed JSON. Some tests also empty or refill the server's own host
 * records, which are separate from the service's records. The later tests fill an hourly history
 * and check which rows a from, to and limit query selects.
 */
#include "kestravon/version.h"
#include "webtest.h"

#include <qel/json.h>

using webtest::RemoteUnitId;
using webtest::UnitId;
using webtest::WebClient;
using webtest::WebReply;

namespace {

const std::string Device = std::string("/mon/1.1/device/") + UnitId;
// The reply is compared with this as text, so key order (alphabetical) and the absence of spaces
// count too. A field added to a listed device changes this string and with it each test that uses
// it.
const std::string LocalList = "{\"devices\":[{\"connected\":1,\"family\":3,\"id\":\"0A1B2C3D4E\","
                              "\"model\":7,\"name\":\"Quenta 1200\",\"port\":{\"name\":\"ttyUSB0\","
                              "\"type\":\"RS232\"},\"userName\":\"Rack 2\",\"userProd\":\"\"}]}";

// Seeds one record of each kind for the local unit on top of what the base fixture sets up. The
// values are distinctive, such as counterManual 45 or theme 3, so that a reply built from the
// wrong record shows up in the comparison.
class Queries : public webtest::WebTest
{
protected:
    Queries()
    {
        service.shutCfgs[UnitId].counterManual = 45;
        service.schedules[UnitId].hourOn = 7;
        service.dialCfgs[UnitId].id = UnitId;
        service.eventApps[UnitId].idEvent1 = 12;
        // A reference into the service's map, so the assignments below fill the stored record
        // itself. The password is there to be looked for later: the mail settings test searches
        // the reply for this very text.
        kestravon::DeviceMailCfg &mail = service.mailCfgs[UnitId];
        mail.server = "smtp.example.org";
        mail.username = "ups";
        mail.password = "s3cret";
        kestravon::LogEntry entry;
        entry.id = UnitId;
        entry.event = 4;
        // Milliseconds since 1970, so this is second 1700000000.
        entry.dateTime = 1700000000000;
        service.logs[UnitId].push_back(entry);
        kestravon::Computer computer;
        computer.hostname = "alpha";
        computer.port = 4470;
        // The key is the address and the hostname is a field of the record, which is why the
        // computer list is expected to show host alpha with ip 127.0.0.1.
        service.computers["127.0.0.1"] = computer;
        service.kesConfig.theme = 3;
        service.notifyConfig.valPercent = 25;
    }

    // The base class is constructed before this member, so its port can be read here.
    WebClient client { port };
};

// One request with the status and the whole body it must give. The body is a std::string because
// one table mixes literals with the shared LocalList.
struct ExactCase
{
    const char *path;
    long status;
    std::string body;
};

TEST_F(Queries, RoutesAnswerTheirJson)
{
    // Error texts show how the path was read. A host is echoed in lower case, so LOCALHOST comes
    // back as localhost, while an id comes back as it was sent: %2F is not turned into a slash, so
    // it cannot split the id into further path segments. The last case asks a known remote
    // computer for the local unit's id and gets 404, because a unit is looked up under its own
    // computer.
    const ExactCase cases[] = {
        { "/mon", 200, "{\"uri\":\"/mon/1.1\"}" },
        { "/mon/1.1/device", 200, LocalList },
        { "/mon/1.1/computer/127.0.0.1/device", 200, LocalList },
        { "/mon/1.1/computer/remote-pc", 200,
          "{\"hostname\":\"remote-pc\",\"ip\":\"203.0.113.40\",\"port\":4470}" },
        { "/mon/1.1/computer/REMOTE-pc", 200,
          "{\"hostname\":\"remote-pc\",\"ip\":\"203.0.113.40\",\"port\":4470}" },
        { "/mon/1.1/computer", 200,
          "{\"computers\":[{\"host\":\"alpha\",\"ip\":\"127.0.0.1\",\"port\":4470}]}" },
        { "/mon/1.1/device/config/5/2", 200,
          "{\"caps\":{},\"family\":5,\"model\":2,\"name\":\"Catalogue 5/2\"}" },
        { "/mon/1.1/device/0A1B2C3D4E/histlog/hour", 200, "{\"logs\":[]}" },
        { "/mon/1.1/device/0A1B2C3D4E/histlog/day", 200, "{\"logs\":[]}" },
        { "/mon/1.1/device/0A1B2C3D4E/histlog/month", 200, "{\"logs\":[]}" },
        // Hosts compare without regard to case; ids exactly.
        { "/mon/1.1/computer/LOCALHOST/device", 404,
          "{\"error\":\"Computer not found. (ip=localhost)\"}" },
        { "/mon/1.1/computer/Other/device", 404, "{\"error\":\"Computer not found. (ip=other)\"}" },
        { "/mon/1.1/computer/nobody", 404, "{\"error\":\"Computer not found. (ip=nobody)\"}" },
        { "/mon/1.1/device/0a1b2c3d4e", 404, "{\"error\":\"Device not found. (id=0a1b2c3d4e)\"}" },
        { "/mon/1.1/device/0A1B2C3D40", 404, "{\"error\":\"Device not found. (id=0A1B2C3D40)\"}" },
        { "/mon/1.1/device/0A1B2C3D4F", 404, "{\"error\":\"Device not found. (id=0A1B2C3D4F)\"}" },
        { "/mon/1.1/device/", 404, "{\"error\":\"Device not found. (id=)\"}" },
        // The id route comes before the catalogue route; no unit is called "config".
        { "/mon/1.1/device/config/config", 404, "{\"error\":\"Device not found. (id=config)\"}" },
        { "/mon/1.1/device/0A1B2C3D4E%2F..%2F/log", 404,
          "{\"error\":\"Device not found. (id=0A1B2C3D4E%2F..%2F)\"}" },
        { "/mon/1.1/computer/remote-pc/device/0A1B2C3D4E/log", 404,
          "{\"error\":\"Device not found. (id=0A1B2C3D4E)\"}" },
    };
    for (const ExactCase &test : cases) {
        const WebReply reply = client.get(test.path);
        EXPECT_EQ(reply.status, test.status) << test.path;
        EXPECT_EQ(reply.body, test.body) << test.path;
        EXPECT_EQ(reply.header("Content-Type"), "application/json") << test.path;
        // A history is streamed in chunks; every other reply is written whole and goes with
        // its length.
        if (std::string(test.path).find("/histlog/") != std::string::npos)
            EXPECT_EQ(reply.header("Transfer-Encoding"), "chunked") << test.path;
        else
            EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()))
                << test.path;
        EXPECT_EQ(reply.header("Server"), "Kestravon/" KESTRAVON_VERSION) << test.path;
    }
}

// Reads the numbers the route passed on from the service's record of its last call. The whole
// segment must be a number: 7b gives -1, not 7, and a model left out gives -1 as well. A sign is
// accepted, so -2 stays -2 and +4 becomes 4. The reply is 200 even for -1, so the route leaves it
// to the service to judge the numbers.
TEST_F(Queries, CatalogueTakesWhatIsNotADecimalAsMinusOne)
{
    const std::pair<const char *, const char *> cases[] = {
        { "/mon/1.1/device/config/5", "getDeviceConfig family=5 model=-1" },
        { "/mon/1.1/device/config/x/7", "getDeviceConfig family=-1 model=7" },
        { "/mon/1.1/device/config/3/7b", "getDeviceConfig family=3 model=-1" },
        { "/mon/1.1/device/config/-2/+4", "getDeviceConfig family=-2 model=4" },
    };
    for (const auto &test : cases) {
        EXPECT_EQ(client.get(test.first).status, 200) << test.first;
        // Has to be read before the next request, which would replace the recorded call.
        EXPECT_EQ(service.lastCall(), test.second) << test.first;
    }
}

TEST_F(Queries, SettingsRoutesAnswerTheServiceRecords)
{
    struct Case
    {
        std::string path;
        qel::JsonObject expected;
    };
    kestravon::DeviceMailCfg mail = service.mailCfgs[UnitId];
    // Each expectation is made from the service's own record by the same toJson, so this table
    // checks which record a route picks, not how a record is written. Mail settings are the
    // exception, expected in the form without the password. The constructor gives the remote unit
    // no shutdown settings, and a default record is expected for it.
    const Case cases[] = {
        { Device + "/schedule", service.schedules[UnitId].toJson() },
        { Device + "/eventapp", service.eventApps[UnitId].toJson() },
        { Device + "/dialcfg", service.dialCfgs[UnitId].toJson() },
        { Device + "/shutcfg", service.shutCfgs[UnitId].toJson() },
        { Device + "/mailcfg", mail.toJsonWithoutPassword() },
        { "/mon/1.1/computer/remote-pc/device/" + std::string(RemoteUnitId) + "/shutcfg",
          kestravon::DeviceShutCfg().toJson() },
        { "/mon/1.1/kescfg", service.kesConfig.toJson() },
        { "/mon/1.1/notifycfg", service.notifyConfig.toJson() },
    };
    for (const Case &test : cases) {
        const WebReply reply = client.get(test.path);
        EXPECT_EQ(reply.status, 200) << test.path;
        // Parsed JSON is compared here, so spacing in the text does not matter. The text is
        // printed on a mismatch.
        EXPECT_EQ(reply.json(), test.expected) << test.path << ": " << reply.body;
    }
    // The SMTP password never leaves the service.
    EXPECT_EQ(client.get(Device + "/mailcfg").body.find("s3cret"), std::string::npos);
    EXPECT_EQ(client.get(Device + "/log").json().value("logs").toArray().at(0).toObject(),
              service.logs[UnitId][0].toJson());
}

// A single unit's reply gathers several sources in one object: its readings and status, its
// countdown under "regressive", and the shutdown settings held by the service. The 45 expected for
// counterManual is the value seeded in the fixture's constructor.
TEST_F(Queries, DeviceCarriesItsReadingsCountdownAndOwnShutdownSettings)
{
    const qel::JsonObject device = client.get(Device).json().value("device").toObject();
    EXPECT_EQ(device.value("id").toString(), UnitId);
    EXPECT_EQ(device.value("name").toString(), "Quenta 1200");
    EXPECT_DOUBLE_EQ(device.value("vars").toObject().value("vOutput").toDouble(), 219.5);
    EXPECT_EQ(device.value("status").toObject().value("opBattery").toDouble(), 1);
    EXPECT_EQ(device.value("regressive").toObject().value("value").toDouble(), 95000);
    EXPECT_EQ(device.value("regressive").toObject().value("cause").toDouble(), 1);
    // The unit's own settings, not the defaults.
    EXPECT_EQ(device.value("shutdown").toObject().value("counterManual").toDouble(), 45);

    // This reply has two parts, the model's description under "config" and values of the unit
    // itself under "device".
    const qel::JsonObject config = client.get(Device + "/config").json();
    EXPECT_EQ(config.value("config").toObject().value("name").toString(), "Quenta 1200");
    EXPECT_DOUBLE_EQ(config.value("device").toObject().value("cBattery").toDouble(), 83);
}

TEST_F(Queries, LocalComputerAnswersFromAFreshRecordEvenBeforeTheFirstTick)
{
    // Removes the host records the base fixture left, which puts the server in the state it has
    // before a tick has filled them. The computer queries must still answer, while the device list
    // and the query by the server's own address give 404.
    server.clearHosts();
    for (const char *path : { "/mon/1.1", "/mon/1.1/computer/127.0.0.1" }) {
        const qel::JsonObject computer = client.get(path).json();
        EXPECT_EQ(computer.value("monVersion").toString(), KESTRAVON_VERSION) << path;
        EXPECT_EQ(computer.value("apiVersion").toString(), "1.1") << path;
        EXPECT_EQ(computer.value("port").toDouble(), port) << path;
        // 1.6e12 milliseconds since 1970 falls in September 2020, so upTime must be a point in
        // time. An elapsed time since the server's start would be far below it.
        EXPECT_GT(computer.value("upTime").toDouble(), 1.6e12) << path;
    }
    const WebReply list = client.get("/mon/1.1/device");
    EXPECT_EQ(list.status, 404);
    EXPECT_EQ(list.body, "{\"error\":\"Computer not found. (ip=127.0.0.1)\"}");
    EXPECT_EQ(client.get("/mon/1.1/computer/" + server.getIp()).status, 404);
}

// The server's own address must lead to the record kept under 127.0.0.1. The second half registers
// that computer again without a unit: a known computer with no units gives 200 and an empty list,
// unlike an unknown one, which gives 404.
TEST_F(Queries, OwnAddressAnswersAsLoopback)
{
    EXPECT_EQ(client.get("/mon/1.1/computer/" + server.getIp() + "/device").body, LocalList);
    server.clearHosts();
    server.setComputer(std::string("127.0.0.1"), server.computerInfo());
    EXPECT_EQ(client.get("/mon/1.1/device").body, "{\"devices\":[]}");
}

TEST_F(Queries, FailingGettersAnswer500WithTheirMessage)
{
    const std::pair<const char *, std::string> cases[] = {
        { "getDeviceLog", Device + "/log" },
        { "getDeviceLogHour", Device + "/histlog/hour" },
        { "getComputerList", "/mon/1.1/computer" },
        { "getDeviceConfig", "/mon/1.1/device/config/3/7" },
        { "getKesCfg", "/mon/1.1/kescfg" },
    };
    for (const auto &test : cases) {
        // The first argument names the service call that is to fail. The message is the same for
        // all the cases, although it names the log function, so the body shows that the text is
        // passed on as it came.
        service.failWith(test.first, "Error executing libtelvo::deviceLog().");
        const WebReply reply = client.get(test.second);
        // This holds for the hourly history too, although it is sent in chunks: the status goes
        // out ahead of the rows, so the failure has to surface before the reply has begun.
        EXPECT_EQ(reply.status, 500) << test.second;
        EXPECT_EQ(reply.body, "{\"error\":\"Error executing libtelvo::deviceLog().\"}")
            << test.second;
    }
    // The lock is free again: the next request and the next tick go through.
    server.setTelvoData(std::string("127.0.0.1"), std::string(UnitId), webtest::localUnit());
    EXPECT_EQ(client.get(Device).status, 200);
}

TEST_F(Queries, WhatNoRouteTakesGoesToTheStaticFiles)
{
    EXPECT_EQ(client.get("/index.html").body, "<html>page</html>");
    EXPECT_EQ(client.get("/").body, "<html>page</html>");
    // Near misses of real routes: wrong case in the path, settings and catalogue paths under a
    // computer, which exist only without one, an unknown last segment, and known paths with
    // another method. HEAD is not treated as GET here.
    const std::pair<const char *, const char *> cases[] = {
        { "GET", "/MON/1.1/device" },
        { "GET", "/mon/1.1/computer/127.0.0.1/kescfg" },
        { "GET", "/mon/1.1/computer/127.0.0.1/device/config/5" },
        { "GET", "/mon/1.1/device/0A1B2C3D4E/icBattery" },
        { "HEAD", "/mon/1.1/device" },
        { "POST", "/mon/1.1/device" },
        { "PATCH", "/mon/1.1/kescfg" },
    };
    for (const auto &test : cases) {
        const WebReply reply = client.send(test.first, test.second, "{}");
        EXPECT_GE(reply.status, 400) << test.first << " " << test.second;
        // The status alone would not tell who answered, since the interface also gives 404. Its
        // errors are application/json, so another type shows that the request went past the
        // routes.
        EXPECT_NE(reply.header("Content-Type"), "application/json")
            << test.first << " " << test.second;
    }
    EXPECT_EQ(client.get("/MON/1.1/device").status, 404);
}

} // namespace

namespace {

// The unit's hourly history: count rows 3 s apart from 1700000000 s, the same second twice
// (events 0 and 7) at the third.
kestravon::LogEntryList hourRows(int count)
{
    kestravon::LogEntryList rows;
    for (int i = 0; i < count; ++i) {
        kestravon::LogEntry row;
        row.id = UnitId;
        row.event = 0;
        // From the fourth row on the step is one behind the index, which makes the repeated
        // second: rows 0 to 4 lie at +0, +3000, +6000, +6000 and +9000 ms. Event 7 on row 3 tells
        // the two equal times apart.
        row.dateTime = 1700000000000LL + (i < 3 ? i : i - 1) * 3000LL;
        if (i == 3)
            row.event = 7;
        // Runs from 100 to 149 and starts again, so neighbouring rows differ in content as well as
        // in time and a skipped or doubled row changes the body.
        row.vars.vInput = 100.0f + static_cast<float>(i % 50);
        rows.push_back(row);
    }
    return rows;
}

// The reply the whole list gives, as one document.
std::string logsBody(const kestravon::LogEntryList &rows)
{
    // Builds the reply in one piece, with no paging, so that a history sent in parts can be
    // compared with it as text.
    qel::JsonArray list;
    for (const kestravon::LogEntry &row : rows)
        list.append(qel::JsonValue(row.toJson()));
    qel::JsonObject body;
    body.insert("logs", qel::JsonValue(list));
    return qel::JsonDocument(body).toJson(false);
}

TEST_F(Queries, HistoriesAnswerTheRangeTheyAreAskedFor)
{
    const kestravon::LogEntryList rows = hourRows(1234);
    {
        // The hold ends with this block, before the first request goes out. The rows are written
        // under it because the server may use the service at the same time.
        const auto held = service.hold();
        service.hourLogs[UnitId] = rows;
    }
    // Takes rows from first up to but not including last, so slice(2, 4) is rows 2 and 3, the two
    // that share a second.
    const auto slice = [&](std::size_t first, std::size_t last) {
        return logsBody(kestravon::LogEntryList(rows.begin() + first, rows.begin() + last));
    };
    const std::string hour = Device + "/histlog/hour";
    const std::string at3 = std::to_string(1700000000000LL + 2 * 3000LL); // rows 2 and 3
    struct RangeCase
    {
        std::string query;
        long status;
        std::string body;
    };
    // Both bounds are inclusive. From 1700000002999 still takes row 1 at 1700000003000, but from
    // 1700000003001 is past it and begins with row 2. The limit is applied after the range and
    // counts from its oldest row, so from at3 with limit 1 gives row 2 alone. Unknown parameters
    // are ignored. A bound that is empty, negative, not a number or too large is refused with 400,
    // as are a limit of 0, a repeated parameter and a from later than to.
    const RangeCase cases[] = {
        // Longer than a page: the rows go out page by page, the body is the whole list's.
        { "", 200, logsBody(rows) },
        { "?limit=1234", 200, logsBody(rows) },
        { "?limit=501", 200, slice(0, 501) },
        { "?limit=2", 200, slice(0, 2) },
        { "?from=" + at3 + "&to=" + at3, 200, slice(2, 4) },
        // Times count by their second, as the table keeps them.
        { "?from=1700000002999&to=1700000006001", 200, slice(1, 4) },
        { "?from=1700000003001", 200, slice(2, 1234) },
        { "?from=" + at3 + "&limit=1", 200, slice(2, 3) },
        { "?to=1700000000000", 200, slice(0, 1) },
        { "?from=1800000000000", 200, "{\"logs\":[]}" },
        { "?other=1&limit=3&x", 200, slice(0, 3) },
        { "?from=abc", 400, "{\"error\":\"from parameter out of range (id=0A1B2C3D4E)\"}" },
        { "?from=-1", 400, "{\"error\":\"from parameter out of range (id=0A1B2C3D4E)\"}" },
        { "?to=", 400, "{\"error\":\"to parameter out of range (id=0A1B2C3D4E)\"}" },
        { "?to=99999999999999999999", 400,
          "{\"error\":\"to parameter out of range (id=0A1B2C3D4E)\"}" },
        { "?limit=0", 400, "{\"error\":\"limit parameter out of range (id=0A1B2C3D4E)\"}" },
        { "?limit=1.5", 400, "{\"error\":\"limit parameter out of range (id=0A1B2C3D4E)\"}" },
        { "?limit=1&limit=2", 400, "{\"error\":\"limit parameter given twice (id=0A1B2C3D4E)\"}" },
        { "?from=2&to=1", 400,
          "{\"error\":\"from parameter after to parameter (id=0A1B2C3D4E)\"}" },
    };
    for (const RangeCase &test : cases) {
        const WebReply reply = client.get(hour + test.query);
        EXPECT_EQ(reply.status, test.status) << test.query;
        EXPECT_EQ(reply.body, test.body) << test.query;
        // Refusals are JSON as well, so this check covers the 400 cases too.
        EXPECT_EQ(reply.header("Content-Type"), "application/json") << test.query;
    }
    // The other histories and the computer form take the same range; an unknown unit is
    // refused before anything is read.
    EXPECT_EQ(client.get(Device + "/histlog/day?limit=5").body, "{\"logs\":[]}");
    EXPECT_EQ(client.get("/mon/1.1/computer/127.0.0.1/device/0A1B2C3D4E/histlog/hour?limit=2").body,
              slice(0, 2));
    // The parameters are checked before the unit: with a bad limit an unknown unit gives 400, and
    // only with a valid one does the reply say that the unit was not found.
    EXPECT_EQ(client.get("/mon/1.1/device/0A1B2C3D4F/histlog/month?limit=x").status, 400);
    EXPECT_EQ(client.get("/mon/1.1/device/0A1B2C3D4F/histlog/month?limit=1").body,
              "{\"error\":\"Device not found. (id=0A1B2C3D4F)\"}");
}

} // namespace
