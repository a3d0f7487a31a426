#include "testchecks.h"

#include "qel/exception.h"
#include "qel/logger.h"
#include "qel/serialport.h"
#include "qel/serialport_p.h"
#include "qel/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using qel::SerialConfig;
using qel::SerialPort;

namespace {

// A pseudo-terminal pair: the port opens the slave by name, the test plays the unit on the
// master. The test keeps its own slave descriptor to look at the line settings.
struct Pty
{
    int master = -1;
    int slave = -1;
    std::string name;

    Pty()
    {
        char buffer[128];
        if (openpty(&master, &slave, buffer, nullptr, nullptr) == 0)
            name = buffer;
    }
    ~Pty()
    {
        closeMaster();
        if (slave >= 0)
            ::close(slave);
    }
    void closeMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    void send(const std::string &bytes) const
    {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // What the port sent, waiting up to waitMs for the first byte.
    std::string receive(int waitMs = 200) const
    {
        std::string bytes;
        pollfd p { master, POLLIN, 0 };
        while (poll(&p, 1, bytes.empty() ? waitMs : 20) > 0 && (p.revents & POLLIN)) {
            char buffer[256];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes.append(buffer, size_t(n));
        }
        return bytes;
    }
    termios line() const
    {
        termios t {};
        tcgetattr(slave, &t);
        return t;
    }
    speed_t speed() const
    {
        const termios t = line();
        return cfgetospeed(&t);
    }
    // Output and input rate in bits per second, custom rates included.
    std::string rates() const
    {
        int output = 0;
        int input = 0;
        if (qel::serialport_p::getRates(slave, output, input) != 0)
            return "?";
        return std::to_string(output) + "/" + std::to_string(input);
    }
};

SerialConfig config(int baud, int data, int stop, int parity, int timeout)
{
    SerialConfig c;
    c.set(baud, data, stop, parity, timeout);
    return c;
}

std::string fields(const SerialConfig &c)
{
    return std::to_string(c.baudrate) + " " + std::to_string(c.databits) + " "
        + std::to_string(c.stopbits) + " " + std::to_string(c.parity) + " "
        + std::to_string(c.timeout);
}

} // namespace

TEST(SerialPort, OpenKeepsTheNameAsGiven)
{
    Pty pty;
    ASSERT_FALSE(pty.name.empty());
    SerialPort port;
    EXPECT_EQ(port.toString(),
              "[Port] path: <empty>, isOpen: no, baudrate(bps)=2400, databits=8, "
              "stopbits=1, parity=0, timeout(ms)=40");
    port.open(pty.name);
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(port.getPath(), pty.name);
    EXPECT_EQ(port.toString(),
              "[Port] path: " + pty.name
                  + ", isOpen: yes, baudrate(bps)=2400, databits=8, "
                    "stopbits=1, parity=0, timeout(ms)=40");

    // A bare name is looked up in /dev but kept as given.
    SerialPort bare;
    bare.open("ptmx");
    EXPECT_TRUE(bare.isOpen());
    EXPECT_EQ(bare.getPath(), "ptmx");
}

TEST(SerialPort, FailedOpensLeaveThePortClosed)
{
    Pty pty;
    SerialPort port;
    expectThrow<qel::OpenFileException>([&] { port.open("ttyKestravonMissing"); }, -32017,
                                        "Error opening \"ttyKestravonMissing\": No such file or "
                                        "directory");
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.getPath(), "");

    // Not a terminal at all.
    expectThrow<qel::OpenFileException>([&] { port.open("/dev/null"); }, -32017,
                                        "Error opening \"/dev/null\": Inappropriate ioctl for "
                                        "device");
    EXPECT_EQ(port.getPath(), "");

