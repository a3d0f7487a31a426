// Random scenarios on the real agent: one agent at a time with many units of the fake device
// library, each unit living a story of its own drawn from the round's seed (outages and returns,
// low battery, unknown and impossible readings, storms of noise on the input, a unit gone for a
// moment, manual shutdowns and power looks, cancels at any moment, shutdowns the line spoils,
// user names), the agent stopped and started between, or stopped while another process's agent
// runs on the installation, on a wall clock stepped or not, and is killed (SIGKILL). After every
// step the rules a user relies on are checked:
// - no zero and no switch-off of the unit without a countdown that was due;
// - a cancel answered as done leaves no countdown of a cause it cancelled until that cause
//   ends and comes back;
// - once the unit was told to switch off, no cancel is answered as done and the zero stays
//   shown, so the computer's shutdown goes on;
// - one switch-off per due countdown: none again, and none missing (a zero that switches the
//   unit off is held only while the unit counts down to its switch-off);
// - the settings and names answered as stored are there after a restart;
// - no event row without a change the unit showed, and every rise has its fall.
//
// A failing round prints its seed and the command that runs it alone. KESTRAVON_SCENARIOS sets
// how many scenarios the shards run in all (a long run), KESTRAVON_SCENARIO_SEED runs one round.

#include "monitoringtest.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include <QProcessEnvironment>
#include <csignal>
#include <sstream>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace agenttest;
using namespace kestravon;

namespace {

constexpr int UnitsPerRound = 40;
constexpr int Shards = 3;
constexpr int CiScenarios = 240; // all shards together
constexpr int Steps = 36;
constexpr long long ZeroHoldMs = 30000;
// The agent keeps a lost unit's state and countdowns for this long. A unit of these stories is
// always back well within it, after a quarter of it at most however slow the machine, so it is
// the same unit when back, as the rules below take it.
constexpr long long LossBoundMs = 120000;
// Two ticks after a change the agent has surely seen it: one poll ends the tick it was read
// in, the next one begins after.
constexpr int SeenPolls = 2;
// A flag changes no more often than this, so that the event table, which keeps one row of a
// code a second, has a row for each change.
constexpr long long FlagSpacingMs = 1100;
// In a storm the input's noise comes and goes as fast as that allows: rows of one code are two
// changes of the input apart, each this far from the one before, whichever fault it was.
constexpr long long StormSpacingMs = 800;

long long now()
{
    return qel::DateTime::now();
}

int fromEnvironment(const char *name, int otherwise)
{
    const char *text = std::getenv(name);
    return text && *text ? std::atoi(text) : otherwise;
}

// What the test knows of one cause of a unit's countdowns.
struct CauseState
{
    // A countdown of it may be running (asked for or its condition shown), from no earlier
    // than earliest; while the agent may not have seen the end of it yet, until endPoll.
    bool allowed = false;
    long long earliest = 0;
    int endPoll = -1;
    long long endedAt = 0;
    // It surely runs (the agent has seen it begin and nothing cancelled it): due at
    // since + length.
    bool required = false;
    long long since = 0;
    int seenPoll = 0;
    bool runSeen = true; // begun while the agent ran
    // Cancelled by a cancel answered as done: no countdown of it until it ends and comes back.
    bool cancelled = false;
    int cancelPoll = 0;
};

// One unit's story and what was seen of it.
struct Story
{
    std::string id;
    Device listed;
    DeviceShutCfg shut;
    bool missing = false;
    long long goneAt = 0;
    std::string userName;
    // Changes answered as kept but not stored (the disk is full): stored later, or named as
    // lost at the stop and the next start. The failure countdown's length stands for the
    // settings: no scenario counts with it.
    std::string pendingUser;
    std::uint32_t storedFailure = 20;
    std::uint32_t pendingFailure = 0;
    // A stop could not store its rows: the run before it may lack its last events.
    bool rowsLost = false;
    bool storm = false; // the input's noise comes and goes all the time
    int failingShutdowns = 0; // the fake fails that many of its first shutdowns
    int shutdownCalls = 0;
    bool resending = false;
    std::map<int, CauseState> causes; // by RegressiveCause
    std::map<std::string, long long> flagChanged; // flag, when it last changed
    std::map<int, int> shownRises, shownFalls; // by event code of the rise / the fall
    // A start compares a unit with the state it stored when it first saw it or lost it: each
    // start may write the rows of what differs from that again, by code.
    std::map<int, int> startRows;
    bool switchedOff = false;
    long long switchedOffAt = 0;
    bool zeroShown = false;
    // The last switch-off that went through, the earliest it was: the unit counts down to its
    // switch-off from then for its delay. The zero shown now, from which poll and when.
    long long toldAt = -1;
    int zeroPoll = -1;
    long long zeroSeenAt = 0;
    int backPoll = 0; // the unit was last listed again
    std::vector<std::string> trace;
    std::vector<std::string> faults;

    void note(const std::string &text)
    {
        trace.push_back(std::to_string(now() % 100000) + " " + text);
    }

    void fault(const std::string &text)
    {
        if (std::find(faults.begin(), faults.end(), text) == faults.end())
            faults.push_back(text);
        note("FAULT " + text);
    }

    long long length(int cause) const
    {
        switch (cause) {
        case Manual:
            return shut.counterManual * 1000LL;
        case EndAutonomy:
            return shut.counterOpBattery * 60000LL;
        case LoBattery:
            return shut.counterLoBattery * 1000LL;
        case PowerLook:
            return shut.counterPowerLo * 1000LL;
        default:
            return 0;
        }
    }

