#pragma once

// Test support for the monitoring agent: an installation directory of its own for each test
// (found through the registry stand-in) holding the real configuration library, the device
// catalogue, "telvo.cfg" and a fake device library as libdevice.so; the built libtelvo.so
// opened with dlopen, its exports bound by name; sqlite3 to read the database from outside.

#include "fakelibrary.h"

#include "bindings/telvoexports.h"
#include "model/detectionconfig.h"
#include "model/device.h"
#include "model/deviceconfig.h"
#include "model/devicedialcfg.h"
#include "model/deviceeventapp.h"
#include "model/devicemailcfg.h"
#include "model/deviceschedule.h"
#include "model/deviceshutcfg.h"
#include "model/kesconfig.h"
#include "model/logentry.h"
#include "model/logpage.h"
#include "model/notifyconfig.h"
#include "model/regressive.h"
#include "qel/datetime.h"
#include "qel/exception.h"
#include "qel/libloader.h"
#include "qel/logger.h"
#include "tests/support/threadcount.h"
#include "tests/support/waitfor.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <sys/mount.h>
#include <unistd.h>

namespace agenttest {

constexpr const char UnitId[] = "00AABB0105";
constexpr int TickMs = 150; // the tests' tick; the agent's own is 3 s

// The exports of libtelvo.so, each found in that library.
struct Agent
{
    explicit Agent(const char *path)
    {
        library.load(path);
#define AGENT_BIND(Type, name, result, parameters)                                                 \
    name = reinterpret_cast<kestravon::telvoexport::Type##Fn>(library.symbol(#name));
        KESTRAVON_TELVO_EXPORTS(AGENT_BIND)
#undef AGENT_BIND
    }

    qel::LibLoader library;
#define AGENT_MEMBER(Type, name, result, parameters)                                               \
    kestravon::telvoexport::Type##Fn name = nullptr;
    KESTRAVON_TELVO_EXPORTS(AGENT_MEMBER)
#undef AGENT_MEMBER
};

// The rows sqlite3 prints for the statement, "|" between columns, a line each.
inline std::string sqlite(const std::string &path, const std::string &sql)
{
    QProcess process;
    process.start(
        "sqlite3",
        { "-batch", "-noheader", QString::fromStdString(path), QString::fromStdString(sql) });
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return "sqlite3 failed: " + process.readAllStandardError().toStdString();
    std::string out = process.readAllStandardOutput().toStdString();
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

using testsupport::threadCount;
using testsupport::threadCountOnceSettled;

using testsupport::waitFor;

// A connected unit of the catalogue's family 5, model 1, as the device library lists it.
inline kestravon::Device unit(const char *id = UnitId)
{
    kestravon::Device device;
    device.id = id;
    device.family = 5;
    device.model = 1;
    device.name = "Orvane 1200";
    device.version = "2.1";
    device.flags.connected = true;
    device.vars.vInput = 220.0f;
    device.vars.cBattery = 100.0f;
    return device;
}

class AgentTest : public testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        for (const char *name : { "KESTRAVON_REGISTRY_DIR", "KESTRAVON_TELVO_TICK_MS" }) {
            const char *old = std::getenv(name);
            m_saved.push_back({ name, old ? old : "", old != nullptr });
        }
        const QString registry = m_root.path() + "/registry";
        ASSERT_TRUE(QDir().mkpath(registry + "/HKEY_LOCAL_MACHINE/Software"));
        ASSERT_TRUE(QDir().mkpath(m_root.path() + "/install"));
        m_registryFile = registry.toStdString() + "/HKEY_LOCAL_MACHINE/Software/Tavrell.ini";
        installDir = (m_root.path() + "/install/").toStdString();
        dbPath = installDir + "telvo.db";
        setInstallDir(installDir);
        ::setenv("KESTRAVON_REGISTRY_DIR", registry.toUtf8().constData(), 1);
        ::setenv("KESTRAVON_TELVO_TICK_MS", std::to_string(TickMs).c_str(), 1);
        copyFile(CONFIG_LIBRARY, "libconfig.so");
        copyFile(KESTRAVON_DATA_DIR "/devices.xml", "devices.xml");
        copyFile(KESTRAVON_FAKEDEVICE, "libdevice.so");
        writeTelvoConfig({});
        // Opened before the agent opens it: both reach the one module.
        fake = std::make_unique<FakeLibrary>((installDir + "libdevice.so").c_str());
        fake->removeDevice(nullptr);
        handle = agent().openDeviceTelvo();
        ASSERT_NE(handle, nullptr);
        // KESTRAVON_TEST_LOG=1 shows the agent's lines, to see why a test fails.
        if (std::getenv("KESTRAVON_TEST_LOG")) {
            qel::Logger *logger = nullptr;
            agent().getLogger(handle, "devicetelvo", &logger);
            logger->setConfig(qel::LoggerConfig("devicetelvo", 0, qel::Logger::OutputConsole));
        }
    }

