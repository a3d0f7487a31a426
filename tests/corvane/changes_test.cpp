#include "webtest.h"

#include "../qel/net/nettestsupport.h"

using webtest::UnitId;
using webtest::WebClient;
using webtest::WebReply;

namespace {

const std::string D = std::string("/mon/1.1/device/") + UnitId;
const std::string Target = std::string(" host=127.0.0.1 id=") + UnitId;
const std::string NoConfirm
    = std::string("{\"error\":\"confirm field not in request (id=") + UnitId + ")\"}";
const std::string NoMember = "{\"error\":\"server field not in request\"}";

class Changes : public webtest::WebTest
{
protected:
    WebClient client { port };
};

struct ChangeCase
{
    const char *method;
    std::string path;
    std::string body;
    long status;
    std::string reply; // the reply body
    std::string call; // the service call it makes, empty for none
};

void expectChanges(WebClient &client, StandInService &service, const std::vector<ChangeCase> &cases)
{
    for (const ChangeCase &test : cases) {
        service.clearCalls();
        const WebReply reply = client.send(test.method, test.path, test.body);
        const std::string what = std::string(test.method) + " " + test.path + " " + test.body;
        EXPECT_EQ(reply.status, test.status) << what;
        EXPECT_EQ(reply.body, test.reply) << what;
        EXPECT_EQ(reply.header("Content-Type"), "application/json") << what;
        EXPECT_EQ(service.lastCall(), test.call) << what;
    }
}

TEST_F(Changes, DeviceCommandsReachTheServiceWithTheirArguments)
{
    expectChanges(
        client, service,
        {
            { "DELETE", D, "", 204, "", "delDevice" + Target },
            { "DELETE", D, "not even JSON", 204, "", "delDevice" + Target },
            { "PUT", D + "/user", "{\"userProd\":\"UPS \\\"A\\\"\",\"userName\":\"Lab\"}", 200, "",
              "putDeviceUser" + Target + " userName=Lab userProd=UPS \"A\"" },
            { "PUT", D + "/user", "{\"userName\":5}", 200, "",
              "putDeviceUser" + Target + " userName=5 userProd=" },
            { "PUT", D + "/shutdown", "{\"confirm\":1}", 200, "", "putDeviceShutdown" + Target },
            { "PUT", D + "/shutdown", "{\"confirm\":1.0}", 200, "", "putDeviceShutdown" + Target },
            { "DELETE", D + "/shutdown", "{\"confirm\":1}", 204, "", "delDeviceShutdown" + Target },
            { "PUT", D + "/discharge", "{\"confirm\":1,\"discharge\":2.9}", 200, "",
              "putDeviceDischarge" + Target + " discharge=2" },
            { "PUT", D + "/discharge", "{\"confirm\":1,\"discharge\":-1.5}", 200, "",
              "putDeviceDischarge" + Target + " discharge=-1" },
            { "PUT", D + "/discharge", "{\"confirm\":1,\"discharge\":\"3\"}", 200, "",
              "putDeviceDischarge" + Target + " discharge=3" },
            { "PUT", D + "/discharge", "{\"confirm\":1}", 200, "",
              "putDeviceDischarge" + Target + " discharge=0" },
            { "PUT", D + "/icbattery", "{\"confirm\":1,\"icbattery\":3}", 200, "",
              "putDeviceSetICBattery" + Target + " icBattery=3" },
            { "PUT", D + "/linesense", "{\"confirm\":1,\"linesense\":true}", 200, "",
              "putDeviceSetLineSense" + Target + " lineSense=1" },
            { "PUT", D + "/powerlook", "{\"confirm\":1,\"status\":1,\"restart\":2,\"counter\":300}",
              200, "", "putDeviceProgPowerLook" + Target + " status=1 restart=2 counter=300" },
            { "PUT", D + "/color", "{\"confirm\":1,\"blue\":3,\"green\":2,\"red\":1,\"random\":1}",
              200, "", "putChangeColor" + Target + " red=1 green=2 blue=3 random=1" },
            { "PUT", D + "/color", "{\"confirm\":1,\"random\":\"TRUE\"}", 200, "",
              "putChangeColor" + Target + " red=0 green=0 blue=0 random=1" },
            { "PUT", D + "/color", "{\"confirm\":1,\"random\":\"yes\"}", 200, "",
              "putChangeColor" + Target + " red=0 green=0 blue=0 random=0" },
            { "PUT", D + "/clearevents", "{\"confirm\":1}", 200, "", "putClearEvents" + Target },
            { "PUT", D + "/mailtest", "{\"confirm\":1}", 200, "", "putDeviceMailTest" + Target },
            { "DELETE", D + "/mailtest", "{\"confirm\":1}", 200, "", "delDeviceMailTest" + Target },
        });
}

TEST_F(Changes, SettingsReachTheServiceWhole)
{
    expectChanges(
        client, service,
        {
            { "PUT", D + "/schedule", "{\"houron\":null}", 200, "",
              "putDeviceSetSchedule" + Target + " json={\"houron\":null}" },
            { "POST", D + "/mailcfg", "{\"server\":\"smtp.example.org\"}", 200, "",
              "postDeviceMailCfg" + Target + " json={\"server\":\"smtp.example.org\"}" },
            { "POST", D + "/eventapp", "{\"idEvent1\":3}", 200, "",
              "postDeviceEventApp" + Target + " json={\"idEvent1\":3}" },
            { "POST", D + "/dialcfg", "{}", 200, "", "postDeviceDialCfg" + Target + " json={}" },
            { "POST", D + "/shutcfg", "", 200, "", "postDeviceShutdown" + Target + " json={}" },
            { "POST", "/mon/1.1/kescfg", "{\"theme\":2}", 200, "",
              "postKesCfg host=127.0.0.1 json={\"theme\":2}" },
            { "POST", "/mon/1.1/notifycfg", "{\"option\":2}", 200, "",
              "postNotifyCfg host=127.0.0.1 json={\"option\":2}" },
        });
    EXPECT_EQ(service.kesConfig.theme, 2u);
    EXPECT_EQ(service.notifyConfig.option, 2u);
}

TEST_F(Changes, ChecksRefuseBeforeAnythingIsLookedUp)
{
    const std::string unknown = "/mon/1.1/device/0A1B2C3D40";
    expectChanges(
        client, service,
        {
            { "PUT", D + "/shutdown", "{\"confirm\":true}", 400, NoConfirm, "" },
            { "PUT", D + "/shutdown", "{\"confirm\":\"1\"}", 400, NoConfirm, "" },
            { "PUT", D + "/shutdown", "{\"confirm\":2}", 400, NoConfirm, "" },
            { "PUT", D + "/shutdown", "{\"confirm\":null}", 400, NoConfirm, "" },
            { "PUT", D + "/shutdown", "{}", 400, NoConfirm, "" },
            { "PUT", D + "/shutdown", "", 400, NoConfirm, "" },
            { "DELETE", D + "/shutdown", "{}", 400, NoConfirm, "" },
            { "PUT", D + "/color", "{\"red\":1}", 400, NoConfirm, "" },
            { "PUT", D + "/mailtest", "{}", 400, "{\"error\":\"confirm field not in request\"}",
              "" },
            { "DELETE", D + "/mailtest", "{}", 400, "{\"error\":\"confirm field not in request\"}",
              "" },
            { "PUT", D + "/schedule", "{\"hourOn\":7}", 400, NoMember, "" },
            { "POST", D + "/mailcfg", "{\"port\":25}", 400, NoMember, "" },
            { "POST", D + "/eventapp", "{\"idEvent2\":1}", 400, NoMember, "" },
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
    const auto range = [](const char *key) {
        return std::string("{\"error\":\"") + key + " field out of range (id=" + UnitId + ")\"}";
    };
    expectChanges(client, service,
                  {
                      // Read as empty, this would erase the unit's names with 200.
                      { "PUT", D + "/user", "{\"userName\":\"Lab\"", 400, invalid, "" },
                      { "PUT", D + "/user", "[\"Lab\"]", 400, invalid, "" },
                      { "POST", "/mon/1.1/kescfg", "theme=2", 400, invalid, "" },
                      { "POST", D + "/shutcfg", "{\"counterManual\":20}}", 400, invalid, "" },
                      { "PUT", D + "/discharge", "{\"confirm\":1,\"discharge\":1e10}", 400,
                        range("discharge"), "" },
                      { "PUT", D + "/discharge", "{\"confirm\":1,\"discharge\":\"nan\"}", 400,
                        range("discharge"), "" },
                      { "PUT", D + "/discharge", "{\"confirm\":1,\"discharge\":-2147483649}", 400,
                        range("discharge"), "" },
                      { "PUT", D + "/powerlook", "{\"confirm\":1,\"counter\":\"inf\"}", 400,
                        range("counter"), "" },
                      { "PUT", D + "/color", "{\"confirm\":1,\"green\":4294967296}", 400,
                        range("green"), "" },
                      // Ids are checked before anything else.
                      { "PUT", "/mon/1.1/device/0A1B2C3D4G/shutdown", "{\"confirm\":1}", 404,
                        "{\"error\":\"Device not found. (id=0A1B2C3D4G)\"}", "" },
                      { "DELETE", "/mon/1.1/device/0A1B2C3D4", "", 404,
                        "{\"error\":\"Device not found. (id=0A1B2C3D4)\"}", "" },
                      { "POST", "/mon/1.1/device/%2E%2E%2F%2E%2E%2Fa/mailcfg", "{\"server\":\"x\"}",
                        404, "{\"error\":\"Device not found. (id=%2E%2E%2F%2E%2E%2Fa)\"}", "" },
                  });
    // The largest numbers that fit still pass.
    expectChanges(client, service,
                  {
                      { "PUT", D + "/discharge", "{\"confirm\":1,\"discharge\":2147483647.9}", 200,
                        "", "putDeviceDischarge" + Target + " discharge=2147483647" },
                      { "PUT", D + "/discharge", "{\"confirm\":1,\"discharge\":-2147483648.5}", 200,
                        "", "putDeviceDischarge" + Target + " discharge=-2147483648" },
                  });
}

TEST_F(Changes, FailuresAnswer500)
{
    service.failWith("putDeviceShutdown", "Error executing libtelvo::manualDevShutdown().");
    service.failWith("postDeviceShutdown", "Error executing libtelvo::updDevShutdownConfig().");
    service.failWith("postKesCfg", "Error executing libtelvo::updKestravonConfig().");
    expectChanges(
        client, service,
        {
            { "PUT", D + "/shutdown", "{\"confirm\":1}", 500,
              std::string("{\"error\":\"Error executing libtelvo::manualDevShutdown(). (id=")
                  + UnitId + ")\"}",
              "putDeviceShutdown" + Target },
            { "POST", D + "/shutcfg", "{\"counterManual\":90}", 500,
              std::string("{\"error\":\"Error executing libtelvo::updDevShutdownConfig(). (id=")
                  + UnitId + ")\"}",
              "postDeviceShutdown" + Target + " json={\"counterManual\":90}" },
            { "POST", "/mon/1.1/kescfg", "{\"theme\":2}", 500,
              "{\"error\":\"Error executing libtelvo::updKestravonConfig().\"}",
              "postKesCfg host=127.0.0.1 json={\"theme\":2}" },
        });
    // A failed store leaves what the agent holds.
    EXPECT_EQ(client.get(D + "/shutcfg").json().value("counterManual").toDouble(), 20);
}

TEST_F(Changes, ServiceIsToldTheHostKeyAsStored)
{
    const std::string remote = std::string(" host=Remote-PC id=") + webtest::RemoteUnitId;
    const std::string own = "/mon/1.1/computer/" + server.getIp() + "/device/" + UnitId;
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
              "{\"counterManual\":90}", 200, "",
              "postDeviceShutdown" + remote + " json={\"counterManual\":90}" },
            // The computer's own address is the local computer.
            { "PUT", own + "/shutdown", "{\"confirm\":1}", 200, "", "putDeviceShutdown" + Target },
        });
}

