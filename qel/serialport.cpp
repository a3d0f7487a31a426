/*
 * Drives a tty through a non-blocking descriptor and does the waiting itself with poll. Opening
 * checks the device node, claims it and applies the stored settings; setConfig does that through
 * applyLineSettings and, for rates outside the table, setCustomRate. The settings in m_config also
 * supply the time-out of read and write. A read error that follows received bytes is parked in
 * m_pendingError for the next read. Closing an open port resets handle, parked error, name and
 * settings together, so settings for a new line must be stored after it.
 */
#include "serialport.h"

#include "exception.h"
#include "filedescriptor.h"
#include "logger.h"
#include "serialport_p.h"
#include "serialportlist.h"
#include "string.h"
#include "system.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

namespace qel {

namespace {

// Milliseconds, used by read and write when the configured time-out is zero or negative.
const int DefaultTimeout = 40;

// The device library owns the serial traffic and configures this logger.
const char *const LoggerName = "devicemanager";

// A pseudo-terminal has no modem lines; its driver answers these.
bool isNoModemLines(int error)
{
    return error == ENOTTY || error == EINVAL;
}

} // namespace

namespace serialport_p {

// The table leaves out B0, whose value is 0, so 0 can only mean "not found": 9600 gives B9600,
// 250000 gives 0.
unsigned int standardSpeed(int baudrate)
{
    static const struct
    {
        int rate;
        speed_t speed;
    } table[] = {
        { 50, B50 },           { 75, B75 },           { 110, B110 },         { 134, B134 },
        { 150, B150 },         { 200, B200 },         { 300, B300 },         { 600, B600 },
        { 1200, B1200 },       { 1800, B1800 },       { 2400, B2400 },       { 4800, B4800 },
        { 9600, B9600 },       { 19200, B19200 },     { 38400, B38400 },     { 57600, B57600 },
        { 115200, B115200 },   { 230400, B230400 },   { 460800, B460800 },   { 500000, B500000 },
        { 576000, B576000 },   { 921600, B921600 },   { 1000000, B1000000 }, { 1152000, B1152000 },
        { 1500000, B1500000 }, { 2000000, B2000000 }, { 2500000, B2500000 }, { 3000000, B3000000 },
        { 3500000, B3500000 }, { 4000000, B4000000 },
    };
    for (const auto &entry : table) {
        if (entry.rate == baudrate)
            return entry.speed;
    }
    return 0;
}

// Rejects a bad rate or data bit count before touching t. Parity 1 is odd, 2 is even and any other
// value none; only a stopbits of 2 gives two stop bits.
bool applyLineSettings(termios &t, const SerialConfig &config, bool &customRate)
{
    static const tcflag_t sizes[] = { CS5, CS6, CS7, CS8 };
    if (config.baudrate <= 0 || config.databits < 5 || config.databits > 8)
        return false;

    // Raw mode: a cooked tty echoes, translates CR and swallows XON/XOFF, which corrupts the
    // binary protocols of the units.
    cfmakeraw(&t);
    // CLOCAL ignores the carrier line and CREAD enables the receiver. With VMIN and VTIME at 0 the
    // driver answers at once with what it has; SerialPort::read does the waiting.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;

    const speed_t speed = standardSpeed(config.baudrate);
    customRate = speed == 0;
    // No separate input rate: one left by a custom rate would stay in force otherwise.
    t.c_cflag &= ~CIBAUD;
    if (!customRate)
        cfsetspeed(&t, speed);

    // The size is a multi-bit field, so the old bits are cleared first. The table starts at five
    // bits: 8 picks sizes[3], CS8.
    t.c_cflag = (t.c_cflag & ~CSIZE) | sizes[config.databits - 5];
    t.c_cflag &= ~(PARENB | PARODD);
    if (config.parity == 1)
        t.c_cflag |= PARENB | PARODD;
    else if (config.parity == 2)
        t.c_cflag |= PARENB;
    if (config.stopbits == 2)
        t.c_cflag |= CSTOPB;
    else
        t.c_cflag &= ~CSTOPB;
    return true;
}

} // namespace serialport_p

SerialPort::SerialPort() = default;

SerialPort::SerialPort(const SerialPort &other)
    : Port()
    , m_config(other.m_config)
{ }

SerialPort &SerialPort::operator=(const SerialPort &other)
{
    return copy(other);
}

SerialPort::~SerialPort()
{
    close();
}

// Takes the error as a value because errno may change while the message is built. The text uses
// path, so this must run before close() clears it.
void SerialPort::fail(const char *prefix, int error) const
{
    throw IOException(prefix + String::inDoubleQuotes(path) + ": " + System::errorText(error),
                      ErrorCode::IO);
}

void SerialPort::checkOpen() const
{
    if (!m_handle)
        throw FileNotOpenException("Serial port closed", ErrorCode::FileNotOpen);
}

// An open line is closed first, even when the new name turns out invalid, and its settings return
// to the defaults. On a closed port the settings stored earlier are kept and applied here. A
// failure leaves the port closed.
void SerialPort::open(const char *name)
{
    close();
    if (name == nullptr || *name == '\0')
        throw InvalidArgumentException("Null or empty argument 'fPath'",
                                       ErrorCode::InvalidArgument);
    path = name;
    const std::string device = path.find('/') == std::string::npos ? "/dev/" + path : path;

    const auto refuse = [this](const std::string &reason) {
        const std::string given = path;
        path.clear();
        throw OpenFileException("Error opening " + String::inDoubleQuotes(given) + ": " + reason,
                                ErrorCode::OpenFile);
    };
    // Looked at before it is opened: opening some other kinds of device node (a watchdog, a
    // tape) acts on the device, and a file or a pipe is no line at all.
    struct stat named;
    if (::stat(device.c_str(), &named) != 0)
        refuse(System::errorText(errno));
    if (!S_ISCHR(named.st_mode))
        refuse("not a character device");
    // O_NONBLOCK keeps the open from waiting for a carrier and makes later reads and writes return
    // instead of blocking; O_NOCTTY keeps the tty from becoming the controlling terminal.
    FileDescriptor fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        refuse(System::errorText(errno));
    // The node may have been swapped between the look and the open.
    struct stat opened;
    if (::fstat(fd.get(), &opened) != 0 || !S_ISCHR(opened.st_mode)
        || opened.st_rdev != named.st_rdev)
        refuse("not a character device");
    // TIOCEXCL keeps out later opens, except by root; the lock keeps out every other user of
    // this code, root included.
    if (ioctl(fd.get(), TIOCEXCL) != 0 || flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        refuse(System::errorText(errno));
    m_handle = std::move(fd);
    m_pendingError = 0;

    try {
        setConfig(m_config);
    } catch (...) {
        // A port whose line cannot be set up is no use to anybody: do not hold it.
        close();
        throw;
    }
}

void SerialPort::open(const char *name, const SerialConfig &config)
{
    // Closing an open port resets m_config, so it must come before the new settings are stored.
    // The close() inside open(name) then finds no handle and returns early, leaving them in place.
    close();
    m_config = config;
    open(name);
}

void SerialPort::open(const std::string &name, const SerialConfig &config)
{
    open(name.c_str(), config);
}

void SerialPort::close()
{
    if (!m_handle)
        return;
    // Exclusive mode belongs to the tty, not to this descriptor, so it could outlast the close if
    // another process still holds the line.
    ioctl(m_handle.get(), TIOCNXCL);
    m_handle.reset();
    m_pendingError = 0;
    path.clear();
    m_config.clear();
}

bool SerialPort::isOpen() const
{
    return m_handle.isValid();
}

SerialPort &SerialPort::copy(const SerialPort &other)
{
    close();
    m_config = other.m_config;
    return *this;
}

void SerialPort::setConfig(const SerialConfig &newConfig)
{
    checkOpen();
    termios t {};
    if (tcgetattr(m_handle.get(), &t) != 0)
        fail("Error getting config of ", errno);
    bool customRate = false;
    if (!serialport_p::applyLineSettings(t, newConfig, customRate))
        fail("Error setting config of ", EINVAL);
    if (tcsetattr(m_handle.get(), TCSANOW, &t) != 0)
        fail("Error setting config of ", errno);
    // Must follow tcsetattr: setCustomRate reads the settings back from the driver and replaces
    // only the rate, so the framing set above is kept.
    if (customRate) {
        const int error = serialport_p::setCustomRate(m_handle.get(), newConfig.baudrate);
        if (error != 0)
            fail("Error setting config of ", error);
    }
    // Stored last, so after a failure m_config still holds the former settings, although the line
    // may have taken the new framing if only the custom rate was refused.
    m_config = newConfig;
}

SerialConfig &SerialPort::getConfig()
{
    return m_config;
}

const SerialConfig &SerialPort::getConfig() const
{
    return m_config;
}

// Collects bytes until buf is full or the line has been silent for the time-out, so a steady
// stream can run longer than that. With 40 ms and bytes at 0, 30 and 60 ms, a larger buffer comes
// back with three bytes at about 100 ms.
int SerialPort::read(void *buf, int size)
{
    checkOpen();
    if (buf == nullptr || size < 0)
        throw InvalidArgumentException("Null 'buf' argument or 'size' < 0",
                                       ErrorCode::InvalidArgument);
    if (size == 0)
        return 0;
    // A failure that came after bytes of the last call: those went back first.
    if (const int error = std::exchange(m_pendingError, 0))
        fail("Error reading serial port ", error);

    const uint32_t idleLimit = m_config.timeout > 0 ? uint32_t(m_config.timeout) : DefaultTimeout;
    char *out = static_cast<char *>(buf);
    int total = 0;
    uint32_t lastProgress = System::tickCount();
    bool hungUp = false;
    // The bytes read so far are the caller's: a failure after some is reported by the next call.
    const auto failAfter = [&](int error) {
        if (total == 0)
            fail("Error reading serial port ", error);
        m_pendingError = error;
        return total;
    };
    for (;;) {
        const ssize_t n = ::read(m_handle.get(), out + total, size_t(size - total));
        if (n > 0) {
            total += int(n);
            if (total == size)
                return total;
            lastProgress = System::tickCount();
            continue;
        }
        // A result of 0 falls through as "nothing queued", which is how a quiet tty answers with
        // VMIN at 0; errno counts only for a negative result.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return failAfter(errno);
        // A line that hangs up (the device went away) reads as end of file for ever: report
        // it instead of returning at once, again and again, with nothing.
        if (hungUp)
            return failAfter(EIO);

        // Unsigned difference: right across the wrap of the tick.
        const uint32_t idle = System::tickCount() - lastProgress;
        if (idle >= idleLimit)
            return total;
        pollfd p { m_handle.get(), POLLIN, 0 };
        const int ready = poll(&p, 1, int(idleLimit - idle));
        if (ready < 0 && errno != EINTR)
            return failAfter(errno);
        // Only noted here: bytes may still be queued, so the loop reads until nothing more comes
        // and then reports EIO.
        if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            hungUp = true;
    }
}

// May take fewer bytes than given and returns that count, so the caller must send the rest.
int SerialPort::write(const void *buf, int size)
{
    checkOpen();
    if (buf == nullptr || size < 0)
        throw InvalidArgumentException("Null 'buf' argument or 'size' < 0",
                                       ErrorCode::InvalidArgument);
    if (size == 0)
        return 0;

    const int timeout = m_config.timeout > 0 ? m_config.timeout : DefaultTimeout;
    bool waited = false;
    for (;;) {
        const ssize_t n = ::write(m_handle.get(), buf, size_t(size));
        if (n >= 0)
            return int(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            fail("Error writing serial port ", errno);
        // The driver's buffer is full: give it up to the time-out to take something.
        if (waited)
            return 0;
        // Set before poll, so there is at most one wait and then another write attempt, even when
        // a signal cuts the wait short.
        waited = true;
        pollfd p { m_handle.get(), POLLOUT, 0 };
        if (poll(&p, 1, timeout) < 0 && errno != EINTR)
            fail("Error writing serial port ", errno);
    }
}

// Not bound by the configured time-out: tcdrain blocks for as long as the output takes.
void SerialPort::flush()
{
    checkOpen();
    if (tcdrain(m_handle.get()) != 0)
        fail("Error flushing serial port ", errno);
}

void SerialPort::purge()
{
    checkOpen();
    if (tcflush(m_handle.get(), TCIOFLUSH) != 0)
        fail("Error purging serial port ", errno);
}

int SerialPort::bytesWaiting()
{
    if (m_handle.get() < 0)
        return 0;
    int count = 0;
    if (ioctl(m_handle.get(), FIONREAD, &count) != 0)
        fail("Error reading serial port ", errno);
    return count;
}

void SerialPort::traceNoModemLines(const char *operation, int pin, int error) const
{
    Logger::get(LoggerName)
        ->trace("SerialPort: " + String::inDoubleQuotes(path) + " has no modem lines, " + operation
                + "(" + std::to_string(pin) + ") ignored: " + System::errorText(error));
}

// Break has its own pair of requests. DTR and RTS go through TIOCMBIS and TIOCMBIC, which change
// only the given bit and leave the other line alone. Any other pin throws.
void SerialPort::setPin(int pin, bool on)
{
    checkOpen();
    int result = 0;
    if (pin == PinBreak) {
        result = ioctl(m_handle.get(), on ? TIOCSBRK : TIOCCBRK);
    } else if (pin == PinDtr || pin == PinRts) {
        const int bits = pin == PinDtr ? TIOCM_DTR : TIOCM_RTS;
        result = ioctl(m_handle.get(), on ? TIOCMBIS : TIOCMBIC, &bits);
    } else {
        throw InvalidArgumentException("Invalid serial port pin", ErrorCode::InvalidArgument);
    }
    if (result != 0) {
        const int error = errno;
        if (!isNoModemLines(error))
            fail("Error setting serial port pin ", error);
        traceNoModemLines(on ? "setPin" : "clearPin", pin, error);
    }
}

void SerialPort::clearPin(int pin)
{
    setPin(pin, false);
}

bool SerialPort::getPin(int pin)
{
    checkOpen();
    int status = 0;
    if (ioctl(m_handle.get(), TIOCMGET, &status) != 0) {
        const int error = errno;
        if (!isNoModemLines(error))
            fail("Error getting serial port status ", error);
        traceNoModemLines("getPin", pin, error);
        // Without modem lines the four input pins read as off; an invalid pin still throws below.
        status = 0;
    }
    // Only input lines can be read back: PinBreak, PinDtr and PinRts reach the default branch and
    // throw.
    switch (pin) {
    case PinNone:
        return false;
    case PinCts:
        return (status & TIOCM_CTS) != 0;
    case PinDsr:
        return (status & TIOCM_DSR) != 0;
    case PinRing:
        return (status & TIOCM_RNG) != 0;
    case PinCarrier:
        return (status & TIOCM_CAR) != 0;
    default:
        throw InvalidArgumentException("Invalid serial port pin", ErrorCode::InvalidArgument);
    }
}

std::string SerialPort::toString() const
{
    return Port::toString() + ", " + m_config.toString();
}

int SerialPort::descriptor() const
{
    return m_handle.get();
}

// The list functions only forward to SerialPortList; being static, they need no open port.
std::vector<std::string> SerialPort::listPorts()
{
    return SerialPortList::listPorts();
}

std::vector<std::string> SerialPort::listPorts(int vid, int pid)
{
    return SerialPortList::listPorts(vid, pid);
}

std::vector<std::string> SerialPort::listSerialCommPorts(bool nonStandard)
{
    return SerialPortList::listSerialCommPorts(nonStandard);
}

std::vector<std::string> SerialPort::listUsbPorts(int vid, int pid)
{
    return SerialPortList::listUsbPorts(vid, pid);
}

} // namespace qel
