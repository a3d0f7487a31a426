#pragma once

// Test support of the tray notifier: a temporary installation directory found through the
// registry stand-in, holding the built configuration library, the fake client library (as
// libclient.so) and "client.cfg"; and the state of the network service the fake answers with.

#include "model/device.h"
#include "model/deviceshutcfg.h"
#include "model/regressive.h"

#include "qel/jsondocument.h"
#include "qel/jsonobject.h"
#include "qel/libloader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace treviquetest {

constexpr const char UnitId[] = "0011223344";

// One unit as the client library answers it.
struct Unit
{
    std::string id = UnitId;
    kestravon::Device device;
    kestravon::Regressive countdown; // inactive unless set
    kestravon::DeviceShutCfg shutdown;
};

inline qel::JsonObject bits(std::initializer_list<const char *> names)
{
    qel::JsonObject object;
    for (const char *name : names)
        object.insert(name, qel::JsonValue(true));
    return object;
}

// A unit with these status and failure bits set, named "Ana" and "Rack 2".
inline Unit unit(std::initializer_list<const char *> status,
                 std::initializer_list<const char *> failures = {})
{
    Unit u;
    u.device.id = u.id;
    u.device.userName = "Ana";
    u.device.userProd = "Rack 2";
    u.device.flags.fromJson(bits(status));
    u.device.fail.fromJson(bits(failures));
    return u;
}

// value -1: inactive.
inline kestravon::Regressive countdown(int cause, int value)
{
    kestravon::Regressive r { kestravon::RegressiveCause(cause) };
    r.active = value >= 0;
    r.value = value;
    return r;
}

inline Unit withCountdown(Unit u, int cause, int value)
{
    u.countdown = countdown(cause, value);
    return u;
}

// A whole "client.cfg" (the library wants every key): the tray's section and logs as given, the
// rest at the defaults.
inline std::string clientConfig(unsigned port, unsigned interval = 3000,
                                const std::string &level = "TRACE",
                                const std::string &file = "trevique.log")
{
    std::string text;
    for (const char *section : { "pellium", "trevique", "dormex", "zephrun" }) {
        const bool tray = std::string(section) == "trevique";
        text += std::string("[") + section + "]\nweb.host=" + (tray ? "127.0.0.1" : "localhost")
            + "\nweb.port=" + std::to_string(tray ? port : 4470) + "\n";
        if (tray || std::string(section) == "pellium")
            text += "message.interval=" + std::to_string(tray ? interval : 3000) + "\n";
    }
    text += "[zephrun.mqtt]\nmqtt.enable=0\nmqtt.brokerHost=localhost\n"
            "mqtt.brokerPort=1883\n";
    text += "[debug]\n";
    for (const char *name : { "telvoclient", "pellium", "dormex", "zephrun" })
        text += std::string(name) + ".filename=" + name + ".log\n" + name
            + ".level=" + (std::string(name) == "telvoclient" ? level : "FATAL") + "\n";
    text += "trevique.filename=" + file + "\ntrevique.level=" + level + "\n";
    return text;
}

class InstallDir
{
public:
    InstallDir()
    {
        EXPECT_TRUE(m_root.isValid());
        const char *old = std::getenv("KESTRAVON_REGISTRY_DIR");
        m_hadOld = old != nullptr;
        if (old)
            m_old = old;
        const QString registry = m_root.path() + "/registry";
        EXPECT_TRUE(QDir().mkpath(registry + "/HKEY_LOCAL_MACHINE/Software"));
        EXPECT_TRUE(QDir().mkpath(m_root.path() + "/install"));
        m_dir = (m_root.path() + "/install/").toStdString();
        write(registry.toStdString() + "/HKEY_LOCAL_MACHINE/Software/Tavrell.ini",
              "[KESTRAVON]\nPATH=" + m_dir + "\n");
        ::setenv("KESTRAVON_REGISTRY_DIR", registry.toUtf8().constData(), 1);
        ::setenv("KESTRAVON_FAKE_SERVICE", statePath().c_str(), 1);
        copy(KESTRAVON_CONFIG_LIBRARY, "libconfig.so");
        copy(KESTRAVON_FAKESERVICE, "libclient.so");
        writeClientConfig();
        writeState(true, {});
    }

    ~InstallDir()
    {
        if (m_hadOld)
            ::setenv("KESTRAVON_REGISTRY_DIR", m_old.c_str(), 1);
        else
            ::unsetenv("KESTRAVON_REGISTRY_DIR");
        ::unsetenv("KESTRAVON_FAKE_SERVICE");
    }

    InstallDir(const InstallDir &) = delete;
    InstallDir &operator=(const InstallDir &) = delete;

    const std::string &path() const { return m_dir; }
    std::string statePath() const { return m_root.path().toStdString() + "/service.json"; }

    void copy(const std::string &from, const std::string &name)
    {
        QFile::remove(QString::fromStdString(m_dir + name));
        EXPECT_TRUE(QFile::copy(QString::fromStdString(from), QString::fromStdString(m_dir + name)))
            << from;
    }

    void remove(const std::string &name) { QFile::remove(QString::fromStdString(m_dir + name)); }

    // A poll of the client library ends: the listener the program gave it, called on this
    // thread through the module the program loaded.
    void poll()
    {
        qel::LibLoader library;
        library.load(m_dir + "libclient.so");
        reinterpret_cast<void (*)()>(library.symbol("fakePoll"))();
    }

    void writeClientConfig(unsigned port = 4555, unsigned interval = 3000,
                           const std::string &level = "TRACE",
                           const std::string &file = "trevique.log")
    {
        write(m_dir + "client.cfg", clientConfig(port, interval, level, file));
    }

    // What the fake client library answers from now on. Written whole and renamed into place:
    // another process may be reading it.
    void writeState(bool reachable, const std::vector<Unit> &units,
                    const qel::JsonObject &fail = qel::JsonObject())
    {
        qel::JsonObject devices, regressives, shutdown;
        for (const Unit &u : units) {
            devices.insert(u.id, qel::JsonValue(u.device.toJson()));
            regressives.insert(u.id, qel::JsonValue(u.countdown.toJson()));
            shutdown.insert(u.id, qel::JsonValue(u.shutdown.toJson()));
        }
        qel::JsonObject all;
        all.insert("reachable", qel::JsonValue(reachable));
        all.insert("devices", qel::JsonValue(devices));
        all.insert("regressives", qel::JsonValue(regressives));
        all.insert("shutdown", qel::JsonValue(shutdown));
        all.insert("fail", qel::JsonValue(fail));
        const std::string temporary = statePath() + ".new";
        write(temporary, qel::JsonDocument(all).toJson(false));
        EXPECT_EQ(std::rename(temporary.c_str(), statePath().c_str()), 0);
    }

    // The fake's journal of connections, taken and emptied.
    std::vector<std::string> takeJournal()
    {
        const std::string path = statePath() + ".journal";
        std::vector<std::string> lines;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::remove(path.c_str());
        return lines;
    }

    static std::string read(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static void write(const std::string &path, const std::string &text)
    {
        std::ofstream out(path, std::ios::trunc);
        out << text;
        EXPECT_TRUE(out.good()) << path;
    }

private:
    QTemporaryDir m_root;
    std::string m_dir;
    std::string m_old;
    bool m_hadOld = false;
};

} // namespace treviquetest
