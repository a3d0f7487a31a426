/*
 * Builds the unit and mail settings the notification tests share, and runs their fixture. SetUp
 * publishes both through the fake client library before a test calls startService, so the service
 * finds them at its first tick. Tests then change the unit with serve and let ticks pace them by
 * counting the service's own device list reads, which mailsWithin relies on to decide when to
 * collect mail.
 */
#include "pelliumtest.h"

#include <QElapsedTimer>
#include <QThread>

namespace pelliumtest {

using testsupport::ClientInstallation;

kestravon::Device unit()
{
    return testsupport::connectedUnit(UnitId, "1700000000000");
}

kestravon::DeviceMailCfg mailTo(int port)
{
    kestravon::DeviceMailCfg config;
    config.id = UnitId;
    config.server = "127.0.0.1";
    config.port = static_cast<std::uint32_t>(port);
    config.from = "ups@example.com";
    config.auth = 0;
    config.secure = 0;
    config.enable = 1;
    config.to = { "ana@example.com" };
    return config;
}

void NotifyServiceTest::SetUp()
{
    ASSERT_TRUE(m_install.isValid());
    ASSERT_TRUE(m_smtp.start({})) << m_smtp.error();
    writeSettings("FATAL");
    serve(unit(), countdown(0, -1));
    // The port is known only once the SMTP server has started.
    units().setMailConfig(UnitId, mailTo(m_smtp.port()));
}

void NotifyServiceTest::TearDown()
{
    // Null in a test that never started the service.
    if (m_service)
        m_service->stop();
}

void NotifyServiceTest::writeSettings(const std::string &level)
{
    m_install.writeClientConfig(ClientInstallation::clientConfig({}, level));
}

void NotifyServiceTest::startService()
{
    m_service = std::make_unique<kestravon::NotifyService>(TickMs, RetryMs);
    m_service->start();
}

void NotifyServiceTest::ticks(int count)
{
    // A tick reads the device list first: the tick after the next read has seen all of now.
    const int until = units().callCount("getDeviceList") + count + 1;
    // With 5 reads so far and a count of 2, until is 8: read 6 opens the first whole tick, read 7
    // the second, and read 8 shows that the second has ended.
    QElapsedTimer timer;
    timer.start();
    while (units().callCount("getDeviceList") < until && timer.elapsed() < 20000)
        QThread::msleep(10);
    // A failure here leaves only this method; the caller runs on.
    ASSERT_GE(units().callCount("getDeviceList"), until) << "the service does not tick";
}

std::vector<std::string> NotifyServiceTest::requests()
{
    std::vector<std::string> result;
    for (const std::string &line : units().journal()) {
        // Matches at the line's start only, so disconnectCli lines stay in.
        if (line.rfind("connectCli(", 0) != 0)
            result.push_back(line);
    }
    return result;
}

void NotifyServiceTest::serve(const kestravon::Device &device,
                              const kestravon::Regressive &countdown)
{
    units().setUnit(device);
    units().setCountdown(device.id, countdown);
}

std::vector<QJsonObject> NotifyServiceTest::mailsWithin(int count)
{
    const std::size_t before = m_smtp.messages().size();
    ticks(count);
    std::vector<QJsonObject> all = m_smtp.messages();
    return std::vector<QJsonObject>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
}

} // namespace pelliumtest
