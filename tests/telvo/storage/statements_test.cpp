// Every statement the table classes run, compared with the defined texts: the CREATE texts as
// the file keeps them, the others as a failed prepare shows them on a database without tables.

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

namespace {

// One table's expected statements, compared character by character. Blanks count too, such as the
// two before FROM and WHERE in the SHUTCFG texts.
struct Texts
{
    // Also selects the table class in operationsOf and forms the expected DELETE and key lookup
    // texts.
    const char *table;
    // SQLite keeps a CREATE TABLE text as it was written, so this one string serves for the stored
    // text and for the one a failed second create shows.
    const char *create;
    const char *select;
    const char *insert;
    // The SET lists are not uniform: SCHEDULE sets its id as well, and DEVICELIST leaves out idPc,
    // so an update does not change that column.
    const char *update;
};

// Neighbouring literals are joined without a separator, so a blank at a line break has to stand
// inside one of them. KESCFG and NOTIFYCFG have integer keys, the other six text keys. A column
// with a DEFAULT gets it when an insert does not name the column: counterPowerLo would be 10.
const Texts KeyedTables[] = {
    { "KESCFG",
      "CREATE TABLE KESCFG ( id INTEGER PRIMARY KEY, detect INTEGER, theme INTEGER, listStyle "
      "INTEGER)",
      "SELECT id, detect, theme, listStyle FROM KESCFG WHERE id = :id",
      "INSERT INTO KESCFG (id, detect, theme, listStyle) VALUES (:id, :detect, :theme, "
      ":listStyle)",
      "UPDATE KESCFG SET detect = :detect, theme = :theme, listStyle = :listStyle WHERE id = :id" },
    { "NOTIFYCFG",
      "CREATE TABLE NOTIFYCFG ( id INTEGER PRIMARY KEY, option INTEGER, valPercent INTEGER, "
      "valSecond INTEGER)",
      "SELECT id, option, valPercent, valSecond FROM NOTIFYCFG WHERE id = :id",
      "INSERT INTO NOTIFYCFG (id, option, valPercent, valSecond) VALUES (:id, :option, "
      ":valPercent, :valSecond)",
      "UPDATE NOTIFYCFG SET option = :option, valPercent = :valPercent, valSecond = :valSecond "
      "WHERE id = :id" },
    { "DEVICELIST",
      "CREATE TABLE DEVICELIST ( id TEXT PRIMARY KEY, family INTEGER, model INTEGER, userName "
      "TEXT, userProd TEXT, version TEXT, idPc TEXT, last INTEGER)",
      "SELECT id, family, model, userName, userProd, version, idPc, last FROM DEVICELIST WHERE id "
      "= :id",
      "INSERT INTO DEVICELIST (id, family, model, userName, userProd, version, idPc, last) VALUES "
      "(:id, :family, :model, :userName, :userProd, :version, :idPc, :last)",
      "UPDATE DEVICELIST SET family = :family, model = :model, userName = :userName, userProd = "
      ":userProd, version = :version, last = :last WHERE id = :id" },
    { "SCHEDULE",
      "CREATE TABLE SCHEDULE ( id TEXT PRIMARY KEY, idList INTEGER, status INTEGER, activeDay "
      "INTEGER, specific INTEGER, year INTEGER, month INTEGER, day INTEGER, hourOn INTEGER, minOn "
      "INTEGER, utcOn INTEGER, hourOff INTEGER, minOff INTEGER, utcOff INTEGER, allWeekDay "
      "INTEGER, allMonth INTEGER)",
      "SELECT id, idList, status, activeDay, specific, year, month, day, hourOn, minOn, utcOn, "
      "hourOff, minOff, utcOff, allWeekDay, allMonth FROM SCHEDULE WHERE id = :id",
      "INSERT INTO SCHEDULE (id, idList, status, activeDay, specific, year, month, day, hourOn, "
      "minOn, utcOn, hourOff, minOff, utcOff, allWeekDay, allMonth) VALUES (:id, :idList, "
      ":status, :activeDay, :specific, :year, :month, :day, :hourOn, :minOn, :utcOn, :hourOff, "
      ":minOff, :utcOff, :allWeekDay, :allMonth)",
      "UPDATE SCHEDULE SET id = :id, idList = :idList, status = :status, activeDay = :activeDay, "
      "specific = :specific, year = :year, month = :month, day = :day, hourOn = :hourOn, minOn = "
      ":minOn, utcOn = :utcOn, hourOff = :hourOff, minOff = :minOff, utcOff = :utcOff, allWeekDay "
      "= :allWeekDay, allMonth = :allMonth WHERE id = :id" },
    { "MAILCFG",
      "CREATE TABLE MAILCFG ( id TEXT PRIMARY KEY, server TEXT, port INTEGER, _from TEXT, auth "
      "INTEGER, username TEXT, password TEXT, secure INTEGER, enable INTEGER, to1 TEXT, to2 TEXT, "
      "to3 TEXT, to4 TEXT, to5 TEXT, cc TEXT DEFAULT '', bcc TEXT DEFAULT '', testresult TEXT "
      "DEFAULT '', testtime INTEGER DEFAULT 0, testtext TEXT DEFAULT '')",
      "SELECT id, server, port, _from, auth, username, password, secure, enable, to1, to2, to3, "
      "to4, to5, cc, bcc, testresult, testtime, testtext FROM MAILCFG WHERE id = :id",
      "INSERT INTO MAILCFG (id, server, port, _from, auth, username, password, secure, enable, "
      "to1, to2, to3, to4, to5, cc, bcc, testresult, testtime, testtext) VALUES (:id, :server, "
      ":port, :_from, :auth, :username, :password, :secure, :enable, :to1, :to2, :to3, :to4, "
      ":to5, :cc, :bcc, :testresult, :testtime, :testtext)",
      "UPDATE MAILCFG SET server = :server, port = :port, _from = :_from, auth = :auth, username "
      "= :username, password = :password, secure = :secure, enable = :enable, to1 = :to1, to2 = "
      ":to2, to3 = :to3, to4 = :to4, to5 = :to5, cc = :cc, bcc = :bcc, testresult = :testresult, "
      "testtime = :testtime, testtext = :testtext WHERE id = :id" },
    { "EVENTAPP",
      "CREATE TABLE EVENTAPP ( id TEXT PRIMARY KEY, dateEvent1 INTEGER, idEvent1 INTEGER, "
      "dateEvent2 INTEGER, idEvent2 INTEGER, dateEvent3 INTEGER, idEvent3 INTEGER, dateEvent4 "
      "INTEGER, idEvent4 INTEGER, dateEvent5 INTEGER, idEvent5 INTEGER, dateEvent6 INTEGER, "
      "idEvent6 INTEGER, dateEvent7 INTEGER, idEvent7 INTEGER, dateEvent8 INTEGER, idEvent8 "
      "INTEGER, dateEvent9 INTEGER, idEvent9 INTEGER, dateEvent10 INTEGER, idEvent10 INTEGER)",
      "SELECT id, dateEvent1, idEvent1, dateEvent2, idEvent2, dateEvent3, idEvent3, dateEvent4, "
      "idEvent4, dateEvent5, idEvent5, dateEvent6, idEvent6, dateEvent7, idEvent7, dateEvent8, "
      "idEvent8, dateEvent9, idEvent9, dateEvent10, idEvent10 FROM EVENTAPP WHERE id = :id",
      "INSERT INTO EVENTAPP (id, dateEvent1, idEvent1, dateEvent2, idEvent2, dateEvent3, "
      "idEvent3, dateEvent4, idEvent4, dateEvent5, idEvent5, dateEvent6, idEvent6, dateEvent7, "
      "idEvent7, dateEvent8, idEvent8, dateEvent9, idEvent9, dateEvent10, idEvent10) VALUES (:id, "
      ":dateEvent1, :idEvent1, :dateEvent2, :idEvent2, :dateEvent3, :idEvent3, :dateEvent4, "
      ":idEvent4, :dateEvent5, :idEvent5, :dateEvent6, :idEvent6, :dateEvent7, :idEvent7, "
      ":dateEvent8, :idEvent8, :dateEvent9, :idEvent9, :dateEvent10, :idEvent10)",
      "UPDATE EVENTAPP SET dateEvent1 = :dateEvent1, idEvent1 = :idEvent1, dateEvent2 = "
      ":dateEvent2, idEvent2 = :idEvent2, dateEvent3 = :dateEvent3, idEvent3 = :idEvent3, "
      "dateEvent4 = :dateEvent4, idEvent4 = :idEvent4, dateEvent5 = :dateEvent5, idEvent5 = "
      ":idEvent5, dateEvent6 = :dateEvent6, idEvent6 = :idEvent6, dateEvent7 = :dateEvent7, "
      "idEvent7 = :idEvent7, dateEvent8 = :dateEvent8, idEvent8 = :idEvent8, dateEvent9 = "
      ":dateEvent9, idEvent9 = :idEvent9, dateEvent10 = :dateEvent10, idEvent10 = :idEvent10 "
      "WHERE id = :id" },
    { "DIALCFG",
      "CREATE TABLE DIALCFG ( id TEXT PRIMARY KEY, trigger INTEGER, triggerTmr INTEGER, outputTmr "
      "INTEGER, phone1 TEXT, phone2 TEXT, phone3 TEXT, phone4 TEXT, phone5 TEXT, phone6 TEXT, "
      "phone7 TEXT, phone8 TEXT)",
      "SELECT id, trigger, triggerTmr, outputTmr, phone1, phone2, phone3, phone4, phone5, phone6, "
      "phone7, phone8 FROM DIALCFG WHERE id = :id",
      "INSERT INTO DIALCFG (id, trigger, triggerTmr, outputTmr, phone1, phone2, phone3, phone4, "
      "phone5, phone6, phone7, phone8) VALUES (:id, :trigger, :triggerTmr, :outputTmr, :phone1, "
      ":phone2, :phone3, :phone4, :phone5, :phone6, :phone7, :phone8)",
      "UPDATE DIALCFG SET trigger = :trigger, triggerTmr = :triggerTmr, outputTmr = :outputTmr, "
      "phone1 = :phone1, phone2 = :phone2, phone3 = :phone3, phone4 = :phone4, phone5 = :phone5, "
      "phone6 = :phone6, phone7 = :phone7, phone8 = :phone8 WHERE id = :id" },
    // The defined texts with the counterPowerLo column at the end.
    { "SHUTCFG",
      "CREATE TABLE SHUTCFG ( id TEXT PRIMARY KEY, enabled INTEGER, counterManual INTEGER, "
      "counterOpBattery INTEGER, counterLoBattery INTEGER, counterFailure INTEGER, counterTimer "
      "INTEGER, counterBatLevel INTEGER, remCtrlDelay INTEGER, devShutEnabled INTEGER, "
      "devStandByKeep INTEGER, devShutTimer INTEGER, cliShutEnabled INTEGER, cliHibernate "
      "INTEGER, cliShutTimer INTEGER, cliRun TEXT, counterPowerLo INTEGER DEFAULT 10)",
      "SELECT id, enabled, counterManual, counterOpBattery, counterLoBattery, counterFailure, "
      "counterTimer, counterBatLevel, remCtrlDelay, devShutEnabled, devStandByKeep, "
      "devShutTimer, cliShutEnabled, cliHibernate, cliShutTimer, cliRun, counterPowerLo  FROM "
      "SHUTCFG WHERE id = :id",
      "INSERT INTO SHUTCFG (id, enabled, counterManual, counterOpBattery, counterLoBattery, "
      "counterFailure, counterTimer, counterBatLevel, remCtrlDelay, devShutEnabled, "
      "devStandByKeep, devShutTimer, cliShutEnabled, cliHibernate, cliShutTimer, cliRun, "
      "counterPowerLo) VALUES (:id, :enabled, :counterManual, :counterOpBattery, "
      ":counterLoBattery, :counterFailure, :counterTimer, :counterBatLevel, :remCtrlDelay, "
      ":devShutEnabled, :devStandByKeep, :devShutTimer, :cliShutEnabled, :cliHibernate, "
      ":cliShutTimer, :cliRun, :counterPowerLo)",
      "UPDATE SHUTCFG SET enabled = :enabled, counterManual = :counterManual, counterOpBattery = "
      ":counterOpBattery, counterLoBattery = :counterLoBattery, counterFailure = "
      ":counterFailure, counterTimer = :counterTimer, counterBatLevel = :counterBatLevel, "
      "remCtrlDelay = :remCtrlDelay, devShutEnabled = :devShutEnabled, devStandByKeep = "
      ":devStandByKeep, devShutTimer = :devShutTimer, cliShutEnabled = :cliShutEnabled, "
      "cliHibernate = :cliHibernate, cliShutTimer = :cliShutTimer, cliRun = :cliRun, "
      "counterPowerLo = :counterPowerLo  WHERE id = :id" },
};

// The operations of one keyed table object, on records with a key.
struct Operations
{
    // Calls without arguments, so that shownStatement can run each one the same way. Copies of the
    // struct work on the same table object.
    std::function<void()> create, select, remove, insert, update, store;
};

// Builds the six calls for one table class. The database is held by plain pointer and must outlive
// the result; a null table name leaves the choice of name to the class.
template<typename DAO> Operations operations(qel::SqlDataBase *db, const char *table)
{
    // Shared, because the calls copy the pointer and run after this function has returned; the
    // last of them to go frees the object.
    auto dao = std::make_shared<DAO>(db, table);
    // Takes the record type from the return type of select. decltype does not evaluate its
    // operand, so nothing is queried here.
    decltype(dao->select("1")) record;
    // Decided at compile time: for an integer key the text assignment would not compile, and the
    // branch not chosen is dropped from the template.
    if constexpr (std::is_same<decltype(record.id), std::string>::value)
        record.id = "0000000A01";
    else
        record.id = 1;
    // Everything is captured by value, so the calls do not depend on the local variables. The key
    // goes in as the text "1" even for tables with an integer key.
    return { [=] { dao->create(); },
             [=] { dao->select("1"); },
             [=] { dao->remove("1"); },
             [=] { dao->insert(record); },
             [=] { dao->update(record); },
             [=] {
                 dao->store(record);
             } };
}

// A name that matches none of the tests ends at ShutCfgDAO. A table added to KeyedTables therefore
// needs a branch here, or its texts are compared with those of SHUTCFG.
Operations operationsOf(qel::SqlDataBase *db, const std::string &table)
{
    const char *name = nullptr; // the default names are the defined ones
    if (table == "KESCFG")
        return operations<KesCfgDAO>(db, name);
    if (table == "NOTIFYCFG")
        return operations<NotifyCfgDAO>(db, name);
    if (table == "DEVICELIST")
        return operations<DeviceListDAO>(db, name);
    if (table == "SCHEDULE")
        return operations<ScheduleDAO>(db, name);
    if (table == "MAILCFG")
        return operations<MailCfgDAO>(db, name);
    if (table == "EVENTAPP")
        return operations<EventAppDAO>(db, name);
    if (table == "DIALCFG")
        return operations<DialerCfgDAO>(db, name);
    return operations<ShutCfgDAO>(db, name);
}

// The statement a failed prepare shows.
std::string shownStatement(const std::function<void()> &call)
{
    // Cuts the statement out of a message such as: Error preparing query ("DELETE FROM KESCFG
    // WHERE id = :id"). The toolkit's reason may follow.
    const Failure got = failure(call);
    const std::string head = "Error preparing query (\"";
    // Other failures come back as a marked text that equals no expected statement, so the
    // comparison fails and prints the real message.
    if (got.code != -330 || got.message.compare(0, head.size(), head) != 0)
        return "not a failed prepare: " + got.message;
    // Searched from behind the head, which is 24 characters long. The first closing sequence ends
    // the statement; none of the expected texts contains one.
    const std::size_t end = got.message.find("\"). ", head.size());
    // If the closing sequence is absent, the length becomes very large and substr gives the rest
    // of the message.
    return got.message.substr(head.size(), end - head.size());
}

// The 57 value, status-bit and failure-bit columns of the event and history tables.
const char *const LogColumns[][2] = {
    { "var_vInput", "REAL" },
    { "var_vOutput", "REAL" },
    { "var_iOutput", "REAL" },
    { "var_pOutput", "REAL" },
    { "var_fOutput", "REAL" },
    { "var_vBattery", "REAL" },
    { "var_cBattery", "REAL" },
    { "var_temperature", "REAL" },
    { "var_icBattery", "INTEGER" },
    { "var_shutdownTimer", "INTEGER" },
    { "var_wakeupTimer", "INTEGER" },
    { "var_nightoffTimer", "INTEGER" },
    { "var_nominalVInput", "REAL" },
    { "var_nominalVOutput", "REAL" },
    { "var_nominalPOutput", "REAL" },
    { "var_nominalFOutput", "REAL" },
    { "var_nominalVBattery", "REAL" },
    { "var_ledRed", "INTEGER" },
    { "var_ledGreen", "INTEGER" },
    { "var_ledBlue", "INTEGER" },
    { "var_random", "REAL" },
    { "flag_connected", "INTEGER" },
    { "flag_opStartup", "INTEGER" },
    { "flag_opBattery", "INTEGER" },
    { "flag_opStandBy", "INTEGER" },
    { "flag_opCheckup", "INTEGER" },
    { "flag_opWarning", "INTEGER" },
    { "flag_noVInput", "INTEGER" },
    { "flag_loVInput", "INTEGER" },
    { "flag_hiVInput", "INTEGER" },
    { "flag_loFInput", "INTEGER" },
    { "flag_hiFInput", "INTEGER" },
    { "flag_noSyncInput", "INTEGER" },
    { "flag_syncInput", "INTEGER" },
    { "flag_noiseInput", "INTEGER" },
    { "flag_hiPOutput", "INTEGER" },
    { "flag_loBattery", "INTEGER" },
    { "flag_maxBattery", "INTEGER" },
    { "flag_noBattery", "INTEGER" },
    { "flag_oldBattery", "INTEGER" },
    { "flag_moreBattery", "INTEGER" },
    { "flag_lessBattery", "INTEGER" },
    { "flag_shutdownTimerActive", "INTEGER" },
    { "flag_remoteControlActive", "INTEGER" },
    { "flag_noCalibrated", "INTEGER" },
    { "fail_overtemp", "INTEGER" },
    { "fail_internal", "INTEGER" },
    { "fail_overload", "INTEGER" },
    { "fail_shortcircuit", "INTEGER" },
    { "fail_inverter", "INTEGER" },
    { "fail_fan", "INTEGER" },
    { "fail_tiristor", "INTEGER" },
    { "fail_endBattery", "INTEGER" },
    { "fail_loVInput", "INTEGER" },
    { "fail_abnormalVOutput", "INTEGER" },
    { "fail_hiPOutput", "INTEGER" },
    { "fail_abnormalVBattery", "INTEGER" },
};

// Each list's names text: every name after one blank, "," between them.
std::string namesText(std::size_t from, std::size_t to)
{
    // Takes the rows from "from" up to but not including "to". For 0 and 2 the text is "
    // var_vInput, var_vOutput", with a blank in front; equal bounds give an empty text.
    std::string text;
    for (std::size_t i = from; i < to; ++i)
        text += std::string(i > from ? "," : "") + " " + LogColumns[i][0];
    return text;
}

// Same layout with the type after each name: 0 and 2 give " var_vInput REAL, var_vOutput REAL".
std::string definitionsText(std::size_t from, std::size_t to)
{
    std::string text;
    for (std::size_t i = from; i < to; ++i)
        text += std::string(i > from ? "," : "") + " " + LogColumns[i][0] + " " + LogColumns[i][1];
    return text;
}

} // namespace

