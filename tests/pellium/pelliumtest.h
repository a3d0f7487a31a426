#pragma once

// Test support for the e-mail notification service: the unit the tests follow, its countdowns
// and mail settings, and a fixture with a temporary installation (fake client library), a real
// SMTP server and the service ticking fast.

#include "smtptestserver.h"

#include "tests/support/clientinstallation.h"

#include "pellium/notifyservice.h"

#include "model/device.h"
#include "model/devicemailcfg.h"
#include "model/regressive.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <memory>
#include <string>
#include <vector>

namespace pelliumtest {

inline const std::string UnitId = "00112233AA";
// The subject of the unit's mails: its user name and the network service's address.
inline const std::string UnitSubject = "Sala (192.0.2.10)";
constexpr int TickMs = 100;
constexpr int RetryMs = 200;

// Connected, on mains, no failure, read at a fixed time, 87.6 % charge.
kestravon::Device unit();
using testsupport::countdown;
// Plain SMTP on this computer to one recipient, no login, mails enabled.
kestravon::DeviceMailCfg mailTo(int port);

class NotifyServiceTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    testsupport::FakeUnits &units() { return m_install.units(); }
    // What the service asked of the network service since the last look, its connection aside.
    std::vector<std::string> requests();
    // client.cfg with the logs at that level.
    void writeSettings(const std::string &level);
    void startService();
    // Waits until the service has run that many whole ticks from now.
    void ticks(int count = 2);
    // The unit as the client library serves it from now on.
    void serve(const kestravon::Device &device, const kestravon::Regressive &countdown);
    // The messages that arrive while the service runs that many ticks.
    std::vector<QJsonObject> mailsWithin(int count = 2);
    // The pellium log.
    std::string log() const { return m_install.log("pellium.log"); }
    int logLines(const std::string &text) const { return m_install.logLines(text, "pellium.log"); }

    testsupport::ClientInstallation m_install;
    smtptest::SmtpTestServer m_smtp;
    std::unique_ptr<kestravon::NotifyService> m_service;
};

} // namespace pelliumtest
