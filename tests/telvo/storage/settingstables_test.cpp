/*
 * Tests the table classes for settings, and the checks they share with the device list and the
 * log. The first group covers defaults for missing rows, storing, id texts and table names. The
 * second fixes the order of refusals: a null database gives -200, then a missing key gives -202,
 * and only after that can the database itself fail with -330. Many cases are lambdas in a table,
 * run through failure(), which hands back the message and code of the error.
 */
#include "storagetest.h"

#include "telvo/storage/devicelistdao.h"
#include "telvo/storage/dialercfgdao.h"
#include "telvo/storage/eventappdao.h"
#include "telvo/storage/kescfgdao.h"
#include "telvo/storage/logdao.h"
#include "telvo/storage/mailcfgdao.h"
#include "telvo/storage/notifycfgdao.h"
#include "telvo/storage/scheduledao.h"
#include "telvo/storage/shutcfgdao.h"

using namespace kestravon;
using namespace storagetest;

// Adds nothing to the base. Tests create the tables they need themselves, and some rely on
// starting without any.
class SettingsTablesTest : public DatabaseTest
{
};

TEST_F(SettingsTablesTest, MissingRowGivesTheDefaults)
{
    KesCfgDAO kes(&db);
    NotifyCfgDAO notify(&db);
    // The tables have to exist even though they stay empty: a missing row gives defaults, but a
    // missing table is an error.
    kes.create();
    notify.create();
    const KesConfig k = kes.select("1");
    EXPECT_EQ(k.id, 1u);
    EXPECT_EQ(k.detect, 1u);
    EXPECT_EQ(k.theme, 1u);
    EXPECT_EQ(k.style, 2u);
    const NotifyConfig n = notify.select(std::string("1"));
    EXPECT_EQ(n.id, 1u);
    EXPECT_EQ(n.option, 1u);
    EXPECT_EQ(n.valPercent, 10u);
    EXPECT_EQ(n.valSecond, 300000u);
}

TEST_F(SettingsTablesTest, StoreInsertsThenUpdatesTheOneRow)
{
    KesCfgDAO kes(&db);
    kes.create();
    KesConfig k;
    k.detect = 0;
    k.theme = 3;
    // The largest unsigned 32-bit value; it must not turn negative on its way through the
    // database. The field style is kept in the column listStyle.
    k.style = 4294967295u;
    kes.store(k);
    EXPECT_EQ(outside("SELECT id, detect, theme, listStyle FROM KESCFG"), "1|0|3|4294967295");
    // The same id is stored again, so the row is changed in place: theme goes from 3 to 5 and
    // there is still one row.
    k.theme = 5;
    kes.store(k);
    EXPECT_EQ(outside("SELECT id, detect, theme, listStyle FROM KESCFG"), "1|0|5|4294967295");
    const KesConfig back = kes.select("1");
    EXPECT_EQ(back.detect, 0u);
    EXPECT_EQ(back.theme, 5u);
    EXPECT_EQ(back.style, 4294967295u);

    // An empty name selects the default table, NOTIFYCFG, as the query below confirms.
    NotifyCfgDAO notify(&db, "");
    notify.create();
    NotifyConfig n;
    n.option = 2;
    n.valSecond = 4294967295u;
    notify.store(n);
    // Only valPercent changes between the two stores; option and valSecond must keep their values.
    // Selecting * also pins the order of the columns.
    n.valPercent = 25;
    notify.store(n);
    EXPECT_EQ(outside("SELECT * FROM NOTIFYCFG"), "1|2|25|4294967295");
    EXPECT_EQ(notify.select("1").valSecond, 4294967295u);
}

TEST_F(SettingsTablesTest, IdTexts)
{
    KesCfgDAO kes(&db);
    kes.create();
    // Theme 7 differs from the default 1, so the theme read back tells whether the row was found.
    exec("INSERT INTO KESCFG VALUES (1, 0, 7, 7)");
    // The text is compared as a number; one that is not a number finds nothing.
    EXPECT_EQ(kes.select("1").theme, 7u);
    EXPECT_EQ(kes.select("abc").theme, 1u);
    EXPECT_EQ(kes.select("").theme, 1u);
    // An empty text is accepted by this table and matches nothing, whereas the tables keyed by
    // device refuse it.
    kes.remove("");
    kes.remove("2");
    EXPECT_EQ(outside("SELECT count(*) FROM KESCFG"), "1");
    kes.remove("1");
    EXPECT_EQ(outside("SELECT count(*) FROM KESCFG"), "0");
    // An update of a key without a row changes nothing.
    KesConfig k;
    // Unlike store(), update() never adds the row.
    kes.update(k);
    EXPECT_EQ(outside("SELECT count(*) FROM KESCFG"), "0");
}

