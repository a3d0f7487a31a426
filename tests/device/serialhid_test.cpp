/*
 * Checks a serial port carried over HID reports against a fake unit that can delay, repeat or fail
 * its reports. The fixture opens the port on that unit; a test then queues bytes or sets a fault,
 * calls the port, and compares the bytes returned, the report counters and the time taken. A
 * report is nine bytes long: a zero, seven for data, and a last one with the count. The logging
 * tests build their own backend and port, and send the "serialhid" logger to a temporary file that
 * they search afterwards.
 */
#include "fakehid.h"
#include "testchecks.h"

#include "device/serialhid.h"
#include "qel/loggerconfig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

using kestravon::SerialHID;

namespace {

const char *const UnitPath = "/dev/hidraw4";

qel::SerialConfig withTimeout(int timeout)
{
    qel::SerialConfig config;
    config.setTimeout(timeout);
    return config;
}

class SerialHIDTest : public ::testing::Test
{
protected:
    void SetUp() override { port.open(UnitPath); }

    // Reads size bytes (or what comes) as text.
    std::string readText(int size)
    {
        std::string buffer(size_t(size), '\0');
        // Cut to what read() returned, so a time-out gives "" and a partial read gives just the
        // bytes that came, without trailing zeros.
        buffer.resize(size_t(port.read(buffer.data(), size)));
        return buffer;
    }

    // Order matters: members are destroyed in reverse, so the port closes while the fake unit and
    // its backend still exist.
    fakehid::Backend backend;
    fakehid::Installed installed { backend };
    std::shared_ptr<fakehid::Unit> unit = backend.add(UnitPath);
    SerialHID port;
};

} // namespace

TEST_F(SerialHIDTest, WritesRunsOfSevenBytes)
{
    // 15 bytes go out as 7, 7 and 1. The data starts at byte 1 of each report and byte 8 holds the
    // count, so a short last report is told from a full one by its count, not by its length.
    const std::string data = "ABCDEFGHIJKLMNO";
    EXPECT_EQ(port.write(data.data(), int(data.size())), 15);
    const auto reports = unit->outputReports();
    ASSERT_EQ(reports.size(), 3u);
    const int counts[] = { 7, 7, 1 };
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(reports[i].size(), 9u);
        EXPECT_EQ(reports[i][0], '\0');
        EXPECT_EQ(reports[i][8], counts[i]);
        EXPECT_EQ(reports[i].substr(1, size_t(counts[i])), data.substr(i * 7, size_t(counts[i])));
    }
    EXPECT_EQ(unit->received(), data);
    EXPECT_EQ(port.write(data.data(), 0), 0);
}

TEST_F(SerialHIDTest, AFailedReportEndsTheWriteAndCountsOnlyWhatWentOut)
{
    // The failing report, counted from the failWrite() call, and the bytes that went out before
    // it: with report 2 failing, the first 7 are counted. In the row with 0 nothing fails and all
    // 15 go out. The port stays open after a failed write, unlike after a failed read or purge.
    const struct
    {
        int failingReport;
        int written;
    } cases[] = { { 1, 0 }, { 2, 7 }, { 3, 14 }, { 0, 15 } };
    const std::string data = "ABCDEFGHIJKLMNO";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failingReport);
        unit->failWrite(c.failingReport);
        EXPECT_EQ(port.write(data.data(), 15), c.written);
        EXPECT_TRUE(port.isOpen());
    }
}

TEST_F(SerialHIDTest, ReadsWhatTheUnitAnswersToPolls)
{
    unit->send("0123456789AB");
    EXPECT_EQ(readText(12), "0123456789AB");
    // A report, a poll, its answer; twice, and nothing else.
    const auto counters = unit->counters();
    // Twelve bytes take two answers, 7 and 5, so two polls. The third read is the report that the
    // port takes before its first poll, to know which sequence number is old.
    EXPECT_EQ(counters.polls, 2);
    EXPECT_EQ(counters.reads, 3);
}

TEST_F(SerialHIDTest, AReportWithTheSameSequenceNumberIsNeverData)
{
    // The port waits five poll intervals for a new report; each stale one costs an interval, so
    // the default 40 ms leaves a busy machine too little room for three of them.
    port.setConfig(withTimeout(250));
    // Before the answer, the unit keeps sending its previous report, whose count bits say it
    // carries 5 bytes.
    unit->send("HELLO");
    ASSERT_EQ(readText(5), "HELLO");
    // At 250 ms, three stale reports use about 750 of the 1250 ms that a read waits; at 40 ms it
    // would be 120 of 200. In the first pass, taking a stale report for data would give "HE"
    // instead of "XY".
    for (int stale : { 1, 3 }) {
        SCOPED_TRACE(stale);
        unit->setStaleReports(stale);
        unit->send("XY");
        EXPECT_EQ(readText(2), "XY");
    }

    // A unit that never answers a poll: its repeated data report gives nothing.
    unit->send("12345");
    ASSERT_EQ(readText(5), "12345");
    unit->setAnswerPolls(false);
    port.setConfig(withTimeout(40)); // a time-out that is to pass: no need to wait long for it
    unit->send("late");
    EXPECT_EQ(readText(4), "");
    EXPECT_TRUE(port.isOpen());
}