    bool sendsSwitchOff(int cause) const { return shut.devShutEnabled && cause != PowerLook; }

    bool lowBattery(const Device &d) const
    {
        return d.flags.loBattery
            || (d.flags.opBattery && d.vars.cBattery <= static_cast<float>(shut.counterBatLevel));
    }
};

class ScenarioRound : public MonitoringTest
{
public:
    void TestBody() override { }

    // The number of its scenarios that broke a rule.
    int run(unsigned long long seed)
    {
        m_seed = seed;
        m_random.seed(seed);
        m_diskRandom.seed(seed ^ 0x9e3779b97f4a7c15ULL);
        reopen({ { "KESTRAVON_TELVO_LOSS_MS", std::to_string(LossBoundMs) } });
        mountSmall();
        begin();
        if (::testing::Test::HasFatalFailure())
            return UnitsPerRound;
        for (int step = 0; step < Steps; ++step) {
            // The disk fills now and then, and has room again later or at the next start.
            if (!m_mount.empty() && !m_full && step > 4 && step < Steps - 6 && diskChance(0.05))
                fillDisk();
            else if (m_full && diskChance(0.2))
                makeRoom();
            if (::testing::Test::HasFatalFailure())
                return UnitsPerRound;
            if (step > 4 && step < Steps - 4 && chance(0.06) && m_restarts < 2) {
                if (chance(0.5))
                    restart();
                else
                    killedRun(pick(0, 2));
            } else {
                for (Story &story : m_stories)
                    act(story);
            }
            if (::testing::Test::HasFatalFailure())
                return UnitsPerRound;
            EXPECT_TRUE(ticks(pick(0, 2)));
            observe();
        }
        finish();
        return report();
    }

    std::vector<Story> m_stories;
    int fullDisks = 0;

    void TearDown() override
    {
        MonitoringTest::TearDown();
        if (!m_mount.empty())
            ::umount2(m_mount.c_str(), MNT_DETACH);
    }

private:
    // The installation on a small file system of the round's own, which the round may fill;
    // without a mount namespace to make it in, the disk never fills.
    void mountSmall() { m_mount = moveToSmallFileSystem("64m"); }