    // Nothing but a character device is opened at all.
    char folder[] = "/tmp/kestravon-serial-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/file";
    const std::string fifo = std::string(folder) + "/fifo";
    std::ofstream(file) << "x";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &name : { file, fifo, std::string(folder) }) {
        expectThrow<qel::OpenFileException>([&] { port.open(name); }, -32017,
                                            "Error opening \"" + name
                                                + "\": not a character device");
        EXPECT_FALSE(port.isOpen());
    }

    // An empty or null name closes the open port first.
    for (const char *name : { "", static_cast<const char *>(nullptr) }) {
        port.open(pty.name);
        expectThrow<qel::InvalidArgumentException>([&] { port.open(name); }, -202,
                                                   "Null or empty argument 'fPath'");
        EXPECT_FALSE(port.isOpen());
        EXPECT_EQ(port.getPath(), "");
    }
    ::unlink(file.c_str());
    ::unlink(fifo.c_str());
    ::rmdir(folder);
}

TEST(SerialPort, RefusedNodeIsNeverOpened)
{
    // Opening a named pipe for writing releases a reader waiting for one: a side effect the
    // refused open must not have.
    char folder[] = "/tmp/kestravon-serial-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> readerOpened { false };
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        readerOpened = true;
        ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the reader waits
    SerialPort port;
    EXPECT_THROW(port.open(fifo), qel::OpenFileException);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(readerOpened);
    // Let the reader go.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    reader.join();
    ::close(writer);
    ::unlink(fifo.c_str());
    ::rmdir(folder);
}

TEST(SerialPort, SettingsFailureDuringOpenReleasesThePort)
{
    Pty pty;
    SerialPort port;
    expectThrow<qel::IOException>([&] { port.open(pty.name, config(9600, 9, 1, 0, 40)); }, -320,
                                  "Error setting config of \"" + pty.name + "\": Invalid argument");
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.getPath(), "");
    // Nobody still holds the line.
    SerialPort other;
    EXPECT_NO_THROW(other.open(pty.name));
}

TEST(SerialPort, SecondOpenIsRefusedUntilTheFirstCloses)
{
    Pty pty;
    SerialPort first;
    first.open(pty.name);
    SerialPort second;
    try {
        second.open(pty.name);
        ADD_FAILURE() << "second open succeeded";
    } catch (const qel::OpenFileException &e) {
        EXPECT_EQ(e.getCode(), -32017);
        EXPECT_EQ(e.getMessage().rfind("Error opening \"" + pty.name + "\": ", 0), 0u)
            << e.getMessage();
    }
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(second.getPath(), "");

    // The refused open did not disturb the first.
    pty.send("ok");
    char buffer[2];
    EXPECT_EQ(first.read(buffer, 2), 2);

    first.close();
    EXPECT_NO_THROW(second.open(pty.name));
    // Reopening the same object is fine too: every open closes first.
    EXPECT_NO_THROW(second.open(pty.name));
    EXPECT_TRUE(second.isOpen());
}

TEST(SerialPort, ClosedPortRefusesEveryOperation)
{
    SerialPort port;
    char buffer[4] = {};
    const std::function<void()> operations[] = {
        [&] { port.read(buffer, 4); },   [&] { port.read(buffer, 0); },
        [&] { port.read(nullptr, -1); }, [&] { port.write(buffer, 4); },
        [&] { port.write(nullptr, 0); }, [&] { port.flush(); },
        [&] { port.purge(); },           [&] { port.setConfig(SerialConfig()); },
        [&] { port.setPin(6, true); },   [&] { port.setPin(3, true); },
        [&] { port.clearPin(7); },       [&] { port.getPin(2); },
        [&] { port.getPin(9); },
    };
    for (const auto &operation : operations)
        expectThrow<qel::FileNotOpenException>(operation, -32012, "Serial port closed");
    EXPECT_NO_THROW(port.close());
}

