#include "tavrelldevice.h"

#include "device/deviceid.h"
#include "qel/exception.h"
#include "qel/string.h"
#include "qel/system.h"

#include <algorithm>
#include <cstring>

namespace kestravon {

namespace {

const std::uint8_t HeaderBase = 0xA0;
const std::uint8_t StreamStart = 0x55;

std::uint8_t sum(const std::uint8_t *bytes, int count)
{
    unsigned int s = 0;
    for (int i = 0; i < count; ++i)
        s += bytes[i];
    return std::uint8_t(s & 0xFF);
}

// The request fields in wire order, for the checksums.
void frameBytes(std::uint8_t *frame, std::uint8_t header, std::uint8_t command, std::uint8_t value,
                int address)
{
    frame[0] = header;
    frame[1] = command;
    frame[2] = std::uint8_t((address >> 8) & 0xFF);
    frame[3] = std::uint8_t(address & 0xFF);
    frame[4] = value;
}

} // namespace

TavrellDevice::TavrellDevice() = default;

TavrellDevice::TavrellDevice(const PortInfo &port)
{
    this->port.copy(port);
}

TavrellDevice::TavrellDevice(const TavrellDevice &other)
    : Device()
{
    copy(other);
}

TavrellDevice &TavrellDevice::operator=(const TavrellDevice &other)
{
    return copy(other);
}

TavrellDevice::~TavrellDevice()
{
    hid.close();
    serial.close();
}

std::string TavrellDevice::toString() const
{
    return Device::toString();
}

qel::SerialPort &TavrellDevice::serialPort()
{
    if (port.type == PortType::HID)
        return hid;
    return serial;
}

const qel::SerialPort &TavrellDevice::serialPort() const
{
    if (port.type == PortType::HID)
        return hid;
    return serial;
}

void TavrellDevice::open()
{
    try {
        serialPort().open(port.path, port.config);
        if (port.type == PortType::RS232) {
            serialPort().clearPin(qel::SerialPort::PinDtr);
            serialPort().setPin(qel::SerialPort::PinRts, true);
            qel::System::sleep(50);
        }
    } catch (const qel::Exception &e) {
        throw qel::IOException("Error opening device", qel::ErrorCode::IO, e);
    }
}

void TavrellDevice::close()
{
    serialPort().close();
}

bool TavrellDevice::isOpen() const
{
    return serialPort().isOpen();
}

int TavrellDevice::writeFrame(std::uint8_t header, std::uint8_t command, std::uint8_t value,
                              int address, std::uint8_t checksum)
{
    std::uint8_t frame[6];
    frameBytes(frame, header, command, value, address);
    frame[5] = checksum;
    std::memcpy(m_request, frame, sizeof frame);
    // What a late answer left since the last purge would stand in front of this one's.
    serialPort().purge();
    const int n = serialPort().write(frame, sizeof frame);
    if (n <= 5)
        throw qel::IOException("Error writing device at port "
                                   + qel::String::inDoubleQuotes(port.path),
                               qel::ErrorCode::IO);
    return n;
}

int TavrellDevice::writeFrameSum5(std::uint8_t header, std::uint8_t command, std::uint8_t value,
                                  int address)
{
    std::uint8_t frame[5];
    frameBytes(frame, header, command, value, address);
    return writeFrame(header, command, value, address, sum(frame, 5));
}

int TavrellDevice::writeFrameSum3(std::uint8_t header, std::uint8_t command, std::uint8_t value,
                                  int address)
{
    std::uint8_t frame[5];
    frameBytes(frame, header, command, value, address);
    return writeFrame(header, command, value, address, sum(frame + 2, 3));
}

int TavrellDevice::sendSum5(std::uint8_t command, std::uint8_t value, int address)
{
    const std::uint8_t header = family > 0 ? std::uint8_t(HeaderBase | family) : HeaderBase;
    return writeFrameSum5(header, command, value, address);
}

int TavrellDevice::sendSum3(std::uint8_t command, std::uint8_t value, int address)
{
    const std::uint8_t header = family > 0 ? std::uint8_t(HeaderBase | family) : HeaderBase;
    return writeFrameSum3(header, command, value, address);
}

bool TavrellDevice::answerHeaderValid(std::uint8_t header) const
{
    // Once the family is known, an answer must come from a unit of that family.
    return (header >> 4) == 0xA && (family <= 0 || (header & 0x0F) == family);
}

int TavrellDevice::bytesAfterFrame()
{
    qel::SerialPort &line = serialPort();
    int waiting = line.bytesWaiting();
    // A slow line may still be sending: three characters' time for one more byte. HID reports
    // hand over what came with them at once.
    if (waiting == 0 && port.type != PortType::HID) {
        const int baud = std::max(port.config.baudrate, 300);
        qel::System::sleep(1 + (3 * 10 * 1000 + baud - 1) / baud);
        waiting = line.bytesWaiting();
    }
    return waiting;
}

bool TavrellDevice::awaitLateAnswer()
{
    const std::uint32_t start = qel::System::tickCount();
    while (qel::System::tickCount() - start < std::uint32_t(LateAnswerMs) && !stopRequested()) {
        if (serialPort().bytesWaiting() > 0)
            return true;
        qel::System::sleep(LatePollMs);
    }
    return false;
}

int TavrellDevice::receiveAnswer(std::uint8_t *buffer, int length, bool lateToo)
{
    qel::System::sleep(100);
    int n = serialPort().read(buffer, length + 1);
    // The line was purged before the request: what comes after the time-out is its answer,
    // from a unit that is slow for a moment.
    if (n == 0 && lateToo && awaitLateAnswer())
        n = serialPort().read(buffer, length + 1);
    if (n > 0)
        m_heard = true;
    // What came beyond the answer is looked at before the purge drops it: a stale or doubled
    // byte in front shifts every byte of the answer, and nothing tells such an answer apart
    // from a good one but its length.
    const int extra = n > length ? bytesAfterFrame() : 0;
    serialPort().purge();
    if (n <= 0)
        throw qel::IOException("Error reading device at port "
                                   + qel::String::inDoubleQuotes(port.path) + ": timeout",
                               qel::ErrorCode::IO);
    // An echoing port or a loopback plug hands the request back: that is no unit.
    if (n >= 6 && std::memcmp(buffer, m_request, sizeof m_request) == 0) {
        std::memset(buffer, 0, size_t(n));
        return 0;
    }
    if (extra > 0) {
        std::memset(buffer, 0, size_t(n));
        throw qel::IOException("Error reading device at port "
                                   + qel::String::inDoubleQuotes(port.path) + ": "
                                   + std::to_string(extra) + " bytes more than the answer",
                               qel::ErrorCode::IO);
    }
    return n;
}

int TavrellDevice::readAnswer(std::uint8_t *buffer, int length)
{
    return readAnswerOf(buffer, length, false);
}

int TavrellDevice::readAnswerOf(std::uint8_t *buffer, int length, bool lateToo)
{
    const int n = receiveAnswer(buffer, length, lateToo);
    if (n == 0 || !answerHeaderValid(buffer[0]))
        return 0;
    if (n <= length)
        throw qel::IOException("Error reading device at port "
                                   + qel::String::inDoubleQuotes(port.path),
                               qel::ErrorCode::IO);
    return length;
}

bool TavrellDevice::streamGoesOn()
{
    // A unit that streams fast may have begun its next frame; anything else is not its own.
    int waiting = bytesAfterFrame();
    std::uint8_t next[2] = {};
    waiting = std::min<int>(waiting, sizeof next);
    if (waiting > 0 && serialPort().read(next, waiting) < waiting)
        return false;
    for (int i = 0; i < waiting; ++i) {
        if (next[i] != StreamStart)
            return false;
    }
    return true;
}

int TavrellDevice::readStreamFrame(std::uint8_t *buffer, int size, bool verify)
{
    if (verify && size <= 4)
        throw qel::InvalidArgumentException("Read error: 'size' argument may be >= 5",
                                            qel::ErrorCode::InvalidArgument);
    if (size <= 2)
        throw qel::InvalidArgumentException("Read error: 'size' argument may be >= 3",
                                            qel::ErrorCode::InvalidArgument);

    const std::uint32_t start = qel::System::tickCount();
    serialPort().purge();
    int r = 0;
    bool found = false;
    // The hunt ends after StreamHuntMs even while bytes keep coming, and at a stop request:
    // a chatty device must not hold the detector.
    while (!found && !stopRequested() && qel::System::tickCount() - start < StreamHuntMs) {
        buffer[0] = 0;
        // The first byte may take the rest of the hunt: a line where nothing comes is then
        // waited on once, not once a line time-out. A byte ends the wait when it comes.
        int &lineTimeout = serialPort().getConfig().getTimeout();
        const int timeout = lineTimeout;
        lineTimeout = std::max(timeout, int(StreamHuntMs - (qel::System::tickCount() - start)));
        try {
            r = serialPort().read(buffer, 1);
        } catch (...) {
            lineTimeout = timeout;
            throw;
        }
        lineTimeout = timeout;
        if (r > 0)
            m_heard = true;
        if (r <= 0 || buffer[0] != StreamStart)
            continue;
        r = 1 + serialPort().read(buffer + 1, size - 1);
        if (r > 2 && buffer[1] == StreamStart && (buffer[2] >> 4) == 0xA) {
            found = true;
            if ((buffer[2] & 0x0F) != 0 && family == -1)
                family = buffer[2] & 0x0F;
        }
    }
    if (!found)
        r = 0;
    if (!verify)
        return r;

    if (r <= 4)
        throw qel::IOException("Error reading device " + toString(), qel::ErrorCode::IO);
    unsigned int s = 0;
    for (int i = 0; i <= r - 3; ++i)
        s += buffer[i];
    const std::uint8_t first = std::uint8_t((s >> 8) & 0xFF);
    const std::uint8_t second = std::uint8_t((s + first) & 0xFF);
    if (buffer[r - 2] != first || buffer[r - 1] != second)
        throw qel::DataFormatException("Checksum error " + toString(), qel::ErrorCode::DataFormat);
    return r;
}

int TavrellDevice::readLines(std::uint8_t *buffer, int count)
{
    if (count == 0)
        return 0;
    if (count > 8)
        return 8;
    buffer[0] = 0;
    for (int pin = 1; pin <= std::min(count - 1, 5); ++pin)
        buffer[pin] = serialPort().getPin(pin) ? 1 : 0;
    if (count >= 7)
        buffer[6] = 0;
    if (count == 8)
        buffer[7] = 0;
    return count;
}

void TavrellDevice::sendLineCommand(std::uint8_t command, std::uint8_t value, int address)
{
    if (address != qel::SerialPort::PinBreak && address != qel::SerialPort::PinDtr
        && address != qel::SerialPort::PinRts)
        throw qel::IOException(
            "Invalid address: "
                + qel::String::toHex(static_cast<unsigned int>(address), 8, '0', true) + "H",
            qel::ErrorCode::IO);
    bool on = false;
    switch (command) {
    case WriteByte:
    case OrMask:
        on = value != 0;
        break;
    case AndMask:
        on = value == 0xFF;
        break;
    default:
        throw qel::NotImplementedException(
            "Unknown command: " + qel::String::toHex(unsigned(command), 2, '0', true) + "H",
            qel::ErrorCode::NotImplemented);
    }
    serialPort().setPin(address, on);
}

void TavrellDevice::checkReady() const
{
    if (!serialPort().isOpen())
        throw qel::FileNotOpenException("Device port closed "
                                            + qel::String::inDoubleQuotes(port.path),
                                        qel::ErrorCode::FileNotOpen);
    if (family < 0)
        throw qel::IllegalStateException("Device not detected", qel::ErrorCode::IllegalState);
}

bool TavrellDevice::sendCommand(std::uint8_t command, std::uint8_t value, int address)
{
    checkReady();
    switch (protocol) {
    case DeviceProtocol::Ardeno:
    case DeviceProtocol::Tobrel:
        break;
    case DeviceProtocol::Halvor:
        sendLineCommand(command, value, address);
        return true;
    default:
        throw qel::NotImplementedException("Unknown device protocol",
                                           qel::ErrorCode::NotImplemented);
    }
    // A write leaves the same memory however often the unit takes it (a mask too): one whose
    // acknowledgement is missing or spoilt is sent again, on a line purged of what is left of
    // that answer, so that a command of several writes is not cut short by one bad answer.
    for (int attempt = 1;; ++attempt) {
        m_heard = false;
        try {
            if (protocol == DeviceProtocol::Ardeno)
                sendSum5(command, value, address);
            else
                sendSum3(command, value, address);
            std::uint8_t answer[1] = {};
            readAnswerOf(answer, 0, true);
            if (answerHeaderValid(answer[0]))
                return true;
            // The rest of a spoilt answer arrives before the next request's purge.
            qel::System::sleep(RetryPauseMs);
            if (m_heard && holdsWrite(command, value, address))
                return true;
            if (attempt >= WriteTries || stopRequested())
                return false;
        } catch (const qel::IOException &) {
            // A unit that answered, if spoilt, may have taken the write; one that gave no
            // answer is sent it again at once, as one that is slow to answer has not.
            const bool heard = m_heard;
            qel::System::sleep(RetryPauseMs);
            if (heard && !stopRequested() && holdsWrite(command, value, address))
                return true;
            if (attempt >= WriteTries || stopRequested())
                throw;
        }
    }
}

bool TavrellDevice::holdsWrite(std::uint8_t command, std::uint8_t value, int address)
{
    std::uint8_t byte = 0;
    try {
        if (readMemory(address, &byte, 1) < 1)
            return false;
    } catch (const qel::Exception &) {
        // Unknown: the write is sent again.
        return false;
    }
    switch (command) {
    case WriteByte:
        return byte == value;
    case OrMask:
        return (byte & value) == value;
    case AndMask:
        return (byte & std::uint8_t(~value)) == 0;
    default:
        return false;
    }
}

bool TavrellDevice::writeByte(int address, std::uint8_t value)
{
    return sendCommand(WriteByte, value, address);
}

bool TavrellDevice::setBits(int address, std::uint8_t mask)
{
    return sendCommand(OrMask, mask, address);
}

bool TavrellDevice::clearBits(int address, std::uint8_t mask)
{
    return sendCommand(AndMask, mask, address);
}

int TavrellDevice::readMemory(int address, std::uint8_t *buffer, std::uint8_t length)
{
    m_heard = false;
    checkReady();
    switch (protocol) {
    case DeviceProtocol::Tobrel:
        sendSum3(ReadBytes, length, address);
        break;
    case DeviceProtocol::Ardeno:
        sendSum5(ReadBytes, length, address);
        break;
    case DeviceProtocol::Halvor:
    case DeviceProtocol::Quenta:
        break;
    default:
        throw qel::NotImplementedException("Unknown device protocol",
                                           qel::ErrorCode::NotImplemented);
    }

    std::uint8_t work[256 + 5] = {};
    if (protocol == DeviceProtocol::Quenta) {
        const int r = readStreamFrame(work, (length + 5) & 0xFF, true);
        if (r != length + 5 || work[0] != StreamStart || work[1] != StreamStart
            || !answerHeaderValid(work[2]) || !streamGoesOn())
            return 0;
        std::memcpy(buffer, work + 3, length);
        return r;
    }
    if (protocol == DeviceProtocol::Halvor) {
        m_heard = true; // the lines are always there to read
        const int r = readLines(work, length);
        if (r != length)
            return 0;
        std::memcpy(buffer, work, size_t(r));
        return r;
    }
    if (readAnswerOf(work, length, true) != length || !answerHeaderValid(work[0]))
        return 0;
    std::memcpy(buffer, work + 1, length);
    return length;
}

TavrellDevice &TavrellDevice::copy(const TavrellDevice &other)
{
    if (this == &other)
        return *this;
    unitId = other.unitId;
    protocol = other.protocol;
    port.copy(other.port);
    hid.copy(other.hid);
    serial.copy(other.serial);
    vars.copy(other.vars);
    flags.copy(other.flags);
    fail.copy(other.fail);
    id = other.id;
    family = other.family;
    model = other.model;
    version = other.version;
    return *this;
}

std::uint32_t TavrellDevice::pathHash(const std::string &path)
{
    return DeviceId::pathHash(path);
}

std::string TavrellDevice::deviceIdText() const
{
    if (port.type == PortType::RS232)
        return qel::String::toHex(DeviceId::serialHash(port.path), 8, '0', true) + "00";
    // A family not learnt (-1) still gives two digits: the text keeps its ten characters.
    return qel::String::toHex(unitId, 8, '0', true)
        + qel::String::toHex(static_cast<unsigned int>(family) & 0xFF, 2, '0', true);
}

void TavrellDevice::setStopCheck(std::function<bool()> check)
{
    m_stopCheck = std::move(check);
}

bool TavrellDevice::stopRequested() const
{
    return m_stopCheck && m_stopCheck();
}

} // namespace kestravon
