#pragma once

// Test support: a temporary installation directory found through the registry stand-in, with
// the built configuration library, the fake client library as libclient.so and a client.cfg
// written by the test; and the units the tests publish. The shutdown service's tests use it too.

#include "fakeunits.h"

#include "tests/support/envguard.h"

#include "model/device.h"
#include "model/regressive.h"

#include <QTemporaryDir>

#include <memory>
#include <string>

namespace zephruntest {

// The settings of client.cfg a test chooses.
struct Settings
{
    bool enable = true;
    std::string brokerHost = "127.0.0.1";
    int brokerPort = 1883;
    std::string username;
    std::string password;
    std::string level = "FATAL";
    // The network service of the publishing and the shutdown service.
    std::string webHost = "localhost";
    int webPort = 4470;
};

// The whole "client.cfg" of the settings.
std::string clientConfig(const Settings &settings);

class Installation
{
public:
    // Sets KESTRAVON_REGISTRY_DIR for the test's life; restores it in the destructor. Without
    // the client library, units() must not be called.
    explicit Installation(bool withClient = true);
    ~Installation();

    bool isValid() const { return !m_installDir.empty(); }
    const std::string &dir() const { return m_installDir; }
    void writeSettings(const Settings &settings);
    // Adds lines to the machine settings, the registry stand-in's file that names this
    // installation (for example a [POWER] section).
    bool addMachineSettings(const std::string &text);
    // A folder for the test's own files beside the installation.
    std::string scratchDir() const;
    // The fake client library the service loads from this installation.
    FakeUnits &units() { return *m_units; }
    // A file of the log folder, empty when absent.
    std::string log(const std::string &name = "zephrun.log") const;
    // Lines of the log that hold the text.
    int logLines(const std::string &text, const std::string &name = "zephrun.log") const;
    // Copies a built file into the installation.
    bool install(const std::string &from, const std::string &name);

private:
    QTemporaryDir m_root;
    std::string m_installDir;
    std::unique_ptr<testsupport::EnvGuard> m_registry;
    std::unique_ptr<FakeUnits> m_units;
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
