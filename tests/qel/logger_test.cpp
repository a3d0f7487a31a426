/*
 * Runs qel::Logger and its file writer against real files and the real standard error descriptor,
 * checking line format, filtering, rotation and threads. LoggerTest supplies a temporary folder
 * and a registry logger named after the running test. A typical rotation test fills the log to a
 * chosen size, writes a line, then reads the log back and lists what else appeared in the folder.
 * Rotation shows as a renamed neighbour plus a marker line at the top of the new log.
 * StderrCapture must exist before the logging call whose console output is wanted.
 */
#include "qel/logger.h"
#include "qel/loggerwriter.h"
#include "tests/support/localedeathtest.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t RotationSize = 1048576; // from here on a file is rotated

// A matching stamp is 23 characters long: 10 for the date, a space, 8 for the time and 4 for the
// milliseconds. The tests that cut marker lines at offset 23 depend on this.
const std::string StampPattern = R"(\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2}\.\d{3})";

// Reads the bytes unchanged, so carriage returns and exact sizes can be checked. A file that
// cannot be opened gives an empty string.
std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Line feeds are dropped and a last line without one is still returned. A file that cannot be
// opened gives an empty list, so callers check the size or use at(0) before relying on a line.
std::vector<std::string> readLines(const fs::path &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Replaces the content with one run of the fill character and no line feed, so whatever a logger
// appends continues on that same line.
void writeFile(const fs::path &path, std::uintmax_t size, char fill = 'A')
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(size, fill);
}

// Names in the folder other than the ones given.
std::vector<fs::path> otherFiles(const fs::path &dir, const std::vector<fs::path> &known)
{
    std::vector<fs::path> found;
    for (const auto &entry : fs::directory_iterator(dir)) {
        // Whole paths are compared, so the known ones must be built from the same dir value that
        // is passed in. Subfolders are listed but not entered.
        if (std::find(known.begin(), known.end(), entry.path()) == known.end())
            found.push_back(entry.path());
    }
    return found;
}

// Everything written to standard error while it lives.
class StderrCapture
{
public:
    // Redirects descriptor 2 itself rather than a stream object, so output is caught whether it
    // comes through stdio, C++ streams or a direct write.
    StderrCapture()
    {
        // Text still buffered from before belongs to the old target and must go out before the
        // switch.
        fflush(stderr);
        m_saved = dup(2);
        // A writable array is needed because mkstemp replaces the six X characters in place.
        char name[] = "/tmp/qel-stderr-XXXXXX";
        m_fd = mkstemp(name);
        m_name = name;
        dup2(m_fd, 2);
    }
    // The descriptor is put back before the file is closed and removed, so later error output does
    // not vanish into an unlinked file.
    ~StderrCapture()
    {
        restore();
        close(m_fd);
        unlink(m_name.c_str());
    }
    // Ends the capture as well as reading it: what is written after this call goes to the original
    // target again.
    std::string text()
    {
        restore();
        return readFile(m_name);
    }

private:
    // May run twice, from text() and then from the destructor. Setting m_saved to -1 makes the
    // second run do nothing; otherwise it would use a descriptor number that is already closed.
    void restore()
    {
        if (m_saved >= 0) {
            // Pushes buffered text into the capture file while descriptor 2 still points there.
            fflush(stderr);
            dup2(m_saved, 2);
            close(m_saved);
            m_saved = -1;
        }
    }
    int m_saved = -1;
    int m_fd = -1;
    std::string m_name;
};

// Every test starts with an empty folder of its own, so a file found there was made by that test
// or by the logger it used.
class LoggerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char name[] = "/tmp/qel-logger-XXXXXX";
        m_dir = mkdtemp(name);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A logger of its own for each test: the registry lives as long as the process.
    qel::Logger *logger(int level, int output, const fs::path &file)
    {
        // For the LineFormat test this yields the logger "test.LineFormat", the name the line
        // patterns look for. A second call within one test gets the same logger and just
        // configures it again.
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        qel::Logger *logger = qel::Logger::get("test." + name);
        // The name in the configuration must not replace the logger's own; KeepsItsOwnName relies
        // on this value being different.
        qel::LoggerConfig config("ignored", level, output);
        config.filename = file.string();
        logger->setConfig(config);
        return logger;
    }

    fs::path m_dir;
};