TEST_F(SettingsTablesTest, NamesAndExistence)
{
    struct Case
    {
        // Held as a function so that each object is built only when its case runs, and lives just
        // for that call.
        std::function<std::string()> name;
        const char *expected;
    } cases[] = {
        { [&] { return KesCfgDAO(&db, nullptr).tableName(); }, "KESCFG" },
        { [&] { return KesCfgDAO(&db, "").tableName(); }, "KESCFG" },
        { [&] { return KesCfgDAO(&db, std::string()).tableName(); }, "KESCFG" },
        { [&] { return KesCfgDAO(&db, "MYKES").tableName(); }, "MYKES" },
        { [&] { return NotifyCfgDAO(&db).tableName(); }, "NOTIFYCFG" },
        { [&] { return DeviceListDAO(&db).tableName(); }, "DEVICELIST" },
        { [&] { return ScheduleDAO(&db, "").tableName(); }, "SCHEDULE" },
        { [&] { return MailCfgDAO(&db).tableName(); }, "MAILCFG" },
        { [&] { return EventAppDAO(&db).tableName(); }, "EVENTAPP" },
        { [&] { return DialerCfgDAO(&db).tableName(); }, "DIALCFG" },
        { [&] { return ShutCfgDAO(&db, std::string()).tableName(); }, "SHUTCFG" },
        { [&] { return LogDAO(&db).tableName(); }, "EVENTLOG" },
        { [&] { return LogDAO(&db, std::string("HISTLOGHOUR")).tableName(); }, "HISTLOGHOUR" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.name(), c.expected);

    // The name is compared exactly; the database itself ignores case.
    exec("CREATE TABLE kescfg (a INTEGER)");
    // Looks for KESCFG while only kescfg is there, so exists() says no, and create() then fails
    // because SQLite sees the two names as one.
    KesCfgDAO kes(&db);
    EXPECT_FALSE(kes.exists());
    EXPECT_EQ(failure([&] { kes.create(); }).code, -330);
    KesCfgDAO lower(&db, "kescfg");
    EXPECT_TRUE(lower.exists());
    // The refused create() left no second table behind.
    EXPECT_EQ(outside("SELECT count(*) FROM sqlite_master"), "1");
}

// The checks every table class makes before it prepares anything, in their order.
class TableChecksTest : public DatabaseTest
{
};

TEST_F(TableChecksTest, NullDatabaseComesFirst)
{
    // Constructing with a null database is allowed; the error comes with the first operation that
    // needs it.
    KesCfgDAO kes(nullptr);
    NotifyCfgDAO notify(nullptr);
    DeviceListDAO list(nullptr);
    ScheduleDAO schedule(nullptr);
    MailCfgDAO mail(nullptr);
    EventAppDAO events(nullptr);
    DialerCfgDAO dial(nullptr);
    ShutCfgDAO shut(nullptr);
    LogDAO log(nullptr);
    // Many of these calls also pass a null or empty key, which alone would give -202. Getting -200
    // shows that the database is checked before the key.
    const std::function<void()> calls[] = {
        [&] { kes.exists(); },
        [&] { kes.create(); },
        [&] { kes.select(nullptr); },
        [&] { kes.remove(nullptr); },
        [&] { kes.insert(KesConfig()); },
        [&] { kes.update(KesConfig()); },
        [&] { kes.store(KesConfig()); },
        [&] { notify.select(nullptr); },
        [&] { notify.store(NotifyConfig()); },
        [&] { list.selectAll(); },
        [&] { list.select(nullptr); },
        [&] { list.store(Device()); },
        [&] { schedule.select(nullptr); },
        [&] { schedule.remove(""); },
        [&] { mail.store(DeviceMailCfg()); },
        [&] { events.remove(nullptr); },
        [&] { dial.insert(DeviceDialCfg()); },
        [&] { shut.exists(); },
        [&] { shut.update(DeviceShutCfg()); },
        [&] { log.exists(); },
        [&] { log.create(); },
        [&] { log.selectAll(); },
        [&] { log.select(nullptr); },
        [&] { log.selectRange("", 0, 0); },
        [&] { log.selectOne(nullptr, 0, 0); },
        [&] { log.removeOne("", 0, 0); },
        [&] { log.removeRange(nullptr, 0, 0); },
        [&] { log.insert(LogEntry()); },
    };
    int i = 0;
    for (const auto &call : calls) {
        const Failure got = failure(call);
        EXPECT_EQ(got.message, "Error: NULL database.") << "call " << i;
        EXPECT_EQ(got.code, -200) << "call " << i++;
    }
    // The name can be read without a database.
    EXPECT_EQ(shut.tableName(), "SHUTCFG");
}

TEST_F(TableChecksTest, MissingKeysAreRefusedBeforeAnythingIsWritten)
{
    KesCfgDAO kes(&db);
    NotifyCfgDAO notify(&db);
    DeviceListDAO list(&db);
    ScheduleDAO schedule(&db);
    MailCfgDAO mail(&db);
    EventAppDAO events(&db);
    DialerCfgDAO dial(&db);
    ShutCfgDAO shut(&db);
    LogDAO log(&db);
    // With all the tables in place, a refusal cannot be mistaken for a missing table, and the rows
    // can be counted at the end.
    kes.create();
    notify.create();
    list.create();
    schedule.create();
    mail.create();
    events.create();
    dial.create();
    shut.create();
    log.create();

    // The default id is 1, so zero, which counts as missing, has to be set by hand. The device
    // records below need no such step, as their default id is already refused.
    KesConfig kesZero;
    kesZero.id = 0;
    NotifyConfig notifyZero;
    notifyZero.id = 0;
    // Which text applies depends on the table and the operation. KESCFG and NOTIFYCFG report a
    // null key as a table ID in select() but as a device ID in remove(), and SCHEDULE does the
    // same for empty keys too. The tables keyed by device say "empty" even for a null pointer.
    const char *const tableNull = "Error: Table ID is null.";
    const char *const deviceNull = "Error: Device ID is null.";
    const char *const deviceEmpty = "Error: Device ID is empty.";
    struct Case
    {
        std::function<void()> call;
        const char *message;
    } cases[] = {
        { [&] { kes.select(nullptr); }, tableNull },
        { [&] { kes.remove(nullptr); }, deviceNull },
        { [&] { kes.insert(kesZero); }, tableNull },
        { [&] { kes.update(kesZero); }, tableNull },
        { [&] { kes.store(kesZero); }, tableNull },
        { [&] { notify.select(nullptr); }, tableNull },
        { [&] { notify.remove(nullptr); }, deviceNull },
        { [&] { notify.store(notifyZero); }, tableNull },
        { [&] { list.select(""); }, deviceEmpty },
        { [&] { list.select(nullptr); }, deviceEmpty },
        { [&] { list.remove(""); }, deviceEmpty },
        { [&] { list.insert(Device()); }, deviceEmpty },
        { [&] { list.update(Device()); }, deviceEmpty },
        { [&] { list.store(Device()); }, deviceEmpty },
        { [&] { schedule.select(""); }, tableNull },
        { [&] { schedule.select(std::string()); }, tableNull },
        { [&] { schedule.remove(""); }, deviceNull },
        { [&] { schedule.remove(nullptr); }, deviceNull },
        { [&] { schedule.insert(DeviceSchedule()); }, tableNull },
        { [&] { schedule.update(DeviceSchedule()); }, tableNull },
        { [&] { schedule.store(DeviceSchedule()); }, tableNull },
        { [&] { mail.select(""); }, deviceEmpty },
        { [&] { mail.remove(nullptr); }, deviceEmpty },
        { [&] { mail.store(DeviceMailCfg()); }, deviceEmpty },
        { [&] { events.select(nullptr); }, deviceEmpty },
        { [&] { events.remove(""); }, deviceEmpty },
        { [&] { events.insert(DeviceEventApp()); }, deviceEmpty },
        { [&] { dial.select(""); }, deviceEmpty },
        { [&] { dial.remove(std::string()); }, deviceEmpty },
        { [&] { dial.update(DeviceDialCfg()); }, deviceEmpty },
        { [&] { shut.select(""); }, deviceEmpty },
        { [&] { shut.remove(""); }, deviceEmpty },
        { [&] { shut.store(DeviceShutCfg()); }, deviceEmpty },
        { [&] { log.select(""); }, deviceEmpty },
        { [&] { log.selectRange(nullptr, 0, 0); }, deviceEmpty },
        { [&] { log.selectOne("", 1000, 1); }, deviceEmpty },
        { [&] { log.removeOne(nullptr, 1000, 1); }, deviceEmpty },
        { [&] { log.removeRange("", 0, 0); }, deviceEmpty },
        { [&] { log.insert(LogEntry()); }, deviceEmpty },
    };
    int i = 0;
    for (const Case &c : cases) {
        const Failure got = failure(c.call);
        EXPECT_EQ(got.message, c.message) << "case " << i;
        // The code is -202 whichever of the three messages is given.
        EXPECT_EQ(got.code, -202) << "case " << i++;
    }
    // Counts cannot be negative, so a sum of zero means that each of the nine tables is empty.
    EXPECT_EQ(outside("SELECT (SELECT count(*) FROM KESCFG) + (SELECT count(*) FROM NOTIFYCFG) + "
                      "(SELECT count(*) FROM DEVICELIST) + (SELECT count(*) FROM SCHEDULE) + "
                      "(SELECT count(*) FROM MAILCFG) + (SELECT count(*) FROM EVENTAPP) + "
                      "(SELECT count(*) FROM DIALCFG) + (SELECT count(*) FROM SHUTCFG) + "
                      "(SELECT count(*) FROM EVENTLOG)"),
              "0");
}

TEST_F(TableChecksTest, FailuresOfTheDatabasePassThrough)
{
    // No table: every operation fails in the database layer with its -330 error.
    KesCfgDAO kes(&db);
    ShutCfgDAO shut(&db);
    EXPECT_EQ(failure([&] { kes.select("1"); }).code, -330);
    // A default KesConfig has id 1 and passes the key check, so the error does come from the
    // database.
    EXPECT_EQ(failure([&] { kes.store(KesConfig()); }).code, -330);
    DeviceShutCfg s;
    // Without an id, store() would stop at the key check with -202 and never reach the missing
    // table.
    s.id = "0000000A01";
    EXPECT_EQ(failure([&] { shut.store(s); }).code, -330);
    // A missing table is an ordinary answer for exists(), not an error.
    EXPECT_FALSE(shut.exists());
}
