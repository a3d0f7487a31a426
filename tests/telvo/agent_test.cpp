// The monitoring agent's library through dlopen, as the network service loads it: the checks
// and results of its exports, its start and stop with the rows they leave in the database, and
// starts that fail part-way.

#include "agenttest.h"

#include "qel/logger.h"

#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>

using namespace agenttest;
using namespace kestravon;

namespace {

// Drives the agent's exports against a real database file and a fake device library, whose journal
// shows what the agent asked of it. The refusal tests walk tables of calls, so one loop covers
// many exports, while the others start the agent, let ticks pass and compare its answers with rows
// read by SQL. The handle, database path, install folder and fake come from the AgentTest fixture,
// and tests share them by changing state in order: the unit is set before a start, and rows are
// planted while the agent is stopped. Failed starts have a parameterised suite of their own, which
// breaks one thing, checks the result code, repairs it and starts again.
class AgentExportsTest : public AgentTest
{
};

// The ticks of a batch of history samples: a minute of the agent's 3 s ticks.
constexpr int BatchTicks = 20;

// The commits in the database's write-ahead log since it last began again: the frames that end a
// transaction, of the log's current salts (a log begun again keeps older frames behind).
int walCommits(const std::string &dbPath)
{
    // A log that does not exist gives an empty string here, and so a count of 0 further down.
    std::ifstream in(dbPath + "-wal", std::ios::binary);
    const std::string wal((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reads four bytes as a big-endian number, the order SQLite uses in this log: 00 00 10 00
    // gives 4096. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over
    // the higher ones. There is no bounds check, so callers must know that at + 4 lies within the
    // file.
    const auto word = [&wal](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = value << 8 | static_cast<unsigned char>(wal[at + i]);
        return value;
    };
    // Sizes fixed by SQLite's log format: one header for the file, then a header before each page.
    constexpr std::size_t Header = 32;
    constexpr std::size_t FrameHeader = 24;
    if (wal.size() < Header)
        return 0;
    // The page size stands at offset 8 of the file header. With pages of 4096 bytes a frame takes
    // 24 + 4096 = 4120 bytes, so frames begin at 32, 4152, 8272 and so on.
    const std::size_t frame = FrameHeader + word(8);
    int commits = 0;
    // The bound takes in whole frames only; a last frame still being written is left out, which
    // also keeps the reads of its header within the string.
    for (std::size_t at = Header; at + frame <= wal.size(); at += frame) {
        // The two salts of the file header are at 16 and 20, a frame's copies at 8 and 12. A log
        // begun again is overwritten from the front, so the first frame with other salts ends the
        // current log and nothing after it counts.
        if (word(at + 8) != word(16) || word(at + 12) != word(20))
            break;
        // A transaction that changed three pages leaves three frames, of which only the last has a
        // size here, so it counts once.
        if (word(at + 4) != 0) // the size of the database after a commit; 0 inside one
            ++commits;
    }
    return commits;
}

// In order: no text, an empty one, nine characters, eleven characters, ten with a letter beyond F,
// and ten with a space. The last two have the right length, so a check of length alone would let
// them through.
constexpr const char *BadIds[]
    = { nullptr, "", "00AABB010", "00AABB01050", "00AABB01G5", "00AABB 105" };

// One export as a row of a table, so that a test can run the same check over many exports whose
// signatures differ. The closure supplies whatever the signature needs beyond the handle and id.
struct Call
{
    // Labels a failure in the trace, and is compared as text where an export has a result of its
    // own, so renaming an entry can change what a test expects.
    const char *name;
    // Calls the export with the handle, a device id and valid records.
    std::function<int(Agent &, void *, const char *)> call;
};

// Every export that names a device.
std::vector<Call> idExports()
{
    // Each closure makes its own record on the stack and passes its address, so a refusal can only
    // come from the handle or the id. The list is kept by hand: an export that is not entered here
    // is not covered by the tests that loop over it.
    return {
        { "getDevice",
          [](Agent &a, void *h, const char *id) {
              Device d;
              return a.getDevice(h, id, &d);
          } },
        { "deleteDevice",
          [](Agent &a, void *h, const char *id) {
              return a.deleteDevice(h, id);
          } },
        { "getDeviceConfig",
          [](Agent &a, void *h, const char *id) {
              DeviceConfig c;
              return a.getDeviceConfig(h, id, &c);
          } },
        { "getRegressiveCounter",
          [](Agent &a, void *h, const char *id) {
              Regressive r;
              return a.getRegressiveCounter(h, id, &r);
          } },
        { "changeUserDevice",
          [](Agent &a, void *h, const char *id) {
              return a.changeUserDevice(h, id, "A", "B");
          } },
        { "changeColorDevice",
          [](Agent &a, void *h, const char *id) {
              return a.changeColorDevice(h, id, 1, 2, 3, false);
          } },
        { "clearEventsDevice",
          [](Agent &a, void *h, const char *id) {
              return a.clearEventsDevice(h, id);
          } },
        { "deviceLog",
          [](Agent &a, void *h, const char *id) {
              LogEntryList l;
              return a.deviceLog(h, id, &l);
          } },
        { "deviceLogHour",
          [](Agent &a, void *h, const char *id) {
              LogEntryList l;
              return a.deviceLogHour(h, id, &l);
          } },
        { "deviceLogDay",
          [](Agent &a, void *h, const char *id) {
              LogEntryList l;
              return a.deviceLogDay(h, id, &l);
          } },
        { "deviceLogMonth",
          [](Agent &a, void *h, const char *id) {
              LogEntryList l;
              return a.deviceLogMonth(h, id, &l);
          } },
        { "deviceLogPage",
          [](Agent &a, void *h, const char *id) {
              LogEntryList l;
              // The default range and a real log table's name are both acceptable, which leaves
              // the id as the only thing to refuse.
              const LogPage page;
              return a.deviceLogPage(h, id, "HISTLOGHOUR", &page, &l);
          } },
        { "devMailConfig",
          [](Agent &a, void *h, const char *id) {
              DeviceMailCfg c;
              return a.devMailConfig(h, id, &c);
          } },
        { "updDevMailConfig",
          [](Agent &a, void *h, const char *id) {
              DeviceMailCfg c;
              return a.updDevMailConfig(h, id, &c);
          } },
        { "devEventApp",
          [](Agent &a, void *h, const char *id) {
              DeviceEventApp c;
              return a.devEventApp(h, id, &c);
          } },
        { "updDevEventApp",
          [](Agent &a, void *h, const char *id) {
              DeviceEventApp c;
              return a.updDevEventApp(h, id, &c);
          } },
        { "devDialerConfig",
          [](Agent &a, void *h, const char *id) {
              DeviceDialCfg c;
              return a.devDialerConfig(h, id, &c);
          } },
        { "updDevDialerConfig",
          [](Agent &a, void *h, const char *id) {
              DeviceDialCfg c;
              return a.updDevDialerConfig(h, id, &c);
          } },
        { "devShutdownConfig",
          [](Agent &a, void *h, const char *id) {
              DeviceShutCfg c;
              return a.devShutdownConfig(h, id, &c);
          } },
        { "updDevShutdownConfig",
          [](Agent &a, void *h, const char *id) {
              DeviceShutCfg c;
              return a.updDevShutdownConfig(h, id, &c);
          } },
        { "manualDevShutdown",
          [](Agent &a, void *h, const char *id) {
              return a.manualDevShutdown(h, id);
          } },
        { "cancelDevShutdown",
          [](Agent &a, void *h, const char *id) {
              return a.cancelDevShutdown(h, id);
          } },
        { "manualDevDischarge",
          [](Agent &a, void *h, const char *id) {
              return a.manualDevDischarge(h, id, 1);
          } },
        { "deviceSetICBattery",
          [](Agent &a, void *h, const char *id) {
              return a.deviceSetICBattery(h, id, 1);
          } },
        { "deviceSetLineSense",
          [](Agent &a, void *h, const char *id) {
              return a.deviceSetLineSense(h, id, 2);
          } },
        { "deviceProgPowerLook",
          [](Agent &a, void *h, const char *id) {
              return a.deviceProgPowerLook(h, id, 1, 1, 30L);
          } },
        { "devSchedule",
          [](Agent &a, void *h, const char *id) {
              DeviceSchedule s;
              return a.devSchedule(h, id, &s);
          } },
        { "updDevSchedule",
          [](Agent &a, void *h, const char *id) {
              DeviceSchedule s;
              return a.updDevSchedule(h, id, &s);
          } },
    };
}

// Every export that takes the handle, called with every other argument valid.
std::vector<Call> handleExports()
{
    // The exports that take an id need a handle too, so they come first in this list; the ones
    // added below ignore the id they are given.
    std::vector<Call> calls = idExports();
    const std::vector<Call> others = {
        { "start",
          [](Agent &a, void *h, const char *) {
              return a.start(h);
          } },
        { "stop",
          [](Agent &a, void *h, const char *) {
              return a.stop(h);
          } },
        { "isRunning",
          [](Agent &a, void *h, const char *) {
              return a.isRunning(h);
          } },
        { "getLogger",
          [](Agent &a, void *h, const char *) {
              qel::Logger *l = nullptr;
              return a.getLogger(h, "devicetelvo", &l);
          } },
        { "getDevicesCount",
          [](Agent &a, void *h, const char *) {
              IdList ids;
              // The count is narrowed to int to fit the result type shared by the table's
              // closures.
              return static_cast<int>(a.getDevicesCount(h, &ids));
          } },
        { "getDeviceList",
          [](Agent &a, void *h, const char *) {
              DeviceMap m;
              return a.getDeviceList(h, &m);
          } },
        { "getDeviceConfigByModel",
          [](Agent &a, void *h, const char *) {
              DeviceConfig c;
              return a.getDeviceConfigByModel(h, 5, 1, &c);
          } },
        { "getDetectionConfig",
          [](Agent &a, void *h, const char *) {
              DetectionConfig c;
              return a.getDetectionConfig(h, &c);
          } },
        { "getRegressiveCounters",
          [](Agent &a, void *h, const char *) {
              RegressiveMap m;
              return a.getRegressiveCounters(h, &m);
          } },
        { "kestravonConfig",
          [](Agent &a, void *h, const char *) {
              KesConfig c;
              return a.kestravonConfig(h, &c);
          } },
        { "updKestravonConfig",
          [](Agent &a, void *h, const char *) {
              KesConfig c;
              return a.updKestravonConfig(h, &c);
          } },
        { "notifyConfig",
          [](Agent &a, void *h, const char *) {
              NotifyConfig c;
              return a.notifyConfig(h, &c);
          } },
        { "updNotifyConfig",
          [](Agent &a, void *h, const char *) {
              NotifyConfig c;
              return a.updNotifyConfig(h, &c);
          } },
        { "setTickListener",
          [](Agent &a, void *h, const char *) {
              // A null listener is a valid argument, the way to take a listener back, so the
              // handle is the only thing wrong when this is called with a null one.
              return a.setTickListener(h, nullptr, nullptr);
          } },
    };
    calls.insert(calls.end(), others.begin(), others.end());
    return calls;
}

} // namespace

// The id passed is that of a valid unit, so -202 can only be the answer to the null handle.
TEST_F(AgentExportsTest, NullHandleIsRefusedByEveryExport)
{
    for (const Call &c : handleExports()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(agent(), nullptr, UnitId), -202);
    }
    // Closing is not in the table because it has no result to compare. The test is that a null
    // handle passes through it without harm, and that none of the calls reached the device
    // library.
    agent().closeDeviceTelvo(nullptr);
    EXPECT_TRUE(fake->journal().empty());
}

TEST_F(AgentExportsTest, DeviceIdsOtherThanTenHexadecimalCharactersAreRefused)
{
    startWithUnit();
    // Read for its effect, not its result: what the start left in the journal must not be counted
    // among the commands checked after the loop.
    fake->journal();
    for (const Call &c : idExports()) {
        for (const char *id : BadIds) {
            // Adding a null pointer to a std::string is undefined, so the null id is given a
            // printable name for the trace.
            SCOPED_TRACE(std::string(c.name) + " " + (id ? id : "null"));
            EXPECT_EQ(c.call(agent(), handle, id), -202);
        }
    }
    // Nothing reached the device library; the unit is still fine.
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(device().name, "Orvane 1200");
}

// Exactly one pointer is null in each call, while the handle and the id are those of a running
// agent with a known unit. The agent has to be started first, or a refusal could be put down to
// its not running.
TEST_F(AgentExportsTest, NullRecordsAndTextsAreRefused)
{
    startWithUnit();
    Agent &a = agent();
    qel::Logger *logger = nullptr;
    // The closures hold references to the locals above and use the fixture's handle when they are
    // called, so the list must not outlive this test.
    const std::vector<std::pair<const char *, std::function<int()>>> calls = {
        { "getLogger name",
          [&] {
              return a.getLogger(handle, nullptr, &logger);
          } },
        { "getLogger out",
          [&] {
              return a.getLogger(handle, "devicetelvo", nullptr);
          } },
        { "getDeviceList",
          [&] {
              return a.getDeviceList(handle, nullptr);
          } },
        { "getDevice",
          [&] {
              return a.getDevice(handle, UnitId, nullptr);
          } },
        { "getDeviceConfig",
          [&] {
              return a.getDeviceConfig(handle, UnitId, nullptr);
          } },
        { "getDeviceConfigByModel",
          [&] {
              return a.getDeviceConfigByModel(handle, 5, 1, nullptr);
          } },
        { "getDetectionConfig",
          [&] {
              return a.getDetectionConfig(handle, nullptr);
          } },
        { "getRegressiveCounters",
          [&] {
              return a.getRegressiveCounters(handle, nullptr);
          } },
        { "getRegressiveCounter",
          [&] {
              return a.getRegressiveCounter(handle, UnitId, nullptr);
          } },
        { "changeUserDevice name",
          [&] {
              return a.changeUserDevice(handle, UnitId, nullptr, "B");
          } },
        { "changeUserDevice prod",
          [&] {
              return a.changeUserDevice(handle, UnitId, "A", nullptr);
          } },
        { "deviceLog",
          [&] {
              return a.deviceLog(handle, UnitId, nullptr);
          } },
        { "deviceLogHour",
          [&] {
              return a.deviceLogHour(handle, UnitId, nullptr);
          } },
        { "deviceLogDay",
          [&] {
              return a.deviceLogDay(handle, UnitId, nullptr);
          } },
        { "deviceLogMonth",
          [&] {
              return a.deviceLogMonth(handle, UnitId, nullptr);
          } },
        { "devMailConfig",
          [&] {
              return a.devMailConfig(handle, UnitId, nullptr);
          } },
        { "updDevMailConfig",
          [&] {
              return a.updDevMailConfig(handle, UnitId, nullptr);
          } },
        { "devEventApp",
          [&] {
              return a.devEventApp(handle, UnitId, nullptr);
          } },
        { "updDevEventApp",
          [&] {
              return a.updDevEventApp(handle, UnitId, nullptr);
          } },
        { "devDialerConfig",
          [&] {
              return a.devDialerConfig(handle, UnitId, nullptr);
          } },
        { "updDevDialerConfig",
          [&] {
              return a.updDevDialerConfig(handle, UnitId, nullptr);
          } },
        { "devShutdownConfig",
          [&] {
              return a.devShutdownConfig(handle, UnitId, nullptr);
          } },
        { "updDevShutdownConfig",
          [&] {
              return a.updDevShutdownConfig(handle, UnitId, nullptr);
          } },
        { "devSchedule",
          [&] {
              return a.devSchedule(handle, UnitId, nullptr);
          } },
        { "updDevSchedule",
          [&] {
              return a.updDevSchedule(handle, UnitId, nullptr);
          } },
        { "kestravonConfig",
          [&] {
              return a.kestravonConfig(handle, nullptr);
          } },
        { "updKestravonConfig",
          [&] {
              return a.updKestravonConfig(handle, nullptr);
          } },
        { "notifyConfig",
          [&] {
              return a.notifyConfig(handle, nullptr);
          } },
        { "updNotifyConfig",
          [&] {
              return a.updNotifyConfig(handle, nullptr);
          } },
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(c.second(), -202);
    }
}

// The id used is well formed, ten hexadecimal characters, and so passes the format check that
// gives -202. What is tested is the later lookup: -302 from the exports in the loop, but -1 from
// getDevice.
TEST_F(AgentExportsTest, UnknownDevicesAreNotFoundAndGetDeviceKeepsTheRecord)
{
    startWithUnit();
    for (const Call &c : idExports()) {
        if (std::string(c.name) == "getDeviceConfig")
            continue; // asked of the device library, whose answer it is
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(agent(), handle, "00AABB0199"),
                  std::string(c.name) == "getDevice" ? -1 : -302);
    }
    // A value put in beforehand shows that a failed getDevice writes nothing to the caller's
    // record, where a successful one overwrites it.
    Device record;
    record.name = "mine";
    EXPECT_EQ(agent().getDevice(handle, "00AABB0199", &record), -1);
    EXPECT_EQ(record.name, "mine");
    // No settings rows for an unknown device were queued or written.
    ASSERT_TRUE(ticks(3));
    // Three ticks have passed by now, so a settings row queued by one of the upd calls would have
    // had time to reach its table. Each of the two statements gives one line of the result.
    EXPECT_EQ(sql("SELECT count(*) FROM MAILCFG; SELECT count(*) FROM SHUTCFG"), "0\n0");
}

