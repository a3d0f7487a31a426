#pragma once

#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <map>
#include <string>

namespace corvanetest {

const char Unit[] = "0011223344"; // the fake agent's one unit

inline bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// A temporary installation directory that this process (and every program started with
// environment()) finds through the registry stand-in, with a run folder for the instance lock,
// a unit folder, a recording systemctl and an empty sysfs tree.
class TestInstallation
{
public:
    TestInstallation();
    ~TestInstallation();
    TestInstallation(const TestInstallation &) = delete;
    TestInstallation &operator=(const TestInstallation &) = delete;

    // The installation directory, with a trailing separator.
    const std::string &dir() const { return m_dir; }
    // The folder that holds it, the registry, the run and unit folders and the systemctl calls.
    std::string base() const;

    // The built configuration library and this monitoring agent as libconfig.so and
    // libtelvo.so, and the device catalogue of the sources.
    void linkLibraries(const std::string &agent);
    // name in the installation becomes a link to target.
    void link(const std::string &name, const std::string &target);
    void remove(const std::string &name);
    // Files of the installation; a rewrite is always seen as changed by the settings cache.
    void writeFile(const std::string &name, const std::string &text);
    std::string readFile(const std::string &name) const;

    // "telvo.cfg": the HTTP interface on listenAddress:port, monitoring on or off, the
    // service's log at TRACE, the other keys of the "debug" section at their defaults unless
    // given, the serial ports probed or not, no access token (the service makes one).
    void writeTelvoConfig(int port, bool monitoring = true,
                          const std::map<std::string, std::string> &debug = {},
                          bool serialPorts = false, const std::string &listenAddress = "127.0.0.1");
    // "client.cfg": the sources' file with the network service of the shutdown service's section
    // (which the client library and the public interface read) at host:port, and the keys of
    // its "debug" section given.
    void writeClientConfig(const std::string &host, int port,
                           const std::map<std::string, std::string> &debug = {});
    // Adds lines to the machine settings, the registry stand-in's file that names this
    // installation (for example a [POWER] section).
    bool addMachineSettings(const std::string &text);
    // The service's log file.
    std::string log() const;
    // The access token of telvo.cfg (the one the service made at its first start), empty for
    // none.
    std::string accessToken() const;
    // The systemctl calls, one line each.
    std::string systemctlCalls() const;

    QProcessEnvironment environment() const;

private:
    QTemporaryDir m_root;
    std::string m_dir;
    std::string m_oldRegistry;
    bool m_hadRegistry = false;
};

} // namespace corvanetest
