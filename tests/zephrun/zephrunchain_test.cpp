// The publishing service with the real client library against the whole chain (corvane, agent,
// device library, emulated unit) and a Mosquitto broker: the network service killed with
// SIGKILL and started again keeps its database and what it had shown, and the service rides
// the outage with a few tries and one log line, then publishes again on the same broker
// connection.
#include "chaintest.h"
#include "mosquittobroker.h"
#include "mqttprobe.h"
#include "zephruntest.h"

#include "tests/support/netnamespace.h"
#include "tests/support/unitsandboxlaunch.h"
#include "tests/support/waitfor.h"

#include <qel/string.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

using corvanetest::contains;

namespace {

// Takes the dead service's port and counts the connections clients open on it.
class PortWatch
{
public:
    explicit PortWatch(int port)
        : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const int on = 1;
        ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_listening = ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::listen(m_socket, 64) == 0;
    }
    ~PortWatch() { ::close(m_socket); }

    bool isListening() const { return m_listening; }

    // Accepts and closes at once, as a port nobody serves would refuse, for that long.
    void watch(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            pollfd watched { m_socket, POLLIN, 0 };
            if (::poll(&watched, 1, int(ms - timer.elapsed())) <= 0)
                continue;
            const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                ::close(client);
                ++connections;
            }
        }
    }

    int connections = 0;

private:
    int m_socket;
    bool m_listening = false;
};

class ZephrunAndTheChain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker.start()) << broker.error();
        ASSERT_TRUE(chain.start()) << chain.corvane->errors();
        // The publishing service has an installation of its own, with the built client
        // library, pointed at the chain's network service.
        ASSERT_TRUE(service.isValid());
        ASSERT_TRUE(service.install(CLIENT_LIBRARY, "libclient.so"));
        ASSERT_TRUE(service.install(ZEPHRUN_PROGRAM, "zephrun"));
        zephruntest::Settings settings;
        settings.brokerPort = broker.port();
        settings.webHost = webHost;
        settings.webPort = chain.port;
        settings.username = "app";
        service.writeSettings(settings);
        if (withToken)
            service.writeClientConfig("[zephrun]\nweb.token=" + chain.install.accessToken() + "\n",
                                      "client.secrets");
        ASSERT_TRUE(probe.connect(broker.port()));
        ASSERT_TRUE(probe.subscribe("ups/#"));
        ASSERT_TRUE(m_run.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KESTRAVON_RUN_DIR", m_run.path());
        service.setLogFolder(testsupport::sandboxLogFolder(m_run.path().toStdString()));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        QString zephrun = QString::fromStdString(service.dir() + "zephrun");
        QStringList arguments;
        testsupport::throughUnitSandbox(zephrun, arguments);
        program.start(zephrun, arguments);
        ASSERT_TRUE(program.waitForStarted(5000));
        flags = "ups/" + chain.unitId + chain.unit().value("idPc").toString() + "/flags";
    }

    void TearDown() override
    {
        program.terminate();
        if (!program.waitForFinished(15000))
            program.kill();
    }

    // The unit's battery mode as the service publishes it reaches the broker.
    bool published(bool onBattery, int timeoutMs = 30000)
    {
        const std::string bit = std::string("opBattery=") + (onBattery ? "1" : "0");
        return probe.waitFor(
            [&](const zephruntest::MqttProbe::Messages &messages) {
                const auto last = std::find_if(
                    messages.rbegin(), messages.rend(),
                    [&](const zephruntest::MqttProbe::Message &m) { return m.topic == flags; });
                return last != messages.rend() && contains(last->payload, bit);
            },
            timeoutMs);
    }

    // Looks every 100 ms: each look asks the chain over HTTP.
    static bool waitFor(const std::function<bool()> &condition, int timeoutMs = 20000)
    {
        return testsupport::waitFor(condition, timeoutMs, 100);
    }

    int events(int code) const
    {
        const std::vector<int> all = chain.events();
        return static_cast<int>(std::count(all.begin(), all.end(), code));
    }
    std::string storedEvents(int code) const
    {
        return corvanetest::sqlite(chain.database(),
                                   "SELECT COUNT(*) FROM EVENTLOG WHERE id = '" + chain.unitId
                                       + "' AND event = " + std::to_string(code) + ";");
    }
    int serviceLines() const
    {
        return service.logLines("FATAL") + service.logLines("ERROR", "telvoclient.log")
            + service.logLines("FATAL", "telvoclient.log");
    }

    zephruntest::MosquittoBroker broker;
    corvanetest::Chain chain;
    // After the chain: its registry stand-in is the test's own while the service's lives.
    zephruntest::Installation service { false };
    zephruntest::MqttProbe probe;
    QProcess program;
    std::string flags;
    // Where the service finds its network service, and whether client.secrets gives it the
    // access token; set before SetUp.
    std::string webHost = "127.0.0.1";
    bool withToken = false;