TEST_F(AgentExportsTest, ResultsReplaceTheCallersContainers)
{
    startWithUnit();
    // The list of ids is the exception to replacement: the unit is added after the two entries
    // already there, and the result is the length of the whole list, 2 + 1 = 3. Without a list the
    // result is the number of units, 1.
    IdList ids = { "first", "second" };
    EXPECT_EQ(agent().getDevicesCount(handle, &ids), 3);
    EXPECT_EQ(ids, (IdList { "first", "second", UnitId }));
    EXPECT_EQ(agent().getDevicesCount(handle, nullptr), 1);

    DeviceMap devices;
    // A key that is no unit's must be gone afterwards. Were the map only added to, its size would
    // be 2.
    devices["0000000000"].name = "old";
    ASSERT_EQ(agent().getDeviceList(handle, &devices), 1);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_TRUE(devices.at(UnitId).flags.connected);

    RegressiveMap counters;
    counters["0000000000"].value = 5;
    ASSERT_EQ(agent().getRegressiveCounters(handle, &counters), 1);
    ASSERT_EQ(counters.size(), 1u);
    EXPECT_FALSE(counters.at(UnitId).active);

    // Starts with three default rows, which the id check in the loop would catch if they were
    // kept. The check for an empty list comes before the loop, which would otherwise pass without
    // looking at anything.
    LogEntryList rows(3);
    ASSERT_EQ(agent().deviceLogHour(handle, UnitId, &rows), 1);
    ASSERT_FALSE(rows.empty());
    for (const LogEntry &row : rows)
        EXPECT_EQ(row.id, UnitId);

    Device record;
    // The unit has no user name, so the field must come back empty; a copy that skipped empty
    // texts would leave the old value standing.
    record.userName = "left over";
    ASSERT_EQ(agent().getDevice(handle, UnitId, &record), 1);
    EXPECT_EQ(record.name, "Orvane 1200");
    EXPECT_EQ(record.userName, "");
}