TEST(LoggerConfigTest, DefaultsWriteNothing)
{
    const qel::LoggerConfig config;
    EXPECT_EQ(config.name, "");
    EXPECT_EQ(config.level, 5);
    EXPECT_EQ(config.output, 0);
    EXPECT_EQ(config.filename, "");

    qel::Logger logger("fresh");
    EXPECT_EQ(logger.getConfig().name, "fresh");
    EXPECT_EQ(logger.getConfig().level, qel::Logger::Fatal);
    EXPECT_EQ(logger.getConfig().output, qel::Logger::OutputNone);
    StderrCapture capture;
    // Fatal is the highest level and passes the default level, so the silence must come from the
    // default output.
    logger.fatal("x");
    EXPECT_EQ(capture.text(), "");
}

TEST(LoggerLevelTest, LevelToString)
{
    // Values just outside the range 0 to 5 are included at both ends and read as "TRACE".
    const std::vector<std::pair<int, std::string>> cases = {
        { 0, "TRACE" }, { 1, "DEBUG" }, { 2, "INFO" },  { 3, "WARNING" },
        { 4, "ERROR" }, { 5, "FATAL" }, { 6, "TRACE" }, { -1, "TRACE" },
    };
    for (const auto &[level, name] : cases)
        EXPECT_EQ(qel::Logger::levelToString(level), name) << level;
}

TEST(LoggerLevelTest, StringToLevel)
{
    struct Case
    {
        const char *text;
        int defaultLevel;
        int expected;
    };
    // Letter case is ignored but spaces are not trimmed. The defaults are picked to tell the two
    // apart: " INFO" with default 1 must give 1, where a trimming parser would give 2.
    const Case cases[] = {
        { "warning", 2, 3 }, { "", 2, 2 },      { nullptr, 2, 2 }, { "verbose", 2, 2 },
        { "TRACE", 4, 0 },   { " INFO", 1, 1 }, { "Fatal", 0, 5 }, { "debug", 5, 1 },
        { "ERROR", 0, 4 },   { "INFO ", 0, 0 },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(qel::Logger::stringToLevel(c.text, c.defaultLevel), c.expected)
            << (c.text ? c.text : "(null)");
    }
    EXPECT_EQ(qel::Logger::stringToLevel(std::string("info"), 0), 2);
}

TEST(LoggerRegistryTest, GetAndSet)
{
    qel::Logger *first = qel::Logger::get("registry.same");
    EXPECT_EQ(qel::Logger::get(std::string("registry.same")), first);
    // A null name and an empty name share one registry entry.
    EXPECT_EQ(qel::Logger::get(nullptr), qel::Logger::get(""));

    auto *other = new qel::Logger("registry.other");
    EXPECT_EQ(qel::Logger::set("registry.same", other), other);
    EXPECT_EQ(qel::Logger::get("registry.same"), other);
    // The replaced logger is not deleted.
    EXPECT_EQ(first->getConfig().name, "registry.same");
    // Replacing a registry entry leaves the old logger to its holders, so pointers obtained
    // earlier must keep working.
    first->fatal("still usable");
    // Put back, so the test leaves no unreachable logger behind.
    qel::Logger::set("registry.same", first);
    // Deleted only after the registry points to the first logger again; the other way round, the
    // entry would refer to freed memory.
    delete other;
}

