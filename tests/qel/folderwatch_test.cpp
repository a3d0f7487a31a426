/*
 * Checks FolderWatch against real changes in a temporary folder: a test sets the watch, makes a
 * change and compares what wait() returns. The cases cover a folder watched for certain names, one
 * watched as a whole, one that is removed and made again, and wakes from another thread. They
 * depend on the watch being set before the change, and on one wait() taking in all that the change
 * caused, so that the next one starts with nothing pending.
 */
#include "qel/folderwatch.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using qel::FolderWatch;

namespace {

// Long enough for any change already made; a wait that must see nothing takes the short one.
const int SeenMs = 5000;
// A wait that has to time out costs its full length on each run, while one that sees its change
// returns early.
const int QuietMs = 150;

void writeFile(const std::string &path, const std::string &text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
    ::close(fd);
}

class FolderWatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(watch.isValid());
    }
    std::string path(const std::string &name) const
    {
        return m_dir.path().toStdString() + "/" + name;
    }

    FolderWatch watch;

private:
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(FolderWatchTest, WatchedNamesAreSeenAndOthersAreNot)
{
    // Written before the watch is set, so the first case rewrites an existing file and this
    // creation is not counted.
    writeFile(path("emu.cfg"), "[emu1]\n");
    ASSERT_TRUE(watch.watch(path(""), { "emu.cfg", "ttyUPS" }));
    struct Case
    {
        const char *what;
        std::function<void()> change;
        FolderWatch::Result result;
    };
    int database = -1;
    // The order matters, since the cases build on each other: "removed" deletes the file that
    // "replaced" put there, and "other file written" opens the one made just before it.
    const Case cases[] = {
        { "rewritten", [&] { writeFile(path("emu.cfg"), "[emu1]\nfamily=5\n"); },
          FolderWatch::Changed },
        { "touched", [&] { ::utimensat(AT_FDCWD, path("emu.cfg").c_str(), nullptr, 0); },
          FolderWatch::Changed },
        { "replaced",
          [&] {
              // The temporary name is not among the watched ones; it is the rename onto "emu.cfg"
              // that has to be seen.
              writeFile(path("emu.cfg.new"), "[emu2]\n");
              ::rename(path("emu.cfg.new").c_str(), path("emu.cfg").c_str());
          },
          FolderWatch::Changed },
        { "removed", [&] { ::unlink(path("emu.cfg").c_str()); }, FolderWatch::Changed },
        { "link made", [&] { ::symlink("/dev/null", path("ttyUPS").c_str()); },
          FolderWatch::Changed },
        { "other file made", [&] { writeFile(path("telvo.db"), "x"); }, FolderWatch::TimedOut },
        // A database kept open and written: no wake at all.
        { "other file written",
          [&] {
              // Kept open until after the loop, so that closing it cannot add an event to the wait
              // being checked.
              database = ::open(path("telvo.db").c_str(), O_WRONLY | O_CLOEXEC);
              (void)!::write(database, "yy", 2);
          },
          FolderWatch::TimedOut },
    };
    for (const Case &c : cases) {
        c.change();
        const int timeout = c.result == FolderWatch::Changed ? SeenMs : QuietMs;
        EXPECT_EQ(watch.wait(timeout), c.result) << c.what;
        // Everything the change brought was taken with it.
        EXPECT_EQ(watch.wait(0), FolderWatch::TimedOut) << c.what;
    }
    ::close(database);
}

// As /dev is watched: nodes that come and go count, writes to the ones there (/dev/null) do not.
TEST_F(FolderWatchTest, AFolderWatchedWhollySeesEntriesComeAndGo)
{
    // Has to exist before the watch is set, so that the later write changes its contents without
    // adding an entry.
    writeFile(path("null"), "");
    ASSERT_TRUE(watch.watch(path("")));
    ASSERT_EQ(::mkdir(path("tty").c_str(), 0700), 0);
    EXPECT_EQ(watch.wait(SeenMs), FolderWatch::Changed);
    ASSERT_EQ(::symlink(path("tty").c_str(), path("ttyUSB0").c_str()), 0);
    EXPECT_EQ(watch.wait(SeenMs), FolderWatch::Changed);
    ::unlink(path("ttyUSB0").c_str());
    EXPECT_EQ(watch.wait(SeenMs), FolderWatch::Changed);
    // Truncating, writing and touching an existing file leave the set of entries as it is, so the
    // wait runs out.
    writeFile(path("null"), "written");
    ::utimensat(AT_FDCWD, path("null").c_str(), nullptr, 0);
    EXPECT_EQ(watch.wait(QuietMs), FolderWatch::TimedOut);
}

TEST_F(FolderWatchTest, AFolderThatGoesIsAChangeAndIsWatchedAgainOnceBack)
{
    ASSERT_EQ(::mkdir(path("class").c_str(), 0700), 0);
    ASSERT_TRUE(watch.watch(path("class")));
    ASSERT_EQ(::rmdir(path("class").c_str()), 0);
    // The removal is reported once; the wait after it finds nothing more.
    EXPECT_EQ(watch.wait(SeenMs), FolderWatch::Changed);
    EXPECT_EQ(watch.wait(0), FolderWatch::TimedOut);
    // watch() returns false while the folder is missing, and can be called again once it is back.
    EXPECT_FALSE(watch.watch(path("class")));
    ASSERT_EQ(::mkdir(path("class").c_str(), 0700), 0);
    ASSERT_TRUE(watch.watch(path("class")));
    writeFile(path("class/ttyS0"), "");
    EXPECT_EQ(watch.wait(SeenMs), FolderWatch::Changed);
}

TEST_F(FolderWatchTest, AWakeEndsAWaitWithoutLimitAndIsKeptWhenNobodyWaits)
{
    ASSERT_TRUE(watch.watch(path("")));
    std::thread waker([&] {
        // The pause makes it likely that the main thread is already waiting. The test passes in
        // either order, because an early wake is kept.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        watch.wake();
    });
    EXPECT_EQ(watch.wait(-1), FolderWatch::Woken);
    waker.join();
    // Two wakes with nobody waiting count as one: the first wait returns Woken and the second
    // times out.
    watch.wake();
    watch.wake();
    EXPECT_EQ(watch.wait(0), FolderWatch::Woken);
    EXPECT_EQ(watch.wait(QuietMs), FolderWatch::TimedOut);
}
