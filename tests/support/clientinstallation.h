#pragma once

// A temporary installation of a program built on the client library: found through the
// registry stand-in, with the built configuration library, the fake client library as
// libclient.so and the client.cfg a test writes.

#include "envguard.h"
#include "fakeunits.h"

#include <QTemporaryDir>

#include <map>
#include <memory>
#include <string>

namespace testsupport {

class ClientInstallation
{
public:
    // Sets KESTRAVON_REGISTRY_DIR for the installation's life. Without the client library,
    // units() must not be called.
    explicit ClientInstallation(bool withClient = true);
    ~ClientInstallation();

    bool isValid() const { return !m_installDir.empty(); }
    // With a trailing separator.
    const std::string &dir() const { return m_installDir; }
    // client.cfg, or client.secrets, with that text.
    void writeClientConfig(const std::string &text, const std::string &name = "client.cfg");
    // The fake client library the program loads from this installation.
    FakeUnits &units() { return *m_units; }
    // A file of the log folder, empty when absent.
    std::string log(const std::string &name) const;
    // The log folder when the program logs elsewhere than in the installation's "log" (a
    // unit's own logs folder in the unit sandbox); with a trailing separator.
    void setLogFolder(const std::string &folder) { m_logFolder = folder; }
    // Lines of the log that hold the text.
    int logLines(const std::string &text, const std::string &name) const;
    // Adds lines to the machine settings, the registry stand-in's file that names this
    // installation (for example a [POWER] section).
    bool addMachineSettings(const std::string &text);
    // A folder for the test's own files beside the installation.
    std::string scratchDir() const;
    // Copies a built file into the installation.
    bool install(const std::string &from, const std::string &name);

    // The group "debug" of client.cfg with every log at that level: the reader takes a group
    // only with all its keys.
    static std::string debugGroup(const std::string &level);
    // A group of a program that polls the network service ("pellium", "trevique"), with all
    // its keys.
    static std::string webGroup(const std::string &program, const std::string &host, int port,
                                const std::string &token = std::string());
    // A whole client.cfg, as the reader takes the file only with every group: the groups given
    // (by name) in place of the defaults (the network service at localhost:4470, MQTT off),
    // every log at that level.
    static std::string clientConfig(const std::map<std::string, std::string> &groups,
                                    const std::string &level);

private:
    QTemporaryDir m_root;
    std::string m_installDir;
    std::string m_logFolder;
    std::unique_ptr<EnvGuard> m_registry;
    std::unique_ptr<FakeUnits> m_units;
};

} // namespace testsupport