TEST_F(AgentExportsTest, HistoryPagesReadRangesOfTheTable)
{
    // Sets the retention of the hour table to one hour, and has to be in place before the agent
    // starts.
    writeTelvoConfig({ { "hist.hours", "1" } });
    startWithUnit();
    // The agent is stopped while rows are planted, so that none of its own transactions is open on
    // the database during the insert.
    ASSERT_EQ(stop(), 1);
    // Five rows of twenty minutes ago, two of them in one second, and one past the hour kept.
    const long long t = qel::DateTime::now() / 1000 - 1200;
    // Two hours before t, so two hours and twenty minutes old: beyond the retention of one hour,
    // and expected to be gone after the restart.
    std::string values = "('00AABB0105', " + std::to_string(t - 7200) + ", -1)";
    for (int i : { 0, 1, 2, 3 })
        values += ", ('00AABB0105', " + std::to_string(t + i) + ", -1)";
    // Shares its second with the row of i = 2 and differs only in its event, which makes the pair
    // of time and event the key that paging has to follow.
    values += ", ('00AABB0105', " + std::to_string(t + 2) + ", 5)";
    sql("INSERT INTO HISTLOGHOUR (id, dt, event) VALUES " + values);
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(ticks(1)); // a row of the open transaction, which a page shows too

    // Turns a page into a short text of offsets from t and events: a row at t + 2 with event 5
    // becomes 2/5. Row times are in milliseconds and t is in seconds, hence the division.
    const auto page = [&](LogPage range, const char *table = "HISTLOGHOUR") {
        LogEntryList rows(2); // replaced
        EXPECT_EQ(agent().deviceLogPage(handle, UnitId, table, &range, &rows), 1);
        std::string keys;
        for (const LogEntry &row : rows)
            keys += (keys.empty() ? "" : " ") + std::to_string(row.dateTime / 1000 - t) + "/"
                + std::to_string(row.event);
        return keys;
    };
    LogPage range;
    // The upper end is inclusive, as the row at t + 3 is expected. With no lower end set, the
    // two-hour-old row would come first if it had been kept.
    range.toMs = (t + 3) * 1000;
    EXPECT_EQ(page(range), "0/-1 1/-1 2/-1 2/5 3/-1");
    // The lower end lies one millisecond past t, so the row at t is out and the one at t + 1 is
    // the first. The upper end lies 999 ms past t + 2, still short of t + 3, so both rows of
    // second t + 2 are in and the next is not.
    range.fromMs = (t + 1) * 1000 - 999; // by the second, as the table keeps times
    range.toMs = (t + 2) * 1000 + 999;
    EXPECT_EQ(page(range), "1/-1 2/-1 2/5");
    // Continues after the row of second t + 2 with event -1. The other row of that second has a
    // higher event and is still to come; the upper end set before remains in force and keeps out t
    // + 3.
    range.after = true;
    range.afterMs = (t + 2) * 1000;
    range.afterEvent = -1;
    EXPECT_EQ(page(range), "2/5");
    // A fresh range drops the ends and the position of the calls before. The count then takes rows
    // from the oldest end.
    range = LogPage();
    range.count = 2;
    EXPECT_EQ(page(range), "0/-1 1/-1");

    // Page by page, the table is the whole history's.
    LogEntryList whole;
    ASSERT_EQ(agent().deviceLogHour(handle, UnitId, &whole), 1);
    // Five planted rows within the retention and at least one sampled since the restart. The next
    // two checks pin the ends: the oldest is at t, so the row before it was purged, and the newest
    // was written by the agent.
    ASSERT_GE(whole.size(), 6u);
    EXPECT_EQ(whole.front().dateTime, t * 1000);
    EXPECT_GT(whole.back().dateTime, (t + 3) * 1000);
    range = LogPage();
    LogEntryList paged;
    // Six rows or more at four a page need at least two reads, so the position is really used.
    range.count = 4;
    range.after = false;
    for (;;) {
        LogEntryList rows;
        ASSERT_EQ(agent().deviceLogPage(handle, UnitId, "HISTLOGHOUR", &range, &rows), 1);
        paged.insert(paged.end(), rows.begin(), rows.end());
        // A page that is not full is the last one. If the rows divide evenly, one more read finds
        // nothing and ends the loop: eight rows are read as 4, 4 and 0.
        if (rows.size() < 4u)
            break;
        // The next page begins after the last row's time and event together. With the time alone,
        // a page that ended between two rows of one second would either lose the second row or
        // repeat the first.
        range.after = true;
        range.afterMs = rows.back().dateTime;
        range.afterEvent = rows.back().event;
    }
    // Equal sizes are asserted first because the loop below indexes both lists by the length of
    // one.
    ASSERT_EQ(paged.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i)
        EXPECT_EQ(paged[i].toString(), whole[i].toString()) << i;

    LogEntryList rows;
    range = LogPage();
    // DEVICELIST is a table of the database, but not a log, so being a real table is not enough:
    // the name has to be one of the history tables.
    EXPECT_EQ(agent().deviceLogPage(handle, UnitId, "DEVICELIST", &range, &rows), -202);
    EXPECT_EQ(lastError(), "Unknown log table <DEVICELIST>.");
    EXPECT_EQ(agent().deviceLogPage(handle, UnitId, "HISTLOGHOUR", nullptr, &rows), -202);
}

