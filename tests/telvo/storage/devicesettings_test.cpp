/*
 * Checks how the per-device settings survive a trip through their tables: a record is stored,
 * looked at as raw columns and read back, with defaults where there is no row. Tables with fewer
 * columns are upgraded by exists(), which therefore has to run before such a table is used. The
 * mail password takes a longer path: store() seals it with a key file that is made when first
 * needed, and select() opens it with the same file. Trouble with the key file gives code -3201, a
 * value the key does not open gives -330.
 */
#include "storagetest.h"

#include "telvo/storage/dialercfgdao.h"
#include "telvo/storage/eventappdao.h"
#include "telvo/storage/mailcfgdao.h"
#include "telvo/storage/passwordcipher.h"
#include "telvo/storage/scheduledao.h"
#include "telvo/storage/shutcfgdao.h"

#include <cstring>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestravon;
using namespace storagetest;

namespace {

const char *const Id = "0000000A01";

// The defined CREATE text of a shutdown table made before it had the counterPowerLo column.
const char *const OldShutTable
    = "CREATE TABLE SHUTCFG ( id TEXT PRIMARY KEY, enabled INTEGER, counterManual INTEGER, "
      "counterOpBattery INTEGER, counterLoBattery INTEGER, counterFailure INTEGER, counterTimer "
      "INTEGER, counterBatLevel INTEGER, remCtrlDelay INTEGER, devShutEnabled INTEGER, "
      "devStandByKeep INTEGER, devShutTimer INTEGER, cliShutEnabled INTEGER, cliHibernate "
      "INTEGER, cliShutTimer INTEGER, cliRun TEXT)";

// The defined CREATE text of a mail table made before it had the copy columns.
const char *const OldMailTable
    = "CREATE TABLE MAILCFG ( id TEXT PRIMARY KEY, server TEXT, port INTEGER, _from TEXT, auth "
      "INTEGER, username TEXT, password TEXT, secure INTEGER, enable INTEGER, to1 TEXT, to2 "
      "TEXT, to3 TEXT, to4 TEXT, to5 TEXT)";

// The second recipient is empty on purpose: it has to stay a gap in its own column, not be closed
// up by the ones after it. The test outcome and the copies are left at their defaults for the
// tests to set.
DeviceMailCfg mailConfig()
{
    DeviceMailCfg mail;
    mail.id = Id;
    mail.server = "smtp.example.org";
    mail.port = 465;
    mail.from = "ups@example.org";
    mail.auth = 1;
    mail.username = "ups";
    mail.password = "s3cr3t-Senha";
    mail.secure = 2;
    mail.enable = 0;
    mail.to = { "a@example.org", "", "c@example.org", "d@example.org", "e@example.org" };
    return mail;
}

// Gives the nine permission bits. When stat fails the result is 07777, which a mode masked with
// 0777 can never equal, so a missing file cannot pass a comparison.
unsigned permissions(const std::string &file)
{
    struct stat info;
    return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 0777 : 07777;
}

} // namespace

// The members share the one db and work on tables as made today. Tests of older tables drop such a
// table, create the old one and build a storage object of their own, as a new start of the engine
// would.
class DeviceSettingsTest : public DatabaseTest
{
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        schedule.create();
        mail.create();
        events.create();
        dial.create();
        // The engine's start: exists first, create when it is false.
        if (!shut.exists())
            shut.create();
    }

    ScheduleDAO schedule { &db };
    MailCfgDAO mail { &db };
    EventAppDAO events { &db };
    DialerCfgDAO dial { &db };
    ShutCfgDAO shut { &db };
};

