#include "storagetest.h"

#include "telvo/storage/logdao.h"

#include <csignal>

using namespace kestravon;
using namespace storagetest;

class CrashTest : public DatabaseTest
{
};

// The inserting process killed while it writes: the file stays sound, and exactly the rows of
// the commits that were done are there.
TEST_F(CrashTest, KilledWhileInsertingLosesOnlyTheUncommittedRows)
{
    const int batch = 400;
    struct Case
    {
        const char *mode;
        const char *last; // the line after which it is killed
    } cases[] = {
        { "hold", "holding " },
        { "stream", "committed 1200" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string file = folder() + "/" + c.mode + ".db";
        QProcess inserter;
        inserter.start(INSERTER_PROGRAM,
                       { QString::fromStdString(file), QString::number(batch), c.mode });
        ASSERT_TRUE(inserter.waitForStarted(30000));
        long long committed = -1;
        std::string line;
        while (line.rfind(c.last, 0) != 0) {
            if (!inserter.canReadLine()) {
                ASSERT_TRUE(inserter.waitForReadyRead(60000))
                    << inserter.readAllStandardError().toStdString();
            }
            if (!inserter.canReadLine())
                continue;
            line = inserter.readLine().trimmed().toStdString();
            committed = std::stoll(line.substr(line.find(' ') + 1));
        }
        ASSERT_EQ(::kill(pid_t(inserter.processId()), SIGKILL), 0);
        ASSERT_TRUE(inserter.waitForFinished(30000));
        EXPECT_EQ(inserter.exitStatus(), QProcess::CrashExit);

        EXPECT_EQ(sqlite(file, "PRAGMA integrity_check"), "ok");
        const long long rows = std::stoll(sqlite(file, "SELECT count(*) FROM HISTLOGHOUR"));
        if (std::string(c.mode) == "hold") {
            EXPECT_EQ(committed, 3 * batch);
            EXPECT_EQ(rows, committed);
        } else {
            // Killed somewhere after that commit: whole batches only.
            EXPECT_GE(rows, committed);
            EXPECT_EQ(rows % batch, 0);
        }
        EXPECT_EQ(sqlite(file, "SELECT max(dt) FROM HISTLOGHOUR"), std::to_string(rows));

        // The engine's next start goes on with the file.
        qel::SqlDataBase again;
        openDatabase(again, file);
        LogDAO log(&again, "HISTLOGHOUR");
        EXPECT_TRUE(log.exists());
        LogEntry next;
        next.id = "0000000A01";
        next.dateTime = (rows + 1) * 1000;
        log.insert(next);
        EXPECT_EQ(log.selectRange("0000000A01", rows * 1000, 0).size(), 2u);
    }
}