TEST(SerialPort, BufferArguments)
{
    Pty pty;
    SerialPort port;
    port.open(pty.name);
    char buffer[4];
    const std::function<void()> bad[] = {
        [&] { port.read(nullptr, 4); },
        [&] { port.read(buffer, -1); },
        [&] { port.write(nullptr, 4); },
        [&] { port.write(buffer, -1); },
    };
    for (const auto &operation : bad)
        expectThrow<qel::InvalidArgumentException>(operation, -202,
                                                   "Null 'buf' argument or 'size' < 0");
    pty.send("x");
    EXPECT_EQ(port.read(buffer, 0), 0);
    EXPECT_EQ(port.write(buffer, 0), 0);
    EXPECT_EQ(pty.receive(50), "");
    EXPECT_EQ(port.read(buffer, 4), 1); // the byte was left for the next read
}

TEST(SerialPort, BytesPassUnchangedBothWays)
{
    Pty pty;
    // A fresh pseudo-terminal is cooked: echo, CR to LF, XON/XOFF.
    ASSERT_TRUE(pty.line().c_lflag & ECHO);
    SerialPort port;
    port.open(pty.name);

    const std::string bytes("A\r\nB\x11\x13\x00\x7f\xff\x03\x04\x1a", 12);
    pty.send(bytes);
    char buffer[32];
    const int n = port.read(buffer, int(bytes.size()));
    EXPECT_EQ(std::string(buffer, size_t(n)), bytes);
    EXPECT_EQ(pty.receive(50), ""); // no echo

    EXPECT_EQ(port.write(bytes.data(), int(bytes.size())), int(bytes.size()));
    EXPECT_EQ(pty.receive(), bytes);

    const termios t = pty.line();
    EXPECT_FALSE(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

namespace {

// Each byte of text as a piece of its own, sent ms after the one before.
std::vector<std::pair<int, std::string>> trickle(const std::string &text, int ms)
{
    std::vector<std::pair<int, std::string>> script;
    for (const char c : text)
        script.emplace_back(ms, std::string(1, c));
    return script;
}

} // namespace

TEST(SerialPort, ReadEndsWhenTheLineStaysSilent)
{
    struct Case
    {
        const char *what;
        int timeout;
        std::vector<std::pair<int, std::string>> script; // delay before each piece, piece
        int size;
        std::string expected;
        int minMs, maxMs;
    } cases[] = {
        { "silent line", 100, {}, 10, "", 90, 1000 },
        { "0 means the default of 40 ms", 0, {}, 10, "", 35, 1000 },
        { "negative means the default", -5, {}, 10, "", 35, 1000 },
        { "partial data, then silence", 100, { { 0, "abcd" } }, 10, "abcd", 90, 1000 },
        { "full size ends at once", 1000, { { 0, "abcdefghij" } }, 10, "abcdefghij", 0, 500 },
        // Bytes 40 ms apart: far longer in total than the time-out, each gap far shorter
        // (a loaded machine stretches a gap by a few hundred ms at times).
        { "trickle keeps the read going", 400, trickle("abcdefghijklmnop", 40), 16,
          "abcdefghijklmnop", 560, 4000 },
        { "a gap longer than the time-out ends it",
          100,
          { { 0, "ab" }, { 800, "cd" } },
          10,
          "ab",
          90,
          750 },
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Pty pty;
        SerialPort port;
        port.open(pty.name, config(9600, 8, 1, 0, k.timeout));
        std::thread unit([&] {
            for (const auto &[delay, piece] : k.script) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                pty.send(piece);
            }
        });
        if (!k.script.empty() && k.script.front().first == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<char> buffer(size_t(k.size));
        const auto start = std::chrono::steady_clock::now();
        const int n = port.read(buffer.data(), k.size);
        const int ms = elapsedMs(start);
        unit.join();
        EXPECT_EQ(std::string(buffer.data(), size_t(n)), k.expected);
        EXPECT_GE(ms, k.minMs);
        EXPECT_LE(ms, k.maxMs);
    }
}

TEST(SerialPort, IdleLimitHoldsAcrossTheTickWrap)
{
    Pty pty;
    SerialPort port;
    port.open(pty.name, config(9600, 8, 1, 0, 150));
    pty.send("x");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The tick wraps to 0 some 100 ms into the read, in the silence after the second byte.
    qel::System::setTickCountOffset(0);
    qel::System::setTickCountOffset(0xFFFFFFFFu - 100u - qel::System::tickCount());
    std::thread unit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        pty.send("y");
    });
    char buffer[10];
    const auto start = std::chrono::steady_clock::now();
    const int n = port.read(buffer, 10);
    const int ms = elapsedMs(start);
    unit.join();
    qel::System::setTickCountOffset(0);
    EXPECT_EQ(std::string(buffer, size_t(n)), "xy");
    EXPECT_GE(ms, 200); // 60 ms to the second byte, then 150 ms of silence
    EXPECT_LE(ms, 1000);
}

