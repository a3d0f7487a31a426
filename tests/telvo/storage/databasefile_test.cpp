// The database file as its writer watches it: still the one it opened, gone or replaced; and a
// damaged one put aside with its log.

#include "storagetest.h"

#include "telvo/storage/databasefile.h"
#include "telvo/storage/sqlexception.h"

#include <cstdio>

using namespace kestravon;
using namespace storagetest;

namespace {

void writeFile(const std::string &path, const QByteArray &bytes)
{
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

bool exists(const std::string &path)
{
    return QFile::exists(QString::fromStdString(path));
}

} // namespace

using DatabaseFileTest = DatabaseTest;

TEST_F(DatabaseFileTest, TellsTheOpenedFileFromAnotherAtItsPath)
{
    DatabaseFile file(path);
    EXPECT_EQ(file.check(), DatabaseFile::Same); // nothing remembered yet
    file.remember();
    EXPECT_EQ(file.check(), DatabaseFile::Same);
    const std::string other = folder() + "/other.db";
    writeFile(other, "");
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    EXPECT_EQ(file.check(), DatabaseFile::Replaced);
    ASSERT_TRUE(QFile::remove(QString::fromStdString(path)));
    EXPECT_EQ(file.check(), DatabaseFile::Missing);
    file.remember(); // nothing there: nothing to compare with
    EXPECT_EQ(file.check(), DatabaseFile::Same);
}

TEST_F(DatabaseFileTest, ADamagedFileGoesAsideWithItsLog)
{
    exec("CREATE TABLE t (a INTEGER)");
    EXPECT_EQ(DatabaseFile::consistency(db), "ok");
    db.close();
    DatabaseFile file(path);
    for (int n = 1; n <= 2; ++n) {
        writeFile(path, QByteArray(8192, 'x'));
        qel::SqlDataBase damaged;
        openDatabase(damaged, path);
        try {
            DatabaseFile::consistency(damaged);
            ADD_FAILURE() << "a file that is no database passed";
        } catch (const qel::SqlException &e) {
            EXPECT_TRUE(e.isDamage()) << e.getMessage();
        }
        damaged.close();
        // As another connection, a reader, would leave them.
        writeFile(path + "-wal", "log");
        writeFile(path + "-shm", "index");
        const std::string aside = file.renameAside();
        // Two in one second get names of their own.
        EXPECT_EQ(aside.rfind(path + ".damaged-", 0), 0u) << aside;
        EXPECT_EQ(aside.size(), path.size() + 24 + (n == 2 ? 2 : 0)) << aside;
        EXPECT_TRUE(exists(aside));
        EXPECT_TRUE(exists(aside + "-wal"));
        for (const char *suffix : { "", "-wal", "-shm" })
            EXPECT_FALSE(exists(path + suffix)) << suffix;
    }
}

TEST_F(DatabaseFileTest, JournalsOfAFileThatIsGoneAreRemoved)
{
    db.close();
    DatabaseFile file(path);
    for (const char *suffix : { "-wal", "-shm" })
        writeFile(path + suffix, "left");
    file.removeOrphanJournals(); // the database is there: they are its own
    EXPECT_TRUE(exists(path + "-wal"));
    ASSERT_TRUE(QFile::remove(QString::fromStdString(path)));
    file.removeOrphanJournals();
    EXPECT_FALSE(exists(path + "-wal"));
    EXPECT_FALSE(exists(path + "-shm"));
}
