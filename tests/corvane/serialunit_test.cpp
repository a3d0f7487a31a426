// A simulated unit on a pseudo-terminal read by the whole chain (corvane, agent, device
// library) through a link that stands for its port's stable name: unplugged and plugged back
// on a new pseudo-terminal it is the same unit with its events and history; garbage on the
// line between good answers costs no reading and no log line, and a unit that talks only
// garbage for a while is lost and found again with one line for the episode.
#include "chaintest.h"

#include "tests/support/waitfor.h"
#include "upssimulator.h"

#include <qel/jsonarray.h>
#include <qel/string.h>

#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using corvanetest::contains;

namespace {

class SerialUnitChain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        simulator = std::make_unique<UpsSimulator>(UpsSimulator::sampleUnitArguments());
        ASSERT_FALSE(simulator->path().empty());
        m_link = chain.install.base() + "/ttyUPS";
        plugIn();
        // The simulated unit alone.
        chain.install.writeFile("emu.cfg", "; no emulated unit\n");
        chain.setSerialPorts(m_link);
        ASSERT_TRUE(chain.start()) << chain.corvane->errors() << chain.install.log();
        ASSERT_EQ(chain.unitId.substr(8), "00"); // an RS232 unit: its id comes from the port
        // The first readings, the first cycle's model description.
        ASSERT_TRUE(
            waitFor([&] { return inputVolts() > 230.05; }, UpsSimulator::DetectionDeadlineMs));
    }

    // Points the port's name at the simulator's current pseudo-terminal.
    void plugIn()
    {
        ::unlink(m_link.c_str());
        ASSERT_EQ(::symlink(simulator->path().c_str(), m_link.c_str()), 0);
    }

    // Looks every 100 ms: each look asks the chain over HTTP.
    static bool waitFor(const std::function<bool()> &condition, int timeoutMs = 20000)
    {
        return testsupport::waitFor(condition, timeoutMs, 100);
    }

    qel::JsonArray units() const
    {
        return chain.get("/mon/1.1/device").json().value("devices").toArray();
    }
    bool connected() const
    {
        const qel::JsonArray list = units();
        return list.size() == 1 && list.at(0).toObject().value("connected").toBool();
    }
    double inputVolts() const
    {
        return chain.unit().value("vars").toObject().value("vInput").toDouble();
    }
    // The input voltage the unit reports, in tenths of a volt.
    void setInput(int tenths)
    {
        char poke[32];
        std::snprintf(poke, sizeof poke, "poke 82 %04X", tenths);
        ASSERT_EQ(simulator->command(poke), "ok");
    }
    bool reads(int tenths) const { return std::fabs(inputVolts() - tenths / 10.0) < 0.01; }

    // Lines of a log of the installation that hold the text.
    int logLines(const std::string &name, const std::string &text) const
    {
        int count = 0;
        for (const std::string &line :
             qel::String::split(chain.install.readFile("log/" + name), "\n"))
            count += contains(line, text) ? 1 : 0;
        return count;
    }
    int fatalLines() const
    {
        return logLines("device.log", "FATAL") + logLines("corvane.log", "FATAL");
    }
    std::string database() const { return chain.database(); }
    std::string rows(const std::string &table) const
    {
        return corvanetest::sqlite(
            database(), "SELECT COUNT(*) FROM " + table + " WHERE id = '" + chain.unitId + "';");
    }

    corvanetest::Chain chain;
    std::unique_ptr<UpsSimulator> simulator;

private:
    std::string m_link;
};