    void fillDisk()
    {
        const int fd = ::open((m_mount + "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(65536, 'x');
        while (::write(fd, block.data(), block.size()) > 0) { }
        // The last few bytes too: not even a page of the database may be written.
        while (::write(fd, block.data(), 1) > 0) { }
        ::close(fd);
        m_full = true;
        ++fullDisks;
        for (Story &story : m_stories)
            story.note("disk full");
    }

    // With room again, a running agent stores what it answered as kept.
    void makeRoom()
    {
        ASSERT_EQ(::unlink((m_mount + "filler").c_str()), 0);
        m_full = false;
        for (Story &story : m_stories)
            story.note("room on the disk");
        if (!agentRunning)
            return;
        std::map<std::string, std::string> failures, names;
        const auto read
            = [&](const std::string &statement, std::map<std::string, std::string> &to) {
                  std::istringstream lines(sql(statement));
                  for (std::string line; std::getline(lines, line);) {
                      const std::size_t bar = line.find('|');
                      if (bar != std::string::npos)
                          to[line.substr(0, bar)] = line.substr(bar + 1);
                  }
              };
        const auto stored = [&](const Story &story) {
            return (!story.pendingFailure
                    || failures[story.id] == std::to_string(story.pendingFailure))
                && (story.pendingUser.empty() || names[story.id] == story.pendingUser);
        };
        waitFor([&] {
            read("SELECT id, counterFailure FROM SHUTCFG", failures);
            read("SELECT id, userName FROM DEVICELIST", names);
            return std::all_of(m_stories.begin(), m_stories.end(), stored);
        });
        for (Story &story : m_stories) {
            if (!stored(story))
                story.fault("a change answered as kept was not stored once there was room");
            if (story.pendingFailure)
                story.storedFailure = story.pendingFailure;
            if (!story.pendingUser.empty())
                story.userName = story.pendingUser;
            story.pendingFailure = 0;
            story.pendingUser.clear();
        }
    }

    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(m_random) < p; }
    // The full disks and the changes made for them draw from a stream of their own: the rest of
    // a round's story is the one it was without them.
    bool diskChance(double p)
    {
        return std::uniform_real_distribution<double>(0, 1)(m_diskRandom) < p;
    }
    int diskPick(int low, int high)
    {
        return std::uniform_int_distribution<int>(low, high)(m_diskRandom);
    }
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    void begin()
    {
        for (int i = 0; i < UnitsPerRound; ++i) {
            Story story;
            char id[16];
            std::snprintf(id, sizeof id, "5C%08X", i);
            story.id = id;
            story.listed = unit(id);
            story.listed.vars.cBattery = 90.0f;
            story.shut.enabled = 1;
            story.shut.devShutEnabled = chance(0.8) ? 1 : 0;
            story.shut.devShutTimer = 120;
            story.shut.counterManual = static_cast<std::uint32_t>(pick(0, 4));
            story.shut.counterOpBattery = static_cast<std::uint32_t>(pick(0, 1));
            story.shut.counterLoBattery = static_cast<std::uint32_t>(pick(0, 4));
            story.shut.counterPowerLo = static_cast<std::uint32_t>(pick(1, 4));
            story.shut.counterFailure = 20;
            story.shut.counterBatLevel = 20;
            story.failingShutdowns = chance(0.3) ? pick(1, 3) : 0;
            story.storm = chance(0.15);
            fake->failShutdowns(id, story.failingShutdowns);
            fake->setDevice(story.listed);
            m_stories.push_back(story);
        }
        ASSERT_EQ(start(), 1);
        ASSERT_TRUE(waitFor([&] { return deviceCount() >= UnitsPerRound; }));
        ASSERT_TRUE(ticks(1));
        for (Story &story : m_stories) {
            watched = story.id;
            DeviceShutCfg shut = story.shut;
            ASSERT_EQ(agent().updDevShutdownConfig(handle, story.id.c_str(), &shut), 1)
                << lastError();
            story.note("settings " + std::to_string(story.shut.counterManual) + "/"
                       + std::to_string(story.shut.counterOpBattery) + "/"
                       + std::to_string(story.shut.counterLoBattery) + "/"
                       + std::to_string(story.shut.counterPowerLo) + " unit switch-off "
                       + std::to_string(story.shut.devShutEnabled) + ", failing "
                       + std::to_string(story.failingShutdowns)
                       + (story.storm ? ", a noise storm" : ""));
        }
        commands(); // the start's calls
        m_lastLook = now();
    }

    // A flag may change when it has held long enough for its own row.
    bool mayChange(Story &story, const std::string &flag, long long spacing = FlagSpacingMs)
    {
        const auto found = story.flagChanged.find(flag);
        return found == story.flagChanged.end() || now() - found->second >= spacing;
    }

    // In a storm the input's faults, together, change no more often than the storm's pace.
    bool stormAllows(Story &story)
    {
        return !story.storm
            || (mayChange(story, "outage", StormSpacingMs)
                && mayChange(story, "noise", StormSpacingMs));
    }

    void act(Story &story)
    {
        if (story.missing) {
            if (chance(0.4) || now() - story.goneAt >= LossBoundMs / 4) {
                story.missing = false;
                story.backPoll = fake->pollCount();
                fake->setDevice(story.listed);
                story.note("back");
            }
            return;
        }
        Device next = story.listed;
        const double roll = std::uniform_real_distribution<double>(0, 1)(m_random);
        bool changed = false;
        if (story.storm && roll < 0.7 && stormAllows(story)) {
            next.flags.noiseInput = !next.flags.noiseInput;
            story.flagChanged["noise"] = now();
            changed = true;
        } else if (roll < 0.12 && mayChange(story, "outage") && stormAllows(story)) {
            next.flags.opBattery = !next.flags.opBattery;
            next.flags.noVInput = next.flags.opBattery;
            next.vars.vInput = next.flags.opBattery ? 0.0f : 220.0f;
            story.flagChanged["outage"] = now();
            changed = true;
        } else if (roll < 0.18 && mayChange(story, "loBattery")) {
            next.flags.loBattery = !next.flags.loBattery;
            story.flagChanged["loBattery"] = now();
            changed = true;
        } else if (roll < 0.26 && mayChange(story, "charge")) {
            // Charges high and low, unknown and impossible ones among them.
            const float charges[]
                = { 90.0f, 45.0f, 15.0f, 5.0f, std::numeric_limits<float>::quiet_NaN(), 150.0f };
            next.vars.cBattery = charges[pick(0, 5)];
            story.flagChanged["charge"] = now();
            changed = true;
        } else if (roll < 0.30 && mayChange(story, "noise") && stormAllows(story)) {
            next.flags.noiseInput = !next.flags.noiseInput;
            story.flagChanged["noise"] = now();
            changed = true;
        } else if (roll < 0.33) {
            // An impossible input voltage, or an unknown one: no flag of its own.
            const float volts[] = { -200.0f, std::numeric_limits<float>::quiet_NaN(), 9999.0f };
            next.vars.vInput = next.flags.opBattery ? volts[pick(0, 2)] : 220.0f;
            changed = true;
        } else if (roll < 0.36) {
            story.missing = true;
            story.goneAt = now();
            fake->removeDevice(story.id.c_str());
            story.note("gone");
            lost(story);
            return;
        } else if (roll < 0.42) {
            if (!m_full)
                request(story, Manual);
        } else if (roll < 0.45) {
            if (!m_full)
                request(story, PowerLook);
        } else if (roll < 0.47 + (m_full ? 0.1 : 0)) {
            const int number = roll < 0.47 ? pick(0, 999) : diskPick(0, 999);
            const std::string name = "user" + std::to_string(number);
            const int answer
                = agent().changeUserDevice(handle, story.id.c_str(), name.c_str(), "prod");
            story.note("user name " + name + " -> " + std::to_string(answer));
            if (answer == 1) {
                story.userName = name;
                story.pendingUser.clear();
            } else if (answer == qel::ErrorCode::IO) {
                story.pendingUser = name;
            } else {
                story.fault("a user name was answered " + std::to_string(answer));
            }
        } else if (roll < 0.50 + (m_full ? 0.2 : 0)) {
            DeviceShutCfg shut = story.shut;
            shut.counterFailure = static_cast<std::uint32_t>(diskPick(21, 999));
            const int answer = agent().updDevShutdownConfig(handle, story.id.c_str(), &shut);
            story.note("failure countdown " + std::to_string(shut.counterFailure) + " -> "
                       + std::to_string(answer));
            if (answer == 1 || answer == qel::ErrorCode::IO)
                story.shut.counterFailure = shut.counterFailure;
            if (answer == 1) {
                story.storedFailure = shut.counterFailure;
                story.pendingFailure = 0;
            } else if (answer == qel::ErrorCode::IO) {
                story.pendingFailure = shut.counterFailure;
            } else {
                story.fault("shutdown settings were answered " + std::to_string(answer));
            }
        }
        // Cancels come at any moment, and more often near a zero.
        const bool nearZero = std::any_of(story.causes.begin(), story.causes.end(), [&](auto &c) {
            const long long due = c.second.since + story.length(c.first);
            return c.second.required && std::abs(due - now()) < 400;
        });
        if (chance(nearZero ? 0.5 : 0.08) && !m_full)
            cancel(story);
        if (changed)
            show(story, next);
    }

    // A zero held for its hold ends when the unit is lost, which the agent takes for the unit
    // switching off: every countdown of it ends, and none is owed any more.
    void lost(Story &story)
    {
        if (allowedZero(story, now() - ZeroHoldMs, false) == None)
            return;
        story.note("a zero that may have been held for its hold ends with the loss");
        for (auto &entry : story.causes)
            entry.second.required = false;
        story.zeroShown = false;
        story.zeroPoll = -1;
        story.switchedOff = false;
        story.resending = false;
    }

    // The unit shows the new state: the causes it begins or ends.
    void show(Story &story, const Device &next)
    {
        const Device old = story.listed;
        const int poll = fake->pollCount();
        const long long at = now();
        auto edge = [&](bool before, bool after, int rise, int fall) {
            if (!before && after)
                ++story.shownRises[rise];
            if (before && !after && fall)
                ++story.shownFalls[fall];
        };
        edge(old.flags.opBattery, next.flags.opBattery, 10, 11);
        edge(old.flags.noVInput, next.flags.noVInput, 24, 0);
        edge(old.flags.loBattery, next.flags.loBattery, 26, 0);
        edge(old.flags.noiseInput, next.flags.noiseInput, 28, 0);
        edge(old.flags.noVInput || old.flags.noiseInput,
             next.flags.noVInput || next.flags.noiseInput, 0, 18);
        auto cause = [&](int which, bool before, bool after) {
            CauseState &c = story.causes[which];
            if (!before && after) {
                if (!c.allowed || c.endPoll >= 0)
                    c.earliest = at;
                c.allowed = true;
                c.endPoll = -1;
                c.required = true;
                c.since = at;
                c.seenPoll = poll;
                c.runSeen = agentRunning;
                c.cancelled = false;
            } else if (before && !after) {
                c.endPoll = poll + SeenPolls;
                c.endedAt = at;
                c.required = false;
                c.cancelled = false;
            }
        };
        cause(EndAutonomy, old.flags.opBattery, next.flags.opBattery);
        cause(LoBattery, story.lowBattery(old), story.lowBattery(next));
        story.listed = next;
        fake->setDevice(next);
        std::ostringstream text;
        text << "shows opBattery " << next.flags.opBattery << " loBattery " << next.flags.loBattery
             << " noise " << next.flags.noiseInput << " charge " << next.vars.cBattery << " vInput "
             << next.vars.vInput;
        story.note(text.str());
    }

    void request(Story &story, int which)
    {
        const long long asked = now();
        const int answer = which == Manual
            ? agent().manualDevShutdown(handle, story.id.c_str())
            : agent().deviceProgPowerLook(handle, story.id.c_str(), 1, 1, 5);
        story.note(std::string(which == Manual ? "manual" : "power look") + " -> "
                   + std::to_string(answer));
        if (answer != 1)
            return;
        CauseState &c = story.causes[which];
        if (c.allowed && !c.cancelled && c.endPoll < 0 && c.required)
            return; // it runs already: not begun again
        if (!c.allowed)
            c.earliest = asked;
        c.allowed = true;
        c.endPoll = -1;
        c.required = true;
        c.since = asked;
        c.seenPoll = fake->pollCount() - SeenPolls; // answered once stored: seen
        c.runSeen = true;
        c.cancelled = false;
    }

    void cancel(Story &story)
    {
        drain(); // the switch-offs sent before the cancel was asked
        const int poll = fake->pollCount();
        const bool switchedOff = story.switchedOff;
        const int answer = agent().cancelDevShutdown(handle, story.id.c_str());
        story.note("cancel -> " + std::to_string(answer));
        if (answer != 1)
            return;
        if (switchedOff && now() - story.switchedOffAt < ZeroHoldMs)
            story.fault("a cancel was answered as done after the unit was told to switch off");
        for (auto &entry : story.causes) {
            CauseState &c = entry.second;
            if (!c.allowed || c.endPoll >= 0)
                continue;
            if (c.required && poll >= c.seenPoll + SeenPolls) {
                c.cancelled = true;
                c.cancelPoll = fake->pollCount();
                c.allowed = false;
            }
            c.required = false;
        }
        // The zero that was shown ended with it: a later one is a zero of its own.
        story.zeroShown = false;
        story.zeroPoll = -1;
        story.switchedOff = false;
        story.resending = false;
    }

    void restart()
    {
        ASSERT_TRUE(ticks(SeenPolls)); // what the units show now is seen before the stop
        stopAgent();
        ++m_restarts;
        for (Story &story : m_stories)
            story.note("stopped");
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 1500)));
        startAgain();
    }

    // The agent stopped, another process's agent run on the installation and killed (SIGKILL)
    // after some ticks, on a wall clock stepped a day forward or an hour back (step 1, 2) or
    // not at all (0); then this one started again, its clock where it was.
    void killedRun(int step)
    {
        ASSERT_TRUE(ticks(SeenPolls));
        stopAgent();
        ++m_restarts;
        const char *steps[] = { "", "+1d", "-1h" };
        for (Story &story : m_stories)
            story.note(std::string("stopped; a run killed after some ticks, the clock at ")
                       + (step ? steps[step] : "its time"));
        const std::string journal = folder("killed") + "journal";
        QFile::remove(QString::fromStdString(journal));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("FAKE_JOURNAL_FILE", QString::fromStdString(journal));
        if (step) {
            ASSERT_TRUE(QFile::exists(FAKETIME_LIBRARY)) << "scripts/setup --tests installs it";
            environment.insert("LD_PRELOAD", FAKETIME_LIBRARY);
            environment.insert("FAKETIME", steps[step]);
            environment.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
        }
        QStringList arguments { TELVO_LIBRARY,
                                QString::fromStdString(installDir + "libdevice.so") };
        for (const Story &story : m_stories) {
            if (story.missing)
                continue;
            const Device &d = story.listed;
            // The unit counts down to a switch-off it was told, whichever run told it.
            const long long counting
                = story.toldAt < 0 ? 0 : story.shut.devShutTimer - (now() - story.toldAt) / 1000;
            arguments << QString::fromStdString(
                story.id + ":" + std::to_string(d.flags.opBattery) + ":"
                + std::to_string(d.flags.loBattery) + ":" + std::to_string(d.flags.noiseInput) + ":"
                + (std::isnan(d.vars.cBattery) ? "nan" : std::to_string(d.vars.cBattery)) + ":"
                + (std::isnan(d.vars.vInput) ? "nan" : std::to_string(d.vars.vInput)) + ":"
                + std::to_string(std::max(counting, 0LL)));
        }
        QProcess runner;
        runner.setProcessEnvironment(environment);
        const long long ran = now();
        runner.start(AGENT_RUNNER, arguments);
        ASSERT_TRUE(runner.waitForReadyRead(20000));
        ASSERT_EQ(runner.readLine().trimmed().toStdString(), "started");
        starting();
        const int polls = pick(1, 6);
        auto lines = [&] {
            QFile file(QString::fromStdString(journal));
            std::vector<std::string> out;
            if (file.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : file.readAll().split('\n'))
                    out.push_back(line.toStdString());
            }
            return out;
        };
        EXPECT_TRUE(waitFor([&] {
            const std::vector<std::string> all = lines();
            return std::count_if(
                       all.begin(), all.end(),
                       [](const std::string &l) { return l.rfind("getDeviceList(", 0) == 0; })
                > polls;
        }));
        ::kill(static_cast<pid_t>(runner.processId()), SIGKILL);
        ASSERT_TRUE(runner.waitForFinished(10000));
        // Its start was the next one: it told what the stop could not store.
        m_otherStart = runner.readAllStandardError().toStdString();
        for (const std::string &line : only(lines(), { "shutdown" }))
            switchOff(line, true, ran);
        startAgain();
    }

    // A start may tell again what the unit shows, or has ended since it was stored.
    void starting()
    {
        for (Story &story : m_stories) {
            const DeviceFlags &f = story.listed.flags;
            ++story.startRows[f.opBattery ? 10 : 11];
            story.startRows[24] += f.noVInput ? 1 : 0;
            story.startRows[18] += f.noVInput || f.noiseInput ? 0 : 1;
            story.startRows[26] += f.loBattery ? 1 : 0;
            story.startRows[28] += f.noiseInput ? 1 : 0;
        }
    }

    // A clean stop: one that cannot store a change it answered as kept says so on the standard
    // error, and fails.
    void stopAgent()
    {
        // A stop on a full disk stores no row: the next start has only what the agent keeps
        // beside its database (the switch-offs handed out, what the stop named as lost). Only a
        // run that asks for it (KESTRAVON_SCENARIO_FULL_STOPS=1) stops there; otherwise the room
        // comes first.
        if (m_full && !fromEnvironment("KESTRAVON_SCENARIO_FULL_STOPS", 0))
            makeRoom();
        testing::internal::CaptureStderr();
        const int stopped = stop();
        m_stopText = testing::internal::GetCapturedStderr();
        agentRunning = false;
        if (stopped != 1 && stopped != qel::ErrorCode::IO)
            ADD_FAILURE() << "the stop failed with " << stopped << ": " << m_stopText;
        if ((stopped == 1) != m_stopText.empty())
            ADD_FAILURE() << "the stop answered " << stopped << " and said: " << m_stopText;
        for (Story &story : m_stories) {
            if (m_full)
                story.rowsLost = true;
            if (!m_stopText.empty())
                story.note("the stop said: " + m_stopText);
        }
        // The switch-offs of its last tick came before anything a later run sends.
        drain();
    }

    // A change answered as kept is there after a start, or both the stop and the start named
    // it as lost; what is there is what the agent holds from now on.
    void keptOrSaid(Story &story, const std::string &change, bool there)
    {
        const std::string named = change + " of " + story.id;
        const bool said = m_stopText.find(named) != std::string::npos
            && m_startText.find(named) != std::string::npos;
        if (!there && !said)
            story.fault(change + " answered as kept were lost without a word");
    }

    void startAgain()
    {
        starting();
        // A stop on a full disk is followed by a start with room.
        if (m_full)
            makeRoom();
        testing::internal::CaptureStderr();
        const int started = start();
        m_startText = m_otherStart + testing::internal::GetCapturedStderr();
        m_otherStart.clear();
        ASSERT_EQ(started, 1) << m_startText;
        agentRunning = true;
        m_startPoll = fake->pollCount();
        ASSERT_TRUE(ticks(SeenPolls));
        for (Story &story : m_stories) {
            story.note("started");
            watched = story.id;
            DeviceShutCfg stored;
            ASSERT_EQ(agent().devShutdownConfig(handle, story.id.c_str(), &stored), 1);
            if (story.pendingFailure != 0) {
                const bool there = stored.counterFailure == story.pendingFailure;
                keptOrSaid(story, "shutdown settings", there);
                if (there)
                    story.storedFailure = story.pendingFailure;
                story.pendingFailure = 0;
            }
            story.shut.counterFailure = story.storedFailure;
            if (stored.enabled != story.shut.enabled
                || stored.counterManual != story.shut.counterManual
                || stored.counterLoBattery != story.shut.counterLoBattery
                || stored.devShutEnabled != story.shut.devShutEnabled
                || stored.counterFailure != story.storedFailure)
                story.fault("shutdown settings answered as stored were not there after a start");
            // A unit not listed shows no name: a lost change of it was named, or it is stored.
            if (story.missing) {
                const std::string named = "user names of " + story.id;
                if (m_stopText.find(named) != std::string::npos
                    && m_startText.find(named) != std::string::npos)
                    story.pendingUser.clear();
                continue;
            }
            const std::string shownName = device(story.id.c_str()).userName;
            if (!story.pendingUser.empty()) {
                const bool there = shownName == story.pendingUser;
                keptOrSaid(story, "user names", there);
                if (there)
                    story.userName = story.pendingUser;
                story.pendingUser.clear();
            }
            if (!story.userName.empty() && shownName != story.userName)
                story.fault("a user name answered as stored was not there after a start");
        }
    }

    // The switch-offs that reached the device library since the last look.
    void drain()
    {
        const long long since = m_lastLook;
        m_lastLook = now();
        for (const std::string &line : calls({ "shutdown" }))
            switchOff(line, false, since);
    }

    // A switch-off seen in a journal: of this agent's fake, or of a killed run's (which fails
    // none), made after since. A look may come seconds after it (a step on a full disk waits
    // for its answers): the rules that count from it count from since, the earliest it was.
    void switchOff(const std::string &line, bool killedRun, long long since)
    {
        const long long look = now();
        for (Story &story : m_stories) {
            if (line.find(story.id) == std::string::npos)
                continue;
            const bool through = killedRun || story.shutdownCalls++ >= story.failingShutdowns;
            story.note(line + (through ? " went through" : " failed")
                       + (killedRun ? " (killed run)" : ""));
            // One that failed is sent again while its zero holds.
            if (!story.resending && allowedZero(story, look, true) == None)
                story.fault("a switch-off with no countdown due");
            story.resending = !through;
            if (!through)
                continue;
            // A zero past its hold may have ended: a later one is a zero of its own.
            const bool held = look - story.switchedOffAt < ZeroHoldMs - 2000;
            if (story.switchedOff && held)
                story.fault("a second switch-off of one zero");
            story.switchedOff = true;
            story.switchedOffAt = since;
            story.toldAt = since;
            // The unit is this process's fake too: a later run reads its timer.
            if (killedRun)
                fake->startSwitchOff(story.id.c_str(), static_cast<int>(story.shut.devShutTimer));
        }
    }

    // A cause whose countdown may be at zero by then; None when there is none.
    int allowedZero(const Story &story, long long by, bool switchOff)
    {
        const int poll = fake->pollCount();
        for (const auto &entry : story.causes) {
            const CauseState &c = entry.second;
            const long long zero = c.earliest + story.length(entry.first);
            // A zero reached before its cause ended is held.
            const bool mayRun = c.allowed
                && (c.endPoll < 0 || poll <= c.endPoll || zero <= c.endedAt + 2 * TickMs);
            if (mayRun && zero <= by && (!switchOff || story.sendsSwitchOff(entry.first)))
                return entry.first;
        }
        return None;
    }

    void observe()
    {
        drain();
        const int poll = fake->pollCount();
        const bool settled = poll >= m_startPoll + SeenPolls;
        for (Story &story : m_stories) {
            watched = story.id;
            const Regressive shown = countdown();
            const bool zero = shown.active && shown.value == 0;
            if (shown.active) {
                const auto found = story.causes.find(shown.cause());
                if (found != story.causes.end() && found->second.cancelled
                    && poll > found->second.cancelPoll + 1)
                    story.fault("a countdown of a cause that was cancelled, before it came back: "
                                + regressiveCauseName(shown.cause()));
            }
            if (zero && !story.zeroShown && !story.switchedOff
                && allowedZero(story, now(), false) == None)
                story.fault("a zero with no countdown due: " + regressiveCauseName(shown.cause()));
            if (zero)
                story.zeroShown = true;
            if (story.switchedOff && settled && !zero
                && now() - story.switchedOffAt < ZeroHoldMs - 2000)
                story.fault("the zero of a unit told to switch off is no longer shown");
            if (!zero) {
                story.zeroPoll = -1;
            } else if (story.zeroPoll < 0) {
                story.zeroPoll = poll;
                story.zeroSeenAt = now();
            }
            if (zero && settled && !story.missing && owesSwitchOff(story, poll))
                story.fault("a zero held while the unit has no switch-off under way");
        }
    }

    // The zero shown is one whose switch-off is overdue: the unit has not been counting down to
    // one since the zero came, though the agent has seen the unit since for the tick of the
    // zero, and one more for each send the fake fails.
    bool owesSwitchOff(const Story &story, int poll)
    {
        // A power look's zero sends nothing and, held for the unit's delay, is the zero of any
        // other cause that comes due meanwhile.
        const auto look = story.causes.find(PowerLook);
        if (!story.shut.devShutEnabled
            || (look != story.causes.end() && look->second.allowed
                && look->second.earliest + story.length(PowerLook) <= story.zeroSeenAt))
            return false;
        const int from = std::max({ story.zeroPoll, story.backPoll, m_startPoll });
        return poll > from + SeenPolls + story.failingShutdowns
            && story.toldAt + story.shut.devShutTimer * 1000LL <= story.zeroSeenAt;
    }

    // Every unit shown and held: each countdown that is due reaches its zero; then the events.
    void finish()
    {
        if (m_full)
            makeRoom();
        for (Story &story : m_stories) {
            if (story.missing) {
                story.missing = false;
                story.backPoll = fake->pollCount();
                fake->setDevice(story.listed);
                story.note("back");
            }
        }
        ASSERT_TRUE(ticks(SeenPolls));
        const long long since = now();
        for (Story &story : m_stories) {
            long long due = 0;
            for (const auto &entry : story.causes) {
                const CauseState &c = entry.second;
                if (c.required && c.runSeen)
                    due = std::max(due, c.since + story.length(entry.first));
            }
            if (due == 0 || due - since > 8000)
                continue;
            // Whichever cause came first, the unit's one zero answers for all of them; one that
            // switches nothing off (a power look's) holds the zero too.
            watched = story.id;
            const CauseState &look = story.causes[PowerLook];
            const bool holdsWithout = !story.shut.devShutEnabled
                || (look.allowed && look.earliest + story.length(PowerLook) <= due);
            const bool reached = waitFor(
                [&] {
                    drain();
                    const Regressive shown = countdown();
                    return now() > due && shown.active && shown.value == 0
                        && (story.switchedOff || holdsWithout);
                },
                static_cast<int>(due - now()) + 10000, 50);
            if (!reached)
                story.fault("a countdown that was due reached no zero (or no switch-off)");
        }
        observe();

        // The rows the agent wrote, once it has stopped.
        ASSERT_EQ(stop(), 1);
        agentRunning = false;
        for (Story &story : m_stories) {
            // What was answered as kept has been stored since there was room.
            const std::uint32_t failure
                = story.pendingFailure ? story.pendingFailure : story.storedFailure;
            if (sql("SELECT counterFailure FROM SHUTCFG WHERE id = '" + story.id + "'")
                != std::to_string(failure))
                story.fault("shutdown settings answered were not stored once there was room");
            const std::string name = story.pendingUser.empty() ? story.userName : story.pendingUser;
            if (!name.empty()
                && sql("SELECT userName FROM DEVICELIST WHERE id = '" + story.id + "'") != name)
                story.fault("a user name answered was not stored once there was room");
            std::map<int, int> rows;
            std::istringstream codes(events("10, 11, 18, 24, 26, 28", story.id.c_str()));
            int code = 0;
            while (codes >> code)
                ++rows[code];
            for (int code : { 10, 11, 18, 24, 26, 28 }) {
                const int shown = story.shownRises[code] + story.shownFalls[code];
                if (rows[code] > shown + story.startRows[code])
                    story.fault("event " + std::to_string(code) + " written "
                                + std::to_string(rows[code]) + " times, the unit showed it "
                                + std::to_string(shown) + " times and the agent started "
                                + std::to_string(story.startRows[code]) + " times with it");
            }
            if (!story.rowsLost)
                alternation(story);
            if (!story.faults.empty())
                story.note("rows: "
                           + sql("SELECT group_concat(event || '@' || dt, ' ') FROM (SELECT event, "
                                 "dt FROM EVENTLOG WHERE id = '"
                                 + story.id + "' ORDER BY rowid)"));
        }
    }

    // Every rise has its fall and no fall comes without its rise: within a run, battery mode's
    // rows 10 and 11 alternate, and so do the input's faults (24, 28, either) with its return to
    // normal (18); the last of each tells the state the unit ended in. A run ends with its stop
    // row (1, also the copy that closes a killed run); a start (0) tells again what the unit
    // shows, from nothing, but the table keeps one row of a code a second: a row it tells in the
    // second of the same row of the run before is that row.
    void alternation(Story &story)
    {
        std::istringstream rows(
            sql("SELECT group_concat(event || ' ' || dt, ' ') FROM (SELECT event, dt FROM EVENTLOG "
                "WHERE id = '"
                + story.id + "' AND event IN (0, 1, 10, 11, 18, 24, 28) ORDER BY rowid)"));
        struct Group
        {
            std::string last; // the code of its last row
            long long at = 0; // that row's second
            bool fresh = false; // no row since a start
            bool first = false; // its last row was the first after a start
        } battery, input;
        std::string codes;
        long long endedAt = -1; // a stop row's second: the next run begins
        long long begunAt = -1; // the last start's second
        const auto begin = [&](long long at) {
            begunAt = at;
            for (Group *group : { &battery, &input }) {
                if (group->at != at)
                    group->last.clear();
                group->fresh = true;
            }
        };
        std::string code;
        for (long long at = 0; rows >> code >> at;) {
            codes += " " + code;
            if (code == "1") {
                endedAt = at;
                continue;
            }
            // A start row that shares its second with the other start's is in the table once.
            if (code == "0" || endedAt >= 0) {
                begin(code == "0" ? at : endedAt);
                endedAt = -1;
                if (code == "0")
                    continue;
            }
            const bool rise = code == "10" || code == "24" || code == "28";
            Group &group = code == "10" || code == "11" ? battery : input;
            const bool lastRose = group.last == "10" || group.last == "24" || group.last == "28";
            // A run that stopped and started again in the second of the start before has its stop
            // and start rows in the table once: the row it tells again follows the first row of
            // the run before.
            const bool startedAgain = code == group.last && group.first && at <= begunAt + 1;
            const bool alternates
                = (rise ? !(lastRose && code == "10") || group.fresh : lastRose) || startedAgain;
            if (!alternates)
                story.fault("row " + code + " follows row "
                            + (group.last.empty() ? "none" : group.last) + ": rows" + codes);
            group.last = code;
            group.at = at;
            group.first = group.fresh;
            group.fresh = false;
        }
        const std::string batteryRow = battery.last, inputRow = input.last;
        const DeviceFlags &f = story.listed.flags;
        const bool inputFault = f.noVInput || f.noiseInput;
        if (f.opBattery != (batteryRow == "10"))
            story.fault("battery mode's last row is " + (batteryRow.empty() ? "none" : batteryRow)
                        + ", the unit ended " + (f.opBattery ? "on battery" : "on mains"));
        if (inputFault != (inputRow == "24" || inputRow == "28"))
            story.fault("the input's last row is " + (inputRow.empty() ? "none" : inputRow)
                        + ", the unit ended " + (inputFault ? "with" : "without")
                        + " an input fault");
    }

    int report()
    {
        int faulty = 0;
        char exe[4096] = {};
        const ssize_t size = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        const std::string program = size > 0 ? std::string(exe, size) : "test_telvo_scenarios";
        for (const Story &story : m_stories) {
            if (story.faults.empty())
                continue;
            std::string text
                = "Scenario seed " + std::to_string(m_seed) + ", unit " + story.id + ":\n";
            for (const std::string &fault : story.faults)
                text += "  " + fault + "\n";
            text += "  what happened:\n";
            for (const std::string &line : story.trace)
                text += "    " + line + "\n";
            text += "  run it alone: KESTRAVON_SCENARIO_SEED=" + std::to_string(m_seed) + " "
                + MOUNT_NAMESPACE + " " + program
                + " --gtest_filter='RandomScenarios/ScenarioTest.*'\n";
            ADD_FAILURE() << text;
            ++faulty;
        }
        return faulty;
    }

    std::string m_mount; // empty: no file system of the round's own
    bool m_full = false;
    std::string m_stopText, m_startText; // what the last stop and start said on standard error
    std::string m_otherStart; // what the start of a killed run said on standard error
    unsigned long long m_seed = 0;
    std::mt19937_64 m_random;
    std::mt19937_64 m_diskRandom;
    int m_restarts = 0;
    int m_startPoll = 0;
    long long m_lastLook = 0; // when drain last read the switch-offs
    bool agentRunning = true;
};

