#include "zephruntest.h"

#include "qel/jsonobject.h"

#include <QDir>
#include <QFile>

namespace zephruntest {

Installation::Installation(bool withClient)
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
    key.close();
    m_registry
        = std::make_unique<testsupport::EnvGuard>("KESTRAVON_REGISTRY_DIR", registry.toStdString());
    m_installDir = installPath.toStdString() + "/";
    if (!install(CONFIG_LIBRARY, "libconfig.so")
        || (withClient && !install(FAKE_CLIENT_UNITS, "libclient.so"))) {
        m_installDir.clear();
        return;
    }
    if (withClient)
        m_units = std::make_unique<FakeUnits>(m_installDir + "libclient.so");
}

Installation::~Installation() = default;

bool Installation::install(const std::string &from, const std::string &name)
{
    const QString target = QString::fromStdString(m_installDir + name);
    QFile::remove(target);
    return QFile::copy(QString::fromStdString(from), target);
}

void Installation::writeSettings(const Settings &settings)
{
    QFile file(QString::fromStdString(m_installDir + "client.cfg"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(clientConfig(settings).c_str());
}

std::string clientConfig(const Settings &s)
{
    // Every key of every group: a group that lacks one is read as its defaults.
    std::string text;
    for (const char *program : { "pellium", "trevique" })
        text += std::string("[") + program
            + "]\nweb.host=localhost\nweb.port=4470\nmessage.interval=3000\nweb.token=\n\n";
    text += "[dormex]\nweb.host=" + s.webHost + "\nweb.port=" + std::to_string(s.webPort)
        + "\nweb.token=\n\n";
    text += "[zephrun]\nweb.host=" + s.webHost + "\nweb.port=" + std::to_string(s.webPort)
        + "\nweb.token=\n\n";
    text += std::string("[zephrun.mqtt]\nmqtt.enable=") + (s.enable ? "1" : "0")
        + "\nmqtt.brokerHost=" + s.brokerHost + "\nmqtt.brokerPort=" + std::to_string(s.brokerPort)
        + "\nmqtt.username=\"" + s.username + "\"\nmqtt.password=\"" + s.password + "\"\n\n";
    text += "[debug]\n";
    for (const char *program : { "telvoclient", "pellium", "trevique", "dormex", "zephrun" })
        text += std::string(program) + ".filename=" + program + ".log\n" + program
            + ".level=" + s.level + "\n";
    return text;
}

bool Installation::addMachineSettings(const std::string &text)
{
    QFile key(m_root.path() + "/registry/HKEY_LOCAL_MACHINE/Software/Tavrell.ini");
    return key.open(QIODevice::Append) && key.write(("\n" + text).c_str()) >= 0;
}

std::string Installation::scratchDir() const
{
    const QString path = m_root.path() + "/scratch";
    QDir().mkpath(path);
    return path.toStdString() + "/";
}

std::string Installation::log(const std::string &name) const
{
    QFile file(QString::fromStdString(m_installDir + "log/" + name));
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    return file.readAll().toStdString();
}

int Installation::logLines(const std::string &text, const std::string &name) const
{
    int count = 0;
    for (const QString &line : QString::fromStdString(log(name)).split('\n'))
        count += line.contains(QString::fromStdString(text)) ? 1 : 0;
    return count;
}

kestravon::Device unit(const std::string &id, const std::string &idPc)
{
    kestravon::Device device;
    device.id = id;
    device.idPc = idPc;
    device.family = 2;
    device.model = 7;
    device.name = "UPS " + id;
    device.userName = "Sala";
    device.userProd = "Servidor";
    device.last = 1700000123456;
    device.flags.connected = true;
    device.vars.vInput = 127.4f;
    device.vars.vOutput = 119.96f;
    device.vars.cBattery = 87.6f;
    device.vars.temperature = 31.25f;
    device.vars.nominalVOutput = 120.0f;
    device.vars.ledRed = 255;
    return device;
}

std::string colour(int red, int green, int blue, int random, std::size_t size)
{
    std::string payload(size, '\0');
    const int bytes[] = { red, green, blue, random };
    for (std::size_t i = 0; i < 4 && i * 8 < size; ++i)
        payload[i * 8] = static_cast<char>(bytes[i]);
    return payload;
}

kestravon::Regressive inactiveCountdown()
{
    kestravon::Regressive countdown;
    qel::JsonObject json;
    json.insert("cause", qel::JsonValue(0));
    json.insert("value", qel::JsonValue(-1));
    countdown.fromJson(json);
    return countdown;
}

} // namespace zephruntest