// A select without a row does not fail: it gives a default record whose id is empty, and that
// empty id is how a caller can tell it from a stored one.
TEST_F(DeviceSettingsTest, MissingRowsGiveTheDefaults)
{
    const DeviceShutCfg s = shut.select(Id);
    const DeviceShutCfg d;
    EXPECT_EQ(s.id, "");
    EXPECT_EQ(s.enabled, 0);
    EXPECT_EQ(s.counterManual, 20u);
    EXPECT_EQ(s.counterOpBattery, 30u);
    EXPECT_EQ(s.counterLoBattery, 20u);
    EXPECT_EQ(s.counterFailure, 20u);
    EXPECT_EQ(s.counterTimer, 20u);
    EXPECT_EQ(s.counterPowerLo, 10u);
    EXPECT_EQ(s.counterBatLevel, 10u);
    EXPECT_EQ(s.remCtrlDelay, 1000u);
    EXPECT_EQ(s.devShutEnabled, 1);
    EXPECT_EQ(s.devStandByKeep, 0);
    EXPECT_EQ(s.devShutTimer, 120u);
    EXPECT_EQ(s.cliShutEnabled, 1);
    EXPECT_EQ(s.cliHibernate, 1);
    EXPECT_EQ(s.cliShutTimer, 5u);
    EXPECT_EQ(s.cliRun, "");

    const DeviceMailCfg m = mail.select(Id);
    EXPECT_EQ(m.toString(), DeviceMailCfg().toString());
    EXPECT_EQ(m.from, DeviceMailCfg::DefaultFrom);
    // Empty only because there is no row; a stored list comes back with five entries, even if it
    // was stored empty.
    EXPECT_TRUE(m.to.empty());
    EXPECT_EQ(schedule.select(Id).toString(), DeviceSchedule().toString());
    EXPECT_EQ(dial.select(Id).toString(), DeviceDialCfg().toString());
    EXPECT_EQ(events.select(Id).toJsonText(), DeviceEventApp().toJsonText());
}

TEST_F(DeviceSettingsTest, ShutdownPolicyRoundTrip)
{
    DeviceShutCfg s;
    s.id = Id;
    s.enabled = 1;
    s.counterManual = 21;
    s.counterOpBattery = 31;
    s.counterLoBattery = 22;
    s.counterFailure = 23;
    s.counterTimer = 24;
    s.counterPowerLo = 30;
    s.counterBatLevel = 15;
    s.remCtrlDelay = 2000;
    s.devShutEnabled = 5;
    s.devStandByKeep = 2;
    s.devShutTimer = 180;
    s.cliShutEnabled = 5;
    s.cliHibernate = 0;
    // The largest unsigned 32-bit value: it has to arrive in the column as 4294967295 and not as
    // -1.
    s.cliShutTimer = 4294967295u;
    s.cliRun = "/usr/local/bin/antes-de-desligar --já";
    shut.store(s);
    // counterPowerLo, the 30 at the end, is the last column although the code sets it before
    // counterBatLevel: it sits where an upgrade of an older table appends it.
    EXPECT_EQ(outside("SELECT * FROM SHUTCFG"),
              "0000000A01|1|21|31|22|23|24|15|2000|5|2|180|5|0|4294967295|"
              "/usr/local/bin/antes-de-desligar --já|30");

    const DeviceShutCfg back = shut.select(Id);
    EXPECT_EQ(back.devShutEnabled, 1) << "a switch stored as neither 1 nor 0 reads as its default";
    EXPECT_EQ(back.devStandByKeep, 2) << "a command value reads back as stored";
    // Of the two switches stored as 5, only devShutEnabled falls back to its default; this one
    // keeps the odd value, so the expected record below differs from the stored one in a single
    // member.
    EXPECT_EQ(back.cliShutEnabled, 5);
    EXPECT_EQ(back.counterPowerLo, 30u) << "kept across restarts";
    DeviceShutCfg expected(s);
    expected.devShutEnabled = 1;
    EXPECT_EQ(back.toString(), expected.toString());

    // A second store takes the update path and leaves one row.
    s.counterPowerLo = 45;
    s.cliRun = "";
    shut.store(s);
    // One row, the new counter, and nothing after the last bar: the emptied cliRun was written
    // too, not skipped as unset.
    EXPECT_EQ(outside("SELECT count(*), counterPowerLo, cliRun FROM SHUTCFG"), "1|45|");
    shut.remove(Id);
    EXPECT_EQ(outside("SELECT count(*) FROM SHUTCFG"), "0");
}