TEST_F(LoggerTest, FiltersByLevelAndWritesBothTargets)
{
    const fs::path file = m_dir / "app.log";
    qel::Logger *log = logger(qel::Logger::Info, qel::Logger::OutputBoth, file);
    EXPECT_FALSE(log->isEnabled(qel::Logger::Debug));
    EXPECT_TRUE(log->isEnabled(qel::Logger::Info));
    StderrCapture capture;
    log->debug("x");
    // A filtered line must not even create the file.
    EXPECT_FALSE(fs::exists(file));
    log->info("x");
    // The capture ends here, after both calls, so a debug line that slipped through would show up
    // in this text as well.
    const std::string console = capture.text();

    const std::vector<std::string> lines = readLines(file);
    ASSERT_EQ(lines.size(), 1u);
    const std::regex line("\\[" + StampPattern + "\\] \\[INFO\\] \\{test\\.\\w+\\} x");
    EXPECT_TRUE(std::regex_match(lines[0], line)) << lines[0];
    // regex_match covers the whole text, so the console must hold exactly this one line with its
    // line feed and nothing else.
    EXPECT_TRUE(std::regex_match(
        console, std::regex("\\[" + StampPattern + "\\] \\[INFO\\] \\{test\\.\\w+\\} x\n")))
        << console;
}

TEST_F(LoggerTest, LineFormat)
{
    const fs::path file = m_dir / "corvane.log";
    qel::Logger *log = logger(qel::Logger::Trace, qel::Logger::OutputFile, file);
    // Both readings are widened by a millisecond, so a stamp held in whole milliseconds still
    // falls between them.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    log->warning(std::string("Server up"));
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);

    const std::vector<std::string> lines = readLines(file);
    ASSERT_EQ(lines.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match,
                                 std::regex("\\[(" + StampPattern
                                            + ")\\] \\[WARNING\\] \\{test\\.LineFormat\\} "
                                              "Server up")))
        << lines[0];
    // Local time, 24-hour clock, milliseconds.
    const QDateTime stamp
        = QDateTime::fromString(QString::fromStdString(match[1].str()), "dd-MM-yyyy hh:mm:ss.zzz");
    // fromString reads the text as local time, so a stamp written in UTC would fall outside the
    // range wherever the local offset is not zero.
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // Plain line feeds, no carriage return.
    EXPECT_EQ(readFile(file).find('\r'), std::string::npos);
}

TEST_F(LoggerTest, SplitsTrimsAndSkipsBlankLines)
{
    const fs::path file = m_dir / "split.log";
    qel::Logger *log = logger(qel::Logger::Trace, qel::Logger::OutputFile, file);
    // Splitting at line feeds gives "  first", an empty piece, " second \r" and another empty
    // piece; after trimming and skipping, two lines remain.
    log->info("  first\n\n second \r\n");
    log->info("");
    log->info(" \t \r\n ");
    // Null text counts as empty text, so this call and the two before it add nothing to the two
    // lines expected below.
    log->info(static_cast<const char *>(nullptr));
    const std::vector<std::string> lines = readLines(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_search(lines[0], std::regex("\\} first$")));
    EXPECT_TRUE(std::regex_search(lines[1], std::regex("\\} second$")));
}

TEST_F(LoggerTest, OutputsThatWriteNothing)
{
    const fs::path file = m_dir / "none.log";
    // The value -1 has every bit set and would pass a test of any single output bit, yet it has to
    // count as no output.
    for (int output : { 0, 4, -1 }) {
        StderrCapture capture;
        qel::Logger *log = logger(qel::Logger::Trace, output, file);
        // isEnabled takes the output into account as well as the level: even Fatal is reported as
        // disabled when nothing would be written.
        EXPECT_FALSE(log->isEnabled(qel::Logger::Fatal)) << output;
        log->fatal("x");
        EXPECT_EQ(capture.text(), "") << output;
        EXPECT_FALSE(fs::exists(file)) << output;
    }
    // A file output without a file name, or in a folder that does not exist, loses the line
    // silently; no folder is created.
    logger(qel::Logger::Trace, qel::Logger::OutputFile, "")->fatal("x");
    const fs::path missing = m_dir / "missing" / "app.log";
    logger(qel::Logger::Trace, qel::Logger::OutputFile, missing)->fatal("x");
    EXPECT_FALSE(fs::exists(missing.parent_path()));
}