// The agent passes these three questions on to the device library: each gives one command, in the
// order of the calls, and the fake's answer comes back through the agent.
TEST_F(AgentExportsTest, ModelDescriptionsComeFromTheDeviceLibrary)
{
    startWithUnit();
    fake->journal();
    DeviceConfig config;
    EXPECT_EQ(agent().getDeviceConfig(handle, UnitId, &config), 1);
    EXPECT_EQ(config.name, "fake model");
    EXPECT_EQ(agent().getDeviceConfigByModel(handle, 5, 1, &config), 1);
    DetectionConfig detection;
    EXPECT_EQ(agent().getDetectionConfig(handle, &detection), 1);
    EXPECT_EQ(detection.serial.size(), 1u);
    EXPECT_EQ(commands(),
              (std::vector<std::string> { "getDeviceConfig(#1, 00AABB0105, &DeviceConfig)",
                                          "getDeviceConfigByModel(#1, 5, 1, &DeviceConfig)",
                                          "getDetectionConfig(#1, &DetectionConfig)" }));
}

// Which logger a name gives depends on the agent's state. The same name, devicemanager, gives one
// of the agent's own before the start and the device library's while it runs; devicetelvo stays
// the agent's own even then.
TEST_F(AgentExportsTest, LoggersAreTheAgentsOwnOrTheDeviceLibrarys)
{
    qel::Logger *before = nullptr;
    ASSERT_EQ(agent().getLogger(handle, "devicemanager", &before), 1);
    ASSERT_NE(before, nullptr);
    EXPECT_NE(before, fake->logger("devicemanager")); // not running: the agent's own
    startWithUnit();
    qel::Logger *own = nullptr;
    qel::Logger *library = nullptr;
    ASSERT_EQ(agent().getLogger(handle, "devicetelvo", &own), 1);
    ASSERT_EQ(agent().getLogger(handle, "devicemanager", &library), 1);
    EXPECT_NE(own, fake->logger("devicetelvo"));
    EXPECT_EQ(library, fake->logger("devicemanager"));
}

