/*
 * Tests the records that describe a monitored unit and the rules for reporting its changes. Most
 * records are taken through the same steps: defaults, JSON output, reading back, copying, clearing
 * and the text dump, with the dump serving as a comparison of many members at once. The comparator
 * tests feed pairs of devices in and look at four results, the raised and the cleared bits of
 * flags and of failures. A further table checks the functions that decide from such bits whether a
 * change is told. Expected JSON texts rely on keys being written in ascending order.
 */
#include "model/computer.h"
#include "model/devicetables.h"
#include "model/logentry.h"
#include "model/telvodata.h"
#include "model/telvoflagscomparator.h"
#include "recordjson.h"
#include "tests/support/zoneguard.h"

#include <gtest/gtest.h>

using namespace kestravon;
using recordjson::keys;
using recordjson::parse;
using recordjson::text;

TEST(ComputerTest, EmptyAndJson)
{
    Computer computer;
    EXPECT_TRUE(computer.isEmpty());
    // Members that are empty or zero are left out of the JSON, while the dump names each of them
    // as unknown.
    EXPECT_EQ(text(computer.toJson()), "{}");
    EXPECT_EQ(computer.toString(),
              "monVersion=<unknown>,apiVersion=<unknown>,osVersion=<unknown>,"
              "hostname=<unknown>,ip=<unknown>,port=<unknown>,upTime=<unknown>");

    computer.port = 4470;
    EXPECT_FALSE(computer.isEmpty());
    EXPECT_EQ(text(computer.toJson()), "{\"port\":4470}");
    // The port goes back to 0 so that the address alone has to make the record non-empty.
    computer.port = 0;
    computer.ip = "127.0.0.1";
    EXPECT_FALSE(computer.isEmpty());

    computer.monVersion = "1.0.0";
    computer.apiVersion = "1.1";
    computer.osVersion = "Debian GNU/Linux 12";
    computer.port = 4470;
    computer.upTime = 1700000000123LL;
    EXPECT_EQ(computer.toString(),
              "monVersion=1.0.0,apiVersion=1.1,osVersion=Debian GNU/Linux 12,"
              "hostname=<unknown>,ip=127.0.0.1,port=4470,upTime=1700000000123");
    const qel::JsonObject json = computer.toJson();
    // The host name was never set, so its key is missing here; the reading below depends on that.
    EXPECT_EQ(keys(json), "apiVersion,ip,monVersion,osVersion,port,upTime");

    Computer back;
    // A leftover value that the JSON doesn't mention: the dumps can only match if fromJson()
    // resets absent members.
    back.hostname = "stale";
    back.fromJson(json);
    EXPECT_EQ(back.toString(), computer.toString());
    // Numbers may arrive as strings. The address from the reading before must be gone, since this
    // object has no "ip".
    back.fromJson(parse("{\"port\":\"8080\",\"upTime\":\"12\"}"));
    EXPECT_EQ(back.port, 8080u);
    EXPECT_EQ(back.upTime, 12);
    EXPECT_EQ(back.ip, "");
    Computer copied(computer);
    EXPECT_EQ(copied.toString(), computer.toString());
    copied.clear();
    EXPECT_TRUE(copied.isEmpty());
}

