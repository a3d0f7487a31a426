/*
 * Builds a throwaway installation in a temporary folder and gives tests the means to configure it
 * and read its logs. The constructor writes a registry file naming the install folder, points the
 * environment at that registry, then copies the libraries in. An empty m_installDir marks a failed
 * setup, whichever step failed. The static functions only compose text for client.cfg;
 * writeClientConfig() puts it on disk.
 */
#include "clientinstallation.h"

#include <QDir>
#include <QFile>

namespace testsupport {

ClientInstallation::ClientInstallation(bool withClient)
{
    if (!m_root.isValid())
        return;
    const QString registry = m_root.path() + "/registry";
    const QString installPath = m_root.path() + "/install";
    if (!QDir().mkpath(registry + "/HKEY_LOCAL_MACHINE/Software") || !QDir().mkpath(installPath))
        return;
    QFile key(registry + "/HKEY_LOCAL_MACHINE/Software/Tavrell.ini");
    if (!key.open(QIODevice::WriteOnly))
        return;
    key.write(("[KESTRAVON]\nPATH=" + installPath.toStdString() + "/\n").c_str());
    // Closing flushes QFile's buffer, so the PATH entry is on disk before the variable leads
    // anyone to it.
    key.close();
    // Declared after m_root, the guard is destroyed first: the variable is restored before the
    // folder it names is removed.
    m_registry = std::make_unique<EnvGuard>("KESTRAVON_REGISTRY_DIR", registry.toStdString());
    m_installDir = installPath.toStdString() + "/";
    // install() builds its target from m_installDir, which therefore has to be set by now and is
    // cleared again if a copy fails.
    if (!install(CONFIG_LIBRARY, "libconfig.so")
        || (withClient && !install(FAKE_CLIENT_UNITS, "libclient.so"))) {
        m_installDir.clear();
        return;
    }
    if (withClient)
        m_units = std::make_unique<FakeUnits>(m_installDir + "libclient.so");
}

ClientInstallation::~ClientInstallation() = default;

bool ClientInstallation::install(const std::string &from, const std::string &name)
{
    const QString target = QString::fromStdString(m_installDir + name);
    // QFile::copy refuses to overwrite, so an earlier copy has to go first. Its absence is no
    // error.
    QFile::remove(target);
    return QFile::copy(QString::fromStdString(from), target);
}

void ClientInstallation::writeClientConfig(const std::string &text, const std::string &name)
{
    QFile file(QString::fromStdString(m_installDir + name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.c_str());
}

std::string ClientInstallation::debugGroup(const std::string &level)
{
    std::string text = "[debug]\n";
    // With level "info", pellium gets pellium.filename=pellium.log and pellium.level=info.
    for (const char *program : { "telvoclient", "pellium", "trevique", "dormex", "zephrun" })
        text += std::string(program) + ".filename=" + program + ".log\n" + program
            + ".level=" + level + "\n";
    return text + "\n";
}

std::string ClientInstallation::webGroup(const std::string &program, const std::string &host,
                                         int port, const std::string &token)
{
    // The blank line at the end separates the groups, which clientConfig() joins with nothing
    // between them.
    return "[" + program + "]\nweb.host=" + host + "\nweb.port=" + std::to_string(port)
        + "\nmessage.interval=3000\nweb.token=" + token + "\n\n";
}

std::string ClientInstallation::clientConfig(const std::map<std::string, std::string> &groups,
                                             const std::string &level)
{
    std::map<std::string, std::string> all {
        { "pellium", webGroup("pellium", "localhost", 4470) },
        { "trevique", webGroup("trevique", "localhost", 4470) },
        { "dormex", "[dormex]\nweb.host=localhost\nweb.port=4470\nweb.token=\n\n" },
        { "zephrun", "[zephrun]\nweb.host=localhost\nweb.port=4470\nweb.token=\n\n" },
        { "zephrun.mqtt",
          "[zephrun.mqtt]\nmqtt.enable=0\nmqtt.brokerHost=\nmqtt.brokerPort=1883\n"
          "mqtt.username=\nmqtt.password=\n\n" },
        { "debug", debugGroup(level) },
    };
    // Replaces a group whole, not key by key, so the given text needs its own heading and all its
    // keys. A "debug" group given here overrides level, and an unknown name adds a group.
    for (const auto &[name, text] : groups)
        all[name] = text;
    std::string text;
    for (const auto &group : all)
        text += group.second;
    return text;
}

bool ClientInstallation::addMachineSettings(const std::string &text)
{
    QFile key(m_root.path() + "/registry/HKEY_LOCAL_MACHINE/Software/Tavrell.ini");
    // The leading newline starts the text on a line of its own; appending keeps the PATH entry.
    return key.open(QIODevice::Append) && key.write(("\n" + text).c_str()) >= 0;
}

std::string ClientInstallation::scratchDir() const
{
    const QString path = m_root.path() + "/scratch";
    // mkpath also succeeds on an existing folder, so repeated calls share one.
    QDir().mkpath(path);
    return path.toStdString() + "/";
}

std::string ClientInstallation::log(const std::string &name) const
{
    QFile file(
        QString::fromStdString((m_logFolder.empty() ? m_installDir + "log/" : m_logFolder) + name));
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    return file.readAll().toStdString();
}

int ClientInstallation::logLines(const std::string &text, const std::string &name) const
{
    int count = 0;
    // Counts lines, not occurrences: a line holding the text twice adds 1. An absent log reads as
    // empty and gives 0 for any text that isn't empty.
    for (const QString &line : QString::fromStdString(log(name)).split('\n'))
        count += line.contains(QString::fromStdString(text)) ? 1 : 0;
    return count;
}

} // namespace testsupport