TEST(SerialPort, HangupIsAReadError)
{
    Pty pty;
    SerialPort port;
    port.open(pty.name, config(9600, 8, 1, 0, 200));
    pty.closeMaster();
    char buffer[4];
    const auto start = std::chrono::steady_clock::now();
    expectThrow<qel::IOException>([&] { port.read(buffer, 4); }, -320,
                                  "Error reading serial port \"" + pty.name
                                      + "\": Input/output error");
    EXPECT_LT(elapsedMs(start), 150);
    EXPECT_TRUE(port.isOpen());
}

TEST(SerialPort, HangupAfterBytesReturnsThemFirst)
{
    Pty pty;
    SerialPort port;
    port.open(pty.name, config(9600, 8, 1, 0, 1000));
    pty.send("ab");
    // The line hangs up while the read waits for the rest.
    std::thread unit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pty.closeMaster();
    });
    char buffer[4];
    int n = 0;
    EXPECT_NO_THROW(n = port.read(buffer, 4));
    unit.join();
    EXPECT_EQ(std::string(buffer, size_t(std::max(n, 0))), "ab");
    expectThrow<qel::IOException>([&] { port.read(buffer, 4); }, -320,
                                  "Error reading serial port \"" + pty.name
                                      + "\": Input/output error");
}

TEST(SerialPort, WriteTakesWhatTheDriverAccepts)
{
    Pty pty;
    SerialPort port;
    port.open(pty.name, config(9600, 8, 1, 0, 100));
    // Nobody reads the master: the driver's buffer fills up.
    const std::vector<char> block(1 << 20, 'u');
    const int first = port.write(block.data(), int(block.size()));
    EXPECT_GT(first, 0);
    EXPECT_LT(first, int(block.size()));
    // The driver may free a little room now and then; once it is full, a write gives it the
    // time-out to take something and then returns 0.
    int last = -1;
    int ms = 0;
    for (int i = 0; i < 50 && last != 0; ++i) {
        const auto start = std::chrono::steady_clock::now();
        last = port.write(block.data(), int(block.size()));
        ms = elapsedMs(start);
    }
    EXPECT_EQ(last, 0);
    EXPECT_GE(ms, 90);
    EXPECT_LE(ms, 1000);
}

TEST(SerialPort, FlushAndPurge)
{
    Pty pty;
    SerialPort port;
    port.open(pty.name);
    pty.send("stale");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    port.purge();
    char buffer[8];
    EXPECT_EQ(port.read(buffer, 8), 0);
    EXPECT_EQ(port.write("Q1\r", 3), 3);
    EXPECT_NO_THROW(port.flush());
    EXPECT_EQ(pty.receive(), "Q1\r");
}