TEST(TelvoFlagsComparatorTest, Edges)
{
    // Each case prepares two fresh devices with lambdas; these capture nothing and so convert to
    // plain function pointers. The four texts are the expected JSON of the results, where a set
    // bit appears as 1 and an unset one not at all.
    struct Case
    {
        const char *what;
        void (*before)(Device &);
        void (*after)(Device &);
        const char *raisedFlags, *clearedFlags, *raisedFailures, *clearedFailures;
    } cases[] = {
        { "identical", [](Device &d) { d.flags.opBattery = true; },
          [](Device &d) { d.flags.opBattery = true; }, "{}", "{}", "{}", "{}" },
        { "battery ends", [](Device &d) { d.flags.opBattery = true; }, [](Device &) {}, "{}",
          "{\"opBattery\":1}", "{}", "{}" },
        { "overheat", [](Device &) {}, [](Device &d) { d.fail.overtemp = true; }, "{}", "{}",
          "{\"overtemp\":1}", "{}" },
        { "both ways",
          [](Device &d) {
              // connected is set on both sides and so belongs in none of the four results; the
              // other bits each appear in exactly one.
              d.flags.connected = true;
              d.flags.noCalibrated = true;
              d.fail.abnormalVBattery = true;
          },
          [](Device &d) {
              d.flags.connected = true;
              d.flags.loBattery = true;
              d.fail.fan = true;
          },
          "{\"loBattery\":1}", "{\"noCalibrated\":1}", "{\"fan\":1}", "{\"abnormalVBattery\":1}" },
        // Only the bit sets count.
        { "values and ids ignored",
          [](Device &d) {
              d.id = "0000000001";
              d.vars.vInput = 220;
          },
          [](Device &d) {
              d.id = "0000000002";
              d.vars.vInput = 0;
          },
          "{}", "{}", "{}", "{}" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both devices are new for each case, so bits set for one case can't leak into the next.
        Device before, after;
        c.before(before);
        c.after(after);
        TelvoFlagsComparator comparator;
        comparator.compare(before, after);
        EXPECT_EQ(text(comparator.raisedFlags().toJson()), c.raisedFlags);
        EXPECT_EQ(text(comparator.clearedFlags().toJson()), c.clearedFlags);
        EXPECT_EQ(text(comparator.raisedFailures().toJson()), c.raisedFailures);
        EXPECT_EQ(text(comparator.clearedFailures().toJson()), c.clearedFailures);
    }
}

TEST(TelvoFlagsComparatorTest, EveryBitAndOnlyTheLastComparison)
{
    Device none, all;
// The list macros apply their argument to each member they name, so every listed bit is set
// without spelling the names out here.
#define SET_FLAG(member) all.flags.member = true;
    KES_DEVICE_FLAGS(SET_FLAG)
#undef SET_FLAG
#define SET_FAIL(member) all.fail.member = true;
    KES_DEVICE_FAIL_FLAGS(SET_FAIL)
#undef SET_FAIL

    TelvoFlagsComparator comparator;
    comparator.compare(none, all);
    // Each set bit should come out as one JSON member. The counts 25 and 12 are written out and
    // not derived from the lists, so they have to be kept in step with them.
    EXPECT_EQ(comparator.raisedFlags().toJson().size(), 25);
    EXPECT_EQ(comparator.raisedFailures().toJson().size(), 12);
    EXPECT_TRUE(comparator.clearedFlags().toJson().isEmpty());

    // Copied between the two comparisons: the copy must keep the first result while the original
    // takes on the second.
    TelvoFlagsComparator copied(comparator);
    // With the arguments swapped, every bit that was raised is now cleared. The raised sets must
    // be empty, which shows that results are replaced and not accumulated.
    comparator.compare(all, none);
    EXPECT_TRUE(comparator.raisedFlags().toJson().isEmpty());
    EXPECT_TRUE(comparator.raisedFailures().toJson().isEmpty());
    EXPECT_EQ(comparator.clearedFlags().toJson().size(), 25);
    EXPECT_EQ(comparator.clearedFailures().toJson().size(), 12);
    EXPECT_EQ(copied.raisedFlags().toJson().size(), 25);

    comparator.clear();
    EXPECT_TRUE(comparator.clearedFlags().toJson().isEmpty());
    EXPECT_TRUE(comparator.clearedFailures().toJson().isEmpty());
}

// The rules every program that tells a unit's changes shares: a start is told while connected,
// everything else only while live; back to mains needs a mode that ended and none left.
TEST(TelvoFlagsComparatorTest, WhenAChangeIsTold)
{
    // cleared sets the bits that have just ended, now those that currently hold. startTold and
    // riseTold are the expected answers of tellsRise() for a start and for another rise.
    struct Case
    {
        const char *what;
        void (*cleared)(DeviceFlags &);
        void (*now)(DeviceFlags &);
        bool live, startTold, riseTold, inMode, backToMains;
    } cases[] = {
        { "not connected", [](DeviceFlags &) {}, [](DeviceFlags &) {}, false, false, false, false,
          false },
        { "connected", [](DeviceFlags &) {}, [](DeviceFlags &f) { f.connected = true; }, true, true,
          true, false, false },
        { "starting up", [](DeviceFlags &) {},
          [](DeviceFlags &f) {
              // Start-up is the case that separates the two: the unit is connected but not live,
              // so a start is told and other rises are not.
              f.connected = true;
              f.opStartup = true;
          },
          false, true, false, true, false },
        { "battery ends", [](DeviceFlags &f) { f.opBattery = true; },
          [](DeviceFlags &f) { f.connected = true; }, true, true, true, false, true },
        { "battery ends, disconnected", [](DeviceFlags &f) { f.opBattery = true; },
          [](DeviceFlags &) {}, false, false, false, false, false },
        { "battery ends into stand-by", [](DeviceFlags &f) { f.opBattery = true; },
          [](DeviceFlags &f) {
              // Stand-by counts as a mode but leaves the unit live, so live and inMode are not
              // opposites. Battery operation ended here, yet another mode has taken over, so this
              // is no return to mains.
              f.connected = true;
              f.opStandBy = true;
          },
          true, true, true, true, false },
        { "warning and check-up end", [](DeviceFlags &f) { f.opWarning = f.opCheckup = true; },
          [](DeviceFlags &f) { f.connected = true; }, true, true, true, false, true },
        { "start-up ends", [](DeviceFlags &f) { f.opStartup = true; },
          [](DeviceFlags &f) { f.connected = true; }, true, true, true, false, true },
        // A bit that is no mode ending says nothing of mains.
        { "low battery ends", [](DeviceFlags &f) { f.loBattery = true; },
          [](DeviceFlags &f) { f.connected = true; }, true, true, true, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DeviceFlags cleared, now;
        c.cleared(cleared);
        c.now(now);
        EXPECT_EQ(isLive(now), c.live);
        EXPECT_EQ(tellsRise(true, now), c.startTold);
        EXPECT_EQ(tellsRise(false, now), c.riseTold);
        EXPECT_EQ(inMode(now), c.inMode);
        EXPECT_EQ(backToMains(cleared, now), c.backToMains);
    }
}

// The accepted id has ten characters. An empty one, one of three and one of eleven are all left
// out of the JSON, while the other keys are written regardless.
TEST(LogEntryTest, IdIsWrittenOnlyWithTheLengthOfADeviceId)
{
    struct Case
    {
        const char *id;
        const char *keys;
    } cases[] = {
        { "0A1B2C3D01", "dateTime,event,fail,flags,id,vars" },
        { "0A1", "dateTime,event,fail,flags,vars" },
        { "", "dateTime,event,fail,flags,vars" },
        { "0A1B2C3D012", "dateTime,event,fail,flags,vars" },
    };
    for (const Case &c : cases) {
        LogEntry entry;
        entry.id = c.id;
        EXPECT_EQ(keys(entry.toJson()), c.keys) << c.id;
    }
    // A short id is lost on the way through JSON, without an error: the reader finds no key and
    // leaves the id empty.
    LogEntry entry;
    entry.id = "0A1";
    LogEntry back;
    back.fromJson(entry.toJson());
    EXPECT_EQ(back.id, "");
}

TEST(LogEntryTest, JsonRoundTrip)
{
    LogEntry entry;
    entry.id = "0A1B2C3D01";
    entry.event = 17;
    entry.dateTime = 1700000000123LL;
    entry.vars.vInput = 127.5f;
    entry.vars.cBattery = 55;
    entry.flags.opBattery = true;
    entry.flags.lessBattery = true;
    entry.fail.endBattery = true;

    const qel::JsonObject json = entry.toJson();
    // The time must be written as a JSON number; a string would also be readable, so the round
    // trip alone wouldn't notice.
    EXPECT_TRUE(json.value("dateTime").isDouble());
    EXPECT_EQ(text(json.value("flags").toObject()), "{\"lessBattery\":1,\"opBattery\":1}");
    // Only two values were set above, yet 24 are written: values are not filtered the way unset
    // flags are.
    EXPECT_EQ(json.value("vars").toObject().size(), 24);

    LogEntry back;
    back.fromJson(json);
    // Comparing the dumps covers the whole record in one step; the checks after it name the two
    // values where precision could be lost.
    EXPECT_EQ(back.toString(), entry.toString());
    EXPECT_EQ(back.dateTime, 1700000000123LL);
    EXPECT_EQ(back.vars.vInput, 127.5f);

    // Without "vars" every value reads as 0, not as its default.
    back.fromJson(parse("{\"id\":\"0A1B2C3D01\",\"event\":\"3\",\"dateTime\":5}"));
    EXPECT_EQ(back.event, 3);
    EXPECT_EQ(back.vars.lineSense, 0);
    EXPECT_EQ(back.vars.shutdownTimer, 0);
    // The event was 3 from the reading before, so 0 shows that an empty object resets it.
    back.fromJson(parse("{}"));
    EXPECT_EQ(back.event, 0);
}

TEST(LogEntryTest, Dump)
{
    // The tail is built from the parts' own dumps, so this test fixes only what the entry itself
    // adds in front of them.
    const std::string parts = "vars: {" + DeviceVars().toString() + "},flags: {"
        + DeviceFlags().toString() + "},fail: {" + DeviceFailFlags().toString() + "}";
    LogEntry entry;
    EXPECT_EQ(entry.vars.lineSense, 12);
    EXPECT_EQ(entry.toString(), "id=<unknown>," + parts);

    // The dump shows local time, so the zone is fixed: 1000 ms after the epoch is 00:00:01 UTC,
    // and three hours earlier it is 21:00:01 on the last day of 1969.
    ZoneGuard zone("America/Sao_Paulo");
    entry.id = "0A1B2C3D01";
    entry.dateTime = 1000;
    // Event 0 is a value to be shown, whereas the fresh entry above printed no event at all.
    entry.event = 0;
    EXPECT_EQ(entry.toString(), "id=0A1B2C3D01,dateTime=1969/12/31 21:00:01.000,event=0," + parts);
    entry.clear();
    EXPECT_EQ(entry.toString(), "id=<unknown>," + parts);
}

TEST(TelvoDataTest, ClearCopyAndDump)
{
    TelvoData data;
    EXPECT_EQ(data.remoteCtrlTimer, -1);
    EXPECT_EQ(data.shutCfg.counterOpBattery, 30u);
    EXPECT_EQ(data.config.name, "AUTO");
    EXPECT_EQ(data.regressiveCounter.counters.size(), 6u);
    EXPECT_EQ(data.actualRegressive.value, -1);

    data.actualState.id = "0A1B2C3D01";
    data.oldState.flags.opBattery = true;
    data.config.family = 4;
    // A nested container, filled here and emptied in the original after copying, so that a copy
    // sharing its contents would be found out.
    data.config.consts["A"].set("A", "1");
    data.shutCfg.counterOpBattery = 5;
    // Starting the manual countdown makes it the one current() returns, which the cause checked in
    // the copy confirms.
    data.regressiveCounter.start(Manual, 20000);
    data.actualRegressive = data.regressiveCounter.current();
    data.remoteCtrlTimer = 123456;

    TelvoData copied(data);
    data.config.consts.clear();
    EXPECT_EQ(copied.actualState.id, "0A1B2C3D01");
    EXPECT_TRUE(copied.oldState.flags.opBattery);
    EXPECT_EQ(copied.config.consts.size(), 1u);
    EXPECT_EQ(copied.shutCfg.counterOpBattery, 5u);
    EXPECT_TRUE(copied.regressiveCounter.isActive(Manual));
    EXPECT_EQ(copied.actualRegressive.cause(), Manual);
    EXPECT_EQ(copied.remoteCtrlTimer, 123456);

    // The single countdowns are reset, which keeps their cause.
    copied.clear();
    EXPECT_EQ(copied.actualRegressive.toString(),
              "active=0,cause=1,value=-1,max=0,initial=0,inShutdown=0\n");
    // clear() kept the cause, so the dump would still differ from a fresh record's; a new
    // Regressive removes that last difference.
    copied.actualRegressive = Regressive();
    EXPECT_EQ(copied.toString(), TelvoData().toString());
    EXPECT_FALSE(copied.regressiveCounter.isActive(Manual));
    // Clearing stops the countdowns but keeps all six entries in place.
    EXPECT_EQ(copied.regressiveCounter.counters.size(), 6u);
    EXPECT_EQ(copied.remoteCtrlTimer, -1);
    EXPECT_EQ(copied.shutCfg.counterOpBattery, 30u);

    const TelvoData fresh;
    // Built from the members' own dumps, so it fixes their order, labels and separators; of the
    // values, only the timer's -1 is spelt out.
    EXPECT_EQ(fresh.toString(),
              "actualState: {" + Device().toString() + "},\noldState: {" + Device().toString()
                  + "},\nconfig: {" + DeviceConfig().toString() + "},\nshutCfg: {"
                  + DeviceShutCfg().toString() + "},\nactualRegressive: {" + Regressive().toString()
                  + "},\noldRegressive: {" + Regressive().toString() + "},\nregressiveCounter: {"
                  + RegressiveCounter().toString() + "},\nremoteCtrlTimer = -1");
}