// The program that listens reads each tick's outcome on the tick's thread, through the exports
// (so without the engine lock held), and hears nothing once it has taken the listener back.
TEST_F(AgentExportsTest, TheTickListenerHearsEachTickEndUntilItIsTakenBack)
{
    // Written on the tick's thread and read on the test's, so the two results are atomic. The
    // agent and handle are filled in before the listener is set and not changed afterwards, and
    // need no such care.
    struct Heard
    {
        Agent *agent;
        void *handle;
        std::atomic<int> calls { 0 };
        std::atomic<int> listed { 0 }; // units the last call read
    } heard { &agent(), handle };
    // Captures nothing and reaches its state through the context pointer alone.
    const TickListener listener = [](void *context) {
        Heard &h = *static_cast<Heard *>(context);
        DeviceMap devices;
        if (h.agent->getDeviceList(h.handle, &devices) == 1)
            h.listed = static_cast<int>(devices.size());
        // Counted after the list has been read, so that once the test sees a call counted, that
        // call's number of units is already stored.
        ++h.calls;
    };
    // Set before the start, so that the first tick is heard as well. The context is a local of
    // this test, so it has to stay alive until the listener is taken back.
    ASSERT_EQ(agent().setTickListener(handle, listener, &heard), 1);
    startWithUnit();
    ASSERT_TRUE(waitFor([&] { return heard.calls >= 2 && heard.listed == 1; }));

    ASSERT_EQ(agent().setTickListener(handle, nullptr, nullptr), 1);
    // Read after the listener was taken back. For the last check to hold, no call may still be on
    // its way once setTickListener has returned, which is also what lets a caller drop its context
    // then.
    const int calls = heard.calls;
    ASSERT_TRUE(ticks(2));
    EXPECT_EQ(heard.calls, calls);
}