TEST(SerialPort, SettingsReachTheLine)
{
    struct Case
    {
        SerialConfig config;
        speed_t speed; // 0: a custom rate, read back through termios2
        bool twoStopBits;
    } cases[] = {
        { config(2400, 8, 1, 0, 40), B2400, false },
        { config(9600, 8, 2, 0, 40), B9600, true },
        { config(250000, 8, 1, 0, 40), 0, false },
        // After a custom rate both directions come back to the standard one.
        { config(115200, 8, 0, 3, 40), B115200, false }, // 0 and 3: one stop bit, no parity
        // Numbers that equal a speed constant are still rates, not constants.
        { config(13, 8, 1, 0, 40), 0, false },
        { config(4097, 8, 1, 0, 40), 0, false },
        { config(19200, 8, 3, -7, 40), B19200, false },
    };
    Pty pty;
    SerialPort port;
    port.open(pty.name);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.config.toString());
        port.setConfig(k.config);
        EXPECT_EQ(fields(port.getConfig()), fields(k.config)); // kept as given
        const termios t = pty.line();
        EXPECT_EQ(bool(t.c_cflag & CSTOPB), k.twoStopBits);
        const std::string rate = std::to_string(k.config.baudrate);
        EXPECT_EQ(pty.rates(), rate + "/" + rate);
        if (k.speed != 0) {
            EXPECT_EQ(cfgetospeed(&t), k.speed);
            EXPECT_EQ(cfgetispeed(&t), k.speed);
        }
    }
}

TEST(SerialPort, LineFieldsOfTheSettings)
{
    // A pseudo-terminal forces 8 bits without parity, so these are checked on the record the
    // port hands to the driver.
    struct Case
    {
        int data, stop, parity;
        tcflag_t size, parityBits;
        bool twoStop;
    } cases[] = {
        { 8, 1, 0, CS8, 0, false },
        { 7, 1, 2, CS7, PARENB, false },
        { 7, 2, 1, CS7, PARENB | PARODD, true },
        { 6, 1, 3, CS6, 0, false },
        { 5, 0, -1, CS5, 0, false },
        { 8, 2, 2, CS8, PARENB, true },
    };
    for (const Case &k : cases) {
        termios t {};
        t.c_cflag = CS8 | PARENB | PARODD | CSTOPB | CRTSCTS; // leftovers of a former user
        bool custom = true;
        ASSERT_TRUE(qel::serialport_p::applyLineSettings(
            t, config(9600, k.data, k.stop, k.parity, 40), custom));
        EXPECT_FALSE(custom);
        EXPECT_EQ(t.c_cflag & CSIZE, k.size) << k.data;
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD), k.parityBits) << k.parity;
        EXPECT_EQ(bool(t.c_cflag & CSTOPB), k.twoStop) << k.stop;
        EXPECT_TRUE(t.c_cflag & CRTSCTS); // flow control stays as the driver had it
    }

    const SerialConfig impossible[] = { config(9600, 4, 1, 0, 40), config(9600, 9, 1, 0, 40),
                                        config(0, 8, 1, 0, 40), config(-1, 8, 1, 0, 40) };
    for (const SerialConfig &c : impossible) {
        termios t {};
        bool custom = false;
        EXPECT_FALSE(qel::serialport_p::applyLineSettings(t, c, custom)) << c.toString();
    }
}

TEST(SerialPort, FailedSetConfigKeepsPortAndSettings)
{
    Pty pty;
    SerialPort port;
    port.open(pty.name, config(9600, 8, 2, 0, 100));
    for (const SerialConfig &bad : { config(9600, 9, 1, 0, 40), config(0, 8, 1, 0, 40) }) {
        expectThrow<qel::IOException>([&] { port.setConfig(bad); }, -320,
                                      "Error setting config of \"" + pty.name
                                          + "\": Invalid argument");
        EXPECT_TRUE(port.isOpen());
        EXPECT_EQ(fields(port.getConfig()), "9600 8 2 0 100");
        EXPECT_EQ(pty.speed(), B9600);
    }
}

