// What the agent keeps: stored values it cannot use, settings stored before they are lost,
// retention values up to "keep", and units that come and go without the agent growing.

#include "monitoringtest.h"

#include <QDir>
#include <QFile>

#include <fstream>
#include <sys/stat.h>

using namespace agenttest;
using namespace kestravon;

namespace {

using PersistenceTest = MonitoringTest;

// The process's resident anonymous memory, in kB.
long rssAnonKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssAnon:", 0) == 0)
            return std::stol(line.substr(8));
    }
    return -1;
}

std::string unitId(int n)
{
    char id[16];
    std::snprintf(id, sizeof id, "00C0%04X05", n);
    return id;
}

} // namespace

// Values written into the tables by hand, of the wrong kind or beyond the member's range: each
// reads as its default with a line naming table and member, and the default is stored.
TEST_F(PersistenceTest, StoredValuesOfTheWrongKindReadAsTheirDefaults)
{
    startWithUnit(listed);
    // Every record stored whole, with its defaults.
    DeviceShutCfg shut;
    DeviceSchedule schedule;
    DeviceMailCfg mail;
    mail.to = { "", "", "", "", "" };
    DeviceDialCfg dialer;
    DeviceEventApp events;
    KesConfig general;
    NotifyConfig notify;
    ASSERT_EQ(agent().updDevShutdownConfig(handle, UnitId, &shut), 1);
    ASSERT_EQ(agent().updDevSchedule(handle, UnitId, &schedule), 1);
    ASSERT_EQ(agent().updDevMailConfig(handle, UnitId, &mail), 1);
    ASSERT_EQ(agent().updDevDialerConfig(handle, UnitId, &dialer), 1);
    ASSERT_EQ(agent().updDevEventApp(handle, UnitId, &events), 1);
    ASSERT_EQ(agent().updKestravonConfig(handle, &general), 1);
    ASSERT_EQ(agent().updNotifyConfig(handle, &notify), 1);
    ASSERT_EQ(stop(), 1);
    const struct
    {
        const char *table;
        const char *member;
        const char *value; // as SQL
        const char *held; // as the line says it
        const char *normal;
    } cases[] = {
        { "SHUTCFG", "counterManual", "'abc'", "the text 'abc'", "20" },
        { "SHUTCFG", "counterOpBattery", "NULL", "NULL", "30" },
        { "SHUTCFG", "counterFailure", "2.5", "2.5", "20" },
        { "SHUTCFG", "counterTimer", "4294967296", "4294967296", "20" },
        { "SHUTCFG", "devShutEnabled", "'yes'", "the text 'yes'", "1" },
        // A switch is 1 or 0: anything else was not written by the agent.
        { "SHUTCFG", "devShutEnabled", "2", "2", "1" },
        { "SHUTCFG", "devStandByKeep", "2", "2", "0" },
        { "SHUTCFG", "cliShutEnabled", "-1", "-1", "1" },
        { "SHUTCFG", "cliHibernate", "7", "7", "1" },
        { "SCHEDULE", "specific", "2", "2", "0" },
        { "SCHEDULE", "hourOff", "'x'", "the text 'x'", "0" },
        { "MAILCFG", "port", "'smtp'", "the text 'smtp'", "587" },
        { "DIALCFG", "trigger", "1.5", "1.5", "0" },
        { "EVENTAPP", "idEvent1", "-1", "-1", "0" },
        { "KESCFG", "detect", "'zz'", "the text 'zz'", "1" },
        { "NOTIFYCFG", "valSecond", "-1", "-1", "300000" },
        { "NOTIFYCFG", "valPercent", "1e20", "1e+20", "10" },
    };
    for (const auto &c : cases) {
        const std::string member = std::string(c.table) + "." + c.member;
        SCOPED_TRACE(member);
        const bool general
            = std::string(c.table) == "KESCFG" || std::string(c.table) == "NOTIFYCFG";
        const std::string key = general ? "1" : std::string("'") + UnitId + "'";
        ASSERT_EQ(sql(std::string("UPDATE ") + c.table + " SET " + c.member + " = " + c.value
                      + " WHERE id = " + key + "; SELECT changes();"),
                  "1");
        captureLog();
        ASSERT_EQ(start(), 1);
        EXPECT_EQ(logLines(std::string("Error: <") + c.table + "> member <" + c.member + "> holds "
                           + c.held + ", which the agent cannot use: the default " + c.normal
                           + " is used and stored."),
                  1)
            << logText();
        EXPECT_EQ(logLines("which the agent cannot use"), 1) << logText();
        EXPECT_TRUE(waitFor([&] {
            return sql(std::string("SELECT ") + c.member + " FROM " + c.table
                       + " WHERE id = " + key)
                == c.normal;
        })) << sql(std::string("SELECT ") + c.member + " FROM " + c.table);
        ASSERT_EQ(stop(), 1);
    }
}