// A post goes on as it came: what one without a password keeps is the agent's to decide, as it
// knows the login the stored password belongs to.
TEST_F(Changes, PostedMailSettingsGoOnWithoutAStoredPasswordAdded)
{
    service.mailCfgs[UnitId].server = "smtp.example.org";
    service.mailCfgs[UnitId].password = "s3cret";
    const std::pair<std::string, std::string> cases[] = {
        { "{\"server\":\"smtp.example.org\",\"username\":\"ups\"}", "" },
        { "{\"server\":\"smtp.example.org\",\"password\":\"n3w\"}", "n3w" },
        { "{\"server\":\"smtp.example.org\",\"password\":\"\"}", "" },
    };
    for (const auto &test : cases) {
        EXPECT_EQ(client.send("POST", D + "/mailcfg", test.first).status, 200) << test.first;
        EXPECT_EQ(service.mailCfgs[UnitId].password, test.second) << test.first;
    }
}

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
    const std::string raw = nettest::exchange(
        port,
        "DELETE " + D + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n" + "DELETE " + D
            + "/shutdown HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\n\r\n" + body
            + "GET /mon HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const size_t first = raw.find("HTTP/1.1 204");
    const size_t second = raw.find("HTTP/1.1 204", first + 1);
    const size_t third = raw.find("HTTP/1.1 200");
    ASSERT_NE(first, std::string::npos) << raw;
    ASSERT_NE(second, std::string::npos) << raw;
    ASSERT_NE(third, std::string::npos) << raw;
    EXPECT_EQ(raw.compare(second - 4, 4, "\r\n\r\n"), 0) << raw;
    EXPECT_EQ(raw.compare(third - 4, 4, "\r\n\r\n"), 0) << raw;
    EXPECT_EQ(raw.find("0\r\n\r\n"), raw.rfind("0\r\n\r\n")) << raw;
    EXPECT_EQ(nettest::bodyOf(raw.substr(third)), "12\r\n{\"uri\":\"/mon/1.1\"}\r\n0\r\n\r\n");
}

} // namespace