TEST(SerialPort, CloseResetsTheSettings)
{
    Pty pty;
    SerialPort port;
    port.open(pty.name, config(9600, 7, 2, 1, 100));
    EXPECT_EQ(fields(port.getConfig()), "9600 7 2 1 100");
    port.close();
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.getPath(), "");
    EXPECT_EQ(fields(port.getConfig()), "2400 8 1 0 40");
    port.close(); // closing a closed port changes nothing
    EXPECT_EQ(fields(port.getConfig()), "2400 8 1 0 40");

    // Settings changed while closed are applied at the next open, by name alone.
    port.getConfig().setBaudrate(19200);
    port.open(pty.name);
    EXPECT_EQ(pty.speed(), B19200);
    // Reopening an open port by name alone closes it first, so the defaults come back.
    port.open(pty.name);
    EXPECT_EQ(fields(port.getConfig()), "2400 8 1 0 40");
    EXPECT_EQ(pty.speed(), B2400);
    // The open with settings reopens an open port with them.
    port.open(pty.name, config(38400, 8, 2, 0, 60));
    EXPECT_EQ(fields(port.getConfig()), "38400 8 2 0 60");
    EXPECT_EQ(pty.speed(), B38400);
}

TEST(SerialPort, CopiesAreClosedWithTheSettings)
{
    Pty pty;
    SerialPort port;
    port.open(pty.name, config(9600, 7, 2, 1, 100));

    SerialPort copied(port);
    EXPECT_FALSE(copied.isOpen());
    EXPECT_EQ(copied.getPath(), "");
    EXPECT_EQ(fields(copied.getConfig()), "9600 7 2 1 100");

    Pty other;
    SerialPort target;
    target.open(other.name);
    EXPECT_EQ(&target.copy(port), &target);
    EXPECT_FALSE(target.isOpen());
    EXPECT_EQ(fields(target.getConfig()), "9600 7 2 1 100");

    SerialPort assigned;
    assigned = port;
    EXPECT_FALSE(assigned.isOpen());
    // The original still owns its line.
    pty.send("z");
    char c;
    EXPECT_EQ(port.read(&c, 1), 1);
    // The other line was really let go.
    SerialPort again;
    EXPECT_NO_THROW(again.open(other.name));
}

TEST(SerialPort, PinsOnALineWithoutModemLines)
{
    char logName[] = "/tmp/kestravon-serial-log-XXXXXX";
    const int logFd = mkstemp(logName);
    ASSERT_GE(logFd, 0);
    ::close(logFd);
    qel::Logger *logger = qel::Logger::get("devicemanager");
    const qel::LoggerConfig saved = logger->getConfig();
    qel::LoggerConfig traceToFile("devicemanager", 0, 2);
    traceToFile.filename = logName;
    logger->setConfig(traceToFile);

    Pty pty;
    SerialPort port;
    port.open(pty.name);
    EXPECT_NO_THROW(port.setPin(6, true));
    EXPECT_NO_THROW(port.clearPin(7));
    EXPECT_NO_THROW(port.setPin(0, true)); // break
    EXPECT_NO_THROW(port.setPin(0, false));
    for (int pin = 1; pin <= 5; ++pin)
        EXPECT_FALSE(port.getPin(pin)) << pin;

    for (int pin : { 1, 2, 3, 4, 5, 8, -1 })
        expectThrow<qel::InvalidArgumentException>([&] { port.setPin(pin, true); }, -202,
                                                   "Invalid serial port pin");
    for (int pin : { 0, 6, 7, 8, -1 })
        expectThrow<qel::InvalidArgumentException>([&] { port.getPin(pin); }, -202,
                                                   "Invalid serial port pin");
    EXPECT_TRUE(port.isOpen());

    logger->setConfig(saved);
    std::ifstream in(logName);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(logName);
    EXPECT_NE(text.str().find("[TRACE] {devicemanager} SerialPort: \"" + pty.name
                              + "\" has no modem lines, setPin(6) ignored"),
              std::string::npos)
        << text.str();
}