TEST_F(DeviceSettingsTest, OlderShutdownTableGetsTheCounterPowerLoColumn)
{
    exec("DROP TABLE SHUTCFG");
    exec(OldShutTable);
    exec("INSERT INTO SHUTCFG VALUES ('0000000A01', 1, 21, 31, 22, 23, 24, 15, 2000, 1, 0, 180, "
         "1, 0, 9, 'run')");
    const std::string newTable = outside("SELECT sql FROM sqlite_master WHERE name = 'SHUTCFG'");
    // SQLite keeps the text of the CREATE statement in sqlite_master. The comparison after the
    // upgrade builds on this very text, so it is confirmed first.
    ASSERT_EQ(newTable, OldShutTable);

    // A second storage object on the same database, as after a restart; its exists() finds the old
    // table and adds the column without touching the row.
    ShutCfgDAO later(&db);
    EXPECT_TRUE(later.exists());
    // SQLite puts an added column before the closing bracket of the stored text, hence the insert
    // one character before its end. The DEFAULT 10 in it is what the old row reads back below.
    EXPECT_EQ(outside("SELECT sql FROM sqlite_master WHERE name = 'SHUTCFG'"),
              std::string(OldShutTable)
                  .insert(std::strlen(OldShutTable) - 1, ", counterPowerLo INTEGER DEFAULT 10"));
    // Just as a table made today.
    ShutCfgDAO fresh(&db, "SHUTNEW");
    // Made by the same class under another name, which the query then replaces. Equal texts mean
    // that new and upgraded tables have the same columns in the same order, so code that goes by
    // position works on both.
    fresh.create();
    EXPECT_EQ(outside("SELECT replace(sql, 'SHUTNEW', 'SHUTCFG') FROM sqlite_master WHERE name "
                      "= 'SHUTNEW'"),
              outside("SELECT sql FROM sqlite_master WHERE name = 'SHUTCFG'"));

    const DeviceShutCfg back = later.select(Id);
    EXPECT_EQ(back.counterPowerLo, 10u);
    EXPECT_EQ(back.cliShutTimer, 9u);
    EXPECT_EQ(back.cliRun, "run");
    // Once is enough: the next start finds the column.
    EXPECT_TRUE(later.exists());
    // Sixteen old columns and the new one. SQLite refuses a column name that is already there, so
    // a second start must look before it adds.
    EXPECT_EQ(outside("SELECT count(*) FROM pragma_table_info('SHUTCFG')"), "17");
}

