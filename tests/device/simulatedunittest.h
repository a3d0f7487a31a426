#pragma once

#include "librarytest.h"

#include "bindings/recordcontainers.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

// The device library with a unit simulated on a pseudo-terminal, seen through a link that the
// serial port list names (the link stands for a built-in port that keeps its name when the
// unit is replugged).
class SimulatedUnitTest : public librarytest::DeviceLibraryTest
{
protected:
    void SetUp() override
    {
        DeviceLibraryTest::SetUp();
        m_link = installDir() + "ttyUPS";
        ::setenv(qel::SerialPortList::ExtraPortsVariable, m_link.c_str(), 1);
    }

    // Points the link at the simulator's pty, as a replugged unit reappears.
    void plugIn(const std::string &pty)
    {
        ::unlink(m_link.c_str());
        ASSERT_EQ(::symlink(pty.c_str(), m_link.c_str()), 0);
    }

    // The one unit listed; empty when there is none.
    std::string unitId()
    {
        const kestravon::DeviceMap devices = library.getDeviceList();
        return devices.size() == 1 ? devices.begin()->first : std::string();
    }

    // The library started with the unit on that pty (RS232 identification tries the framings in
    // turn: a few seconds); its id, empty when it was not found.
    std::string startWith(const std::string &pty)
    {
        if (pty.empty())
            return std::string();
        plugIn(pty);
        loadAndStart();
        librarytest::waitFor([&] { return !unitId().empty(); }, UpsSimulator::DetectionDeadlineMs);
        return unitId();
    }

    std::string m_link;
};