TEST_F(LoggerTest, KeepsItsOwnName)
{
    const fs::path file = m_dir / "name.log";
    qel::Logger *log = logger(qel::Logger::Trace, qel::Logger::OutputFile, file);
    log->error("x");
    EXPECT_EQ(log->getConfig().name, "test.KeepsItsOwnName");
    // at(0) throws when no line was written, which fails the test instead of reading past the end
    // of the list.
    EXPECT_TRUE(std::regex_search(readLines(file).at(0),
                                  std::regex(R"(\[ERROR\] \{test\.KeepsItsOwnName\} x$)")));
}

TEST_F(LoggerTest, RotatesFromOneMebibyteOn)
{
    const fs::path file = m_dir / "corvane.log";
    qel::Logger *log = logger(qel::Logger::Trace, qel::Logger::OutputFile, file);

    // The size is judged before the write. One byte below the limit the line is still appended,
    // although the file then grows beyond it.
    writeFile(file, RotationSize - 1);
    log->info("appended");
    EXPECT_TRUE(otherFiles(m_dir, { file }).empty());
    EXPECT_GT(fs::file_size(file), RotationSize - 1);
    // Offset 1048575 is the first byte after the filler, so a "[" there shows that the line was
    // appended directly to the old content.
    EXPECT_EQ(readFile(file).substr(RotationSize - 1, 1), "[");

    writeFile(file, RotationSize);
    log->info("fresh");
    const std::vector<fs::path> rotated = otherFiles(m_dir, { file });
    ASSERT_EQ(rotated.size(), 1u);
    // The full file is renamed as it stands: the new line is not in it, and its size is still
    // exactly 1048576.
    EXPECT_EQ(fs::file_size(rotated[0]), RotationSize);
    EXPECT_TRUE(
        std::regex_match(rotated[0].filename().string(),
                         std::regex(R"(corvane_\d{2}_\d{2}_\d{2}__\d{2}_\d{2}_\d{2}\.log)")));
    // The name carries the date with a two-digit year, such as 05_03_21 for 5 March 2021, always
    // in plain digits thanks to the C locale.
    const std::string today = QLocale::c().toString(QDate::currentDate(), "dd_MM_yy").toStdString();
    EXPECT_NE(rotated[0].filename().string().find(today), std::string::npos);

    const std::vector<std::string> lines = readLines(file);
    ASSERT_EQ(lines.size(), 2u);
    // After the 23 characters of the stamp the marker gives the full path of the rotated file, not
    // just its name.
    EXPECT_EQ(lines[0].substr(23), " - Previous log " + rotated[0].string());
    EXPECT_TRUE(std::regex_match(lines[0].substr(0, 23), std::regex(StampPattern)));
    EXPECT_TRUE(std::regex_search(lines[1], std::regex("\\} fresh$")));
}

TEST_F(LoggerTest, KeepsTheNewestRotatedFilesOfEachLog)
{
    const fs::path file = m_dir / "corvane.log";
    qel::Logger *log = logger(qel::Logger::Trace, qel::Logger::OutputFile, file);
    // Older rotations of this log, by their stamp (day first, so not in name order).
    const std::vector<std::string> removed
        = { "corvane_15_06_19__12_00_00.log", "corvane_31_12_20__23_59_59.log",
            "corvane_01_01_21__00_00_00.log" };
    // In date order 05_03_21 is the newest of these, though as text it sorts before 28_02_21.
    // Sorting by name would therefore remove the wrong files.
    const std::vector<std::string> kept
        = { "corvane_02_01_21__00_00_00.log", "corvane_01_02_21__00_00_00.log",
            "corvane_28_02_21__00_00_00.log", "corvane_05_03_21__10_00_00.log" };
    // Names of other shapes and other logs are never touched.
    const std::vector<std::string> others
        = { "corvane_01_01_19__00_00_00.log.gz", "corvane_1_01_19__00_00_00.log", "corvane.log.1",
            "pellium_01_01_19__00_00_00.log", "corvane_01_01_19__00_00_00" };
    for (const auto *names : { &removed, &kept, &others }) {
        for (const std::string &name : *names)
            writeFile(m_dir / name, 10);
    }
    writeFile(file, RotationSize);
    // This rotation adds an eighth matching file to the seven above. The five newest stay,
    // counting the one just made, so the three oldest are removed.
    log->info("fresh");

    std::vector<std::string> left;
    for (const fs::path &path : otherFiles(m_dir, { file }))
        left.push_back(path.filename().string());
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), others.begin(), others.end());
    // Cuts the new file's name out of the marker line: 23 characters of stamp, 16 of " - Previous
    // log ", then the folder and its slash.
    expected.push_back(readLines(file).at(0).substr(23 + 16 + m_dir.string().size() + 1));
    // Directory iteration has no defined order, so both lists are sorted before they are compared.
    std::sort(left.begin(), left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(qel::LoggerWriter::RotatedFilesKept, kept.size() + 1);
}