TEST_F(DeviceSettingsTest, MailSettingsKeepTheFirstFiveRecipientsAndTheCopies)
{
    DeviceMailCfg m = mailConfig();
    m.test = 1;
    m.cc = { "cc@example.org" };
    m.bcc = { "bcc@example.org" };
    // With the five of mailConfig() this makes seven recipients for five columns; the sixth and
    // seventh are dropped without an error.
    m.to.push_back("f@example.org");
    m.to.push_back("g@example.org");
    mail.store(m);
    DeviceMailCfg back = mail.select(Id);
    // The request for a test mail went in as 1 and comes back as 0: it is not part of the stored
    // settings, so a later read cannot repeat it.
    EXPECT_EQ(back.test, 0u);
    EXPECT_EQ(back.cc, std::vector<std::string> { "cc@example.org" });
    EXPECT_EQ(back.bcc, std::vector<std::string> { "bcc@example.org" });
    // Changed and emptied by an update as the other members are.
    m.cc = { "" };
    m.bcc = { "bcc2@example.org" };
    mail.store(m);
    EXPECT_EQ(outside("SELECT count(*), cc, bcc FROM MAILCFG"), "1||bcc2@example.org");
    back = mail.select(Id);
    // A copy list holding one empty address is stored as an empty column and read as no address at
    // all, unlike the recipients, whose empty entries keep their places.
    EXPECT_TRUE(back.cc.empty());
    EXPECT_EQ(back.bcc, std::vector<std::string> { "bcc2@example.org" });
    EXPECT_EQ(back.to, std::vector<std::string>(m.to.begin(), m.to.begin() + 5));
    EXPECT_EQ(back.server, "smtp.example.org");
    EXPECT_EQ(back.port, 465u);
    EXPECT_EQ(back.from, "ups@example.org");
    EXPECT_EQ(back.auth, 1u);
    EXPECT_EQ(back.username, "ups");
    EXPECT_EQ(back.password, "s3cr3t-Senha");
    EXPECT_EQ(back.secure, 2u);
    EXPECT_EQ(back.enable, 0u);
    EXPECT_EQ(outside("SELECT _from, to1, to2, to3, to5 FROM MAILCFG"),
              "ups@example.org|a@example.org||c@example.org|e@example.org");

    // The last test mail's outcome is kept, the report mark is not.
    m.testResult = "refused";
    m.testTime = 1765000000;
    m.testText = "554 5.6.0 Rejected";
    m.testReport = true;
    mail.store(m);
    EXPECT_EQ(outside("SELECT testresult, testtime, testtext FROM MAILCFG"),
              "refused|1765000000|554 5.6.0 Rejected");
    back = mail.select(Id);
    EXPECT_EQ(back.testResult, "refused");
    EXPECT_EQ(back.testTime, 1765000000u);
    EXPECT_EQ(back.testText, "554 5.6.0 Rejected");
    EXPECT_FALSE(back.testReport);
    EXPECT_EQ(back.test, 0u);

    // A shorter list is written padded with empty recipients, by insert and by update.
    struct Case
    {
        std::vector<std::string> to;
        const char *columns;
    } cases[] = {
        { { "x@example.org", "y@example.org", "", "z@example.org" },
          "x@example.org|y@example.org||z@example.org|" },
        { {}, "||||" },
    };
    // Each list is stored twice: first over the row that is there, which updates it, then after a
    // remove, which inserts. Both paths have to pad, or columns of the previous list would remain.
    for (const Case &c : cases) {
        m.to = c.to;
        mail.store(m);
        EXPECT_EQ(outside("SELECT to1, to2, to3, to4, to5 FROM MAILCFG"), c.columns);
        mail.remove(Id);
        mail.store(m);
        EXPECT_EQ(outside("SELECT count(*) FROM MAILCFG"), "1");
        back = mail.select(Id);
        // Padding shows on reading as well: four recipients, or none, come back as five entries,
        // the missing ones as empty strings.
        ASSERT_EQ(back.to.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(back.to[i], i < c.to.size() ? c.to[i] : "");
    }
}

TEST_F(DeviceSettingsTest, OlderMailTablesGetTheNewColumnsAndKeepTheirRows)
{
    // The table made by the fixture has to go first, as the old one takes its name. Both rows
    // inserted below have empty passwords, so no key file is involved in reading them.
    exec("DROP TABLE MAILCFG");
    exec(OldMailTable);
    exec("INSERT INTO MAILCFG VALUES ('0000000A01', 'smtp.example.org', 587, 'ups@example.org', 0, "
         "'', '', 1, 1, 'a@example.org', '', '', '', 'e@example.org')");
    exec("INSERT INTO MAILCFG VALUES ('0000000A02', 'mx.example.org', 25, 'b@example.org', 0, "
         "'', '', 0, 0, '', 'b@example.org', '', '', '')");

    MailCfgDAO later(&db);
    EXPECT_TRUE(later.exists());
    // Just as a table made today.
    MailCfgDAO fresh(&db, "MAILNEW");
    fresh.create();
    EXPECT_EQ(outside("SELECT replace(sql, 'MAILNEW', 'MAILCFG') FROM sqlite_master WHERE name "
                      "= 'MAILNEW'"),
              outside("SELECT sql FROM sqlite_master WHERE name = 'MAILCFG'"));
    EXPECT_EQ(outside("SELECT count(*) FROM MAILCFG"), "2");
    DeviceMailCfg back = later.select("0000000A01");
    EXPECT_EQ(back.server, "smtp.example.org");
    EXPECT_EQ(back.to, (std::vector<std::string> { "a@example.org", "", "", "", "e@example.org" }));
    EXPECT_TRUE(back.cc.empty());
    EXPECT_TRUE(back.bcc.empty());
    EXPECT_EQ(later.select("0000000A02").port, 25u);

    EXPECT_TRUE(back.testResult.empty());
    EXPECT_EQ(back.testTime, 0u);
    EXPECT_TRUE(back.testText.empty());
    EXPECT_EQ(later.select("0000000A02").port, 25u);

    // A row from before the upgrade has to take the new members through the update path, not only
    // show their defaults.
    back.cc = { "cc@example.org" };
    back.testResult = "sent";
    back.testTime = 1765000000;
    later.store(back);
    back = later.select("0000000A01");
    EXPECT_EQ(back.cc, std::vector<std::string> { "cc@example.org" });
    EXPECT_EQ(back.testResult, "sent");
    EXPECT_EQ(back.testTime, 1765000000u);
    // Once is enough: the next start finds the columns.
    EXPECT_TRUE(later.exists());
    // Fourteen old columns, two for the copies and three for the outcome of the test mail.
    EXPECT_EQ(outside("SELECT count(*) FROM pragma_table_info('MAILCFG')"), "19");
}

// A table of the last release has the copies and not the outcome: it gets the outcome's
// columns, its copies and rows kept.
TEST_F(DeviceSettingsTest, MailTableWithTheCopiesGetsTheOutcomeColumns)
{
    exec("DROP TABLE MAILCFG");
    // Sixteen columns, a state between the oldest table and today's. Only three are missing here,
    // so an upgrade that added all five at once would stumble over cc, which exists; the count of
    // 19 below is the same as from the oldest table.
    exec("CREATE TABLE MAILCFG ( id TEXT PRIMARY KEY, server TEXT, port INTEGER, _from TEXT, "
         "auth INTEGER, username TEXT, password TEXT, secure INTEGER, enable INTEGER, to1 TEXT, "
         "to2 TEXT, to3 TEXT, to4 TEXT, to5 TEXT, cc TEXT DEFAULT '', bcc TEXT DEFAULT '')");
    exec("INSERT INTO MAILCFG VALUES ('0000000A01', 'smtp.example.org', 587, 'ups@example.org', 0, "
         "'', '', 1, 1, 'a@example.org', '', '', '', '', 'cc@example.org', 'bcc@example.org')");

    MailCfgDAO later(&db);
    EXPECT_TRUE(later.exists());
    EXPECT_EQ(outside("SELECT count(*) FROM pragma_table_info('MAILCFG')"), "19");
    DeviceMailCfg back = later.select("0000000A01");
    EXPECT_EQ(back.cc, std::vector<std::string> { "cc@example.org" });
    EXPECT_EQ(back.bcc, std::vector<std::string> { "bcc@example.org" });
    EXPECT_TRUE(back.testResult.empty());
    back.testResult = "failed";
    back.testText = "Timeout was reached";
    later.store(back);
    EXPECT_EQ(outside("SELECT cc, testresult, testtime, testtext FROM MAILCFG"),
              "cc@example.org|failed|0|Timeout was reached");
}

TEST_F(DeviceSettingsTest, PasswordIsNeverStoredInTheClear)
{
    // Creating the tables in the fixture has not made a key. It appears with the first password
    // stored, which is why this check comes before the store.
    ASSERT_FALSE(QFile::exists(QString::fromStdString(PasswordCipher::keyFile())));
    EXPECT_EQ(PasswordCipher::keyFile(), registry() + "telvo.key");
    mail.store(mailConfig());
    const std::string column = outside("SELECT password FROM MAILCFG");
    // The prefix marks a sealed value. It is what lets a column written in the clear be told from
    // a sealed one further down.
    EXPECT_EQ(column.rfind(PasswordCipher::Prefix, 0), 0u) << column;
    EXPECT_EQ(column.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(mail.select(Id).password, "s3cr3t-Senha");
    // The key was made at first use, readable by its owner only (and, made by root, by the
    // group of the client services' account where it exists: the mail service reads it).
    const bool shared = ::geteuid() == 0 && ::getgrnam("kestravon");
    // The wider mode needs both conditions, running as root and an existing group; in any other
    // case the group gets no access and the mode is 0600.
    EXPECT_EQ(permissions(PasswordCipher::keyFile()), shared ? 0640u : 0600u);
    EXPECT_EQ(QFile(QString::fromStdString(PasswordCipher::keyFile())).size(), 32);

    // The same password protected twice gives two different texts, both opened by the key.
    mail.store(mailConfig());
    const std::string again = outside("SELECT password FROM MAILCFG");
    EXPECT_NE(again, column);
    EXPECT_EQ(mail.select(Id).password, "s3cr3t-Senha");

    // A password written in the clear from outside reads as it is; the next store protects it.
    exec("UPDATE MAILCFG SET password = 'plain-Passwort'");
    DeviceMailCfg back = mail.select(Id);
    EXPECT_EQ(back.password, "plain-Passwort");
    mail.store(back);
    EXPECT_EQ(outside("SELECT password FROM MAILCFG").find("plain"), std::string::npos);
    EXPECT_EQ(mail.select(Id).password, "plain-Passwort");

    // An empty password needs no key and stays empty.
    DeviceMailCfg none = mailConfig();
    // A second id, so that this is an insert and the sealed row of the first device stays as it
    // is.
    none.id = "0000000B02";
    none.password = "";
    mail.store(none);
    EXPECT_EQ(outside("SELECT password FROM MAILCFG WHERE id = '0000000B02'"), "");
    EXPECT_EQ(mail.select("0000000B02").password, "");
}

TEST_F(DeviceSettingsTest, PasswordOfACopiedDatabase)
{
    mail.store(mailConfig());
    // Closed before the file is copied: while a connection is open, SQLite may hold recent writes
    // in a separate log, and a copy of the main file alone would lack them.
    db.close();
    // Taken now because keyFile() follows the registry directory of the environment, which is
    // changed below; afterwards it would name the other place.
    const std::string ownKey = PasswordCipher::keyFile();

    // The file taken elsewhere, where there is no key, or another computer's key.
    const std::string elsewhere = folder() + "/elsewhere/";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(elsewhere)));
    ASSERT_TRUE(
        QFile::copy(QString::fromStdString(path), QString::fromStdString(elsewhere + "telvo.db")));
    ::setenv("KESTRAVON_REGISTRY_DIR", elsewhere.c_str(), 1);
    qel::SqlDataBase copy;
    openDatabase(copy, elsewhere + "telvo.db");
    MailCfgDAO copied(&copy);
    // Reading never makes a key: a new one could not open what is stored, and the message about
    // the missing file would be lost.
    Failure got = failure([&] { copied.select(Id); });
    EXPECT_EQ(got.code, -3201);
    EXPECT_EQ(got.message,
              "Error reading password key file \"" + elsewhere
                  + "telvo.key\": No such file or directory");

    // Another id, so that the copied row stays sealed with the first key while the new row is
    // sealed with the one made here.
    DeviceMailCfg other = mailConfig();
    other.id = "0000000B02";
    copied.store(other); // makes this computer's own key
    EXPECT_EQ(copied.select("0000000B02").password, "s3cr3t-Senha");
    // The same read as before the store, with another code: a key file is there now, but the value
    // was sealed with a different key, so it is -330 and no longer -3201.
    got = failure([&] { copied.select(Id); });
    EXPECT_EQ(got.code, -330);
    EXPECT_EQ(got.message,
              "Error decrypting password: it does not match the key file \"" + elsewhere
                  + "telvo.key\".");

    // A damaged value is refused the same way, never read as a password.
    copy.prepare(std::string("UPDATE MAILCFG SET password = '") + PasswordCipher::Prefix
                 + "bm90IGEgc2VhbGVkIHZhbHVl'")
        .exec();
    EXPECT_EQ(failure([&] { copied.select(Id); }).code, -330);

    // A key file that is not a key.
    QFile key(QString::fromStdString(elsewhere + "telvo.key"));
    ASSERT_TRUE(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
    key.write("short");
    key.close();
    // Five bytes in place of 32. A store is refused too, rather than making a new key over the
    // file, which would lose whatever the old one had sealed.
    got = failure([&] { copied.store(other); });
    EXPECT_EQ(got.code, -3201);
    EXPECT_EQ(got.message,
              "Error reading password key file \"" + elsewhere
                  + "telvo.key\": not a key of 32 bytes");
    // Only its presence is checked: the work in the other directory has not removed the first key.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(ownKey)));
}

// The key file of another account, or one that others may read, protects nothing: it is refused,
// and never replaced by a new one.
TEST_F(DeviceSettingsTest, AKeyFileOthersMayReadOrThatIsNotOwnIsRefusedAndKept)
{
    mail.store(mailConfig());
    const std::string key = PasswordCipher::keyFile();
    QFile file(QString::fromStdString(key));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Kept to compare with after every refusal, so that a key silently replaced by a new one of
    // the same size would be noticed.
    const QByteArray bytes = file.readAll();
    file.close();
    // Runs a read and a write against the key file in its present state; both must give the same
    // code and reason. The file is read again afterwards because a store is the call that makes
    // keys and so the one that might overwrite it. ASSERT_TRUE leaves only this lambda, not the
    // test around it.
    const auto refused = [&](const std::string &why) {
        for (const auto &call : std::vector<std::function<void()>> { [&] { mail.select(Id); },
                                                                     [&] {
                                                                         mail.store(mailConfig());
                                                                     } }) {
            const Failure got = failure(call);
            EXPECT_EQ(got.code, -3201);
            EXPECT_EQ(got.message, "Error reading password key file \"" + key + "\": " + why);
        }
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), bytes);
        file.close();
    };
    // Root's key may be read by its group, never written by it; any other owner's by no one else.
    const struct
    {
        mode_t mode;
        bool rootOnly; // the rule holds only for a key of root's
        const char *refusal; // empty: the key is used
    } modes[] = {
        { 0644, false, "refused: other users may read or change it (mode 0644)" },
        { 0604, false, "refused: other users may read or change it (mode 0604)" },
        { 0660, false, "refused: other users may read or change it (mode 0660)" },
        { 0640, true, "" },
        { 0600, false, "" },
    };
    for (const auto &c : modes) {
        // Reading by the group is accepted only on a key that belongs to root, so without root the
        // 0640 case does not apply and is left out.
        if (c.rootOnly && ::geteuid() != 0)
            continue;
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(::chmod(key.c_str(), c.mode), 0);
        if (*c.refusal) {
            refused(c.refusal);
            // A refusal does not repair the mode: the file stays as its owner left it.
            EXPECT_EQ(permissions(key), unsigned(c.mode));
        } else {
            EXPECT_EQ(mail.select(Id).password, "s3cr3t-Senha");
        }
    }
    // Only root can give a file away. The last case of the table left the mode at 0600, so the
    // owner is the one thing wrong here, and the refusal must come from a check of the owner: root
    // could read the file regardless. The key is given back at the end.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
        refused("refused: it belongs to another user");
        ASSERT_EQ(::chown(key.c_str(), 0, 0), 0);
    }
}