TEST_F(SerialHIDTest, SurplusBytesWaitForTheNextReadWithoutReportTraffic)
{
    unit->send("ABCDE");
    EXPECT_EQ(readText(2), "AB");
    // All five bytes came in one report, so the port already holds "CDE". The reset leaves the
    // traffic of the second read alone in the counters.
    unit->resetCounters();
    EXPECT_EQ(readText(3), "CDE");
    const auto counters = unit->counters();
    EXPECT_EQ(counters.reads + counters.writes, 0);
}

TEST_F(SerialHIDTest, PurgeDropsPendingDataOnceUntilTheNextRead)
{
    unit->send("left over from before the purge");
    port.purge();
    // This read finds nothing, but it still counts as a read since the purge, so the next purge
    // may go to the unit again. That is why the counters are reset after that one.
    EXPECT_EQ(readText(1), "");

    // Purged and not read since: nothing goes to the unit.
    port.purge();
    unit->resetCounters();
    port.purge();
    const auto counters = unit->counters();
    EXPECT_EQ(counters.reads + counters.writes, 0);

    // A read clears the mark; surplus bytes go too.
    unit->send("ABCDEF");
    // The six bytes fit one report, so "CDEF" now waits inside the port and not in the unit; the
    // purge has to drop it there.
    EXPECT_EQ(readText(2), "AB");
    port.purge();
    EXPECT_GT(unit->counters().polls, 0);
    EXPECT_EQ(readText(1), "");
}

TEST_F(SerialHIDTest, PurgeGivesUpOnAUnitThatNeverStopsSending)
{
    // Ten full reports more than a purge will take, so data is still waiting when it stops. The
    // poll count then equals the limit exactly.
    unit->send(std::string(SerialHID::ReportData * (SerialHID::MaxPurgedReports + 10), 'x'));
    port.purge();
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(unit->counters().polls, SerialHID::MaxPurgedReports);
}

TEST_F(SerialHIDTest, WaitsFollowTheSerialTimeOut)
{
    // T is the serial time-out but at least 20 ms; a read waits 5 T for fresh data after a poll
    // and sleeps T between unchanged reports.
    const struct
    {
        // The wait is five times the larger of the time-out and 20 ms: 5 gives 5 x 20 = 100, and
        // 40 gives 5 x 40 = 200.
        int timeout;
        int wait;
    } cases[] = { { 5, 100 }, { 20, 100 }, { 40, 200 } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.timeout);
        port.open(UnitPath, withTimeout(c.timeout));
        unit->setAnswerPolls(false);
        unit->resetCounters();
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(readText(4), "");
        EXPECT_GE(elapsedMs(start), c.wait);
        // One read per sleep of T makes about five or six reads in 5 T. A port that read without
        // sleeping would go far past eight.
        EXPECT_LE(unit->counters().reads, 8);

        // New reports without data: the read ends 5 T after the last data.
        unit->setAnswerPolls(true);
        unit->send("AB");
        start = std::chrono::steady_clock::now();
        EXPECT_EQ(readText(4), "AB");
        EXPECT_GE(elapsedMs(start), c.wait);
        EXPECT_TRUE(port.isOpen());
    }
}

