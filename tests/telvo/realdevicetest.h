#pragma once

// Test support for the monitoring agent with the real device library: an installation of its
// own holding the built libdevice.so and the emulated unit of the shipped emu.cfg, changed by
// the test as it goes, or units on serial lines the test names.

#include "monitoringtest.h"

#include "qel/serialportlist.h"

#include <QSaveFile>

#include <cstdlib>
#include <fstream>

namespace agenttest {

constexpr const char EmulatedId[] = "0000000200"; // group emu1

class RealDeviceTest : public MonitoringTest
{
public:
    using Device = kestravon::Device;

    void SetUp() override
    {
        MonitoringTest::SetUp();
        watched = EmulatedId;
        // An installation of its own: the fake device library stays loaded under the fixture's.
        m_dir = folder("real");
        for (const char *name : { "libconfig.so", "devices.xml" })
            copyFile(installDir + name, name, m_dir);
        copyFile(DEVICE_LIBRARY, "libdevice.so", m_dir);
        // No serial port of this machine is probed.
        writeTelvoConfig({ { "rs232.enable", "0" } });
        copyFile(installDir + "telvo.cfg", "telvo.cfg", m_dir);
        setInstallDir(m_dir);
        dbPath = m_dir + "telvo.db";
        emulate({});
    }

    // Rewrites emu.cfg: the shipped unit with the values given so far replaced. The library
    // reads the file several times a second, so it is replaced whole, never seen half written.
    void emulate(const std::map<std::string, std::string> &values)
    {
        for (const auto &value : values)
            m_values[value.first] = value.second;
        std::ifstream shipped(KESTRAVON_DATA_DIR "/emu.cfg");
        std::string text;
        for (std::string line; std::getline(shipped, line);) {
            const std::size_t equals = line.find('=');
            if (!line.empty() && line[0] != ';' && equals != std::string::npos) {
                const auto found = m_values.find(line.substr(0, equals));
                if (found != m_values.end())
                    line = found->first + "=" + found->second;
            }
            text += line + "\n";
        }
        writeEmulated(text);
    }

    // The unit unplugged: no group left in the file.
    void unplug() { writeEmulated("; no unit\n"); }

    // The library probes these serial ports (':' between paths) and no other of the machine's.
    void probeSerialPorts(const std::string &ports)
    {
        writeTelvoConfig({ { "rs232.enable", "1" } });
        copyFile(installDir + "telvo.cfg", "telvo.cfg", m_dir);
        ::setenv(qel::SerialPortList::SysfsRootVariable, folder("sysfs").c_str(), 1);
        ::setenv(qel::SerialPortList::ExtraPortsVariable, ports.c_str(), 1);
    }

    void TearDown() override
    {
        MonitoringTest::TearDown();
        ::unsetenv(qel::SerialPortList::SysfsRootVariable);
        ::unsetenv(qel::SerialPortList::ExtraPortsVariable);
    }

    void writeEmulated(const std::string &text)
    {
        QSaveFile file(QString::fromStdString(m_dir + "emu.cfg"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), qint64(text.size()));
        ASSERT_TRUE(file.commit());
    }

    // Lets at least n of the agent's ticks go by.
    static void pause(int n)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds((n + 1) * TickMs));
    }

    bool connected()
    {
        kestravon::DeviceMap devices;
        agent().getDeviceList(handle, &devices);
        const auto found = devices.find(EmulatedId);
        return found != devices.end() && found->second.flags.connected;
    }

private:
    std::string m_dir;
    std::map<std::string, std::string> m_values;
};

} // namespace agenttest