TEST_F(LoggerTest, RotatedNameDropsOnlyTheFileExtension)
{
    struct Case
    {
        fs::path file;
        std::string base; // what the rotated name starts with
    };
    // The logger creates no folders, so this one has to exist before the log inside it is written.
    fs::create_directories(m_dir / "log.d");
    // The last extension is replaced by .log, whatever it was: notes.txt becomes notes_<stamp>.log
    // and a.b.log keeps its inner dot. The dot in the folder log.d must not be taken for the start
    // of an extension.
    const Case cases[] = {
        { m_dir / "pellium", (m_dir / "pellium").string() },
        { m_dir / "notes.txt", (m_dir / "notes").string() },
        { m_dir / "a.b.log", (m_dir / "a.b").string() },
        { m_dir / "log.d" / "dormex", (m_dir / "log.d" / "dormex").string() },
    };
    for (const Case &c : cases) {
        writeFile(c.file, RotationSize);
        // The same logger is pointed at a new file in each round, so this also shows that a
        // changed file name takes effect at the next line.
        logger(qel::Logger::Trace, qel::Logger::OutputFile, c.file)->info("x");
        const std::string marker = readLines(c.file).at(0);
        std::smatch match;
        ASSERT_TRUE(std::regex_search(marker, match, std::regex(" - Previous log (.*)$")))
            << marker;
        const std::string rotated = match[1];
        EXPECT_EQ(rotated.substr(0, c.base.size()), c.base);
        // What follows the base must be the stamp and .log and nothing more, so an extension left
        // in the name would fail here.
        EXPECT_TRUE(std::regex_match(rotated.substr(c.base.size()),
                                     std::regex(R"(_\d{2}_\d{2}_\d{2}__\d{2}_\d{2}_\d{2}\.log)")))
            << rotated;
        EXPECT_EQ(fs::file_size(rotated), RotationSize) << rotated;
        fs::remove(rotated);
    }
}

TEST_F(LoggerTest, SecondRotationInOneSecondKeepsTheFirst)
{
    const fs::path file = m_dir / "corvane.log";
    qel::Logger *log = logger(qel::Logger::Trace, qel::Logger::OutputFile, file);
    // Both rotations must fall into one second.
    while (QTime::currentTime().msec() > 500)
        usleep(20000);

    // The two fill characters tell afterwards which full file ended up under the rotated name.
    writeFile(file, RotationSize, 'A');
    log->info("one");
    // Names resolve to one second, so this rotation arrives at the name already taken. Renaming
    // over it would destroy the first log.
    writeFile(file, RotationSize, 'B');
    log->info("two");

    // The first rotated file is still the first one; the line went into the full file, with
    // no marker line.
    const std::vector<fs::path> rotated = otherFiles(m_dir, { file });
    ASSERT_EQ(rotated.size(), 1u);
    EXPECT_EQ(readFile(rotated[0]), std::string(RotationSize, 'A'));
    const std::string current = readFile(file);
    ASSERT_GT(current.size(), RotationSize);
    EXPECT_EQ(current.substr(0, RotationSize), std::string(RotationSize, 'B'));
    const std::string tail = current.substr(RotationSize);
    EXPECT_TRUE(std::regex_match(tail, std::regex("\\[" + StampPattern + "\\] .*\\} two\n")))
        << tail;

    // The next line, in a later second, tries again.
    while (rotated[0].filename().string().find(
               QLocale::c().toString(QTime::currentTime(), "hh_mm_ss").toStdString())
           != std::string::npos)
        usleep(50000);
    // The loop above ends once the clock's hh_mm_ss no longer occurs in the first rotated name.
    // The file is still over the limit, so this line rotates it under a new name.
    log->info("three");
    EXPECT_EQ(otherFiles(m_dir, { file }).size(), 2u);
    EXPECT_NE(readLines(file).at(0).find(" - Previous log "), std::string::npos);
}

