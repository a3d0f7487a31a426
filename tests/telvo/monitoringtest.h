#pragma once

// Test support for the monitoring behaviour: a unit's events as the agent shows them, its
// countdown and its shutdown settings, for a unit of the fake device library (listed, changed
// by the test, its calls journalled) or one the real library finds.

#include "agenttest.h"

#include "tests/support/zoneguard.h"

#include <algorithm>
#include <initializer_list>

namespace agenttest {

class MonitoringTest : public AgentTest
{
public:
    void SetUp() override
    {
        AgentTest::SetUp();
        listed = unit();
    }

    // Changes the unit as the device library lists it.
    void change(const std::function<void(kestravon::Device &)> &edit)
    {
        edit(listed);
        fake->setDevice(listed);
    }

    // The agent's event rows, which the network service reads: what the file holds once the
    // agent has committed.
    kestravon::LogEntryList eventRows()
    {
        kestravon::LogEntryList rows;
        EXPECT_EQ(agent().deviceLog(handle, watched.c_str(), &rows), 1);
        return rows;
    }

    std::vector<int> copiedEvents()
    {
        std::vector<int> codes;
        for (const kestravon::LogEntry &row : eventRows())
            codes.push_back(row.event);
        return codes;
    }

    int count(int event)
    {
        const std::vector<int> codes = copiedEvents();
        return static_cast<int>(std::count(codes.begin(), codes.end(), event));
    }

    long long timeOf(int event)
    {
        for (const kestravon::LogEntry &row : eventRows()) {
            if (row.event == event)
                return row.dateTime;
        }
        return -1;
    }

    // Stops the agent: the file holds the events it showed, and the stop row.
    void stopAndCheckTheFileHoldsWhatWasShown()
    {
        std::vector<int> shown = copiedEvents();
        ASSERT_EQ(stop(), 1);
        shown.push_back(1);
        std::sort(shown.begin(), shown.end());
        std::string expected;
        for (int code : shown)
            expected += (expected.empty() ? "" : " ") + std::to_string(code);
        EXPECT_EQ(
            sql("SELECT group_concat(event, ' ') FROM (SELECT event FROM EVENTLOG WHERE id = '"
                + watched + "' ORDER BY event)"),
            expected);
    }

    // Waits until the agent has written the event n times in all.
    bool written(int event, int times = 1)
    {
        return waitFor([&] {
            const std::vector<int> codes = copiedEvents();
            return std::count(codes.begin(), codes.end(), event) >= times;
        });
    }

    kestravon::Regressive countdown()
    {
        kestravon::Regressive counter;
        EXPECT_EQ(agent().getRegressiveCounter(handle, watched.c_str(), &counter), 1);
        return counter;
    }

    // Shutdown settings on, with countdowns of a second where the unit is a second.
    void enableShutdown(const std::function<void(kestravon::DeviceShutCfg &)> &edit = nullptr)
    {
        kestravon::DeviceShutCfg shut;
        shut.enabled = 1;
        shut.counterManual = 1;
        shut.counterLoBattery = 1;
        shut.counterFailure = 1;
        shut.counterTimer = 1;
        shut.counterPowerLo = 1;
        shut.remCtrlDelay = 400;
        if (edit)
            edit(shut);
        ASSERT_EQ(agent().updDevShutdownConfig(handle, watched.c_str(), &shut), 1);
    }

    // The device-library calls since the last look whose name is one of those given.
    std::vector<std::string> calls(std::initializer_list<const char *> names)
    {
        return only(commands(), names);
    }

    static std::vector<std::string> only(const std::vector<std::string> &lines,
                                         std::initializer_list<const char *> names)
    {
        std::vector<std::string> out;
        for (const std::string &line : lines) {
            for (const char *name : names) {
                if (line.rfind(std::string(name) + "(", 0) == 0)
                    out.push_back(line);
            }
        }
        return out;
    }

    // The local zone until the agent is closed: the agent's thread reads it.
    void setZone(const char *zone) { m_zone = std::make_unique<ZoneGuard>(zone); }

    void TearDown() override
    {
        AgentTest::TearDown();
        m_zone.reset();
    }

    // The unit the event, countdown and settings helpers are about.
    std::string watched = UnitId;
    kestravon::Device listed;

private:
    std::unique_ptr<ZoneGuard> m_zone;
};

} // namespace agenttest