// Without its key only the password is lost: the engine reads the rest of the settings.
TEST_F(DeviceSettingsTest, AMissingKeyCostsOnlyThePassword)
{
    mail.store(mailConfig());
    ASSERT_TRUE(QFile::remove(QString::fromStdString(PasswordCipher::keyFile())));
    // Without a place for the reason, a select that cannot open the password fails as a whole. The
    // overload called next takes one and returns the other settings, with the password empty and
    // the reason in the string.
    EXPECT_EQ(failure([&] { mail.select(Id); }).code, -3201);
    std::string why;
    const DeviceMailCfg back = mail.select(Id, &why);
    DeviceMailCfg expected = mailConfig();
    expected.password.clear();
    EXPECT_EQ(back.toString(), expected.toString());
    // Checked apart from the comparison of texts, so that an empty password does not depend on
    // what toString() shows.
    EXPECT_TRUE(back.password.empty());
    EXPECT_EQ(why,
              "Error reading password key file \"" + PasswordCipher::keyFile()
                  + "\": No such file or directory");
    // why still holds the message of the call before. A select that finds no row has to clear it,
    // or a caller would report an old failure.
    EXPECT_EQ(mail.select("0000000A09", &why).id, "");
    EXPECT_EQ(why, "");
}

TEST_F(DeviceSettingsTest, ScheduleRoundTrip)
{
    DeviceSchedule s;
    s.id = Id;
    s.idList = 2;
    s.status = 1;
    s.activeDay = 31;
    s.specific = true;
    s.year = 2025;
    s.month = 12;
    s.day = 24;
    s.hourOn = 7;
    s.minOn = 30;
    // Wraps to 4294967293, the number expected in the column below: the value is kept as unsigned
    // and comes back unchanged.
    s.utcOn = std::uint32_t(-3);
    s.hourOff = 23;
    s.minOff = 59;
    s.utcOff = 1766620800u;
    // The two hexadecimal values stand in the row as 65 and 2049.
    s.allWeekDay = 0x41;
    s.allMonth = 0x801;
    schedule.store(s);
    EXPECT_EQ(outside("SELECT * FROM SCHEDULE"),
              "0000000A01|2|1|31|1|2025|12|24|7|30|4294967293|23|59|1766620800|65|2049");
    EXPECT_EQ(schedule.select(Id).toString(), s.toString());

    // The update path, which assigns the key as well.
    s.status = 2;
    s.specific = false;
    schedule.store(s);
    EXPECT_EQ(outside("SELECT count(*), status, specific FROM SCHEDULE"), "1|2|0");
    EXPECT_EQ(schedule.select(Id).toString(), s.toString());
    // Only 1 reads as true; a value the agent never writes reads as the default.
    exec("UPDATE SCHEDULE SET specific = 1");
    EXPECT_TRUE(schedule.select(Id).specific);
    exec("UPDATE SCHEDULE SET specific = 7");
    EXPECT_FALSE(schedule.select(Id).specific);
}

