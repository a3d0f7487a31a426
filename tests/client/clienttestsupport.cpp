/*
 * Runs a web server on a loopback port with two units in its cache, for client tests to poll over
 * real HTTP. The constructor writes a page folder, configures the server, starts it on a free port
 * and fills the cache; a restart repeats the last two steps on the same port. Tests measure
 * progress by the device lists the server has been asked for, not by fixed sleeps.
 */
#include "clienttestsupport.h"

#include "nettestsupport.h"

#include "tests/support/waitfor.h"

#include <qel/net/httpserverconfig.h>

#include <QDir>
#include <QFile>

#include <thread>

namespace clienttest {

kestravon::TelvoData localUnit()
{
    kestravon::TelvoData data = webtest::localUnit();
    data.actualState.protocol = kestravon::DeviceProtocol::Quenta;
    return data;
}

kestravon::TelvoData secondUnit()
{
    kestravon::TelvoData data = webtest::localUnit();
    kestravon::Device &unit = data.actualState;
    unit.id = SecondUnitId;
    unit.family = 1;
    unit.model = 2;
    unit.name = "Halvor 600";
    unit.protocol = kestravon::DeviceProtocol::Halvor;
    unit.port.set(kestravon::PortType::HID, "/dev/hidraw3", "hidraw3", 0, 0);
    unit.flags.opBattery = false;
    // Family, model and name stand in both the state and the configuration, so a change to one has
    // to be made in the other.
    data.config.family = 1;
    data.config.model = 2;
    data.config.name = "Halvor 600";
    data.actualRegressive = kestravon::Regressive();
    return data;
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    return testsupport::waitFor(condition, timeoutMs, 10);
}

ServiceFixture::ServiceFixture()
{
    QFile index(webFolder.filePath("index.html"));
    index.open(QIODevice::WriteOnly);
    index.write("<html>page</html>");
    index.close();
    qel::HttpServerConfig config;
    config.setDocumentRoot(webFolder.path().toStdString());
    config.setEnableDirectoryListing(false);
    server.setConfig(config);
    server.setListenAddress("127.0.0.1");
    port = nettest::startOnFreePort([this](int free) { server.start(free); });
    fill();
}

// Members are destroyed in reverse order, the page folder before the server, so the server is
// stopped here first.
ServiceFixture::~ServiceFixture()
{
    server.stop();
}

void ServiceFixture::fill()
{
    webtest::fillCache(server);
    for (const std::string &host : { std::string("127.0.0.1"), server.getIp() }) {
        server.setTelvoData(host, webtest::UnitId, localUnit());
        server.setTelvoData(host, SecondUnitId, secondUnit());
    }
}

void ServiceFixture::stopService()
{
    server.stop();
}

void ServiceFixture::startService()
{
    // A server starts with an empty cache; the service's tick fills it.
    server.start(port);
    fill();
}

bool ServiceFixture::afterPolls(int n, int timeoutMs)
{
    // The poll counted next began after this call; once n more have begun, n have ended.
    const int start = server.lists;
    // With lists at 4 and n at 1 this waits for 6. The counter adds up all clients of the server,
    // so with two of them n polls are shared between both.
    return waitFor([&] { return server.lists >= start + n + 1; }, timeoutMs);
}

std::string ServiceFixture::url() const
{
    return "http://127.0.0.1:" + std::to_string(port);
}

} // namespace clienttest