    void TearDown() override
    {
        agent().closeDeviceTelvo(handle);
        // The logger outlives the agent: it must not write into the test's folder after it.
        if (m_logging) {
            void *other = agent().openDeviceTelvo();
            qel::Logger *logger = nullptr;
            agent().getLogger(other, "devicetelvo", &logger);
            logger->setConfig(
                qel::LoggerConfig("devicetelvo", qel::Logger::Fatal, qel::Logger::OutputNone));
            agent().closeDeviceTelvo(other);
        }
        for (const auto &saved : m_saved) {
            if (saved.had)
                ::setenv(saved.name.c_str(), saved.value.c_str(), 1);
            else
                ::unsetenv(saved.name.c_str());
        }
    }

    // libtelvo.so, opened once for the whole program.
    static Agent &agent()
    {
        static Agent *instance = new Agent(TELVO_LIBRARY);
        return *instance;
    }

    // From now on the agent's lines of WARNING and above go to a file of the test's own, as
    // the installed settings have them written; the lines of an earlier capture are gone.
    void captureLog()
    {
        QFile::remove(m_root.path() + "/agent.log");
        qel::Logger *logger = nullptr;
        ASSERT_EQ(agent().getLogger(handle, "devicetelvo", &logger), 1);
        qel::LoggerConfig config("devicetelvo", qel::Logger::Warning, qel::Logger::OutputFile);
        config.filename = m_root.path().toStdString() + "/agent.log";
        logger->setConfig(config);
        m_logging = true;
    }