TEST_F(SerialHIDTest, AFailedReportReadClosesThePort)
{
    const struct
    {
        const char *name;
        std::function<void(fakehid::Unit &)> breakIt;
        std::string delivered;
    } cases[] = {
        // Reads: the first report, the answer to the first poll, the answer to the second.
        { "third read fails", [](fakehid::Unit &u) { u.failRead(3); }, "ABCDEFG" },
        { "first read fails", [](fakehid::Unit &u) { u.failRead(1); }, "" },
        { "short reports", [](fakehid::Unit &u) { u.setShortReports(6); }, "" },
        { "unplugged", [](fakehid::Unit &u) { u.unplug(); }, "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh unit for each row, so that a fault set in one row cannot reach the next.
        auto u = backend.add("/dev/hidraw5");
        port.open("/dev/hidraw5");
        // Ten bytes need two answers, 7 and 3. When the third read fails, the first seven have
        // already arrived and are still returned. The failure itself raises no exception: it shows
        // in isOpen(), and the next call throws.
        u->send("ABCDEFGHIJ");
        c.breakIt(*u);
        EXPECT_EQ(readText(10), c.delivered);
        EXPECT_FALSE(port.isOpen());
        char byte;
        expectThrow<qel::FileNotOpenException>([&] { port.read(&byte, 1); }, -32012,
                                               "Serial port closed");
        port.close();
        backend.remove("/dev/hidraw5");
    }
}

TEST_F(SerialHIDTest, AHidTimeOutDuringAReadClosesThePort)
{
    port.open(UnitPath, withTimeout(60));
    EXPECT_EQ(port.hidPort().getConfig().getTimeout(), 60);
    // A silent unit sends no report at all, so the HID read itself times out and the port closes.
    // With setAnswerPolls(false) reports still come, though without news, and the port stays open.
    unit->setSilent(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readText(3), "");
    EXPECT_GE(elapsedMs(start), 55);
    EXPECT_FALSE(port.isOpen());
}

TEST_F(SerialHIDTest, AFailedPurgeClosesThePort)
{
    unit->failWrite(1);
    // The purge returns normally even though its report failed; the caller learns of it from
    // isOpen().
    port.purge();
    EXPECT_FALSE(port.isOpen());
}

TEST_F(SerialHIDTest, ClosedPortAndBadArguments)
{
    char buffer[4];
    port.close();
    // The path outlives the close, so a caller can still tell which port it was.
    EXPECT_EQ(port.getPath(), UnitPath);
    const std::function<void()> closedCalls[] = {
        [&] { port.read(buffer, 4); }, [&] { port.write(buffer, 4); }, [&] { port.purge(); },
        [&] { port.flush(); },         [&] { port.setPin(6, true); },  [&] { port.clearPin(7); },
        [&] { port.getPin(2); },
    };
    for (const auto &call : closedCalls)
        expectThrow<qel::FileNotOpenException>(call, -32012, "Serial port closed");

    port.open(UnitPath);
    // Each pass breaks one condition alone: size 4 comes with a null buffer, size -1 with a valid
    // one.
    for (int size : { 4, -1 }) {
        char *b = size < 0 ? buffer : nullptr;
        expectThrow<qel::InvalidArgumentException>([&] { port.read(b, size); }, -202,
                                                   "Null 'buf' argument or 'size' < 0");
        expectThrow<qel::InvalidArgumentException>([&] { port.write(b, size); }, -202,
                                                   "Null 'buf' argument or 'size' < 0");
    }
    EXPECT_EQ(port.read(buffer, 0), 0);

    // No modem lines: nothing happens on an open port.
    EXPECT_NO_THROW(port.flush());
    EXPECT_NO_THROW(port.setPin(7, true));
    // Pin 7 is among them: it reads false although it was set just before.
    for (int pin = 0; pin < 8; ++pin)
        EXPECT_FALSE(port.getPin(pin));
}

TEST_F(SerialHIDTest, OpenFailures)
{
    // The cast gives both list elements the same type; a bare nullptr beside "" would not compile
    // here.
    for (const char *path : { "", static_cast<const char *>(nullptr) })
        expectThrow<qel::InvalidArgumentException>([&] { port.open(path); }, -202,
                                                   "Error opening port: Path is NULL or empty.");
    expectThrow<qel::OpenFileException>([&] { port.open("/dev/hidraw9"); }, -32017,
                                        "Error opening \"/dev/hidraw9\": No such file or "
                                        "directory");
    // SetUp had opened the port on UnitPath, and after these failures it is not left open on that
    // old path either.
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.hidPort().isOpen());
}

TEST_F(SerialHIDTest, CopyTakesTheSettingsAndIsClosed)
{
    port.open(UnitPath, withTimeout(75));
    // The source is open at this point: the copy takes its configuration, down to the HID port's
    // time-out, but not its connection.
    SerialHID copy(port);
    EXPECT_FALSE(copy.isOpen());
    EXPECT_EQ(copy.getConfig().timeout, 75);
    EXPECT_EQ(copy.hidPort().getConfig().getTimeout(), 75);

    // One user at a time.
    SerialHID other;
    // The first port still holds the unit, so a second one cannot open it.
    EXPECT_THROW(other.open(UnitPath), qel::OpenFileException);
    EXPECT_FALSE(other.isOpen());
}

TEST(SerialHIDText, HexText)
{
    const unsigned char bytes[] = { 0x00, 0xA3, 0xFF, 0x0B };
    EXPECT_EQ(SerialHID::toHexText(bytes, 3), "[00 A3 FF]");
    EXPECT_EQ(SerialHID::toHexText(bytes, 4), "[00 A3 FF 0B]");
    EXPECT_EQ(SerialHID::toHexText(bytes, 0), "[]");
}

