#pragma once

// Test support: the publishing service's temporary installation with the client.cfg a test
// chooses, and the units the tests publish. The shutdown service's tests use it too.

#include "tests/support/clientinstallation.h"

#include "model/device.h"
#include "model/regressive.h"

#include <string>

namespace zephruntest {

using testsupport::FakeUnits;

// The settings of client.cfg a test chooses.
struct Settings
{
    bool enable = true;
    std::string brokerHost = "127.0.0.1";
    int brokerPort = 1883;
    // The broker account; the application's commands are taken with one, or with commands.
    std::string username;
    std::string password;
    bool commands = false;
    // Besides root, the account whose broker is trusted.
    std::string brokerAccount;
    std::string level = "FATAL";
    // The network service of the publishing and the shutdown service.
    std::string webHost = "localhost";
    int webPort = 4470;
    // The shutdown service runs the client command of a service on another computer.
    bool remoteCommands = false;
};

// The whole "client.cfg" of the settings.
std::string clientConfig(const Settings &settings);

// The publishing service's installation: its settings and log.
class Installation : public testsupport::ClientInstallation
{
public:
    using ClientInstallation::ClientInstallation;

    void writeSettings(const Settings &settings);
    std::string log(const std::string &name = "zephrun.log") const
    {
        return ClientInstallation::log(name);
    }
    int logLines(const std::string &text, const std::string &name = "zephrun.log") const
    {
        return ClientInstallation::logLines(text, name);
    }
};

// The unit most tests publish, and its topic key.
inline const std::string UnitId = "00112233AA";
inline const std::string UnitKey = "ups/00112233AA1700000000000";

// A unit as the network service lists it: connected, on mains, with readings.
kestravon::Device unit(const std::string &id = UnitId, const std::string &idPc = "1700000000000");
// The payload of a colour command: red, green, blue and random at bytes 0, 8, 16 and 24 of
// size bytes (those past the end left out).
std::string colour(int red, int green, int blue, int random, std::size_t size = 25);
// A countdown that does not run, as the client library reads it (cause, active, value and
// inShutdown only).
kestravon::Regressive inactiveCountdown();

} // namespace zephruntest