    std::string logText() const
    {
        QFile file(m_root.path() + "/agent.log");
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    // The number of the agent's lines that hold the text.
    int logLines(const std::string &text) const
    {
        int lines = 0;
        for (const QByteArray &line : QByteArray::fromStdString(logText()).split('\n'))
            lines += line.toStdString().find(text) != std::string::npos ? 1 : 0;
        return lines;
    }

    // Closes the agent and opens another with this environment (the tick, the time a lost unit
    // is waited for), read when an agent is made.
    void reopen(const std::map<std::string, std::string> &environment)
    {
        agent().closeDeviceTelvo(handle);
        for (const auto &entry : environment) {
            if (std::find_if(m_saved.begin(), m_saved.end(),
                             [&](const Saved &s) { return entry.first == s.name; })
                == m_saved.end()) {
                const char *old = std::getenv(entry.first.c_str());
                m_saved.push_back({ entry.first, old ? old : "", old != nullptr });
            }
            ::setenv(entry.first.c_str(), entry.second.c_str(), 1);
        }
        handle = agent().openDeviceTelvo();
        ASSERT_NE(handle, nullptr);
    }

    // Why the last export that failed on this thread failed, as the agent tells its loader.
    static std::string lastError()
    {
        std::string text;
        EXPECT_EQ(agent().lastError(nullptr, &text), 1);
        return text;
    }

    // Where the registry stand-in says the installation is.
    void setInstallDir(const std::string &dir)
    {
        writeFile(m_registryFile, "[KESTRAVON]\nPATH=" + dir + "\n");
    }

    // The registry stand-in's folder, where the password key is kept too.
    std::string registryDir() const { return m_root.path().toStdString() + "/registry/"; }

    // A folder of the test's own.
    std::string folder(const std::string &name) const
    {
        const std::string path = m_root.path().toStdString() + "/" + name + "/";
        QDir().mkpath(QString::fromStdString(path));
        return path;
    }

    // The calls that reached the device library, without the tick's polls.
    std::vector<std::string> commands()
    {
        std::vector<std::string> lines;
        for (const std::string &line : fake->journal()) {
            if (line.rfind("getDeviceList(", 0) != 0)
                lines.push_back(line);
        }
        return lines;
    }

    // The shipped "telvo.cfg" with some values replaced, such as { { "hist.hours", "24" } }.
    void writeTelvoConfig(const std::map<std::string, std::string> &values)
    {
        QFile shipped(KESTRAVON_DATA_DIR "/telvo.cfg");
        ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
        std::string text;
        for (const QByteArray &raw : shipped.readAll().split('\n')) {
            std::string line = raw.toStdString();
            const std::size_t equals = line.find('=');
            if (equals != std::string::npos && line[0] != ';') {
                const auto found = values.find(line.substr(0, equals));
                if (found != values.end())
                    line = found->first + "=" + found->second;
            }
            text += line + "\n";
        }
        writeFile(installDir + "telvo.cfg", text);
    }

    static void writeFile(const std::string &path, const std::string &text)
    {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text.data(), qint64(text.size())), qint64(text.size()));
    }

    void copyFile(const std::string &from, const std::string &name,
                  const std::string &dir = std::string())
    {
        const std::string to = (dir.empty() ? installDir : dir) + name;
        QFile::remove(QString::fromStdString(to));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(from), QString::fromStdString(to)));
    }

    // Moves the installation onto a file system of the test's own ("2m": its size; the test runs
    // in a mount namespace of its own), where a full disk can be made. The libraries stay where
    // they are, so that the fake device library is the one module the test controls. Empty, with
    // errno set, where none can be mounted.
    std::string moveToSmallFileSystem(const char *size)
    {
        const std::string mount = folder("small");
        const std::string options = std::string("size=") + size + ",mode=0700";
        if (::mount("kestravon", mount.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return std::string();
        for (const char *name : { "libconfig.so", "libdevice.so", "devices.xml" })
            EXPECT_EQ(::symlink((installDir + name).c_str(), (mount + name).c_str()), 0);
        copyFile(installDir + "telvo.cfg", "telvo.cfg", mount);
        installDir = mount;
        dbPath = mount + "telvo.db";
        setInstallDir(mount);
        return mount;
    }

    std::string sql(const std::string &statement) const { return sqlite(dbPath, statement); }

    // The device's events in EVENTLOG, in the order they were written, joined by spaces; only
    // those of the list when one is given ("0, 1").
    std::string events(const std::string &only = std::string(), const char *id = UnitId) const
    {
        return sql(std::string("SELECT group_concat(event, ' ') FROM (SELECT event FROM EVENTLOG "
                               "WHERE id = '")
                   + id + "'" + (only.empty() ? "" : " AND event IN (" + only + ")")
                   + " ORDER BY rowid)");
    }

    int start() { return agent().start(handle); }
    int stop() { return agent().stop(handle); }
    bool running() { return agent().isRunning(handle) == 1; }
    long deviceCount() { return agent().getDevicesCount(handle, nullptr); }

    kestravon::Device device(const char *id = UnitId)
    {
        kestravon::Device out;
        EXPECT_EQ(agent().getDevice(handle, id, &out), 1);
        return out;
    }

    std::size_t hourRows(const char *id = UnitId)
    {
        kestravon::LogEntryList rows;
        agent().deviceLogHour(handle, id, &rows);
        return rows.size();
    }

    // Waits until the agent has run n more ticks: each asks the device library for its units.
    bool ticks(int n)
    {
        const int before = fake->pollCount();
        return waitFor([&] { return fake->pollCount() >= before + n + 1; });
    }

    // Waits for the next second of the clock: the event table keeps one row per device, second
    // and code, and the tests' ticks come faster than the agent's 3 s.
    static void nextSecond()
    {
        const long long second = qel::DateTime::now() / 1000;
        waitFor([&] { return qel::DateTime::now() / 1000 != second; });
    }

    // Starts the agent with the unit listed and waits until it monitors it.
    void startWithUnit(const kestravon::Device &listed = unit())
    {
        fake->setDevice(listed);
        ASSERT_EQ(start(), 1);
        ASSERT_TRUE(waitFor([&] { return deviceCount() >= 1 && hourRows(listed.id.c_str()) > 0; }));
    }

    std::string installDir;
    std::string dbPath;
    std::unique_ptr<FakeLibrary> fake;
    void *handle = nullptr;

private:
    struct Saved
    {
        std::string name;
        std::string value;
        bool had;
    };

    QTemporaryDir m_root;
    std::string m_registryFile;
    std::vector<Saved> m_saved;
    bool m_logging = false;
};

} // namespace agenttest
