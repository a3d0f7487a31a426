/*
 * Runs SqlDataBase and its settings type SqlDataBaseConfig against real SQLite files and checks
 * values, failure texts, codes and the state of the files. A test configures and opens a
 * connection, prepares a statement, executes it and reads the result. Then it looks at the same
 * file through outside() or the sqlite3 command line, which tells committed state from what the
 * connection alone sees. The fixture's db and path are shared with exec(), and tests that need
 * another connection make local SqlDataBase objects. failure() turns a thrown error into a message
 * and code: -330 for driver and SQL failures, -202 for an empty driver name.
 */
#include "storagetest.h"

#include "telvo/storage/sqlexception.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QThread>

#include <algorithm>
#include <grp.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using namespace storagetest;
using qel::SqlDataBase;
using qel::SqlDataBaseConfig;

namespace {

bool contains(const std::vector<std::string> &list, const std::string &item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The connect options the toolkit was given for a connection of this thread.
std::string connectOptions(const SqlDataBase &base)
{
    // The false keeps Qt from opening the connection as a side effect of the lookup, so a test can
    // read the options and still find the connection closed.
    return QSqlDatabase::database(QString::fromStdString(base.connectionName()), false)
        .connectOptions()
        .toStdString();
}

// Gives the nine permission bits, so a mode of 0100640 becomes 0640. A failed stat gives 07777,
// which lies outside that range and so cannot equal an expected value.
unsigned permissions(const std::string &file)
{
    struct stat info;
    return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 0777 : 07777;
}

// Waits for a file the sqlite3 command line touches at a point of its script.
bool waitForFile(const QString &file)
{
    // At most 3000 rounds of 10 ms, so about 30 seconds before giving up.
    for (int i = 0; i < 3000 && !QFile::exists(file); ++i)
        QThread::msleep(10);
    // Asked once more after the loop, as the file may have appeared during the last sleep.
    return QFile::exists(file);
}

// Qt's warnings while a test runs, the connection-per-thread ones among them.
std::mutex warningsLock;
// Guarded by warningsLock, because Qt calls the handler on whichever thread gives the message.
std::vector<std::string> warnings;
// While installed it takes the place of the former handler: debug and info messages are dropped,
// and warnings are kept here without being printed.
void recordWarning(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        std::lock_guard<std::mutex> guard(warningsLock);
        warnings.push_back(text.toStdString());
    }
}

} // namespace

