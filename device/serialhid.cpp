/*
 * Carries a byte stream over 9-byte HID reports by polling: a poll goes out, and the answer counts
 * only once its sequence number changes. Reads first drain the bytes left over from earlier
 * reports and then poll for more; writes cut their data into runs of up to seven bytes. Reading
 * and purging share one poll routine, the leftover queue and the open state, which a failed
 * transfer can clear without closing the HID port underneath. Calls on a closed port or with bad
 * arguments throw, while failing reports are logged and only shorten the result.
 */
#include "serialhid.h"

#include "qel/exception.h"
#include "qel/string.h"
#include "qel/system.h"

#include <algorithm>
#include <cstring>

namespace kestravon {

namespace {

const char *const LoggerName = "serialhid";
const char *const BadArguments = "Null 'buf' argument or 'size' < 0";
const char *const ReadTimeout = "Read: Timeout reached.";
// The shortest sleep between unchanged reports, in ms.
const int MinPollInterval = 20;

// For a byte 8 of 0x35 this gives 3, and dataCountOf gives 5. The number has four bits and wraps
// from 15 to 0, so callers compare it for inequality only, never for order.
int sequenceOf(const unsigned char *report)
{
    return report[8] >> 4;
}

int dataCountOf(const unsigned char *report)
{
    // The mask caps the count at 7, so a loop over data bytes 1 to count never reaches byte 8.
    return report[8] & 0x07;
}

} // namespace

SerialHID::SerialHID()
    : m_logger(qel::Logger::get(LoggerName))
{ }

// The open state, the queued bytes and the failure memory are not taken over; they start at their
// defaults.
SerialHID::SerialHID(const SerialHID &other)
    : qel::SerialPort(other)
    , m_hid(other.m_hid)
    , m_logger(qel::Logger::get(LoggerName))
{ }

SerialHID &SerialHID::operator=(const SerialHID &other)
{
    return copy(other);
}

SerialHID::~SerialHID()
{
    close();
}

void SerialHID::logFailure(const std::string &text)
{
    // The text itself is the key, so the same failure on another path counts as a new one wherever
    // the path is part of the text.
    if (m_failures.fail(text))
        m_logger->error(text);
    else
        m_logger->debug(text);
}

// Never returns: callers rely on the throw and have no branch after it.
void SerialHID::failClosed(const char *operation)
{
    logFailure(std::string(operation) + "port " + qel::String::inDoubleQuotes(path)
               + " is closed.");
    throw qel::FileNotOpenException("Serial port closed", qel::ErrorCode::FileNotOpen);
}

bool SerialHID::beginTransfer(const char *verb, const char *name, const void *buf, int size)
{
    // The order matters: a closed port throws even for a size of 0, and so does a null buffer,
    // since the size is tested for 0 last.
    if (!m_open)
        failClosed(("Error " + std::string(verb) + ": ").c_str());
    if (buf == nullptr || size < 0) {
        logFailure("Error " + std::string(verb) + " port " + qel::String::inDoubleQuotes(path)
                   + ": " + BadArguments + ".");
        throw qel::InvalidArgumentException(BadArguments, qel::ErrorCode::InvalidArgument);
    }
    if (size == 0) {
        m_logger->trace(name + std::string(": 0 bytes."));
        return false;
    }
    return true;
}

void SerialHID::traceBytes(const char *what, const void *bytes, int count)
{
    m_logger->trace(what + toHexText(bytes, count));
}

void SerialHID::open(const char *name)
{
    // Closing first drops the queued bytes of the earlier connection, so they cannot show up in
    // the new one. The failure memory stays, which keeps repeated failed attempts at DEBUG.
    close();
    m_purged = false;
    if (name == nullptr || *name == '\0')
        throw qel::InvalidArgumentException("Error opening port: Path is NULL or empty.",
                                            qel::ErrorCode::InvalidArgument);
    const std::string given = name;
    m_logger->trace("Opening port " + qel::String::inDoubleQuotes(given) + "...");
    try {
        m_hid.open(given);
        setConfig(getConfig());
        m_logger->trace("Port " + qel::String::inDoubleQuotes(given) + " is open.");
        m_open = true;
        // Set only after success: a failed attempt leaves the earlier path in place, which is why
        // the messages here use the given name.
        path = given;
    } catch (const qel::Exception &e) {
        logFailure("Error opening port " + qel::String::inDoubleQuotes(given) + ": "
                   + e.getMessage());
        // The HID port may already be open when the configuration fails, so it is released before
        // the exception goes on to the caller.
        close();
        e.rethrow();
    }
}

void SerialHID::setConfig(const SerialConfig &settings)
{
    if (!path.empty())
        m_logger->trace("Configuring port " + qel::String::inDoubleQuotes(path) + "...");
    const int timeout = settings.timeout;
    getConfig().copy(settings);
    m_hid.setConfig(qel::HIDConfig(timeout));
    if (!path.empty())
        m_logger->trace("Port " + qel::String::inDoubleQuotes(path) + " is configured.");
}

void SerialHID::close()
{
    if (!path.empty())
        m_logger->trace("Closing port " + qel::String::inDoubleQuotes(path) + "...");
    m_hid.close();
    m_received.clear();
    m_purged = false;
    m_open = false;
    if (!path.empty())
        m_logger->trace("Port " + qel::String::inDoubleQuotes(path) + " is closed.");
}

bool SerialHID::isOpen() const
{
    return m_open;
}

uint32_t SerialHID::pollInterval() const
{
    // A time-out of 5 ms gives 20, one of 100 ms gives 100. Callers wait five times this for an
    // answer: 100 ms and 500 ms here.
    return uint32_t(std::max(getConfig().timeout, MinPollInterval));
}

bool SerialHID::readReport(Report &report, bool closeOnReadFailure)
{
    try {
        // A short report is thrown as an exception so that it takes the same path as a failure of
        // the HID port: logged, then false.
        const int n = m_hid.read(report, ReportSize);
        traceBytes("Read HID Report: ", report, n);
        if (n < ReportSize)
            throw qel::IOException("Error reading HID report.", qel::ErrorCode::IO);
        return true;
    } catch (const qel::Exception &e) {
        logFailure(e.getMessage());
        // The unit is gone or broken: the port counts as closed until it is opened again.
        if (closeOnReadFailure)
            m_open = false;
        return false;
    }
}

bool SerialHID::writeReport(const Report &report)
{
    try {
        traceBytes("Write HID Report: ", report, ReportSize);
        if (m_hid.write(report, ReportSize) < ReportSize)
            throw qel::IOException("Error writing HID report.", qel::ErrorCode::IO);
        return true;
    } catch (const qel::Exception &e) {
        logFailure(e.getMessage());
        return false;
    }
}

bool SerialHID::poll(Report &report, int sequence, bool &failed, const char *timeoutText)
{
    const uint32_t interval = pollInterval();
    const uint32_t wait = 5 * interval;
    // The caller's buffer serves as both the poll and the answer, so it must hold the last input
    // report on entry; afterwards it holds the newest one read.
    report[8] = 0xFF;
    if (!writeReport(report)) {
        failed = true;
        return false;
    }
    // Reports the system queued before the poll are old news.
    m_hid.flush();
    const uint32_t polled = qel::System::tickCount();
    for (;;) {
        if (!readReport(report, true)) {
            failed = true;
            return false;
        }
        if (sequenceOf(report) != sequence)
            return true;
        qel::System::sleep(int(interval));
        // Tested after a read and a sleep, so at least one report is read however short the wait
        // is.
        if (qel::System::tickCount() - polled > wait) {
            if (timeoutText)
                logFailure(timeoutText);
            return false;
        }
    }
}

int SerialHID::receive(unsigned char *out, int count, int size)
{
    // Two limits apply: poll bounds the wait for each new report, and this one bounds the time
    // since data last came. Reports with a new sequence number but no data do not extend it.
    const uint32_t wait = 5 * pollInterval();
    Report report {};
    // The first report only tells the current sequence number.
    if (!readReport(report, true))
        return count;
    int sequence = sequenceOf(report);
    uint32_t start = qel::System::tickCount();
    for (;;) {
        bool failed = false;
        if (!poll(report, sequence, failed, ReadTimeout))
            return count;
        sequence = sequenceOf(report);
        const int n = dataCountOf(report);
        if (n > 0) {
            // Data ends the failure episode, so the next failure is logged at ERROR again.
            m_failures.clear();
            start = qel::System::tickCount();
            // A report is taken whole. With 3 bytes wanted and 7 delivered, 3 go to the caller and
            // 4 are queued for the next read.
            for (int i = 1; i <= n; ++i) {
                if (count < size)
                    out[count++] = report[i];
                else
                    m_received.push_back(report[i]);
            }
        }
        if (count == size)
            return count;
        qel::System::sleep(1);
        if (qel::System::tickCount() - start > wait) {
            logFailure(ReadTimeout);
            return count;
        }
    }
}

int SerialHID::read(void *buf, int size)
{
    if (!beginTransfer("reading", "Read", buf, size))
        return 0;

    m_purged = false;
    unsigned char *out = static_cast<unsigned char *>(buf);
    int count = 0;
    // Queued bytes are older than anything still in the unit and must go first. The queue is empty
    // whenever receive is called, so what that appends stays in order.
    while (count < size && !m_received.empty()) {
        out[count++] = m_received.front();
        m_received.pop_front();
    }
    if (count < size)
        count = receive(out, count, size);
    traceBytes("Read: ", out, count);
    m_logger->trace("Read: " + std::to_string(count) + " bytes.");
    return count;
}

int SerialHID::write(const void *buf, int size)
{
    if (!beginTransfer("writing", "Write", buf, size))
        return 0;

    const unsigned char *in = static_cast<const unsigned char *>(buf);
    int sent = 0;
    while (sent < size) {
        // 17 bytes go out as runs of 7, 7 and 3; if the second report fails, the result is 7. The
        // port stays open after such a failure.
        const int run = std::min(ReportData, size - sent);
        Report report {};
        std::memcpy(report + 1, in + sent, size_t(run));
        report[8] = static_cast<unsigned char>(run);
        // Only the bytes of reports that went out count as written.
        if (!writeReport(report))
            break;
        sent += run;
        qel::System::sleep(1);
    }
    traceBytes("Write: ", in, sent);
    m_logger->trace("Write: " + std::to_string(sent) + " bytes.");
    return sent;
}

void SerialHID::purge()
{
    // Reading, opening and closing reset this mark; until then a further purge exchanges no
    // reports.
    if (m_purged) {
        m_logger->trace("Port " + qel::String::inDoubleQuotes(path) + " is purged.");
        return;
    }
    if (!m_open)
        failClosed("Error purging: ");

    m_received.clear();
    Report report {};
    bool failed = !readReport(report, false);
    int dropped = 0;
    if (!failed) {
        int sequence = sequenceOf(report);
        for (int reports = 0; reports < MaxPurgedReports; ++reports) {
            // Silence is an ordinary end here, so no time-out text is passed. After silence or the
            // report limit the port stays open but unmarked, and the next purge polls again.
            if (!poll(report, sequence, failed, nullptr))
                break;
            sequence = sequenceOf(report);
            if (dataCountOf(report) == 0) {
                m_purged = true;
                m_logger->trace("Port " + qel::String::inDoubleQuotes(path) + " is purged.");
                return;
            }
            dropped += dataCountOf(report);
            qel::System::sleep(1);
        }
    }
    if (failed) {
        traceBytes("Purge: ", report, ReportSize);
        m_logger->trace("Purge: " + std::to_string(dropped) + " bytes.");
        // Any failed transfer closes the port here, a failed write included, unlike in read.
        m_open = false;
    }
}

int SerialHID::bytesWaiting()
{
    // Counts only the local queue and does not ask the unit, so 0 does not mean that the unit has
    // nothing to send.
    return m_open ? int(m_received.size()) : 0;
}

void SerialHID::flush()
{
    if (!m_open)
        failClosed("Error flushing: ");
}

void SerialHID::setPin(int, bool)
{
    if (!m_open)
        failClosed("Error setting pin: ");
}

bool SerialHID::getPin(int)
{
    if (!m_open)
        failClosed("Error getting pin: ");
    return false;
}

SerialHID &SerialHID::copy(const SerialHID &other)
{
    // Copying a port onto itself changes nothing and leaves it open if it was.
    if (this != &other) {
        qel::SerialPort::copy(other);
        m_hid.copy(other.m_hid);
    }
    return *this;
}

qel::HIDPort &SerialHID::hidPort()
{
    return m_hid;
}

const qel::HIDPort &SerialHID::hidPort() const
{
    return m_hid;
}

qel::Logger *SerialHID::getLogger() const
{
    return m_logger;
}

std::vector<std::string> SerialHID::listPorts()
{
    return listPorts(0, 0);
}

std::vector<std::string> SerialHID::listPorts(int vid, int pid)
{
    return qel::HIDPort::listPorts(vid, pid);
}

std::string SerialHID::toHexText(const void *bytes, int count)
{
    // Unsigned bytes keep 0xA3 from turning negative and widening to more than two digits. A count
    // of 0 gives "[]".
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += ' ';
        text += qel::String::toHex(static_cast<unsigned int>(b[i]), 2, '0', true);
    }
    return text + "]";
}

} // namespace kestravon