TEST_F(AgentExportsTest, IsRunningFollowsStartAndStop)
{
    // A handle that is open but not started is a valid one: the answer is 0, not an error code.
    EXPECT_EQ(agent().isRunning(handle), 0);
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(agent().isRunning(handle), 1);
    EXPECT_EQ(stop(), 1);
    EXPECT_EQ(agent().isRunning(handle), 0);
    EXPECT_EQ(stop(), 1); // nothing to do
}

TEST_F(AgentExportsTest, StartWithoutDevicesMakesTheTablesAndWritesNoRows)
{
    ASSERT_EQ(start(), 1);
    // The inner query sorts the names before they are joined, so the whole set of tables can be
    // compared as one text.
    const std::string tables = sql("SELECT group_concat(name, ' ') FROM (SELECT name FROM "
                                   "sqlite_master WHERE type = 'table' ORDER BY name)");
    EXPECT_EQ(tables,
              "COUNTDOWN DEVICELIST DIALCFG EVENTAPP EVENTLOG HISTLOGDAY HISTLOGHOUR "
              "HISTLOGMONTH KESCFG MAILCFG NOTIFYCFG SCHEDULE SHUTCFG");
    // Rows are expected not to appear, so there is no condition to wait for; the test gives four
    // ticks the time to write one.
    std::this_thread::sleep_for(std::chrono::milliseconds(TickMs * 4));
    EXPECT_EQ(sql("SELECT count(*) FROM EVENTLOG; SELECT count(*) FROM HISTLOGHOUR"), "0\n0");
    // The device library was started and told the discovery switch of the general settings.
    const std::vector<std::string> journal = fake->journal();
    EXPECT_NE(std::find(journal.begin(), journal.end(), "start(#1)"), journal.end());
    EXPECT_NE(std::find(journal.begin(), journal.end(), "discoveryStatus(#1, 1)"), journal.end());
    // The file is its owner's alone; made by root where the client services' account exists,
    // that account's group reads it too (the mail service reads the passwords).
    const bool shared = ::geteuid() == 0 && ::getgrnam("kestravon");
    // The mask keeps Qt's permission bits for group and others and drops the owner's. In the
    // shared case only the group's read bit may be left, so others get nothing either way.
    EXPECT_EQ(int(QFile(QString::fromStdString(dbPath)).permissions() & 0x0077),
              shared ? int(QFileDevice::ReadGroup) : 0);
}

TEST_F(AgentExportsTest, StopStartStopLeavesTheRowsOfBothRuns)
{
    startWithUnit();
    ASSERT_EQ(stop(), 1);
    EXPECT_EQ(sql("SELECT id, family, model, version FROM DEVICELIST"),
              std::string(UnitId) + "|5|1|2.1");
    // The stop row is there, committed, at once.
    EXPECT_EQ(events("0, 1"), "1");
    // Stopping must give back what the start took: no thread of the device library is left running
    // and no handle to it left open.
    EXPECT_EQ(fake->runningThreads(), 0);
    EXPECT_EQ(fake->liveHandles(), 0);

    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(ticks(2));
    // Event 1 marks a stop and event 0 a start. The first run left only its stop, and the second
    // start adds its own row after it.
    EXPECT_EQ(events("0, 1"), "1 0");
    const std::string hourBefore = sql("SELECT count(*) FROM HISTLOGHOUR");
    nextSecond(); // one stop row per second
    ASSERT_EQ(stop(), 1);
    EXPECT_EQ(events("0, 1"), "1 0 1");
    // Every sample the run wrote was committed by the stop.
    EXPECT_GE(std::stoi(sql("SELECT count(*) FROM HISTLOGHOUR")), std::stoi(hourBefore));
    // Two runs have written to the same file by now, so SQLite is asked to check its structure as
    // a whole.
    EXPECT_EQ(sql("PRAGMA integrity_check"), "ok");
}