TEST_F(LoggerTest, ThreadsWritingAcrossARotationKeepLinesWhole)
{
    const fs::path file = m_dir / "shared.log";
    qel::Logger *log = logger(qel::Logger::Trace, qel::Logger::OutputFile, file);
    // Starts at the limit, so the first line to arrive rotates the file while the other threads
    // are writing.
    writeFile(file, RotationSize);

    constexpr int Threads = 8;
    constexpr int Lines = 200;
    // Holds the threads back until all of them exist, so that their first writes compete for the
    // rotation.
    std::atomic<bool> go { false };
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        // t is captured by value because the loop goes on changing it; the other captures are
        // references that stay valid until the joins below.
        threads.emplace_back([&, t] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < Lines; ++i)
                log->info("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    go = true;
    for (std::thread &thread : threads)
        thread.join();

    // The 1600 lines take about 100 bytes each, some 160 KB in total, far below the limit. A
    // second rotated file would mean that two threads both acted on the same full file.
    EXPECT_EQ(otherFiles(m_dir, { file }).size(), 1u);
    const std::vector<std::string> lines = readLines(file);
    // One marker line plus 8 times 200 log lines makes 1601. A lost line, or one that went into
    // the rotated file, changes this count.
    ASSERT_EQ(lines.size(), 1u + Threads * Lines);
    EXPECT_NE(lines[0].find(" - Previous log "), std::string::npos);
    // Each line must match from start to end, so two lines run together or one cut in half are
    // both rejected.
    const std::regex whole("\\[" + StampPattern + R"(\] \[INFO\] \{[^}]+\} thread \d line \d+)");
    for (std::size_t i = 1; i < lines.size(); ++i)
        ASSERT_TRUE(std::regex_match(lines[i], whole)) << lines[i];
}

// Qt 5 writes date texts in the digits of the user's locale; stamps and rotated names must not
// change with it. The check runs in a fresh process, because Qt takes the system locale once.
using LoggerDeathTest = LoggerTest;

// GoogleTest runs suites whose names end in DeathTest ahead of the others, so this one comes
// before the test above that starts threads.
TEST_F(LoggerDeathTest, StampsAndRotatedNamesDoNotFollowTheUserLocale)
{
    // The callback returns one bool because expectations failing in another process would not be
    // recorded in this one. Arabic digits take two bytes each in UTF-8 and do not match \d, so
    // localised stamps are caught.
    testsupport::expectTrueInLocale("ar_EG.UTF-8", [this] {
        const fs::path file = m_dir / "corvane.log";
        writeFile(file, RotationSize);
        logger(qel::Logger::Trace, qel::Logger::OutputFile, file)->info("fresh");
        const std::vector<fs::path> rotated = otherFiles(m_dir, { file });
        const std::vector<std::string> lines = readLines(file);
        // The sizes are checked first, and && stops there if they are wrong, so the element
        // accesses that follow stay within the lists.
        return rotated.size() == 1 && lines.size() == 2
            && std::regex_match(rotated[0].filename().string(),
                                std::regex(R"(corvane_\d{2}_\d{2}_\d{2}__\d{2}_\d{2}_\d{2}\.log)"))
            && std::regex_match(lines[0], std::regex(StampPattern + " - Previous log .*"))
            && std::regex_match(lines[1], std::regex("\\[" + StampPattern + R"(\] \[INFO\] .*)"));
    });
}

} // namespace