TEST_F(SerialUnitChain, UnpluggedAndPluggedBackOnANewPtyItIsTheSameUnitWithItsPast)
{
    const std::string id = chain.unitId;
    // A power failure and its end: two events; and the hourly history of every tick.
    ASSERT_EQ(simulator->command("poke 90 01"), "ok");
    ASSERT_EQ(simulator->command("poke 91 01"), "ok");
    const auto has = [&](int code) {
        const std::vector<int> events = chain.events();
        return std::count(events.begin(), events.end(), code) > 0;
    };
    ASSERT_TRUE(waitFor([&] { return has(10); })) << chain.install.log();
    ASSERT_EQ(simulator->command("poke 90 00"), "ok");
    ASSERT_EQ(simulator->command("poke 91 40"), "ok");
    ASSERT_TRUE(waitFor([&] { return has(11); }));
    const std::string history = "/mon/1.1/device/" + id + "/histlog/hour";
    const auto historyRows = [&] {
        return chain.get(history).json().value("logs").toArray().size();
    };
    ASSERT_TRUE(waitFor([&] { return historyRows() >= 2; }));
    std::vector<int> before = chain.events();
    const int historyBefore = historyRows();
    const int fatalBefore = fatalLines();

    // Unplugged: the unit is kept, not connected, with its past.
    const std::string oldPty = simulator->path();
    ASSERT_EQ(simulator->command("vanish"), "ok");
    ASSERT_TRUE(waitFor([&] { return !connected(); })) << chain.install.log();
    EXPECT_EQ(units().size(), 1);
    EXPECT_EQ(chain.get("/mon/1.1/device/" + id).status, 200);
    // One line for the lost unit, not one a cycle.
    QThread::msleep(3000);
    EXPECT_LE(fatalLines(), fatalBefore + 1)
        << chain.install.readFile("log/device.log") << chain.install.log();

    // Plugged back: the system gives it another pseudo-terminal, the port keeps its name.
    simulator->reopen();
    ASSERT_FALSE(simulator->path().empty());
    EXPECT_NE(simulator->path(), oldPty);
    plugIn();
    setInput(2287);
    ASSERT_TRUE(
        waitFor([&] { return connected() && reads(2287); }, UpsSimulator::DetectionDeadlineMs))
        << chain.install.readFile("log/device.log");
    const qel::JsonArray list = units();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.at(0).toObject().value("id").toString(), id);
    // The loss was logged (a machine this loaded may lose the replugged unit once more).
    EXPECT_GE(fatalLines(), fatalBefore + 1) << chain.install.readFile("log/device.log");

    // Every event and history row from before is still there, in the interface and in the
    // database.
    std::vector<int> after = chain.events();
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()));
    EXPECT_GE(historyRows(), historyBefore);
    EXPECT_EQ(chain.corvane->stop(SIGTERM), 0);
    EXPECT_EQ(corvanetest::sqlite(database(), "PRAGMA integrity_check;"), "ok");
    EXPECT_GE(std::stoi(rows("EVENTLOG")), static_cast<int>(before.size()));
    EXPECT_GE(std::stoi(rows("HISTLOGHOUR")), historyBefore);
}

TEST_F(SerialUnitChain, GarbageBetweenGoodAnswersCostsNoReadingAndNoLine)
{
    // The connection's own event comes three ticks after the first reading.
    ASSERT_TRUE(waitFor([&] { return chain.events() == std::vector<int> { 31 }; }));
    const int fatalBefore = fatalLines();
    const std::vector<int> eventsBefore = chain.events();
    // Two answers in a row spoilt, one cycle's failures short of losing the unit; then a new
    // reading must come through.
    const char *kinds[] = { "random", "half", "header", "noise" };
    int tenths = 2280;
    for (const char *kind : kinds) {
        SCOPED_TRACE(kind);
        setInput(++tenths);
        ASSERT_EQ(simulator->command(std::string("spoil 2 ") + kind), "ok");
        bool alwaysConnected = true;
        EXPECT_TRUE(waitFor([&] {
            alwaysConnected = alwaysConnected && connected();
            return simulator->command("spoiling") == "ok 0" && reads(tenths);
        }));
        EXPECT_TRUE(alwaysConnected);
    }
    EXPECT_EQ(fatalLines(), fatalBefore) << chain.install.readFile("log/device.log");
    EXPECT_EQ(chain.events(), eventsBefore);

    // Garbage alone for a while: the unit is lost, with one line, and found again once it
    // talks sense.
    ASSERT_EQ(simulator->command("mode garbage"), "ok");
    ASSERT_TRUE(waitFor([&] { return !connected(); }));
    QThread::msleep(3000);
    ASSERT_EQ(simulator->command("mode normal"), "ok");
    setInput(2270);
    EXPECT_TRUE(
        waitFor([&] { return connected() && reads(2270); }, UpsSimulator::DetectionDeadlineMs));
    EXPECT_EQ(fatalLines(), fatalBefore + 1) << chain.install.readFile("log/device.log");
    EXPECT_EQ(units().size(), 1);
    EXPECT_TRUE(chain.corvane->isRunning());
}

} // namespace