namespace {

// The "serialhid" logger writing into a temporary file at a level, for a scope.
class SerialHidLog
{
public:
    explicit SerialHidLog(int level)
        : m_logger(qel::Logger::get("serialhid"))
        , m_before(m_logger->getConfig())
    {
        // mkstemp() replaces the X's in m_file with the name it chose, so the array must be
        // writable and is used as the file name from here on.
        const int fd = mkstemp(m_file);
        // EXPECT and not ASSERT, as ASSERT returns from the function and a constructor does not
        // allow that.
        EXPECT_GE(fd, 0);
        ::close(fd);
        qel::LoggerConfig config("serialhid", level, qel::Logger::OutputFile);
        config.filename = m_file;
        m_logger->setConfig(config);
    }
    ~SerialHidLog()
    {
        // The old configuration goes back first, so the logger has left the file before it is
        // removed.
        m_logger->setConfig(m_before);
        std::remove(m_file);
    }
    SerialHidLog(const SerialHidLog &) = delete;
    SerialHidLog &operator=(const SerialHidLog &) = delete;

    std::string text() const
    {
        std::ifstream in(m_file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    // 20 characters and the terminating zero.
    char m_file[21] = "/tmp/serialhidXXXXXX";
    qel::Logger *m_logger;
    // Must stay below m_logger, from which it is initialised.
    qel::LoggerConfig m_before;
};

} // namespace

TEST(SerialHIDTrace, EveryReportShowsInTheTraceLog)
{
    fakehid::Backend backend;
    fakehid::Installed installed(backend);
    auto unit = backend.add(UnitPath);
    SerialHidLog trace(qel::Logger::Trace);
    {
        // The scope ends before the log is read, so the line about closing, which comes with the
        // port's destruction, is in it.
        SerialHID port;
        port.open(UnitPath);
        port.write("AB", 2);
        unit->send("xyz");
        char buffer[3];
        port.read(buffer, 3);
    }
    const std::string log = trace.text();
    // In the answer with "xyz" the last byte is 13: the low digit is the count 3, and the high
    // digit differs from that of the first report, 00, so the report counts as new. A poll is a
    // report whose last byte is FF.
    for (const char *line :
         { "Opening port \"/dev/hidraw4\"...", "Write HID Report: [00 41 42 00 00 00 00 00 02]",
           "Write: [41 42]", "Write: 2 bytes.", "Read HID Report: [00 00 00 00 00 00 00 00 00]",
           "Write HID Report: [00 00 00 00 00 00 00 00 FF]",
           "Read HID Report: [00 78 79 7A 00 00 00 00 13]", "Read: [78 79 7A]", "Read: 3 bytes.",
           "Port \"/dev/hidraw4\" is closed." })
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// A unit that never answers, or a port that cannot be opened, fails the same way at every
// detection attempt: at ERROR once, until the unit sent data again.
TEST(SerialHIDLog, AFailureThatComesBackIsLoggedAtErrorOnlyAfterTheUnitSentData)
{
    fakehid::Backend backend;
    fakehid::Installed installed(backend);
    auto unit = backend.add(UnitPath);
    SerialHidLog debug(qel::Logger::Debug);
    {
        SerialHID port;
        for (int attempt = 0; attempt < 3; ++attempt)
            EXPECT_THROW(port.open("/dev/hidraw9"), qel::Exception);
        // With a time-out of 5 the 20 ms minimum applies, so each unanswered read takes about 100
        // ms.
        port.open(UnitPath, withTimeout(5));
        unit->setAnswerPolls(false);
        char buffer[4];
        for (int attempt = 0; attempt < 2; ++attempt)
            EXPECT_EQ(port.read(buffer, 4), 0);
        unit->setAnswerPolls(true);
        unit->send("AB");
        // Asks for just the two bytes sent, so that this read ends without a time-out of its own
        // in the log.
        EXPECT_EQ(port.read(buffer, 2), 2);
        unit->setAnswerPolls(false);
        EXPECT_EQ(port.read(buffer, 4), 0);
    }
    const std::string log = debug.text();
    const auto lines = [&log](const std::string &level, const std::string &what) {
        int count = 0;
        std::istringstream stream(log);
        for (std::string line; std::getline(stream, line);)
            count += line.find("[" + level + "]") != std::string::npos
                && line.find(what) != std::string::npos;
        return count;
    };
    const std::string openFailure = "Error opening port \"/dev/hidraw9\"";
    // Three failed opens give one ERROR and two DEBUG lines. The three timed-out reads go ERROR,
    // DEBUG and, after "AB" has arrived, ERROR again: two and one.
    EXPECT_EQ(lines("ERROR", openFailure), 1) << log;
    EXPECT_EQ(lines("DEBUG", openFailure), 2) << log;
    EXPECT_EQ(lines("ERROR", "Read: Timeout reached."), 2) << log;
    EXPECT_EQ(lines("DEBUG", "Read: Timeout reached."), 1) << log;
}