TEST(SqlDataBaseConfigTest, Options)
{
    SqlDataBaseConfig config;
    // Set in the order b, a, so that the expected list a, b proves sorting by name and not by
    // insertion.
    config.setOption("b", "2");
    config.setOption(std::string("a"), std::string("1"));
    // An empty or null name is ignored without a failure, and the list below still holds just two
    // names.
    config.setOption("", "3");
    config.setOption(nullptr, "3");
    EXPECT_EQ(config.optionNames(), (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(config.option("a"), "1");
    // An option that was not set reads as empty text, and so does a null name.
    EXPECT_EQ(config.option("never"), "");
    EXPECT_EQ(config.option(nullptr), "");

    // An empty or null value removes the entry instead of storing an empty one, which is why no
    // names are left.
    config.setOption("b", "");
    config.setOption("a", nullptr);
    EXPECT_TRUE(config.optionNames().empty());

    config.setOption("a", "1");
    // Setting a name again overwrites its value: 1 becomes 9.
    config.setOption("a", "9");
    EXPECT_EQ(config.option(std::string("a")), "9");
}

TEST(SqlDataBaseConfigTest, CopyAndReset)
{
    // Each field gets a value unlike its default, so that a field left out of the copy shows up.
    SqlDataBaseConfig config;
    config.driver = "QSQLITE";
    config.databaseName = "/x.db";
    config.hostName = "h";
    config.port = 7;
    config.userName = "u";
    config.password = "p";
    config.setOption("k", "v");

    const SqlDataBaseConfig copy(config);
    EXPECT_EQ(copy.driver, "QSQLITE");
    EXPECT_EQ(copy.databaseName, "/x.db");
    EXPECT_EQ(copy.hostName, "h");
    EXPECT_EQ(copy.port, 7);
    EXPECT_EQ(copy.userName, "u");
    EXPECT_EQ(copy.password, "p");
    EXPECT_EQ(copy.option("k"), "v");

    // assign replaces the whole option map.
    SqlDataBaseConfig other;
    // "z" must be gone after assign; a merge would leave both k and z.
    other.setOption("z", "1");
    other.assign(config);
    EXPECT_EQ(other.optionNames(), (std::vector<std::string> { "k" }));

    config.reset();
    // The joined text is empty only if all five parts are.
    EXPECT_EQ(config.driver + config.databaseName + config.hostName + config.userName
                  + config.password,
              "");
    EXPECT_EQ(config.port, 0);
    EXPECT_TRUE(config.optionNames().empty());
}

TEST(SqlDataBaseTest, Drivers)
{
    EXPECT_TRUE(contains(SqlDataBase::drivers(), "QSQLITE"));
}

class SqlDataBaseFileTest : public DatabaseTest
{
};

TEST_F(SqlDataBaseFileTest, ConfigureTakesTheSettingsAndOptionsInNameOrder)
{
    SqlDataBaseConfig config;
    config.driver = "QSQLITE";
    config.databaseName = path;
    // Options are joined with ";" in name order. The timeout keeps its value as NAME=2000, while
    // the switch set to "1" is passed as its name alone.
    config.setOption("QSQLITE_BUSY_TIMEOUT", "2000");
    config.setOption("QSQLITE_ENABLE_SHARED_CACHE", "1");
    db.configure(config);
    // configure prepares the connection without opening it; that takes a call of open().
    EXPECT_FALSE(db.isOpen());
    // The driver knows its switches by their bare names only.
    EXPECT_EQ(connectOptions(db), "QSQLITE_BUSY_TIMEOUT=2000;QSQLITE_ENABLE_SHARED_CACHE");
    EXPECT_EQ(db.config()->option("QSQLITE_BUSY_TIMEOUT"), "2000");
    EXPECT_EQ(db.config()->databaseName, path);
    EXPECT_EQ(db.driverName(), "QSQLITE");

    // Configuring again replaces the earlier options, so none of the old ones may linger in the
    // connect text.
    config.clearOptions();
    db.configure(config);
    EXPECT_EQ(connectOptions(db), "");
}

TEST_F(SqlDataBaseFileTest, RefusedConfigureChangesNothing)
{
    // The table exists in the open database, so the count at the end of each round works only if
    // the old connection is still in use.
    exec("CREATE TABLE t (a INTEGER)");
    struct Case
    {
        const char *driver;
        Failure expected;
    } cases[] = {
        { "", { "Empty \"config.driver\" argument.", -202 } },
        { "QNOSUCHDRIVER", { "Driver \"QNOSUCHDRIVER\" not available.", -330 } },
    };
    for (const Case &c : cases) {
        SqlDataBaseConfig config;
        config.driver = c.driver;
        // Differs from the path in use, so a refused configuration that was applied in part would
        // show in config().
        config.databaseName = "/elsewhere.db";
        const Failure got = failure([&] { db.configure(config); });
        EXPECT_EQ(got.message, c.expected.message);
        EXPECT_EQ(got.code, c.expected.code);
        EXPECT_TRUE(db.isOpen()) << c.driver;
        EXPECT_EQ(db.config()->databaseName, path);
        // The 0 is what exec returns for this SELECT, not the count it reads; the point is that
        // the statement still prepares and runs.
        EXPECT_EQ(db.prepare("SELECT count(*) FROM t").exec(), 0) << c.driver;
    }
}

TEST_F(SqlDataBaseFileTest, OpenTwiceAndFailedOpen)
{
    ASSERT_TRUE(db.isOpen());
    // Opening an open connection must neither throw nor close it.
    EXPECT_NO_THROW(db.open());
    EXPECT_TRUE(db.isOpen());
    db.close();
    EXPECT_FALSE(db.isOpen());
    // A second close must pass without a failure too.
    db.close();

    SqlDataBase missing;
    SqlDataBaseConfig config;
    config.driver = "QSQLITE";
    // SQLite creates an absent file but not its folders, so this open has to fail.
    config.databaseName = folder() + "/no/such/folder/telvo.db";
    missing.configure(config);
    const Failure got = failure([&] { missing.open(); });
    EXPECT_EQ(got.code, -330);
    // rfind with position 0 looks at the start of the text alone, so this is a "starts with" test.
    EXPECT_EQ(got.message.rfind("Error opening database. ", 0), 0u) << got.message;
    // A message longer than the fixed text shows that a reason was added to it.
    EXPECT_GT(got.message.size(), std::string("Error opening database. ").size());
    EXPECT_FALSE(missing.isOpen());
}

TEST_F(SqlDataBaseFileTest, FailedPrepareShowsTheStatement)
{
    struct Case
    {
        const char *sql;
        const char *shown;
    } cases[] = {
        { "SELEKT 1", "(\"SELEKT 1\"). " },
        { "SELECT * FROM missing", "(\"SELECT * FROM missing\"). " },
        { nullptr, "(\"<empty>\"). " },
    };
    // A null statement is shown as <empty>, and for it the test does not ask for a reason after
    // the head.
    for (const Case &c : cases) {
        const Failure got = failure([&] { db.prepare(c.sql); });
        EXPECT_EQ(got.code, -330);
        const std::string head = std::string("Error preparing query ") + c.shown;
        EXPECT_EQ(got.message.compare(0, head.size(), head), 0) << got.message;
        if (c.sql) {
            EXPECT_GT(got.message.size(), head.size()) << "the toolkit's reason follows";
        }
    }
}

TEST_F(SqlDataBaseFileTest, QueriesAndCursor)
{
    exec("CREATE TABLE t (a INTEGER, b TEXT)");
    // Makes the rows (10, r1), (20, r2) and (30, r3), which the cursor checks below rely on.
    for (int i = 1; i <= 3; ++i) {
        qel::SqlQuery insert = db.prepare("INSERT INTO t (a, b) VALUES (?, ?)");
        insert.bindValue(0, qel::Variant(i * 10));
        // '0' + i makes a digit only for 0 to 9, which is enough for three rows.
        insert.bindValue(1, qel::Variant(std::string("r") + char('0' + i)));
        EXPECT_EQ(insert.exec(), 1);
        // SQLite numbers the rows of a new table from 1, so the insert id equals the loop counter.
        EXPECT_EQ(insert.lastInsertId().toInt(), i);
    }
    qel::SqlQuery update = db.prepare("UPDATE t SET b = 'x' WHERE a = :a");
    // A named holder is bound with its colon. No row has a = 99, so exec reports 0 changed rows.
    update.bindValue(std::string(":a"), qel::Variant(99));
    EXPECT_EQ(update.exec(), 0);

    qel::SqlQuery query = db.prepare("SELECT a, b FROM t ORDER BY a");
    query.exec();
    // The cursor starts before the first row and has to be moved onto one before a value is read.
    ASSERT_TRUE(query.first());
    EXPECT_EQ(query.columnCount(), 2);
    EXPECT_EQ(query.indexOf("b"), 1);
    // An unknown column gives -1 and does not throw.
    EXPECT_EQ(query.indexOf(std::string("c")), -1);
    EXPECT_EQ(query.value(0).toInt(), 10);
    EXPECT_TRUE(query.last());
    EXPECT_EQ(query.value(1).toStdString(), "r3");
    // From the last row, index 2, back to index 1, which holds 20.
    EXPECT_TRUE(query.previous());
    EXPECT_EQ(query.value(0).toInt(), 20);
    EXPECT_TRUE(query.seek(0));
    // The true makes the move relative: from row 0 two rows on to row 2, which holds 30. The next
    // step then leaves the result.
    EXPECT_TRUE(query.seek(2, true));
    EXPECT_EQ(query.value(0).toInt(), 30);
    EXPECT_FALSE(query.next());

    // A failing statement gives the toolkit's reason after the fixed text.
    exec("CREATE TABLE u (a INTEGER PRIMARY KEY)");
    exec("INSERT INTO u VALUES (1)");
    const Failure got = failure([&] { exec("INSERT INTO u VALUES (1)"); });
    EXPECT_EQ(got.code, -330);
    EXPECT_EQ(got.message.rfind("Error executing query. ", 0), 0u);
    EXPECT_NE(got.message.find("UNIQUE"), std::string::npos) << got.message;
}

TEST_F(SqlDataBaseFileTest, Tables)
{
    exec("CREATE TABLE t (a INTEGER)");
    exec("CREATE VIEW v AS SELECT a FROM t");
    // The argument picks the kind: 0 tables, 1 system tables, 2 views, 3 all of them. Values
    // outside that range, such as 7 and -1, act as 0.
    EXPECT_EQ(db.tables(0), std::vector<std::string> { "t" });
    EXPECT_EQ(db.tables(7), db.tables(0));
    EXPECT_EQ(db.tables(-1), db.tables(0));
    EXPECT_EQ(db.tables(2), std::vector<std::string> { "v" });
    EXPECT_TRUE(contains(db.tables(1), "sqlite_master"));
    const std::vector<std::string> all = db.tables(3);
    EXPECT_TRUE(contains(all, "t") && contains(all, "v") && contains(all, "sqlite_master"));
}

TEST_F(SqlDataBaseFileTest, Transactions)
{
    exec("CREATE TABLE t (a INTEGER)");
    db.transaction();
    exec("INSERT INTO t VALUES (1)");
    // Rows of an open transaction are not there for others.
    EXPECT_EQ(outside("SELECT count(*) FROM t"), "0");
    db.commit();
    EXPECT_EQ(outside("SELECT count(*) FROM t"), "1");

    db.transaction();
    // Visible to db until the rollback; the outside count staying at 1 shows that it was not kept.
    exec("INSERT INTO t VALUES (2)");
    db.rollback();
    EXPECT_EQ(outside("SELECT count(*) FROM t"), "1");

    // commit and rollback fail here because no transaction is open. The nested start stands last,
    // since it begins a transaction that the other two could then end without a failure.
    struct Case
    {
        std::function<void()> call;
        const char *head;
    } cases[] = {
        { [&] { db.commit(); }, "Error committing transaction. " },
        { [&] { db.rollback(); }, "Error doing rollback transaction. " },
        { [&] {
             db.transaction();
             // SQLite does not nest BEGIN, so the second start is the one that fails.
             db.transaction();
         },
          "Error starting transaction. " },
    };
    for (const Case &c : cases) {
        const Failure got = failure(c.call);
        EXPECT_EQ(got.code, -330) << c.head;
        EXPECT_EQ(got.message.rfind(c.head, 0), 0u) << got.message;
    }
}

TEST_F(SqlDataBaseFileTest, FileIsOwnerOnlyAndInWalMode)
{
    // With this umask a file made in the usual way would get 0644, so 0600 proves that the mode is
    // set on purpose. The umask belongs to the whole process and is put back after the writes.
    const mode_t old = ::umask(022);
    SqlDataBase fresh;
    const std::string file = folder() + "/fresh.db";
    openDatabase(fresh, file);
    fresh.prepare("CREATE TABLE t (a INTEGER)").exec();
    // The write brings the -wal and -shm files into being. fresh stays open during the checks, as
    // SQLite removes both when the last connection closes.
    fresh.prepare("INSERT INTO t VALUES (1)").exec();
    ::umask(old);
    // Made by root where the client services' account exists, the group of that account may
    // read it too: the mail service reads the passwords.
    const group *clients = ::geteuid() == 0 ? ::getgrnam("kestravon") : nullptr;
    for (const std::string &made : { file, file + "-wal", file + "-shm" }) {
        SCOPED_TRACE(made);
        EXPECT_EQ(permissions(made), clients ? 0640u : 0600u);
        struct stat info
        {
        };
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        // Besides the read bit, the file must really belong to that group, or the bit would serve
        // another one.
        if (clients) {
            EXPECT_EQ(info.st_gid, clients->gr_gid);
        }
    }
    // WAL mode is stored in the file itself, so a separate process sees it as well.
    EXPECT_EQ(sqlite(file, "PRAGMA journal_mode"), "wal");
    // Small pages, so that a commit of a few rows writes little.
    EXPECT_EQ(sqlite(file, "PRAGMA page_size"), "1024");

    // A file that is there already keeps its permissions.
    fresh.close();
    // The connection is closed first, so the next open meets an existing file with a mode that a
    // plain fresh file does not get.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    openDatabase(fresh, file);
    EXPECT_EQ(permissions(file), 0640u);
}

// A database made with other pages (by an earlier version, or by hand) is used as it is.
TEST_F(SqlDataBaseFileTest, AFileOfOtherPagesKeepsThemAndItsRows)
{
    // Both journal modes are tried, because SQLite cannot change the page size of a file in WAL
    // mode, and opening a "delete" file may switch its mode.
    for (const char *mode : { "wal", "delete" }) {
        SCOPED_TRACE(mode);
        const std::string file = folder() + "/pages-" + mode + ".db";
        sqlite(file,
               std::string("PRAGMA page_size = 4096; PRAGMA journal_mode = ") + mode
                   + "; CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (7)");
        SqlDataBase old;
        openDatabase(old, file);
        old.prepare("INSERT INTO t VALUES (8)").exec();
        qel::SqlQuery rows = old.prepare("SELECT sum(a) FROM t");
        rows.exec();
        ASSERT_TRUE(rows.next());
        // 7 from the script plus 8 from this connection: the old row is kept and new ones can be
        // added.
        EXPECT_EQ(rows.value(0).toInt(), 15);
        old.close();
        EXPECT_EQ(sqlite(file, "PRAGMA page_size"), "4096");
        EXPECT_EQ(sqlite(file, "PRAGMA quick_check"), "ok");
    }
}

TEST_F(SqlDataBaseFileTest, OutsideReaderDoesNotHoldUpACommit)
{
    exec("CREATE TABLE t (a INTEGER)");
    exec("INSERT INTO t VALUES (1)");
    const QString reading = QString::fromStdString(folder() + "/reading");
    const QString done = QString::fromStdString(folder() + "/done");
    QProcess reader;
    // The SELECT, not the BEGIN, starts the reader's snapshot, so the "reading" file is touched
    // only after it. The reader then keeps its transaction for 2 seconds and touches "done".
    reader.start("sqlite3", { "-batch", QString::fromStdString(path) });
    reader.write(("BEGIN;\nSELECT count(*) FROM t;\n.shell touch '" + reading
                  + "'\n.shell sleep 2\n.shell touch '" + done + "'\nCOMMIT;\n")
                     .toUtf8());
    // The end of input lets sqlite3 quit after its last line.
    reader.closeWriteChannel();
    reader.waitForBytesWritten(30000);
    ASSERT_TRUE(waitForFile(reading));

    db.transaction();
    exec("INSERT INTO t VALUES (2)");
    db.commit();
    // No "done" file yet means that the commit returned while the reader still held its
    // transaction.
    EXPECT_FALSE(QFile::exists(done)) << "the commit waited for the reader";
    ASSERT_TRUE(reader.waitForFinished(30000));
    // The reader counted before the insert, hence 1; a count made afterwards gives 2.
    EXPECT_EQ(reader.readAllStandardOutput().trimmed().toStdString(), "1");
    EXPECT_EQ(outside("SELECT count(*) FROM t"), "2");
}

TEST_F(SqlDataBaseFileTest, InsertWaitsForAnOutsideWriter)
{
    exec("CREATE TABLE t (a INTEGER)");
    const QString locked = QString::fromStdString(folder() + "/locked");
    QProcess writer;
    // BEGIN IMMEDIATE takes the write lock at once, so it is held by the time the "locked" file
    // appears.
    writer.start("sqlite3", { "-batch", QString::fromStdString(path) });
    writer.write(("BEGIN IMMEDIATE;\nINSERT INTO t VALUES (1);\n.shell touch '" + locked
                  + "'\n.shell sleep 2\nCOMMIT;\n")
                     .toUtf8());
    writer.closeWriteChannel();
    writer.waitForBytesWritten(30000);
    ASSERT_TRUE(waitForFile(locked));

    QElapsedTimer timer;
    timer.start();
    EXPECT_NO_THROW(exec("INSERT INTO t VALUES (2)"));
    // The lock lasts about 2000 ms after the file is touched, so 200 leaves room for a late start
    // of the timer and still rules out an insert that went straight through.
    EXPECT_GE(timer.elapsed(), 200) << "the insert did not wait for the lock";
    ASSERT_TRUE(writer.waitForFinished(30000));
    EXPECT_EQ(outside("SELECT a FROM t ORDER BY a"), "1\n2");
}

TEST_F(SqlDataBaseFileTest, EachObjectHasItsOwnConnection)
{
    exec("CREATE TABLE t (a INTEGER)");
    EXPECT_EQ(QSqlDatabase::connectionNames().count(QString::fromStdString(db.connectionName())),
              1);
    {
        // The inner block ends the life of this object while db is open, which is the case under
        // test.
        SqlDataBase other;
        EXPECT_NE(other.connectionName(), db.connectionName());
        openDatabase(other, folder() + "/other.db");
        other.prepare("CREATE TABLE o (b INTEGER)").exec();
        EXPECT_TRUE(db.isOpen());
        EXPECT_EQ(db.tables(0), std::vector<std::string> { "t" });
        EXPECT_EQ(other.tables(0), std::vector<std::string> { "o" });
    }
    // The other's end closed and removed its connection only.
    EXPECT_TRUE(db.isOpen());
    EXPECT_EQ(db.prepare("INSERT INTO t VALUES (1)").exec(), 1);
    EXPECT_EQ(QSqlDatabase::connectionNames().count(QString::fromStdString(db.connectionName())),
              1);
}

TEST_F(SqlDataBaseFileTest, ConfiguredAgainOnAnotherThread)
{
    // The engine's pattern: set up at start, then opened anew and used on its timer thread.
    exec("CREATE TABLE t (a INTEGER)");
    exec("INSERT INTO t VALUES (1)");
    {
        std::lock_guard<std::mutex> guard(warningsLock);
        // Drops what earlier tests may have recorded.
        warnings.clear();
    }
    // The handler is process-wide, so it is installed before the thread starts and put back after
    // the join.
    const QtMessageHandler previous = qInstallMessageHandler(recordWarning);
    std::string error;
    std::thread worker([&] {
        // An exception that left the thread function would end the whole process, so its text is
        // carried out in error and read after the join.
        try {
            // A Qt SQL connection may be used only on the thread that made it. Configuring here
            // must therefore give db a connection of this thread, or Qt would warn.
            openDatabase(db, path);
            db.transaction();
            for (int i = 2; i <= 3; ++i)
                exec("INSERT INTO t VALUES (" + std::to_string(i) + ")");
            db.commit();
            // Closed on the thread that owns the connection.
            db.close();
        } catch (const qel::Exception &e) {
            error = e.getMessage();
        }
    });
    worker.join();
    qInstallMessageHandler(previous);
    EXPECT_EQ(error, "");
    EXPECT_EQ(outside("SELECT count(*) FROM t"), "3");
    std::lock_guard<std::mutex> guard(warningsLock);
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

TEST_F(SqlDataBaseFileTest, ReadOnlyConnectionReadsBesideAWriterAndMakesNoFile)
{
    SqlDataBaseConfig config;
    config.driver = "QSQLITE";
    config.setOption("QSQLITE_OPEN_READONLY", "1");
    config.databaseName = folder() + "/absent.db";
    SqlDataBase reader;
    reader.configure(config);
    EXPECT_EQ(connectOptions(reader), "QSQLITE_OPEN_READONLY");
    // An ordinary open would create the file; a read-only one has to fail and leave the folder as
    // it was.
    const Failure missing = failure([&] { reader.open(); });
    EXPECT_EQ(missing.message.rfind("Error opening database. ", 0), 0u) << missing.message;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(config.databaseName)));

    // The writer in the middle of a transaction, as the engine keeps one open between commits.
    exec("CREATE TABLE t (a INTEGER)");
    exec("INSERT INTO t VALUES (1)");
    db.transaction();
    // Not committed while the reader counts, so the reader must get 1 and not 2.
    exec("INSERT INTO t VALUES (2)");
    config.databaseName = path;
    reader.configure(config);
    ASSERT_NO_THROW(reader.open());
    QElapsedTimer timer;
    timer.start();
    qel::SqlQuery count = reader.prepare("SELECT count(*) FROM t");
    count.exec();
    ASSERT_TRUE(count.first());
    EXPECT_EQ(count.value(0).toInt(), 1) << "the reader sees committed rows only";
    // The plus makes a plain value of the constant, because the macro takes its arguments by
    // reference.
    EXPECT_LT(timer.elapsed(), +SqlDataBase::DefaultBusyTimeoutMs) << "the reader waited";
    EXPECT_EQ(failure([&] { reader.prepare("INSERT INTO t VALUES (3)").exec(); }).code, -330);
    db.commit();
    EXPECT_EQ(outside("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(outside("SELECT count(*) FROM t"), "2");
}

// A caller waits for a lock, gives up a row whose key is taken, or puts a damaged file aside:
// the failure says which it is.
TEST_F(SqlDataBaseFileTest, FailuresTellWhatKindTheyAre)
{
    exec("CREATE TABLE t (a INTEGER PRIMARY KEY)");
    exec("INSERT INTO t VALUES (1)");
    // Joins the names of the kinds that are set, so an error of two kinds would not match. Empty
    // text means an SQL failure of no special kind, and "nothing" means that no failure came.
    const auto kindOf = [](const std::function<void()> &call) {
        try {
            call();
        } catch (const qel::SqlException &e) {
            EXPECT_EQ(e.getCode(), -330);
            return std::string(e.isBusy() ? "busy" : "") + (e.isConstraint() ? "constraint" : "")
                + (e.isDamage() ? "damage" : "");
        }
        return std::string("nothing");
    };
    EXPECT_EQ(kindOf([&] { exec("INSERT INTO t VALUES (1)"); }), "constraint");
    EXPECT_EQ(kindOf([&] { exec("SELECT * FROM missing"); }), "");

    // Another connection holds the write lock past the wait.
    SqlDataBase other;
    SqlDataBaseConfig config;
    config.driver = "QSQLITE";
    config.databaseName = path;
    // A wait of 50 ms keeps the test short; db holds the lock until its commit.
    config.setOption("QSQLITE_BUSY_TIMEOUT", "50");
    other.configure(config);
    other.open();
    db.transaction();
    exec("INSERT INTO t VALUES (2)");
    EXPECT_EQ(kindOf([&] { other.prepare("INSERT INTO t VALUES (3)").exec(); }), "busy");
    db.commit();

    // A file that is no database.
    const std::string garbage = folder() + "/garbage.db";
    QFile file(QString::fromStdString(garbage));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // These bytes lack the SQLite file header. Opening is still expected to succeed, because
    // SQLite looks at the content with the first statement.
    file.write(QByteArray(4096, 'x'));
    file.close();
    SqlDataBase damaged;
    config.databaseName = garbage;
    damaged.configure(config);
    damaged.open();
    EXPECT_EQ(kindOf([&] { damaged.prepare("SELECT * FROM sqlite_master").exec(); }), "damage");
}