TEST_F(DeviceSettingsTest, DialerAndRecentEventsRoundTrip)
{
    DeviceDialCfg d;
    d.id = Id;
    d.trigger = 3;
    d.triggerTmr = 60;
    d.outputTmr = 4294967295u;
    d.phone1 = "+55 11 5555-0101";
    d.phone8 = "0800";
    dial.store(d);
    // Set between the two stores, so that it can reach the table only through the update; the
    // count of 1 shows that no second row was made.
    d.phone2 = "190";
    dial.store(d);
    EXPECT_EQ(outside("SELECT count(*), phone1, phone2, phone8 FROM DIALCFG"),
              "1|+55 11 5555-0101|190|0800");
    EXPECT_EQ(dial.select(Id).toString(), d.toString());

    // Fills the first and the last of the event slots, where a shift in the order of the columns
    // would show.
    DeviceEventApp e;
    e.id = Id;
    e.param1 = 7;
    e.flag1 = true;
    e.dateEvent1 = 4294967295u;
    e.idEvent1 = 12;
    e.dateEvent10 = 1700000000u;
    e.idEvent10 = 1;
    events.store(e);
    EXPECT_EQ(outside("SELECT dateEvent1, idEvent1, dateEvent10, idEvent10 FROM EVENTAPP"),
              "4294967295|12|1700000000|1");
    const DeviceEventApp back = events.select(Id);
    // The texts agree although param1 went in as 7 and reads back as 1000, so toJsonText() does
    // not carry it; the members have to be checked one by one below.
    EXPECT_EQ(back.toJsonText(), e.toJsonText());
    // The record's own numbers and flags are not kept.
    EXPECT_EQ(back.param1, 1000);
    EXPECT_FALSE(back.flag1);
    events.remove(Id);
    EXPECT_EQ(outside("SELECT count(*) FROM EVENTAPP"), "0");
}
