/*
 * Sets up a corvane process on a temporary installation and drives it from a test through its
 * emu.cfg and its web interface. The constructor fills the installation; start() writes the
 * configuration, launches the process and polls the device list, which yields the unit ids that
 * later calls put into their paths. So setUnit() works from construction on, while unit(),
 * events() and setShutdown() need a start with monitoring to have succeeded. The text of emu.cfg
 * is kept in memory, edited there and written out whole.
 */
#include "chaintest.h"

#include "../qel/net/nettestsupport.h"

#include <qel/jsonarray.h>
#include <qel/jsondocument.h>
#include <qel/jsonvalue.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

namespace corvanetest {

Chain::Chain(const std::string &installation, int units)
    : m_units(units)
{
    if (installation.empty()) {
        m_program = CORVANE;
        install.linkLibraries(TELVO_LIBRARY);
        install.link("libdevice.so", DEVICE_LIBRARY);
        install.link("web", WEB_FOLDER);
    } else {
        const std::string from = installation + "/";
        m_program = from + "corvane";
        for (const char *file :
             { "libconfig.so", "libtelvo.so", "libdevice.so", "devices.xml", "web" })
            install.link(file, from + file);
    }
    const std::string source = install.readFile(EMU_CFG);
    const size_t first = source.find("[emu1]");
    EXPECT_NE(first, std::string::npos);
    m_emu = source;
    // Each further unit is the text behind the "[emu1]" header, whose 6 characters are skipped,
    // under a header of its own: units = 3 appends [emu2] and [emu3]. The failed EXPECT above does
    // not leave the constructor, so the loop tests for the missing header itself.
    for (int unit = 2; unit <= units && first != std::string::npos; ++unit)
        m_emu += "\n[emu" + std::to_string(unit) + "]" + source.substr(first + 6);
    install.writeFile("emu.cfg", m_emu);
}

bool Chain::start(bool monitoring)
{
    // Another test may take the free port before corvane binds it: then another one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port = nettest::startOnFreePort([](int) {});
        install.writeTelvoConfig(port, monitoring, debug, m_serialPorts, listenAddress);
        corvane = std::make_unique<CorvaneProcess>(install, QStringList(), environment, m_program);
        if (monitoring ? waitForUnit() : corvane->waitForAnswer(port, "/mon/1.1/device"))
            return true;
        // Exit code 1 together with the listener message counts as a lost port and earns another
        // attempt; anything else, such as a time-out with corvane still running, fails at once.
        if (corvane->isRunning() || corvane->exitCode() != 1
            || !contains(corvane->errors(), "Failed to create listener"))
            return false;
    }
    return false;
}

bool Chain::restart()
{
    // The old process object goes first, since assigning over it would start the new process while
    // the old one still exists. The configuration is not written again, which keeps the port.
    corvane.reset();
    corvane = std::make_unique<CorvaneProcess>(install, QStringList(), environment, m_program);
    return waitForUnit();
}

void Chain::setSerialPorts(const std::string &ports)
{
    m_serialPorts = true;
    environment.append(
        QString::fromStdString(std::string("KESTRAVON_EXTRA_SERIAL_PORTS=") + ports));
}

bool Chain::waitForUnit()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000 && corvane->isRunning()) {
        if (!nettest::refusesConnections(port)) {
            const qel::JsonArray devices = get("/mon/1.1/device").json().value("devices").toArray();
            if (devices.size() >= m_units) {
                unitIds.clear();
                for (int i = 0; i < devices.size(); ++i)
                    unitIds.push_back(devices.at(i).toObject().value("id").toString());
                std::sort(unitIds.begin(), unitIds.end());
                unitId = unitIds.front();
                return true;
            }
        }
        QThread::msleep(100);
    }
    return false;
}

void Chain::setUnitFlag(const std::string &flag, bool on, int unit)
{
    setUnitValue("flag." + flag, on ? "1" : "0", unit);
}

void Chain::setUnitValue(const std::string &key, const std::string &value, int unit)
{
    setUnit({{key, value}}, unit);
}

void Chain::setUnit(const std::map<std::string, std::string> &values, int unit)
{
    const size_t group = m_emu.find("[emu" + std::to_string(unit + 1) + "]");
    ASSERT_NE(group, std::string::npos) << unit;
    for (const auto &[key, value] : values) {
        // The newline before and the '=' after make the whole key match, so "fan" would not hit
        // "fail.fan". The search runs from the unit's header on, so a key has to exist in that
        // unit's group.
        const std::string line = "\n" + key + "=";
        const size_t at = m_emu.find(line, group);
        ASSERT_NE(at, std::string::npos) << key;
        const size_t from = at + line.size();
        // On a last line without a newline find() gives npos, and replace() stops at the end of
        // the text.
        m_emu.replace(from, m_emu.find('\n', from) - from, value);
    }
    install.writeFile("emu.cfg", m_emu);
}

bool Chain::enableShutdown()
{
    return setShutdown({ { "enabled", qel::JsonValue(1) } });
}

bool Chain::setShutdown(const std::map<std::string, qel::JsonValue> &values)
{
    const std::string path = "/mon/1.1/device/" + unitId + "/shutcfg";
    const webtest::WebReply stored = get(path);
    if (stored.status != 200)
        return false;
    qel::JsonObject settings = stored.json();
    for (const auto &[key, value] : values)
        settings.insert(key, value);
    return webtest::WebClient(port)
               .send("POST", path, qel::JsonDocument(settings).toJson(false))
               .status
        == 200;
}

webtest::WebReply Chain::get(const std::string &path) const
{
    return webtest::WebClient(port).get(path);
}

qel::JsonObject Chain::unit() const
{
    return get("/mon/1.1/device/" + unitId).json().value("device").toObject();
}

std::vector<int> Chain::events() const
{
    std::vector<int> codes;
    const qel::JsonArray logs
        = get("/mon/1.1/device/" + unitId + "/log").json().value("logs").toArray();
    for (int i = 0; i < logs.size(); ++i)
        codes.push_back(static_cast<int>(logs.at(i).toObject().value("event").toDouble()));
    return codes;
}

std::string Chain::database() const
{
    return install.dir() + "telvo.db";
}

std::string sqlite(const std::string &database, const std::string &sql)
{
    QProcess process;
    process.start("sqlite3", { QString::fromStdString(database), QString::fromStdString(sql) });
    // A sqlite3 that could not be started also ends up here, as waitForFinished() returns false
    // then too.
    if (!process.waitForFinished(20000))
        return "<sqlite3 did not end>";
    // Errors are appended to the output so that a failed statement shows in what the test
    // compares.
    return process.readAllStandardOutput().trimmed().toStdString()
        + process.readAllStandardError().trimmed().toStdString();
}

} // namespace corvanetest
