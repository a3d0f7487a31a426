#include "webtest.h"

#include <qel/logger.h>
#include <qel/net/httpserver.h>
#include <qel/string.h>

#include <QFile>

using webtest::UnitId;
using webtest::WebClient;
using webtest::WebReply;

namespace {

const std::string D = std::string("/mon/1.1/device/") + UnitId;
const char Token[] = "t0ken-abc";
const char Remote[] = "X-Test-Peer: 203.0.113.7";

class Security : public webtest::WebTest
{
protected:
    WebReply change(const std::vector<std::string> &headers)
    {
        service.clearCalls();
        return client.send("PUT", D + "/shutdown", "{\"confirm\":1}", headers);
    }
    std::string origin(const std::string &host, int originPort) const
    {
        return "Origin: http://" + host + ":" + std::to_string(originPort);
    }

    WebClient client { port };
};

struct AccessCase
{
    const char *token; // the server's access token
    std::vector<std::string> headers;
    long status;
    std::string refusal; // the error of a 403
};

TEST_F(Security, ChangesFromAnotherComputerNeedTheAccessToken)
{
    const std::string missing = "Change refused: access token missing or wrong.";
    const AccessCase cases[] = {
        { "", {}, 200, "" },
        { "", { "X-Test-Peer: ::1" }, 200, "" },
        { "", { "X-Test-Peer: 127.0.0.2" }, 200, "" },
        { "", { "X-Test-Peer: ::ffff:127.0.0.1" }, 200, "" },
        { "", { Remote }, 403, "Change refused: no access token is set for other computers." },
        { "",
          { Remote, "Authorization: Bearer " },
          403,
          "Change refused: no access token is set for other computers." },
        { Token, { Remote }, 403, missing },
        { Token, { Remote, "Authorization: Bearer wrong-one" }, 403, missing },
        { Token, { Remote, "Authorization: Bearer t0ken-ab" }, 403, missing },
        { Token, { Remote, "Authorization: Bearer t0ken-abcd" }, 403, missing },
        { Token, { Remote, "Authorization: Basic t0ken-abc" }, 403, missing },
        { Token, { Remote, "Authorization: t0ken-abc" }, 403, missing },
        { Token, { Remote, "Authorization: Bearer t0ken-abc" }, 200, "" },
        { Token, { Remote, "Authorization: bearer  t0ken-abc " }, 200, "" },
        { Token, {}, 200, "" },
    };
    for (const AccessCase &test : cases) {
        server.setAccessToken(test.token);
        const WebReply reply = change(test.headers);
        std::string what = std::string("token=") + test.token;
        for (const std::string &header : test.headers)
            what += " | " + header;
        EXPECT_EQ(reply.status, test.status) << what;
        if (test.status == 403) {
            EXPECT_EQ(reply.body, "{\"error\":\"" + test.refusal + "\"}") << what;
            EXPECT_EQ(service.lastCall(), "") << what;
        } else {
            EXPECT_EQ(service.lastCall(),
                      std::string("putDeviceShutdown host=127.0.0.1 id=") + UnitId)
                << what;
        }
    }
    // Queries stay open; a path no route takes is refused as well when it is a change.
    server.setAccessToken("");
    EXPECT_EQ(client.get(D, { Remote }).status, 200);
    EXPECT_EQ(client.send("DELETE", "/index.html", "", { Remote }).status, 403);
    EXPECT_EQ(client.send("POST", "/mon/1.1/kescfg", "{}", { Remote }).status, 403);
}

TEST_F(Security, ChangesFromAPageOfAnotherOriginAreRefused)
{
    const std::string refused = "{\"error\":\"Change refused: origin not allowed.\"}";
    const std::pair<std::string, long> cases[] = {
        { origin("127.0.0.1", port), 200 },
        { origin("localhost", port), 200 },
        { origin("LocalHost", port) + "/", 200 },
        { origin("[::1]", port), 200 },
        { origin(server.getIp(), port), 200 },
        { origin(qel::String::toLower(server.getHostName()), port), 200 },
        { origin("127.0.0.1", port + 1), 403 },
        { "Origin: http://127.0.0.1", 403 },
        { "Origin: https://127.0.0.1:" + std::to_string(port), 403 },
        { origin("ups-monitor.example", port), 403 },
        { origin("127.0.0.1.example", port), 403 },
        { "Origin: http://evil.example", 403 },
        { "Origin: null", 403 },
        { "Origin: file://", 403 },
    };
    for (const auto &test : cases) {
        const WebReply reply = change({ test.first });
        EXPECT_EQ(reply.status, test.second) << test.first;
        if (test.second == 403) {
            EXPECT_EQ(reply.body, refused) << test.first;
            EXPECT_EQ(service.lastCall(), "") << test.first;
        }
    }
    // A foreign page is refused whatever token it carries.
    server.setAccessToken(Token);
    EXPECT_EQ(
        change({ Remote, "Authorization: Bearer t0ken-abc", "Origin: http://evil.example" }).status,
        403);
    // Reading stays open to pages of any origin.
    EXPECT_EQ(client.get(D, { "Origin: http://evil.example" }).status, 200);
}

TEST_F(Security, OversizedBodyIsRefused)
{
    const std::string body
        = "{\"userName\":\"" + std::string(qel::HttpServer::MaxBodySize, 'x') + "\"}";
    EXPECT_EQ(client.send("PUT", D + "/user", body).status, 413);
    EXPECT_EQ(service.lastCall(), "");
}

TEST_F(Security, LogLinesMaskPasswordsAndTokens)
{
    QTemporaryDir folder;
    const std::string file = folder.filePath("corvane.log").toStdString();
    qel::Logger *logger = qel::Logger::get("corvane");
    qel::LoggerConfig config("corvane", qel::Logger::Trace, qel::Logger::OutputFile);
    config.filename = file;
    logger->setConfig(config);
    server.setAccessToken(Token);
    service.mailCfgs[UnitId].password = "0ld-pass";

    client.send("POST", D + "/mailcfg",
                "{\"password\":\"n3w-pass\",\"server\":\"smtp.example\",\"port\":587,"
                "\"auth\":1,\"secure\":1,\"test\":0,\"enable\":1}",
                { Remote, "Authorization: Bearer t0ken-abc" });
    client.send("POST", D + "/mailcfg", "{\"password\":\"n3w-pass\"", {});
    client.get(D + "/mailcfg");
    logger->setConfig(qel::LoggerConfig("corvane", qel::Logger::Fatal, qel::Logger::OutputNone));

    QFile log(file.c_str());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const std::string text = log.readAll().toStdString();
    EXPECT_NE(text.find("Request: POST " + D + "/mailcfg HTTP/1.1"), std::string::npos) << text;
    EXPECT_NE(text.find("\"server\":\"smtp.example\""), std::string::npos) << text;
    EXPECT_NE(text.find("Response: {\"error\":\"invalid JSON\"}"), std::string::npos) << text;
    EXPECT_NE(text.find("Request: GET " + D + "/mailcfg"), std::string::npos) << text;
    for (const char *secret : { "n3w-pass", "0ld-pass", Token })
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    EXPECT_EQ(service.mailCfgs[UnitId].password, "n3w-pass");
}

} // namespace