class ScenarioTest : public testing::TestWithParam<int>
{
};

// Each shard runs its share of the rounds, one seed each: seeds first + shard, + Shards, ...
TEST_P(ScenarioTest, TheAgentKeepsItsWordInRandomScenarios)
{
    const int shard = GetParam();
    const char *only = std::getenv("KESTRAVON_SCENARIO_SEED");
    std::vector<unsigned long long> seeds;
    if (only && *only) {
        if (shard != 0)
            GTEST_SKIP() << "one round, run by the first shard";
        seeds.push_back(std::strtoull(only, nullptr, 10));
    } else {
        const int scenarios = fromEnvironment("KESTRAVON_SCENARIOS", CiScenarios);
        const int rounds = (scenarios + UnitsPerRound * Shards - 1) / (UnitsPerRound * Shards);
        const int first = fromEnvironment("KESTRAVON_SCENARIO_FIRST", 1);
        for (int round = 0; round < rounds; ++round)
            seeds.push_back(static_cast<unsigned long long>(first + shard + round * Shards));
    }
    int faulty = 0;
    const auto began = std::chrono::steady_clock::now();
    for (unsigned long long seed : seeds) {
        ScenarioRound round;
        round.SetUp();
        const int broke = HasFatalFailure() ? UnitsPerRound : round.run(seed);
        faulty += broke;
        round.TearDown();
        std::printf("scenario round %llu: %d scenarios, %d broke a rule; the disk full %d times\n",
                    seed, UnitsPerRound, broke, round.fullDisks);
        std::fflush(stdout);
        if (HasFatalFailure())
            break;
    }
    const auto seconds
        = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began)
              .count();
    std::printf("%zu rounds, %zu scenarios in %lld s, %d broke a rule\n", seeds.size(),
                seeds.size() * UnitsPerRound, static_cast<long long>(seconds), faulty);
}

INSTANTIATE_TEST_SUITE_P(RandomScenarios, ScenarioTest, testing::Range(0, Shards));

} // namespace
