#pragma once

// Test support of the device library: an installation directory with the built libconfig.so,
// the shipped catalogue and settings, the built libdevice.so loaded through its loader, the
// library's log in a file, and emulated units written from the shipped emu.cfg.

#include "../config/configtest.h"
#include "upssimulator.h"

#include "bindings/libdevice.h"
#include "qel/exception.h"
#include "qel/logger.h"
#include "qel/serialportlist.h"
#include "tests/support/waitfor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace librarytest {

inline std::string readText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using testsupport::waitFor;

// A byte of the simulator's memory; -1 when it does not answer.
inline int peek(UpsSimulator &simulator, int address)
{
    char line[32];
    std::snprintf(line, sizeof line, "peek %X 1", address);
    const std::string reply = simulator.command(line);
    return reply.rfind("ok ", 0) == 0 ? std::stoi(reply.substr(3), nullptr, 16) : -1;
}

// The unit group of the shipped emu.cfg under another name, with keys changed or left out.
inline std::string emulatedUnit(const std::string &group,
                                const std::map<std::string, std::string> &changed = {},
                                const std::set<std::string> &removed = {})
{
    std::istringstream shipped(readText(KESTRAVON_DATA_DIR "/emu.cfg"));
    std::string text = "[" + group + "]\n";
    bool inGroup = false;
    for (std::string line; std::getline(shipped, line);) {
        if (!line.empty() && line[0] == '[') {
            inGroup = true;
            continue;
        }
        const size_t equals = line.find('=');
        if (!inGroup || line.empty() || line[0] == ';' || equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        if (removed.count(key))
            continue;
        const auto change = changed.find(key);
        text += key + "=" + (change == changed.end() ? line.substr(equals + 1) : change->second)
            + "\n";
    }
    return text;
}

// The simulator's arguments for an Ardeno unit of the catalogue's family 5 holding the sample
// memory of the catalogue's model on line power: "--poke 80=01" for each byte.
inline std::vector<std::string> sampleUnitArguments()
{
    return UpsSimulator::sampleUnitArguments();
}

// Each test gets its own installation directory and its own device manager. No real port is
// probed: the library sees an empty sysfs tree and only the serial ports a test names.
class DeviceLibraryTest : public configtest::InstallDirTest
{
protected:
    void SetUp() override
    {
        InstallDirTest::SetUp();
        ASSERT_TRUE(m_sysfs.isValid());
        ASSERT_TRUE(m_logDir.isValid());
        // The same file as the build's, so the process maps it only once.
        ASSERT_EQ(::symlink(CONFIG_LIBRARY, (installDir() + "libconfig.so").c_str()), 0);
        copyFile(KESTRAVON_DATA_DIR "/devices.xml", "devices.xml");
        writeTelvo(true);
        ::setenv(qel::SerialPortList::SysfsRootVariable, m_sysfs.path().toUtf8().constData(), 1);
        ::unsetenv(qel::SerialPortList::ExtraPortsVariable);
    }

    void TearDown() override
    {
        library.unload();
        ::unsetenv(qel::SerialPortList::SysfsRootVariable);
        ::unsetenv(qel::SerialPortList::ExtraPortsVariable);
        if (m_logger)
            m_logger->setConfig(qel::LoggerConfig());
        InstallDirTest::TearDown();
    }

    void writeTelvo(bool rs232)
    {
        std::string text = readText(KESTRAVON_DATA_DIR "/telvo.cfg");
        const std::string key = "rs232.enable=1";
        text.replace(text.find(key), key.size(), rs232 ? key : "rs232.enable=0");
        writeFile("telvo.cfg", text);
    }

    // Loads the library and opens a device manager, its log going to a file at every level.
    void load()
    {
        library.load(DEVICE_LIBRARY);
        logTo(library.getLogger("devicemanager"));
    }

    // For a device manager made in this process: its log into the same file.
    void logHere() { logTo(qel::Logger::get("devicemanager")); }

    void loadAndStart()
    {
        load();
        library.start();
    }

    std::string logPath() const { return m_logDir.path().toStdString() + "/device.log"; }

    std::vector<std::string> logLines(const std::string &text) const
    {
        std::vector<std::string> found;
        std::ifstream file(logPath());
        for (std::string line; std::getline(file, line);) {
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        }
        return found;
    }

    bool listed(const std::string &id) { return library.getDeviceList().count(id) > 0; }

    kestravon::LibDevice library;

private:
    void logTo(qel::Logger *logger)
    {
        m_logger = logger;
        ASSERT_NE(m_logger, nullptr);
        qel::LoggerConfig config("devicemanager", qel::Logger::Trace, qel::Logger::OutputFile);
        config.filename = logPath();
        m_logger->setConfig(config);
    }

    QTemporaryDir m_sysfs;
    QTemporaryDir m_logDir;
    qel::Logger *m_logger = nullptr;
};

} // namespace librarytest