TEST_F(AgentExportsTest, HistorySamplesGoInOneCommitABatchAndAChangeTakesThemAtOnce)
{
    startWithUnit();
    const auto committed = [&](int after) {
        // Waits for the number of commits to pass the given one. The limit of a minute leaves room
        // for a batch of twenty ticks.
        return waitFor([&] { return walCommits(dbPath) > after; }, 60000);
    };
    // The table keeps one sample a second: a batch shows in the seconds its rows span.
    const auto lastSample = [&] {
        return std::stoll(sql("SELECT max(dt) FROM HISTLOGHOUR"));
    };
    // Two commits, the second a whole batch's even when the first ended a part of one.
    ASSERT_TRUE(committed(walCommits(dbPath)));
    ASSERT_TRUE(committed(walCommits(dbPath)));
    const int commits = walCommits(dbPath);
    const long long before = lastSample();
    ASSERT_TRUE(committed(commits));
    // A whole batch adds exactly one commit. If each tick committed by itself, the wait would have
    // ended after one tick, and the span checked below would be too short.
    EXPECT_EQ(walCommits(dbPath), commits + 1);
    // The rows newer than the last sample seen before are those of this one batch. Both ends are
    // read in a single query, so they belong to the same state of the table.
    const std::string span = sql("SELECT min(dt) || ' ' || max(dt) FROM HISTLOGHOUR WHERE dt > "
                                 + std::to_string(before));
    // The conversion stops at the space, so the joined text gives the first time here and what
    // follows the space gives the last.
    const long long first = std::stoll(span);
    const long long last = std::stoll(span.substr(span.find(' ') + 1));
    // Twenty samples have nineteen intervals between them; at 3 s a tick they span 19 * 3000 /
    // 1000 = 57 seconds. The division rounds down, which allows for times that are stored in whole
    // seconds.
    EXPECT_GE(last - first, (BatchTicks - 1) * TickMs / 1000) << span; // dt in seconds

    // A change in the middle of the next batch is committed when it is answered, with the
    // samples taken so far.
    ASSERT_TRUE(ticks(BatchTicks / 2));
    // Both values are taken half a batch in, when samples are waiting but their commit is not yet
    // due, so what moves them next should be the change itself.
    const int changeBefore = walCommits(dbPath);
    const long long sampleBefore = lastSample();
    ASSERT_EQ(agent().changeUserDevice(handle, UnitId, "Ana", "Rack"), 1);
    EXPECT_EQ(sql("SELECT userName FROM DEVICELIST"), "Ana");
    EXPECT_GT(walCommits(dbPath), changeBefore);
    // A later sample has become visible although the batch was not full: the change took the
    // waiting samples into its own commit.
    EXPECT_GT(lastSample(), sampleBefore);
}

TEST_F(AgentExportsTest, AStartAfterACrashClosesTheLastRun)
{
    startWithUnit();
    ASSERT_EQ(stop(), 1);
    // A run that ended without its stop row, as after a crash, a minute ago: well within the
    // events' retention, which the first tick's purge applies.
    const std::string dt = std::to_string(qel::DateTime::now() / 1000 - 60); // in seconds
    // Removes the first run's stop row as well, so that the planted row is the unit's last event
    // and nothing marks the run as ended.
    sql("DELETE FROM EVENTLOG; INSERT INTO EVENTLOG (id, dt, event) VALUES ('" + std::string(UnitId)
        + "', " + dt + ", 26)");
    ASSERT_EQ(start(), 1);
    // The missing stop is given the time of the last known event, not that of the new start, so
    // both rows share one time. The start row follows with its own.
    EXPECT_EQ(sql("SELECT dt, event FROM EVENTLOG WHERE dt = " + dt + " ORDER BY event"),
              dt + "|1\n" + dt + "|26");
    EXPECT_EQ(events("0, 1"), "1 0");
}

TEST_F(AgentExportsTest, ClosingARunningAgentStopsItFirst)
{
    startWithUnit();
    agent().closeDeviceTelvo(handle);
    // The closed handle must not be used again, so the fixture gets a fresh one for whatever it
    // still does with it.
    handle = agent().openDeviceTelvo();
    EXPECT_EQ(fake->runningThreads(), 0);
    EXPECT_EQ(fake->liveHandles(), 0);
    // The stop row shows that closing went through the same steps as a stop, rather than just
    // letting go of the threads and handles.
    EXPECT_EQ(events("0, 1"), "1");
}

namespace {

// One way for a start to fail: arrange breaks a single thing, code is the result the start must
// give, and repair puts that thing back so that the same handle can be started again.
struct StartFailure
{
    // Also becomes part of the test's name, so it has to be unique in the suite and made of
    // letters and digits.
    const char *name;
    std::function<void(AgentTest &, FakeLibrary &, const std::string &dir)> arrange;
    int code;
    std::function<void(AgentTest &, FakeLibrary &, const std::string &dir)> repair;
};

// Test names show the case's name, not the record's bytes.
void PrintTo(const StartFailure &failure, std::ostream *stream)
{
    *stream << failure.name;
}

} // namespace

// Joins the agent fixture with a parameter, so each case gets a fresh agent and fake of its own.
class AgentStartFailureTest : public AgentTest, public testing::WithParamInterface<StartFailure>
{
};