TEST_F(PersistenceTest, StoredValuesTheAgentCannotUseReadAsTheirDefaults)
{
    startWithUnit(listed);
    ASSERT_EQ(stop(), 1);
    const struct
    {
        const char *name;
        std::string damage; // SQL run on the stopped agent's file
        std::string line; // the line that says what was replaced
        std::function<void(PersistenceTest &)> check;
    } cases[] = {
        { "discovery mode out of range", "UPDATE KESCFG SET detect = 3",
          "<KESCFG> member <detect> holds 3, which the agent cannot use: the default 1 is used",
          [](PersistenceTest &t) {
              KesConfig general;
              EXPECT_EQ(agent().kestravonConfig(t.handle, &general), 1);
              EXPECT_EQ(general.detect, 1u);
              EXPECT_EQ(general.style, 5u); // the rest of the row as stored
              EXPECT_EQ(t.calls({ "discoveryStatus" }),
                        (std::vector<std::string> { "discoveryStatus(#1, 1)" }));
              // Stored as used, so the next start says nothing.
              EXPECT_TRUE(waitFor([&] { return t.sql("SELECT detect FROM KESCFG") == "1"; }));
          } },
        { "countdown longer than the agent counts",
          "INSERT OR IGNORE INTO SHUTCFG (id) VALUES ('00AABB0105'); "
          "UPDATE SHUTCFG SET counterManual = 3000000, counterFailure = 45",
          "<id=00AABB0105>: Error: <SHUTCFG> member <counterManual> holds 3000000, which the "
          "agent cannot use: the default 20 is used and stored.",
          [](PersistenceTest &t) {
              DeviceShutCfg shut;
              EXPECT_EQ(agent().devShutdownConfig(t.handle, UnitId, &shut), 1);
              EXPECT_EQ(shut.counterManual, 20u);
              EXPECT_EQ(shut.counterFailure, 45u);
              EXPECT_TRUE(
                  waitFor([&] { return t.sql("SELECT counterManual FROM SHUTCFG") == "20"; }));
          } },
        { "switch that is neither on nor off",
          "INSERT OR IGNORE INTO SHUTCFG (id) VALUES ('00AABB0105'); "
          "UPDATE SHUTCFG SET enabled = 2, counterFailure = 45",
          "<id=00AABB0105>: Error: <SHUTCFG> member <enabled> holds 2, which the agent cannot "
          "use: the default 0 is used and stored.",
          [](PersistenceTest &t) {
              DeviceShutCfg shut;
              EXPECT_EQ(agent().devShutdownConfig(t.handle, UnitId, &shut), 1);
              EXPECT_EQ(shut.enabled, 0);
              EXPECT_EQ(shut.counterFailure, 45u);
              EXPECT_TRUE(waitFor([&] { return t.sql("SELECT enabled FROM SHUTCFG") == "0"; }));
          } },
        { "hour of a schedule beyond the day",
          "INSERT OR IGNORE INTO SCHEDULE (id) VALUES ('00AABB0105'); "
          "UPDATE SCHEDULE SET hourOn = 24, minOn = 30",
          "<SCHEDULE> member <hourOn> holds 24, which the agent cannot use: the default 0",
          [](PersistenceTest &t) {
              DeviceSchedule schedule;
              EXPECT_EQ(agent().devSchedule(t.handle, UnitId, &schedule), 1);
              EXPECT_EQ(schedule.hourOn, 0u);
              EXPECT_EQ(schedule.minOn, 30u);
              EXPECT_TRUE(waitFor([&] { return t.sql("SELECT hourOn FROM SCHEDULE") == "0"; }));
          } },
        { "general settings unreadable",
          "DROP TABLE KESCFG; CREATE TABLE KESCFG (id INTEGER PRIMARY KEY)",
          "Error reading table <KESCFG>: ",
          [](PersistenceTest &t) {
              KesConfig general;
              EXPECT_EQ(agent().kestravonConfig(t.handle, &general), 1);
              EXPECT_EQ(general.toString(), KesConfig().toString());
          } },
        { "shutdown settings unreadable",
          "DROP TABLE SHUTCFG; CREATE TABLE SHUTCFG (id TEXT PRIMARY KEY)",
          "<id=00AABB0105>: Error reading table <SHUTCFG>: ",
          [](PersistenceTest &t) {
              DeviceShutCfg shut;
              EXPECT_EQ(agent().devShutdownConfig(t.handle, UnitId, &shut), 1);
              EXPECT_EQ(shut.counterManual, DeviceShutCfg().counterManual);
          } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sql("DROP TABLE IF EXISTS KESCFG; CREATE TABLE KESCFG (id INTEGER PRIMARY KEY, detect "
            "INTEGER, theme INTEGER, listStyle INTEGER); INSERT INTO KESCFG VALUES (1, 1, 1, 5)");
        ASSERT_EQ(sql(c.damage), "");
        captureLog();
        fake->reset();
        fake->setDevice(listed);
        ASSERT_EQ(start(), 1);
        EXPECT_TRUE(running());
        EXPECT_EQ(logLines(c.line), 1) << logText();
        c.check(*this);
        ASSERT_EQ(stop(), 1);
    }

    // The device library refusing the mode does not keep the agent from starting either.
    captureLog();
    fake->reset();
    fake->setResult("discoveryStatus", -202);
    ASSERT_EQ(start(), 1);
    EXPECT_EQ(logLines("Error setting the discovery of units: "), 1) << logText();
    ASSERT_EQ(stop(), 1);
}

TEST_F(PersistenceTest, AModeTheDeviceLibraryCannotTakeIsNeitherAnsweredAsDoneNorStored)
{
    startWithUnit(listed);
    for (std::uint32_t detect : { 3u, 4294967295u }) {
        KesConfig general;
        general.detect = detect;
        general.style = 9;
        EXPECT_EQ(agent().updKestravonConfig(handle, &general), -202);
    }
    KesConfig general;
    ASSERT_EQ(agent().kestravonConfig(handle, &general), 1);
    EXPECT_EQ(general.detect, 1u);
    EXPECT_EQ(general.style, 2u);
    ASSERT_TRUE(ticks(2));
    ASSERT_EQ(stop(), 1);
    EXPECT_EQ(sql("SELECT count(*) FROM KESCFG"), "0");
    ASSERT_EQ(start(), 1);
}

// A change that cannot be stored (here the key file for the mail password cannot be made) is
// kept in memory and tried again on every tick, written once to the log, and stored as soon as
// it can be; the changes behind it are stored meanwhile.
TEST_F(PersistenceTest, AChangeThatCannotBeStoredIsKeptAndStoredLater)
{
    startWithUnit(listed);
    captureLog();
    const QString key = QString::fromStdString(registryDir() + "telvo.key");
    ASSERT_TRUE(QDir().mkpath(key)); // a folder where the key file should be
    DeviceMailCfg mail;
    mail.server = "smtp.example";
    mail.username = "ups";
    mail.password = "s3cret";
    // Answered as not stored, with the reason; kept.
    ASSERT_EQ(agent().updDevMailConfig(handle, UnitId, &mail), qel::ErrorCode::IO);
    EXPECT_NE(lastError().find("Error reading password key file"), std::string::npos)
        << lastError();
    enableShutdown([](DeviceShutCfg &s) { s.counterManual = 45; });
    ASSERT_TRUE(waitFor([&] { return sql("SELECT counterManual FROM SHUTCFG") == "45"; }));
    ASSERT_TRUE(ticks(5));
    EXPECT_EQ(sql("SELECT count(*) FROM MAILCFG"), "0");
    EXPECT_EQ(logLines("Error updating table <MAILCFG>: "), 1) << logText();
    // The agent serves the change it could not store yet.
    DeviceMailCfg shown;
    ASSERT_EQ(agent().devMailConfig(handle, UnitId, &shown), 1);
    EXPECT_EQ(shown.server, "smtp.example");

    ASSERT_TRUE(QDir(key).removeRecursively());
    ASSERT_TRUE(waitFor([&] { return sql("SELECT server FROM MAILCFG") == "smtp.example"; }));
    EXPECT_EQ(sql("SELECT password FROM MAILCFG").find("s3cret"), std::string::npos);
    ASSERT_EQ(stop(), 1);
    ASSERT_EQ(start(), 1);
    ASSERT_EQ(agent().devMailConfig(handle, UnitId, &shown), 1);
    EXPECT_EQ(shown.server, "smtp.example");
    EXPECT_EQ(shown.password, "s3cret");
}

// Without a usable key file the agent loses only the mail password: the rest of the settings
// reads as stored. A key file that is gone is made anew, and that is said; one that others may
// read is refused and left as it is.
TEST_F(PersistenceTest, WithoutAUsableKeyFileOnlyTheMailPasswordIsLost)
{
    startWithUnit(listed);
    DeviceMailCfg mail;
    mail.server = "smtp.example";
    mail.username = "ups";
    mail.password = "first-s3cret";
    mail.to = { "ops@example.org", "", "", "", "" };
    ASSERT_EQ(agent().updDevMailConfig(handle, UnitId, &mail), 1);
    ASSERT_TRUE(waitFor([&] { return sql("SELECT count(*) FROM MAILCFG") == "1"; }));
    ASSERT_EQ(stop(), 1);
    const std::string key = registryDir() + "telvo.key";
    for (bool missing : { true, false }) {
        SCOPED_TRACE(missing ? "missing" : "readable by others");
        if (missing)
            ASSERT_TRUE(QFile::remove(QString::fromStdString(key)));
        else
            ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
        QFile keyFile(QString::fromStdString(key));
        const QByteArray keyBytes = keyFile.open(QIODevice::ReadOnly) ? keyFile.readAll() : "";
        keyFile.close();
        captureLog();
        ASSERT_EQ(start(), 1);
        DeviceMailCfg shown;
        ASSERT_EQ(agent().devMailConfig(handle, UnitId, &shown), 1);
        EXPECT_EQ(shown.server, "smtp.example");
        EXPECT_EQ(shown.username, "ups");
        ASSERT_FALSE(shown.to.empty());
        EXPECT_EQ(shown.to[0], "ops@example.org");
        EXPECT_EQ(shown.password, "");
        EXPECT_EQ(logLines("<id=00AABB0105>: Error reading the mail password: "), 1) << logText();

        mail.password = "second-s3cret";
        // A key file others may read takes no password: the change waits, answered so.
        ASSERT_EQ(agent().updDevMailConfig(handle, UnitId, &mail),
                  missing ? 1 : qel::ErrorCode::IO);
        ASSERT_TRUE(ticks(4));
        if (missing) {
            EXPECT_TRUE(waitFor([&] { return logLines("A new password key file <" + key) == 1; }))
                << logText();
        } else {
            EXPECT_EQ(logLines("Error updating table <MAILCFG>: Error reading password key file \""
                               + key + "\": refused: other users may read or change it"),
                      1)
                << logText();
            ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
            EXPECT_EQ(keyFile.readAll(), keyBytes);
            keyFile.close();
            ASSERT_EQ(::chmod(key.c_str(), 0600), 0); // the stop stores it
        }
        ASSERT_EQ(stop(), 1);
        ASSERT_EQ(start(), 1);
        ASSERT_EQ(agent().devMailConfig(handle, UnitId, &shown), 1);
        EXPECT_EQ(shown.password, "second-s3cret");
        ASSERT_EQ(stop(), 1);
    }
}

// A change answered just before a clean stop is stored by the stop, with no tick between.
// Retention values up to the largest, which keeps every row; none wraps into deleting all.
TEST_F(PersistenceTest, RetentionIsClampedAndItsLargestValueKeepsEveryRow)
{
    startWithUnit(listed);
    ASSERT_EQ(stop(), 1);
    const long long now = qel::DateTime::now() / 1000;
    const long long twoYears = now - 2 * 366 * 86400;
    const struct
    {
        const char *key;
        const char *value;
        const char *table;
        bool oldKept; // a row of two years ago
        bool recentKept; // a row of a minute ago
    } cases[] = {
        { "event.months", "4294967295", "EVENTLOG", true, true },
        { "event.months", "2147483648", "EVENTLOG", true, true },
        { "event.months", "1200", "EVENTLOG", true, true },
        { "event.months", "1199", "EVENTLOG", true, true },
        { "event.months", "12", "EVENTLOG", false, true },
        { "event.months", "0", "EVENTLOG", false, false },
        { "hist.months", "2147483648", "HISTLOGMONTH", true, true },
        { "hist.months", "1", "HISTLOGMONTH", false, true },
        { "hist.days", "4294967295", "HISTLOGDAY", true, true },
        { "hist.days", "36500", "HISTLOGDAY", true, true },
        { "hist.days", "1", "HISTLOGDAY", false, true },
        { "hist.hours", "4294967295", "HISTLOGHOUR", true, true },
        { "hist.hours", "876000", "HISTLOGHOUR", true, true },
        { "hist.hours", "1", "HISTLOGHOUR", false, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        writeTelvoConfig({ { c.key, c.value } });
        const std::string table = c.table;
        sql("DELETE FROM " + table + "; INSERT INTO " + table + " (id, dt, event) VALUES ('"
            + UnitId + "', " + std::to_string(twoYears) + ", 26), ('" + UnitId + "', "
            + std::to_string(now - 60) + ", 27)");
        ASSERT_EQ(start(), 1);
        ASSERT_TRUE(ticks(3)); // purges on every tick but the monthly one
        ASSERT_EQ(stop(), 1); // and commits
        const std::string rows = sql("SELECT count(*) FROM " + table + " WHERE event = 26") + "|"
            + sql("SELECT count(*) FROM " + table + " WHERE event = 27");
        EXPECT_EQ(rows, std::string(c.oldKept ? "1" : "0") + "|" + (c.recentKept ? "1" : "0"));
    }
}

// Units that come and go: a gone unit is no longer sampled; one gone for longer than the longest
// retention is dropped with its rows; deleted ones at once. Neither memory nor the device list
// grows with the units the agent has seen.
TEST_F(PersistenceTest, AChurnOfUnitsLeavesNeitherMemoryNorTheDeviceListGrowing)
{
    // A gone unit is not sampled.
    startWithUnit(listed);
    fake->removeDevice(UnitId);
    ASSERT_TRUE(waitFor([&] { return !device().flags.connected; }));
    ASSERT_TRUE(ticks(10)); // a commit between
    const std::string rows = sql("SELECT count(*) FROM HISTLOGHOUR");
    const std::size_t copied = hourRows();
    ASSERT_TRUE(ticks(10));
    EXPECT_EQ(sql("SELECT count(*) FROM HISTLOGHOUR"), rows);
    EXPECT_EQ(hourRows(), copied);
    ASSERT_EQ(stop(), 1);

    // Nothing kept: a unit gone for longer than its loss bound goes with its rows.
    writeTelvoConfig({ { "hist.hours", "0" },
                       { "hist.days", "0" },
                       { "hist.months", "0" },
                       { "event.months", "0" } });
    reopen({ { "KESTRAVON_TELVO_LOSS_MS", "300" } });
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(waitFor([&] { return deviceCount() == 0; })) << deviceCount();
    const auto churn = [&](int first) {
        for (int batch = 0; batch < 10; ++batch) {
            std::vector<std::string> ids;
            for (int n = 0; n < 10; ++n) {
                ids.push_back(unitId(first + batch * 10 + n));
                fake->setDevice(unit(ids.back().c_str()));
            }
            EXPECT_TRUE(waitFor([&] {
                Device seen;
                return agent().getDevice(handle, ids.back().c_str(), &seen) == 1;
            }));
            for (const std::string &id : ids) {
                DeviceShutCfg shut;
                shut.enabled = 1;
                EXPECT_EQ(agent().updDevShutdownConfig(handle, id.c_str(), &shut), 1);
                fake->removeDevice(id.c_str());
            }
        }
        EXPECT_TRUE(waitFor([&] { return deviceCount() == 0; }, 20000)) << deviceCount();
        EXPECT_TRUE(waitFor([&] {
            return sql("SELECT (SELECT count(*) FROM DEVICELIST) + (SELECT count(*) FROM SHUTCFG)"
                       " + (SELECT count(*) FROM EVENTLOG) + (SELECT count(*) FROM HISTLOGHOUR)")
                == "0";
        }));
        DeviceMap devices;
        EXPECT_EQ(agent().getDeviceList(handle, &devices), 1);
        EXPECT_TRUE(devices.empty());
    };
    churn(0);
    churn(100);
    const long warm = rssAnonKb();
    for (int round = 2; round < 5; ++round)
        churn(round * 100);
    const long grown = rssAnonKb() - warm;
    std::printf("RssAnon after 200 units: %ld kB, grown by %ld kB over 300 more\n", warm, grown);
#ifndef __SANITIZE_ADDRESS__
    // Each unit the agent kept would cost it well over 5 kB. (AddressSanitizer holds freed
    // blocks back for a while, so there the memory grows by them; its leak check stands in.)
    EXPECT_LT(grown, 1536);
#endif
}