private:
    QTemporaryDir m_run;
};

TEST_F(ZephrunAndTheChain, NetworkServiceKilledKeepsWhatItShowedAndTheServiceRidesTheOutage)
{
    ASSERT_TRUE(published(false)) << service.log();
    const int linesBefore = serviceLines();

    // A power failure shown by the interface and published, then the network service killed
    // at once.
    chain.setUnitFlag("opBattery", true);
    ASSERT_TRUE(waitFor([&] { return events(10) == 1; }));
    ASSERT_TRUE(published(true)) << service.log();
    EXPECT_EQ(chain.corvane->stop(SIGKILL), -1);
    // The database as the kill left it is sound and holds what the interface showed.
    EXPECT_EQ(corvanetest::sqlite(chain.database(), "PRAGMA integrity_check;"), "ok");
    EXPECT_EQ(storedEvents(10), "1");

    // While it is down its clients try again at their own pace, not in a storm.
    {
        PortWatch port(chain.port);
        ASSERT_TRUE(port.isListening());
        constexpr int OutageMs = 15000;
        port.watch(OutageMs);
        std::cout << "connections to the dead service in " << OutageMs
                  << " ms: " << port.connections << "\n";
        RecordProperty("connectionsDuringOutage", port.connections);
        EXPECT_GE(port.connections, 1);
        EXPECT_LE(port.connections, OutageMs / 1000);
    }
    // The client library's "does not answer" in its log, and the service's own word of the
    // outage in its.
    EXPECT_LE(serviceLines(), linesBefore + 3) << service.log();

    // Back on the same port: the event is still there, and the service publishes the end of
    // the power failure on the connection to the broker it kept.
    ASSERT_TRUE(chain.restart()) << chain.corvane->errors();
    // (A restart during the failure writes it once more: the agent starts from no state.)
    EXPECT_GE(events(10), 1);
    chain.setUnitFlag("opBattery", false);
    EXPECT_TRUE(waitFor([&] { return events(11) == 1; }));
    EXPECT_TRUE(published(false)) << service.log();
    EXPECT_EQ(broker.connections("probe"), 1) << broker.log();
    EXPECT_LE(serviceLines(), linesBefore + 3) << service.log();
    EXPECT_EQ(chain.corvane->stop(SIGTERM), 0);
    EXPECT_EQ(corvanetest::sqlite(chain.database(), "PRAGMA integrity_check;"), "ok");
    EXPECT_GE(std::stoi(storedEvents(10)), 1);
    EXPECT_EQ(storedEvents(11), "1");
}

// The service on another computer than its network service: in a network namespace of the
// test's own, corvane listens on every address and the service reaches it at 192.0.2.1, no
// loopback address, so that the commands it passes on need the access token.
class ZephrunElsewhere : public ZephrunAndTheChain, public testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(network.error(), "");
        chain.listenAddress = "0.0.0.0";
        webHost = "192.0.2.1";
        withToken = GetParam();
        ZephrunAndTheChain::SetUp();
    }

    testsupport::NetNamespace network { { "192.0.2.1" } };
};

TEST_P(ZephrunElsewhere, CommandsCarryTheTokenOfClientSecrets)
{
    ASSERT_TRUE(published(false)) << service.log();
    const std::string key = flags.substr(0, flags.size() - std::string("/flags").size());
    ASSERT_TRUE(probe.publish(key + "/setcolor", zephruntest::colour(0, 0, 200, 0)));
    const bool taken = waitFor([&] { return events(41) == 1; }, withToken ? 20000 : 6000);
    EXPECT_EQ(taken, withToken) << service.log();
    // A refused command is logged once, with the status of the refusal.
    EXPECT_EQ(service.logLines("Setting Color: "), withToken ? 0 : 1) << service.log();
}

INSTANTIATE_TEST_SUITE_P(Token, ZephrunElsewhere, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "WithToken" : "WithoutToken";
                         });

} // namespace