// The tests count on a database that has no tables at first. SQLite looks up table names while
// preparing, so the statements fail there and change no data.
class StatementsTest : public DatabaseTest
{
};

// The five statements are checked before create, because with the table in place they would
// prepare and there would be no text to compare.
TEST_F(StatementsTest, KeyedTables)
{
    for (const Texts &t : KeyedTables) {
        // Adds the table name to the failures of this round, as the checks are the same lines for
        // all tables.
        SCOPED_TRACE(t.table);
        const Operations op = operationsOf(&db, t.table);
        const std::string table = t.table;
        EXPECT_EQ(shownStatement(op.select), t.select);
        EXPECT_EQ(shownStatement(op.insert), t.insert);
        EXPECT_EQ(shownStatement(op.update), t.update);
        EXPECT_EQ(shownStatement(op.remove), "DELETE FROM " + table + " WHERE id = :id");
        // store first looks for the key, and that lookup already fails here. What it runs after a
        // successful lookup is not part of this check.
        EXPECT_EQ(shownStatement(op.store), "SELECT id FROM " + table + " WHERE id = :id");

        op.create();
        // Read through outside(), so the table has to be in the file and not just known to this
        // connection.
        EXPECT_EQ(outside("SELECT sql FROM sqlite_master WHERE name = '" + table + "'"), t.create);
        // A second create fails on the table that is there and leaves it alone.
        EXPECT_EQ(shownStatement(op.create), t.create);
        // The index SQLite makes for a text primary key has another type in sqlite_master, so it
        // does not raise the count.
        EXPECT_EQ(outside("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "1");
        // Leaves the database without tables for the next round, whose prepares have to fail and
        // whose count has to be 1 again.
        exec("DROP TABLE " + table);
    }
}

TEST_F(StatementsTest, LogTables)
{
    // The bounds split the 57 rows by prefix: 0 to 20 are var_, 21 to 44 flag_ and 45 to 56 fail_,
    // which makes 21, 24 and 12 columns.
    const std::string vn = namesText(0, 21), fn = namesText(21, 45), an = namesText(45, 57);
    // Each list begins with a blank of its own, so after ", " there are two blanks, as in "event,
    // var_vInput". The comparison is exact, so they belong to the expected text.
    const std::string select
        = "SELECT id, dt, event, " + vn + ", " + fn + ", " + an + " FROM HISTLOGDAY";
    // One mark for each column: id, dt and event plus 57 make 60, with 59 separators. The insert
    // uses unnamed holders, so its values have to be bound in column order.
    std::string holders;
    for (int i = 0; i < 60; ++i)
        holders += i ? ", ?" : "?";
    // The name is passed in here, unlike for the keyed tables, and must turn up in all of the
    // texts.
    LogDAO dao(&db, "HISTLOGDAY");
    LogEntry entry;
    // A key is enough, as the insert fails at its prepare and no value is stored.
    entry.id = "0000000A01";

    // The range calls add a condition only for a bound that is set. A start of 0 or -5 and an end
    // of 0 leave theirs out: (0, 0) filters by id alone, (1000, 0) adds dt >= :start, and (-5,
    // 9000) adds dt <= :end. Both bounds are inclusive.
    struct Case
    {
        // Captures dao and entry by reference, which holds because the calls run in this same
        // function.
        std::function<void()> call;
        // The whole expected text. Reading all rows sorts by id first; reading one id sorts by dt
        // and event, and the lookup of a single row needs no order.
        std::string statement;
    } cases[] = {
        { [&] { dao.selectAll(); }, select + " ORDER BY id, dt, event" },
        { [&] { dao.select("0000000A01"); }, select + " WHERE id = :id ORDER BY dt, event" },
        { [&] { dao.selectRange("0000000A01", 0, 0); },
          select + " WHERE id = :id ORDER BY dt, event" },
        { [&] { dao.selectRange("0000000A01", 1000, 0); },
          select + " WHERE id = :id AND dt >= :start ORDER BY dt, event" },
        { [&] { dao.selectRange("0000000A01", -5, 9000); },
          select + " WHERE id = :id AND dt <= :end ORDER BY dt, event" },
        { [&] { dao.selectRange("0000000A01", 1000, 9000); },
          select + " WHERE id = :id AND dt >= :start AND dt <= :end ORDER BY dt, event" },
        { [&] { dao.selectOne("0000000A01", 1000, 3); },
          select + " WHERE id = :id AND dt = :dt AND event = :evt" },
        { [&] { dao.removeOne("0000000A01", 1000, 3); },
          "DELETE FROM HISTLOGDAY WHERE id = :id AND dt = :dt AND event = :evt" },
        { [&] { dao.removeRange("0000000A01", 0, 0); }, "DELETE FROM HISTLOGDAY WHERE id = :id" },
        { [&] { dao.removeRange("0000000A01", 0, 9000); },
          "DELETE FROM HISTLOGDAY WHERE id = :id AND dt <= :end" },
        { [&] { dao.removeRange("0000000A01", 1000, 9000); },
          "DELETE FROM HISTLOGDAY WHERE id = :id AND dt >= :start AND dt <= :end" },
        { [&] { dao.insert(entry); },
          "INSERT INTO HISTLOGDAY (id, dt, event, " + vn + ", " + fn + ", " + an + ") VALUES ("
              + holders + ")" },
    };
    // Has to run before create below: the cases count on the table being absent, removeRange and
    // insert included.
    for (const Case &c : cases)
        EXPECT_EQ(shownStatement(c.call), c.statement);

    // The lists bring their own leading blank, so a bare "," joins them, while no blank stands
    // before PRIMARY KEY. The key spans three columns, so one id may have several events at the
    // same dt, but not the same event twice.
    const std::string create = "CREATE TABLE HISTLOGDAY ( id TEXT, dt INTEGER, event INTEGER,"
        + definitionsText(0, 21) + "," + definitionsText(21, 45) + "," + definitionsText(45, 57)
        + ",PRIMARY KEY (id, dt, event))";
    dao.create();
    EXPECT_EQ(outside("SELECT sql FROM sqlite_master WHERE name = 'HISTLOGDAY'"), create);
    // The table is there now, so this create fails at its prepare and shows the same text again.
    EXPECT_EQ(shownStatement([&] { dao.create(); }), create);
    // The expected text comes from the helpers above, so its start is compared with a text written
    // out by hand as well. A slip in a helper would otherwise go unseen if the class had the same
    // one.
    EXPECT_EQ(create.rfind("CREATE TABLE HISTLOGDAY ( id TEXT, dt INTEGER, event INTEGER, "
                           "var_vInput REAL, var_vOutput REAL,",
                           0),
              0u);
    const std::string end = "fail_abnormalVBattery INTEGER,PRIMARY KEY (id, dt, event))";
    // Compares the last end.size() characters, an "ends with" test for the last column and the
    // key.
    EXPECT_EQ(create.substr(create.size() - end.size()), end);

    // The column lists the texts are made of.
    std::vector<std::string> names;
    // Joined in the order var, flag, fail, which is the order of LogColumns and of the columns in
    // the statements.
    for (const auto *list : { &LogDAO::varColumns, &LogDAO::flagColumns, &LogDAO::failColumns })
        names.insert(names.end(), list->begin(), list->end());
    // Stops the test on a wrong count, because the loop below would otherwise read past the 57
    // rows of LogColumns.
    ASSERT_EQ(names.size(), 57u);
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[i], LogColumns[i][0]);
    // The joined list alone would not show a column that moved from the end of one list to the
    // start of the next. With 21 and 24 fixed, 57 - 45 = 12 are left for failColumns.
    EXPECT_EQ(LogDAO::varColumns.size(), 21u);
    EXPECT_EQ(LogDAO::flagColumns.size(), 24u);
}