TEST_P(AgentStartFailureTest, LeavesNothingRunningOrLoaded)
{
    const StartFailure &failure = GetParam();
    fake->setDevice(unit());
    // Counted before the failing start, as the number the process has to come back to.
    const int threads = threadCount();
    failure.arrange(*this, *fake, installDir);
    EXPECT_EQ(start(), failure.code);
    EXPECT_EQ(agent().isRunning(handle), 0);
    EXPECT_EQ(fake->runningThreads(), 0);
    EXPECT_EQ(fake->liveHandles(), 0);
    // A thread that has ended can still be counted for a moment, so the number is given time to
    // settle before it is compared.
    EXPECT_EQ(threadCountOnceSettled(threads), threads);
    IdList ids;
    EXPECT_EQ(agent().getDevicesCount(handle, &ids), 0);
    // Repaired, the same agent starts.
    failure.repair(*this, *fake, installDir);
    // Clears the results forced on the fake. The two cases that force one have an empty repair and
    // depend on this to start again; the unit set at the top has to outlast it, as it is awaited
    // below.
    fake->reset();
    ASSERT_EQ(start(), 1);
    EXPECT_TRUE(waitFor([&] { return deviceCount() == 1; }));
    EXPECT_EQ(stop(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentStartFailureTest,
    testing::Values(
        StartFailure { "ConfigurationLibraryMissing",
                       [](AgentTest &, FakeLibrary &, const std::string &dir) {
                           QFile::rename(QString::fromStdString(dir + "libconfig.so"),
                                         QString::fromStdString(dir + "libconfig.off"));
                       },
                       -306,
                       [](AgentTest &, FakeLibrary &, const std::string &dir) {
                           QFile::rename(QString::fromStdString(dir + "libconfig.off"),
                                         QString::fromStdString(dir + "libconfig.so"));
                       } },
        StartFailure { "DeviceLibraryMissing",
                       [](AgentTest &t, FakeLibrary &, const std::string &dir) {
                           // Another installation, without it: the one here is loaded already.
                           const std::string other = t.folder("other");
                           // Copies all that a start needs except the device library, so the
                           // failure comes from that one file.
                           for (const char *name : { "libconfig.so", "devices.xml", "telvo.cfg" })
                               t.copyFile(dir + name, name, other);
                           t.setInstallDir(other);
                       },
                       -306,
                       [](AgentTest &t, FakeLibrary &, const std::string &dir) {
                           t.setInstallDir(dir);
                       } },
        StartFailure { "NoDeviceManager",
                       [](AgentTest &, FakeLibrary &f, const std::string &) {
                           f.setResult("openDeviceManager", -1);
                       },
                       -305,
                       [](AgentTest &, FakeLibrary &, const std::string &) {
                       } },
        StartFailure {
            "DeviceManagerDoesNotStart",
            [](AgentTest &, FakeLibrary &f, const std::string &) { f.setResult("start", -1); },
            -305,
            [](AgentTest &, FakeLibrary &, const std::string &) {
            } },
        StartFailure { "DatabaseCannotBeOpened",
                       [](AgentTest &, FakeLibrary &, const std::string &dir) {
                           // A folder stands where the database file should be, so SQLite cannot
                           // open it. The subfolder keeps it from being empty.
                           QDir().mkpath(QString::fromStdString(dir + "telvo.db/sub"));
                       },
                       -330,
                       [](AgentTest &, FakeLibrary &, const std::string &dir) {
                           // The folder has something in it, so a plain removal would fail and the
                           // next start would meet it again.
                           QDir(QString::fromStdString(dir + "telvo.db")).removeRecursively();
                       } },
        StartFailure { "CatalogueMissing",
                       [](AgentTest &, FakeLibrary &, const std::string &dir) {
                           QFile::rename(QString::fromStdString(dir + "devices.xml"),
                                         QString::fromStdString(dir + "devices.off"));
                       },
                       -305,
                       [](AgentTest &, FakeLibrary &, const std::string &dir) {
                           QFile::rename(QString::fromStdString(dir + "devices.off"),
                                         QString::fromStdString(dir + "devices.xml"));
                       } }),
    [](const testing::TestParamInfo<StartFailure> &info) { return info.param.name; });

TEST_F(AgentExportsTest, AKillDuringTicksLeavesASoundFileAndTheNextStartClosesTheRun)
{
    QProcess runner;
    // The agent runs in a process of its own, because SIGKILL ends a whole process and would take
    // the test with it.
    runner.start(AGENT_RUNNER,
                 { TELVO_LIBRARY, QString::fromStdString(installDir + "libdevice.so"), UnitId });
    // The runner's line says that the agent is up; without it the queries below could come before
    // the tables exist.
    ASSERT_TRUE(runner.waitForReadyRead(20000));
    ASSERT_EQ(runner.readLine().trimmed().toStdString(), "started");
    // Some ticks committed, more under way.
    ASSERT_TRUE(waitFor(
        [&] {
            // At least one event and two samples have to be stored first, or there would be
            // nothing to keep and no last row for the next start to work from.
            return std::stoi(sql("SELECT count(*) FROM EVENTLOG")) >= 1
                && std::stoi(sql("SELECT count(*) FROM HISTLOGHOUR")) >= 2;
        },
        20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(TickMs * 5));
    // The number of samples stored just before the kill is the least that must still be there
    // afterwards. More may have been committed in between, hence the comparison with at least.
    const int stored = std::stoi(sql("SELECT count(*) FROM HISTLOGHOUR"));
    ::kill(static_cast<pid_t>(runner.processId()), SIGKILL);
    // Waits until the process is really gone, so that it no longer holds the database when the
    // checks and the next start open it.
    ASSERT_TRUE(runner.waitForFinished(10000));
    EXPECT_EQ(sql("PRAGMA integrity_check"), "ok");
    // The samples of a commit not synced of its own are kept all the same: only those of the
    // batch under way are lost.
    EXPECT_GE(std::stoi(sql("SELECT count(*) FROM HISTLOGHOUR")), stored);
    // Taken before the next start, which adds rows of its own and would move the newest time.
    const std::string last = sql("SELECT max(dt) FROM EVENTLOG WHERE id = '00AABB0105'");
    // The killed run wrote no stop row; this start closes it at the time of its last row.
    fake->setDevice(unit());
    ASSERT_EQ(start(), 1);
    // Sorted by rowid, so in the order written: the stop that closes the killed run comes before
    // the new start. Sorted by time alone, two rows of one second would have no fixed order.
    EXPECT_EQ(sql("SELECT event FROM EVENTLOG WHERE event IN (0, 1) ORDER BY rowid"), "1\n0");
    EXPECT_EQ(sql("SELECT dt FROM EVENTLOG WHERE event = 1"), last);
}
