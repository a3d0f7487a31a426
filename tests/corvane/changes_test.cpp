/*
 * Sends changing requests (PUT, POST, DELETE) to the web interface with StandInService behind it,
 * and checks the status, the reply body and the call the service recorded. Tables of ChangeCase go
 * through expectChanges(), while requests with broken framing or several on one connection are
 * written out as raw text and sent through nettest. The whole...() builders give bodies the
 * settings routes accept, and with() and without() alter one member of them. Taken together the
 * cases pin an order of checks: the form of the id, then the body, then the lookup of the unit,
 * then the service call.
 */
#include "webtest.h"

#include "../qel/net/nettestsupport.h"

#include <qel/exception.h>
#include <qel/json.h>
#include <qel/net/httpserver.h>

#include <iterator>

using webtest::UnitId;
using webtest::WebClient;
using webtest::WebReply;

namespace {

const std::string D = std::string("/mon/1.1/device/") + UnitId;
const std::string Target = std::string(" host=127.0.0.1 id=") + UnitId;
const std::string NoConfirm
    = std::string("{\"error\":\"confirm field not in request (id=") + UnitId + ")\"}";
const std::string NoMember = "{\"error\":\"server field not in request\"}";
const std::string InvalidJson = "{\"error\":\"invalid JSON\"}";

// Used for the body sent as well as for the "json=" text expected of the service, so both come
// from the same serialisation and can be compared as plain strings.
std::string jsonText(const qel::JsonObject &object)
{
    return qel::JsonDocument(object).toJson(false);
}

// Lists such as the weekdays of a schedule, counted from 1; the record keeps them as bits, { 1, 7
// } as 65.
qel::JsonArray numbers(std::initializer_list<int> list)
{
    qel::JsonArray array;
    for (int n : list)
        array.append(qel::JsonValue(n));
    return array;
}

// The whole bodies of the settings routes, as the client library sends them.
qel::JsonObject wholeSchedule()
{
    // The default record supplies the members the route insists on, so a case that takes one out
    // or alters one is refused for that member alone.
    qel::JsonObject body = kestravon::DeviceSchedule().toJson();
    body.insert("houron", qel::JsonValue(7));
    body.insert("allweekday", qel::JsonValue(numbers({ 1, 7 })));
    body.insert("allmonth", qel::JsonValue(numbers({ 12 })));
    return body;
}

qel::JsonObject wholeMail()
{
    // The password is left out here, and the route accepts the body without it; the mail password
    // test adds the member itself where it needs one.
    kestravon::DeviceMailCfg mail;
    mail.server = "smtp.example.org";
    return mail.toJsonWithoutPassword();
}

qel::JsonObject wholeShutdown()
{
    kestravon::DeviceShutCfg shutdown;
    // 90 differs from the 20 the service holds at the start, so a test can tell from counterManual
    // whether a post was stored.
    shutdown.counterManual = 90;
    return shutdown.toJson();
}

qel::JsonObject wholeKes()
{
    kestravon::KesConfig general;
    general.theme = 2;
    return general.toJson();
}

qel::JsonObject wholeNotify()
{
    kestravon::NotifyConfig notify;
    notify.option = 2;
    return notify.toJson();
}

// The body is taken by value and returned, so the caller's record stays unchanged and calls can be
// nested to alter several members of one body.
qel::JsonObject with(qel::JsonObject body, const char *key, const qel::JsonValue &value)
{
    body.insert(key, value);
    return body;
}

qel::JsonObject without(qel::JsonObject body, const char *key)
{
    body.remove(key);
    return body;
}

class Changes : public webtest::WebTest
{
protected:
    // Initialised from the port of the base class, which therefore has to be known once WebTest is
    // constructed; a port assigned in SetUp() would come too late.
    WebClient client { port };
};

// The tables fill this by position, and four of the members are strings: swapping reply and call
// would still compile and turn the expectations around.
struct ChangeCase
{
    const char *method;
    std::string path;
    std::string body;
    long status;
    std::string reply; // the reply body
    std::string call; // the service call it makes, empty for none
};

// Runs the cases in order on one service, so what an earlier case stored is still there for a
// later one. The checks are EXPECTs: a failing case is reported with its method, path and body,
// and the rest still run.
void expectChanges(WebClient &client, StandInService &service, const std::vector<ChangeCase> &cases)
{
    for (const ChangeCase &test : cases) {
        // Without this, lastCall() would still show the previous case's call, and a case that
        // makes none could not be told from one that repeats it.
        service.clearCalls();
        const WebReply reply = client.send(test.method, test.path, test.body);
        const std::string what = std::string(test.method) + " " + test.path + " " + test.body;
        EXPECT_EQ(reply.status, test.status) << what;
        EXPECT_EQ(reply.body, test.reply) << what;
        EXPECT_EQ(reply.header("Content-Type"), "application/json") << what;
        EXPECT_EQ(service.lastCall(), test.call) << what;
    }
}

// Covers commands whose arguments the rules allow, and shows how these are read. The order in the
// expected call is the service's own, not the body's: blue, green, red in the JSON arrive as red,
// green, blue.
TEST_F(Changes, DeviceCommandsReachTheServiceWithTheirArguments)
{
    // Numbers are read leniently: 2.9 is cut to 2, the text "3" becomes 3, true becomes 1, and
    // confirm may be written 1.0. The random member takes 1 or "TRUE" as on, while "yes" counts as
    // off and is not refused. Deleting a unit ignores the body, so text that is no JSON still gets
    // its 204. The unit is deleted first and the later cases still find it, since the service here
    // notes the call and keeps the unit.
    expectChanges(
        client, service,
        {
            { "DELETE", D, "", 204, "", "delDevice" + Target },
            { "DELETE", D, "not even JSON", 204, "", "delDevice" + Target },
            { "PUT", D + "/user", "{\"userProd\":\"UPS \\\"A\\\"\",\"userName\":\"Lab\"}", 200, "",
              "putDeviceUser" + Target + " userName=Lab userProd=UPS \"A\"" },
            { "PUT", D + "/shutdown", "{\"confirm\":1}", 200, "", "putDeviceShutdown" + Target },
            { "PUT", D + "/shutdown", "{\"confirm\":1.0}", 200, "", "putDeviceShutdown" + Target },
            { "DELETE", D + "/shutdown", "{\"confirm\":1}", 204, "", "delDeviceShutdown" + Target },
            { "PUT", D + "/discharge", "{\"confirm\":1,\"discharge\":2.9}", 200, "",
              "putDeviceDischarge" + Target + " discharge=2" },
            { "PUT", D + "/discharge", "{\"confirm\":1,\"discharge\":\"3\"}", 200, "",
              "putDeviceDischarge" + Target + " discharge=3" },
            { "PUT", D + "/icbattery", "{\"confirm\":1,\"icbattery\":1}", 200, "",
              "putDeviceSetICBattery" + Target + " icBattery=1" },
            { "PUT", D + "/linesense", "{\"confirm\":1,\"linesense\":11}", 200, "",
              "putDeviceSetLineSense" + Target + " lineSense=11" },
            { "PUT", D + "/linesense", "{\"confirm\":1,\"linesense\":true}", 200, "",
              "putDeviceSetLineSense" + Target + " lineSense=1" },
            { "PUT", D + "/powerlook", "{\"confirm\":1,\"status\":1,\"restart\":0,\"counter\":300}",
              200, "", "putDeviceProgPowerLook" + Target + " status=1 restart=0 counter=300" },
            { "PUT", D + "/powerlook",
              "{\"confirm\":1,\"status\":0,\"restart\":1,\"counter\":65535}", 200, "",
              "putDeviceProgPowerLook" + Target + " status=0 restart=1 counter=65535" },
            { "PUT", D + "/color", "{\"confirm\":1,\"blue\":3,\"green\":2,\"red\":1,\"random\":1}",
              200, "", "putChangeColor" + Target + " red=1 green=2 blue=3 random=1" },
            { "PUT", D + "/color",
              "{\"confirm\":1,\"blue\":0,\"green\":0,\"red\":255,\"random\":\"TRUE\"}", 200, "",
              "putChangeColor" + Target + " red=255 green=0 blue=0 random=1" },
            { "PUT", D + "/color",
              "{\"confirm\":1,\"blue\":0,\"green\":0,\"red\":0,\"random\":\"yes\"}", 200, "",
              "putChangeColor" + Target + " red=0 green=0 blue=0 random=0" },
            { "PUT", D + "/clearevents", "{\"confirm\":1}", 200, "", "putClearEvents" + Target },
            { "PUT", D + "/mailtest", "{\"confirm\":1}", 200, "", "putDeviceMailTest" + Target },
            { "DELETE", D + "/mailtest", "{\"confirm\":1}", 200, "", "delDeviceMailTest" + Target },
        });
}

// Arguments and names outside their rules never reach the service: the refusal names the member
// and what it may be. A text is read as a number as the records read it.
TEST_F(Changes, ArgumentsOutsideTheirRulesAreRefused)
{
    const auto refused = [](const std::string &text) {
        return "{\"error\":\"" + text + " (id=" + UnitId + ")\"}";
    };
    const std::string confirm = "{\"confirm\":1,";
    const std::string colours = "\"blue\":1,\"green\":2,";
    // Members are examined in a fixed order and the first one at fault is named: {} names userName
    // although userProd is missing as well, and a lone blue of -1 is reported before the absent
    // green and red. Null and "0x1" are not numbers at all, which is a different refusal from a
    // number out of range. linesense has a set of values instead of a span: 5 lies between 4 and
    // 11 and is refused.
    expectChanges(
        client, service,
        {
            { "PUT", D + "/user", "{}", 400, refused("userName field not in request"), "" },
            { "PUT", D + "/user", "{\"userName\":\"Lab\"}", 400,
              refused("userProd field not in request"), "" },
            { "PUT", D + "/user", "{\"userName\":5,\"userProd\":\"x\"}", 400,
              refused("userName field is not a text"), "" },
            { "PUT", D + "/user", "{\"userName\":\"a\\u0000b\",\"userProd\":\"x\"}", 400,
              refused("userName field holds a NUL character"), "" },
            { "PUT", D + "/discharge", confirm + "\"discharge\":-1.5}", 400,
              refused("discharge field out of range: 1 to 3"), "" },
            { "PUT", D + "/discharge", "{\"confirm\":1}", 400,
              refused("discharge field not in request"), "" },
            { "PUT", D + "/icbattery", confirm + "\"icbattery\":99}", 400,
              refused("icbattery field out of range: 0 to 1"), "" },
            { "PUT", D + "/icbattery", confirm + "\"icbattery\":-1}", 400,
              refused("icbattery field out of range: 0 to 1"), "" },
            { "PUT", D + "/icbattery", confirm + "\"icbattery\":null}", 400,
              refused("icbattery field is not a number"), "" },
            { "PUT", D + "/icbattery", confirm + "\"icbattery\":\"0x1\"}", 400,
              refused("icbattery field is not a number"), "" },
            { "PUT", D + "/linesense", confirm + "\"linesense\":5}", 400,
              refused("linesense field out of range: 0, 1, 2, 3, 4, 11"), "" },
            { "PUT", D + "/linesense", confirm + "\"linesense\":2147483647}", 400,
              refused("linesense field out of range: 0, 1, 2, 3, 4, 11"), "" },
            { "PUT", D + "/color", confirm + colours + "\"red\":256}", 400,
              refused("red field out of range: 0 to 255"), "" },
            { "PUT", D + "/color", confirm + colours + "\"red\":1e9}", 400,
              refused("red field out of range: 0 to 255"), "" },
            { "PUT", D + "/color", confirm + "\"blue\":-1}", 400,
              refused("blue field out of range: 0 to 255"), "" },
            { "PUT", D + "/powerlook", confirm + "\"counter\":65536,\"restart\":0,\"status\":1}",
              400, refused("counter field out of range: 0 to 65535"), "" },
            { "PUT", D + "/powerlook", confirm + "\"counter\":-1,\"restart\":0,\"status\":1}", 400,
              refused("counter field out of range: 0 to 65535"), "" },
            { "PUT", D + "/powerlook", confirm + "\"counter\":30,\"restart\":2,\"status\":1}", 400,
              refused("restart field out of range: 0 to 1"), "" },
        });
}

TEST_F(Changes, SettingsReachTheServiceWhole)
{
    const std::string schedule = jsonText(wholeSchedule());
    const std::string mail = jsonText(wholeMail());
    const std::string events = jsonText(kestravon::DeviceEventApp().toJson());
    const std::string dialer = jsonText(kestravon::DeviceDialCfg().toJson());
    const std::string shutdown = jsonText(wholeShutdown());
    // A change of the shutdown settings answers with the record as the service stores it.
    kestravon::DeviceShutCfg stored;
    // The expected reply goes through fromJson() and toJson(), because the reply is the record's
    // own text and need not match the posted one.
    stored.fromJson(wholeShutdown());
    const std::string storedShutdown = jsonText(stored.toJson());
    const std::string general = jsonText(wholeKes());
    const std::string notify = jsonText(wholeNotify());
    expectChanges(client, service,
                  {
                      { "PUT", D + "/schedule", schedule, 200, "",
                        "putDeviceSetSchedule" + Target + " json=" + schedule },
                      { "POST", D + "/mailcfg", mail, 200, "",
                        "postDeviceMailCfg" + Target + " json=" + mail },
                      { "POST", D + "/eventapp", events, 200, "",
                        "postDeviceEventApp" + Target + " json=" + events },
                      { "POST", D + "/dialcfg", dialer, 200, "",
                        "postDeviceDialCfg" + Target + " json=" + dialer },
                      { "POST", D + "/shutcfg", shutdown, 200, storedShutdown,
                        "postDeviceShutCfg" + Target + " json=" + shutdown },
                      { "POST", "/mon/1.1/kescfg", general, 200, "",
                        "postKesCfg host=127.0.0.1 json=" + general },
                      { "POST", "/mon/1.1/notifycfg", notify, 200, "",
                        "postNotifyCfg host=127.0.0.1 json=" + notify },
                  });
    EXPECT_EQ(service.kesConfig.theme, 2u);
    EXPECT_EQ(service.notifyConfig.option, 2u);
    EXPECT_EQ(service.shutCfgs[UnitId].counterManual, 90u);
    // Days 1 and 7 become bits 0 and 6: 1 + 64 = 65.
    EXPECT_EQ(service.schedules[UnitId].allWeekDay, 65u);
}

// Every settings body is checked whole before anything is stored: a body that is no JSON
// object, a member missing, of the wrong kind or out of its range answers 400 naming it, and
// what the agent holds stays as it was.
TEST_F(Changes, SettingsBodiesAreRefusedWithoutEffect)
{
    struct Route
    {
        const char *method;
        std::string path;
        qel::JsonObject whole;
    };
    // The cases below refer to these entries by index (0 is the schedule, 6 the notify settings),
    // so a new route belongs at the end.
    const Route routes[] = {
        { "PUT", D + "/schedule", wholeSchedule() },
        { "POST", D + "/mailcfg", wholeMail() },
        { "POST", D + "/eventapp", kestravon::DeviceEventApp().toJson() },
        { "POST", D + "/dialcfg", kestravon::DeviceDialCfg().toJson() },
        { "POST", D + "/shutcfg", wholeShutdown() },
        { "POST", "/mon/1.1/kescfg", wholeKes() },
        { "POST", "/mon/1.1/notifycfg", wholeNotify() },
    };
    const auto error = [](const std::string &text) {
        return "{\"error\":\"" + text + "\"}";
    };
    struct Case
    {
        int route;
        std::string body;
        std::string reply;
    };
    std::vector<Case> cases;
    for (int r = 0; r < int(std::size(routes)); ++r) {
        const std::string whole = jsonText(routes[r].whole);
        // Five ways to be no JSON: nothing, blanks, and a NUL before, inside or after an otherwise
        // valid body. With seven routes that makes 35 cases. The NUL is added as a one-character
        // string or a char, because a literal would end at it when turned into a std::string.
        for (const std::string &broken :
             { std::string(), std::string(" \r\n\t"), std::string(1, '\0') + whole,
               whole.substr(0, 5) + std::string(1, '\0') + whole.substr(5), whole + '\0' })
            cases.push_back({ r, broken, InvalidJson });
    }
    // Pairs an altered body with its expected refusal. Unlike the range refusals of the commands,
    // the text does not list the allowed values, and it carries no id.
    const auto field = [&](int route, qel::JsonObject body, const char *what) {
        return Case { route, jsonText(body), error(what) };
    };
    // Far beyond any 64-bit integer: the range has to be tested on the floating-point value, as
    // converting it first would have no defined result.
    const qel::JsonValue huge(1e30);
    const qel::JsonValue letters("abc");
    // Each entry spoils one member of a whole body, so the refusal can come from that member
    // alone. Weekday 8 is refused inside a list, and 4096 for allmonth is one more than twelve set
    // bits give (4095). Null, an object and letters are the wrong kind for a number, and the
    // number 5 is the wrong kind for a text: it is not turned into "5".
    const std::initializer_list<Case> members = {
        field(0, with(wholeSchedule(), "houron", 24), "houron field out of range"),
        field(0, with(wholeSchedule(), "minoff", -1), "minoff field out of range"),
        field(0, with(wholeSchedule(), "utcon", huge), "utcon field out of range"),
        field(0, with(wholeSchedule(), "allweekday", numbers({ 1, 8 })),
              "allweekday field out of range"),
        field(0, with(wholeSchedule(), "allmonth", 4096), "allmonth field out of range"),
        field(0, with(wholeSchedule(), "minon", letters), "minon field is not a number"),
        field(0, without(wholeSchedule(), "utcoff"), "utcoff field not in request"),
        field(1, with(wholeMail(), "port", 70000), "port field out of range"),
        field(1, with(wholeMail(), "auth", 2), "auth field out of range"),
        field(1, with(wholeMail(), "secure", letters), "secure field is not a number"),
        field(1, with(wholeMail(), "username", 5), "username field is not a text"),
        field(1, without(wholeMail(), "enable"), "enable field not in request"),
        field(2, with(kestravon::DeviceEventApp().toJson(), "idEvent3", -5),
              "idEvent3 field out of range"),
        field(2, with(kestravon::DeviceEventApp().toJson(), "dateEvent1", qel::JsonValue()),
              "dateEvent1 field is not a number"),
        field(2, without(kestravon::DeviceEventApp().toJson(), "idEvent10"),
              "idEvent10 field not in request"),
        field(3, with(kestravon::DeviceDialCfg().toJson(), "trigger", huge),
              "trigger field out of range"),
        field(3, with(kestravon::DeviceDialCfg().toJson(), "phone3", 5),
              "phone3 field is not a text"),
        field(3, without(kestravon::DeviceDialCfg().toJson(), "phone8"),
              "phone8 field not in request"),
        // The faults seen: 1e30 read as 0 (a countdown already at zero), -5 as 4294967291.
        field(4, with(wholeShutdown(), "counterManual", huge), "counterManual field out of range"),
        field(4, with(wholeShutdown(), "counterFailure", -5), "counterFailure field out of range"),
        field(4, with(wholeShutdown(), "counterOpBattery", 35792),
              "counterOpBattery field out of range"),
        field(4, with(wholeShutdown(), "counterBatLevel", 101),
              "counterBatLevel field out of range"),
        field(4, with(wholeShutdown(), "enabled", 2), "enabled field out of range"),
        field(4, with(wholeShutdown(), "cliShutTimer", letters),
              "cliShutTimer field is not a number"),
        field(4, with(wholeShutdown(), "cliRun", 5), "cliRun field is not a text"),
        // Left out, it would switch client shutdown and hibernation back on.
        field(4, without(wholeShutdown(), "cliHibernate"), "cliHibernate field not in request"),
        field(5, with(wholeKes(), "detect", huge), "detect field out of range"),
        field(5, with(wholeKes(), "detect", 3), "detect field out of range"),
        field(5, with(wholeKes(), "theme", -1), "theme field out of range"),
        field(5, with(wholeKes(), "style", letters), "style field is not a number"),
        field(5, without(wholeKes(), "style"), "style field not in request"),
        field(6, with(wholeNotify(), "option", 3), "option field out of range"),
        field(6, with(wholeNotify(), "valPercent", 0), "valPercent field out of range"),
        field(6, with(wholeNotify(), "valSecond", 71583), "valSecond field out of range"),
        field(6, with(wholeNotify(), "valSecond", qel::JsonValue(qel::JsonObject())),
              "valSecond field is not a number"),
        field(6, without(wholeNotify(), "valPercent"), "valPercent field not in request"),
    };
    cases.insert(cases.end(), members);
    for (const Case &test : cases) {
        const Route &route = routes[test.route];
        // Read before the calls are cleared, and compared after lastCall() is checked: whatever
        // the two reads may leave in the service's record then stays out of that check.
        const std::string before = client.get(route.path).body;
        service.clearCalls();
        const WebReply reply = client.send(route.method, route.path, test.body);
        const std::string what = std::string(route.method) + " " + route.path + " " + test.body;
        EXPECT_EQ(reply.status, 400) << what;
        EXPECT_EQ(reply.body, test.reply) << what;
        EXPECT_EQ(service.lastCall(), "") << what;
        // Compares the whole record as the interface shows it, so a body stored in part would be
        // noticed even with no call recorded.
        EXPECT_EQ(client.get(route.path).body, before) << what;
    }
    // Numbers that mean the same pass: a numeric text, a truth value, a fraction.
    const WebReply passed = client.send(
        "POST", D + "/shutcfg",
        jsonText(with(with(with(wholeShutdown(), "counterManual", "45"), "enabled", true),
                      "counterBatLevel", 99.9)));
    EXPECT_EQ(passed.status, 200) << passed.body;
    // The text "45", true and 99.9 are stored as 45, 1 and 99: the fraction is cut, not rounded up
    // to 100.
    EXPECT_EQ(service.shutCfgs[UnitId].counterManual, 45u);
    EXPECT_EQ(service.shutCfgs[UnitId].enabled, 1);
    EXPECT_EQ(service.shutCfgs[UnitId].counterBatLevel, 99u);
}

TEST_F(Changes, ChecksRefuseBeforeAnythingIsLookedUp)
{
    // Well-formed, so it gets past the check of the id's form, but no unit has it: {} answers 400
    // and a confirmed request 404.
    const std::string unknown = "/mon/1.1/device/0A1B2C3D40";
    // confirm has to be the number 1. true, "1" and 2 are refused here, although linesense takes
    // true and discharge a numeric text. A missing confirm is reported ahead of other members, as
    // the colour case with red alone shows. Of several missing members the first in the record's
    // order is named: a mail body with just port names server. The NUL case gives its length, 1 +
    // 13 = 14, since the string would otherwise end before its first character. With an unknown
    // computer in the path the computer is named, not the unit.
    expectChanges(
        client, service,
        {
            { "PUT", D + "/shutdown", "{\"confirm\":true}", 400, NoConfirm, "" },
            { "PUT", D + "/shutdown", "{\"confirm\":\"1\"}", 400, NoConfirm, "" },
            { "PUT", D + "/shutdown", "{\"confirm\":2}", 400, NoConfirm, "" },
            { "PUT", D + "/shutdown", "{\"confirm\":null}", 400, NoConfirm, "" },
            { "PUT", D + "/shutdown", "{}", 400, NoConfirm, "" },
            // Read as {}, an empty body would reset whole records.
            { "PUT", D + "/shutdown", "", 400, InvalidJson, "" },
            { "PUT", D + "/shutdown", std::string("\0{\"confirm\":1}", 14), 400, InvalidJson, "" },
            { "DELETE", D + "/shutdown", "{}", 400, NoConfirm, "" },
            { "PUT", D + "/color", "{\"red\":1}", 400, NoConfirm, "" },
            { "PUT", D + "/mailtest", "{}", 400, "{\"error\":\"confirm field not in request\"}",
              "" },
            { "DELETE", D + "/mailtest", "{}", 400, "{\"error\":\"confirm field not in request\"}",
              "" },
            // A missing member is named by the record's rules, the same on every route.
            { "PUT", D + "/schedule", "{\"hourOn\":7}", 400,
              "{\"error\":\"option field not in request\"}", "" },
            { "POST", D + "/mailcfg", "{\"port\":25}", 400, NoMember, "" },
            { "POST", D + "/eventapp", "{\"idEvent2\":1}", 400,
              "{\"error\":\"dateEvent1 field not in request\"}", "" },
            // The check comes before the lookups: a unit the cache does not know.
            { "PUT", unknown + "/shutdown", "{}", 400,
              "{\"error\":\"confirm field not in request (id=0A1B2C3D40)\"}", "" },
            { "PUT", unknown + "/shutdown", "{\"confirm\":1}", 404,
              "{\"error\":\"Device not found. (id=0A1B2C3D40)\"}", "" },
            { "PUT", "/mon/1.1/computer/nobody/device/0A1B2C3D4E/shutdown", "{\"confirm\":1}", 404,
              "{\"error\":\"Computer not found. (ip=nobody)\"}", "" },
        });
}

TEST_F(Changes, BrokenInputIsRefusedWithoutEffect)
{
    const std::string invalid = "{\"error\":\"invalid JSON\"}";
    const auto range = [](const char *key, const char *allowed) {
        return std::string("{\"error\":\"") + key + " field out of range: " + allowed
            + " (id=" + UnitId + ")\"}";
    };
    // 4294967296 is 2 to the power of 32: cut to 32 bits it would be 0 and pass as a green value,
    // so the range has to be tested first. -2147483649 is one below the smallest 32-bit integer.
    // The text "nan" is no number, while "inf" is read as one and lies out of range. An id with a
    // G or with nine characters gets 404. So does the escaped one, although its mail body lacks
    // members that would otherwise bring a 400; the reply repeats that id in its escaped form.
    expectChanges(
        client, service,
        {
            // Read as empty, this would erase the unit's names with 200.
            { "PUT", D + "/user", "{\"userName\":\"Lab\"", 400, invalid, "" },
            { "PUT", D + "/user", "[\"Lab\"]", 400, invalid, "" },
            { "POST", "/mon/1.1/kescfg", "theme=2", 400, invalid, "" },
            { "POST", D + "/shutcfg", "{\"counterManual\":20}}", 400, invalid, "" },
            { "PUT", D + "/discharge", "{\"confirm\":1,\"discharge\":1e10}", 400,
              range("discharge", "1 to 3"), "" },
            { "PUT", D + "/discharge", "{\"confirm\":1,\"discharge\":\"nan\"}", 400,
              std::string("{\"error\":\"discharge field is not a number (id=") + UnitId + ")\"}",
              "" },
            { "PUT", D + "/discharge", "{\"confirm\":1,\"discharge\":-2147483649}", 400,
              range("discharge", "1 to 3"), "" },
            { "PUT", D + "/powerlook", "{\"confirm\":1,\"counter\":\"inf\"}", 400,
              range("counter", "0 to 65535"), "" },
            { "PUT", D + "/color", "{\"confirm\":1,\"blue\":0,\"green\":4294967296}", 400,
              range("green", "0 to 255"), "" },
            // Ids are checked before anything else.
            { "PUT", "/mon/1.1/device/0A1B2C3D4G/shutdown", "{\"confirm\":1}", 404,
              "{\"error\":\"Device not found. (id=0A1B2C3D4G)\"}", "" },
            { "DELETE", "/mon/1.1/device/0A1B2C3D4", "", 404,
              "{\"error\":\"Device not found. (id=0A1B2C3D4)\"}", "" },
            { "POST", "/mon/1.1/device/%2E%2E%2F%2E%2E%2Fa/mailcfg", "{\"server\":\"x\"}", 404,
              "{\"error\":\"Device not found. (id=%2E%2E%2F%2E%2E%2Fa)\"}", "" },
        });
    // The ends of a range still pass, a fraction truncated toward zero.
    expectChanges(client, service,
                  {
                      { "PUT", D + "/discharge", "{\"confirm\":1,\"discharge\":3.9}", 200, "",
                        "putDeviceDischarge" + Target + " discharge=3" },
                      { "PUT", D + "/discharge", "{\"confirm\":1,\"discharge\":1}", 200, "",
                        "putDeviceDischarge" + Target + " discharge=1" },
                  });
}

// When the service fails, the reply is 500 with the service's text, followed by the id on the
// routes of a unit and by nothing on kescfg. The call is still expected in the record, since the
// failure happens inside it.
TEST_F(Changes, FailuresAnswer500)
{
    service.failWith("putDeviceShutdown", "Error executing libtelvo::manualDevShutdown().");
    service.failWith("postDeviceShutCfg", "Error executing libtelvo::updDevShutdownConfig().");
    service.failWith("postKesCfg", "Error executing libtelvo::updKestravonConfig().");
    const std::string shutdown = jsonText(wholeShutdown());
    const std::string general = jsonText(wholeKes());
    expectChanges(
        client, service,
        {
            { "PUT", D + "/shutdown", "{\"confirm\":1}", 500,
              std::string("{\"error\":\"Error executing libtelvo::manualDevShutdown(). (id=")
                  + UnitId + ")\"}",
              "putDeviceShutdown" + Target },
            { "POST", D + "/shutcfg", shutdown, 500,
              std::string("{\"error\":\"Error executing libtelvo::updDevShutdownConfig(). (id=")
                  + UnitId + ")\"}",
              "postDeviceShutCfg" + Target + " json=" + shutdown },
            { "POST", "/mon/1.1/kescfg", general, 500,
              "{\"error\":\"Error executing libtelvo::updKestravonConfig().\"}",
              "postKesCfg host=127.0.0.1 json=" + general },
        });
    // A failed store leaves what the agent holds.
    EXPECT_EQ(client.get(D + "/shutcfg").json().value("counterManual").toDouble(), 20);
}

// The agent's refusals answer with its reason: 409 when the unit or its settings do not allow
// the command now, 400 when the request is wrong; other failures stay 500.
TEST_F(Changes, RefusedCommandsSayWhy)
{
    const std::string disabled = std::string("Shutdown of device id <") + UnitId + "> is disabled.";
    const std::string standBy = std::string("Device id <") + UnitId + "> is in stand-by.";
    // Speaks of test 7 although the request below sends 2: the reply passes the service's reason
    // on and does not compose one from the request.
    const std::string kind = "Invalid battery test <7>: 1 starts a full test, 2 a short one, 3 "
                             "cancels the test.";
    service.refuseWith("putDeviceShutdown", "Error executing libtelvo::manualDevShutdown().",
                       qel::ErrorCode::IllegalState, disabled);
    service.refuseWith("putChangeColor", "Error executing libtelvo::changeColorDevice().",
                       qel::ErrorCode::IllegalState, standBy);
    service.refuseWith("putDeviceDischarge", "Error executing libtelvo::manualDevDischarge().",
                       qel::ErrorCode::InvalidArgument, kind);
    const std::string notStored = "Change not stored in <telvo.db>: database is locked; it is "
                                  "kept and stored once the database takes it.";
    service.refuseWith("putClearEvents", "Error executing libtelvo::clearEventsDevice().",
                       qel::ErrorCode::IO, notStored);
    service.refuseWith("postKesCfg", "Error executing libtelvo::updKestravonConfig().",
                       qel::ErrorCode::IllegalState, "Busy.");
    // NotFound is not turned into 404 here: it stays a 500, with the general text, the reason and
    // the id joined in one message.
    service.refuseWith("delDeviceShutdown", "Error executing libtelvo::cancelDevShutdown().",
                       qel::ErrorCode::NotFound, "Falha ao gravar na tabela SHUTCFG");
    // The code selects the status: IllegalState 409, InvalidArgument 400, IO 503, each with the
    // reason alone and no id added. The bodies are valid and the call is expected each time, since
    // these refusals come from the service and not from the interface's own checks. The colour
    // request leaves random out, which arrives as 0.
    expectChanges(
        client, service,
        {
            { "PUT", D + "/shutdown", "{\"confirm\":1}", 409, "{\"error\":\"" + disabled + "\"}",
              "putDeviceShutdown" + Target },
            { "PUT", D + "/color", "{\"confirm\":1,\"blue\":0,\"green\":0,\"red\":9}", 409,
              "{\"error\":\"" + standBy + "\"}",
              "putChangeColor" + Target + " red=9 green=0 blue=0 random=0" },
            { "PUT", D + "/discharge", "{\"confirm\":1,\"discharge\":2}", 400,
              "{\"error\":\"" + kind + "\"}", "putDeviceDischarge" + Target + " discharge=2" },
            // Taken by the agent and not stored in time: kept, and answered so.
            { "PUT", D + "/clearevents", "{\"confirm\":1}", 503,
              "{\"error\":\"" + notStored + "\"}", "putClearEvents" + Target },
            { "POST", "/mon/1.1/kescfg", jsonText(wholeKes()), 409, "{\"error\":\"Busy.\"}",
              "postKesCfg host=127.0.0.1 json=" + jsonText(wholeKes()) },
            { "DELETE", D + "/shutdown", "{\"confirm\":1}", 500,
              std::string("{\"error\":\"Error executing libtelvo::cancelDevShutdown(). Falha ao "
                          "gravar na tabela SHUTCFG (id=")
                  + UnitId + ")\"}",
              "delDeviceShutdown" + Target },
        });
}

// The computer in the path is matched without regard to case, and the service gets the name as it
// is stored: REMOTE-pc and remote-pc both arrive as Remote-PC.
TEST_F(Changes, ServiceIsToldTheHostKeyAsStored)
{
    const std::string remote = std::string(" host=Remote-PC id=") + webtest::RemoteUnitId;
    const std::string own = "/mon/1.1/computer/" + server.getIp() + "/device/" + UnitId;
    // The answer is the record the service holds for that unit afterwards: the stand-in keeps
    // none for another computer's units.
    const kestravon::DeviceShutCfg stored;
    expectChanges(
        client, service,
        {
            { "PUT",
              std::string("/mon/1.1/computer/REMOTE-pc/device/") + webtest::RemoteUnitId
                  + "/shutdown",
              "{\"confirm\":1}", 200, "", "putDeviceShutdown" + remote },
            { "POST",
              std::string("/mon/1.1/computer/remote-pc/device/") + webtest::RemoteUnitId
                  + "/shutcfg",
              jsonText(wholeShutdown()), 200, jsonText(stored.toJson()),
              "postDeviceShutCfg" + remote + " json=" + jsonText(wholeShutdown()) },
            // The computer's own address is the local computer.
            { "PUT", own + "/shutdown", "{\"confirm\":1}", 200, "", "putDeviceShutdown" + Target },
        });
}

// A post goes on as it came: what one without a password keeps is the agent's to decide, as it
// knows the login the stored password belongs to.
TEST_F(Changes, PostedMailSettingsGoOnWithoutAStoredPasswordAdded)
{
    // Set directly in the service, so that there is a stored password the interface could add. It
    // differs from each expected value, which makes such an addition visible.
    service.mailCfgs[UnitId].server = "smtp.example.org";
    service.mailCfgs[UnitId].password = "s3cret";
    const std::pair<std::string, std::string> cases[] = {
        { jsonText(with(wholeMail(), "username", "ups")), "" },
        { jsonText(with(wholeMail(), "password", "n3w")), "n3w" },
        { jsonText(with(wholeMail(), "password", "")), "" },
    };
    for (const auto &test : cases) {
        EXPECT_EQ(client.send("POST", D + "/mailcfg", test.first).status, 200) << test.first;
        EXPECT_EQ(service.mailCfgs[UnitId].password, test.second) << test.first;
    }
}

// Requests no route takes and requests refused before any route sees them answer as the
// interface does: 404 for every method (no login challenge), a head only for HEAD, the JSON
// error for a body too large or badly framed; a request in absolute form goes by its path.
TEST_F(Changes, RequestsOutsideTheRoutesAnswerAsTheInterfaceDoes)
{
    // The status line without its line end; a reply with no line end at all comes back whole, as
    // find() then gives npos.
    const auto status = [](const std::string &reply) {
        return reply.substr(0, reply.find("\r\n"));
    };
    for (const char *method : { "PUT", "DELETE", "POST" }) {
        for (const char *path :
             { "/nothing", "/index.html", "/mon/1.1/device/0A1B2C3D4E/nothing" }) {
            if (std::string(method) == "POST" && std::string(path) == "/index.html")
                continue; // the file server's 405: a file takes no POST
            const std::string reply
                = nettest::exchange(port,
                                    std::string(method) + " " + path
                                        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                                          "Connection: close\r\n\r\n");
            EXPECT_EQ(status(reply), "HTTP/1.1 404 Not Found") << method << " " << path;
            EXPECT_EQ(nettest::headerValue(reply, "WWW-Authenticate"), "") << method << " " << path;
        }
    }
    // The second path is a route that answers GET; HEAD gets 404 there all the same, and no body
    // may follow the head.
    for (const char *path : { "/nothing", "/mon/1.1/device" }) {
        const std::string reply = nettest::exchange(
            port, std::string("HEAD ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(status(reply), "HTTP/1.1 404 Not Found") << path;
        EXPECT_EQ(nettest::bodyOf(reply), "") << path;
    }

    const std::string post = "POST /mon/1.1/kescfg HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // An entry with an empty body has its status line checked and nothing more. The first request
    // announces 1048576 + 1 = 1048577 bytes and sends none of them, so it is refused by the
    // announced length. The second names two lengths, 3 and 5, and sends two bytes; as the lengths
    // disagree, the end of the body is undecided. In the third, "zz" is no hexadecimal chunk size.
    const struct
    {
        std::string request;
        std::string statusLine;
        std::string body;
    } refused[] = {
        { post + "Content-Length: " + std::to_string(qel::HttpServer::MaxBodySize + 1) + "\r\n\r\n",
          "HTTP/1.1 413 Content Too Large",
          "{\"error\":\"Request body larger than 1048576 bytes.\"}" },
        { post + "Content-Length: 3\r\nContent-Length: 5\r\n\r\n{}", "HTTP/1.1 400 Bad Request",
          "{\"error\":\"Request body cut short or framed ambiguously.\"}" },
        // A chunk the event loop cannot read: it refuses the request with a page of its own.
        { post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
          "HTTP/1.1 400 Bad Request", "" },
        { "GET * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
          "{\"error\":\"The request names no resource of this server.\"}" },
    };
    for (const auto &c : refused) {
        const std::string reply = nettest::exchangeHalfClosed(port, c.request);
        EXPECT_EQ(status(reply), c.statusLine) << c.request;
        if (c.body.empty())
            continue;
        EXPECT_EQ(nettest::headerValue(reply, "Content-Type"), "application/json") << c.request;
        EXPECT_EQ(nettest::bodyOf(reply), c.body) << c.request;
    }

    service.clearCalls();
    // The host in an absolute URI is not compared with the server's own: the right port, no port
    // and a foreign name all answer 200 for the same path.
    for (const std::string &authority : { "127.0.0.1:" + std::to_string(port),
                                          std::string("127.0.0.1"), std::string("upsbox:1") }) {
        const std::string reply = nettest::exchange(
            port,
            "GET http://" + authority + D
                + "/shutcfg HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(status(reply), "HTTP/1.1 200 OK") << authority;
    }
}

// client keeps its connection, so the GET follows the 204 on the same one, which newConnections of
// 0 confirms. Any byte sent after the head of the 204 would be read as the start of that next
// reply.
TEST_F(Changes, NoContentReplyLeavesAKeptAliveConnectionClean)
{
    const WebReply deleted = client.send("DELETE", D + "/shutdown", "{\"confirm\":1}");
    EXPECT_EQ(deleted.status, 204);
    EXPECT_EQ(deleted.header("Transfer-Encoding"), "");
    const WebReply next = client.get("/mon");
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, "{\"uri\":\"/mon/1.1\"}");
    EXPECT_EQ(next.newConnections, 0);

    // Byte for byte: the 204 ends with its head, the next reply follows at once.
    const std::string body = "{\"confirm\":1}";
    // Three requests go out at once on one connection, the last asking to close it. The second
    // carries a body of 13 bytes, and its Content-Length has to be exact, or part of the GET would
    // be taken for body.
    const std::string raw = nettest::exchange(
        port,
        "DELETE " + D + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n" + "DELETE " + D
            + "/shutdown HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\n\r\n" + body
            + "GET /mon HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const size_t first = raw.find("HTTP/1.1 204");
    const size_t second = raw.find("HTTP/1.1 204", first + 1);
    const size_t third = raw.find("HTTP/1.1 200");
    // These stop the test, because the positions are used below: npos - 4 lies past the end and
    // compare() would throw.
    ASSERT_NE(first, std::string::npos) << raw;
    ASSERT_NE(second, std::string::npos) << raw;
    ASSERT_NE(third, std::string::npos) << raw;
    // The four bytes before the second and third status lines have to be the blank line that ends
    // a head, so nothing stands between the replies.
    EXPECT_EQ(raw.compare(second - 4, 4, "\r\n\r\n"), 0) << raw;
    EXPECT_EQ(raw.compare(third - 4, 4, "\r\n\r\n"), 0) << raw;
    // find() and rfind() agree if the text occurs once or not at all. Two 204s that each ended in
    // a zero chunk would give two places.
    EXPECT_EQ(raw.find("0\r\n\r\n"), raw.rfind("0\r\n\r\n")) << raw;
    EXPECT_EQ(nettest::bodyOf(raw.substr(third)), "{\"uri\":\"/mon/1.1\"}");
}

} // namespace
