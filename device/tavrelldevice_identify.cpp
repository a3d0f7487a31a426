// Identification of a unit: its framing, family and identifier, and the verdict.

#include "tavrelldevice.h"

#include "device/deviceid.h"
#include "device/idblock.h"
#include "qel/exception.h"
#include "qel/system.h"

#include <algorithm>
#include <cstring>

namespace kestravon {

namespace {

const int WhoIsAddress = 0x8E01;
const std::uint8_t WhoIsHeader = 0xAF;
// The probe reads one byte at this address in each framing.
const int ProbeAddress = 0x0085;
const int IdRetryMs = 20;
const int LinePollMs = 5;
// A line that is not there at once is looked for less and less often, up to this: the test
// waits seconds on every port without a unit, and a status-line unit's line stays up.
const int LinePollMaxMs = 80;

std::uint32_t littleEndian(const std::uint8_t *bytes)
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16
        | std::uint32_t(bytes[3]) << 24;
}

bool hasMarker(const std::uint8_t *bytes)
{
    return std::memcmp(bytes, idblock::Marker, sizeof idblock::Marker) == 0;
}

} // namespace

bool TavrellDevice::detect(const qel::SerialPort::SerialConfig &settings, bool testLines)
{
    m_heard = false;
    m_testLines = testLines;
    m_linesTested = false;
    protocol = DeviceProtocol::Unknown;
    family = -1;
    model = -1;
    id.clear();
    version.clear();
    unitId = 0;
    port.isSoftUsb = false;
    port.config.copy(settings);

    open();
    identify();
    close();
    id = deviceIdText();
    return isDetected();
}

void TavrellDevice::identify()
{
    whoIs();
    if (stopRequested())
        return;
    readID();
    if (stopRequested())
        return;

    bool probed = false;
    if (port.type == PortType::HID && unitId == 0) {
        assignRandomId();
        if (protocol == DeviceProtocol::Unknown)
            protocol = DeviceProtocol::Ardeno;
        probed = true;
    } else if (protocol == DeviceProtocol::Unknown) {
        probeProtocol();
        probed = true;
    } else if (family == -1) {
        whoIs();
    }
    if (stopRequested())
        return;

    if (probed && family == -1) {
        if (protocol == DeviceProtocol::Unknown)
            return;
        whoIs();
    }
    if (unitId == 0 && protocol != DeviceProtocol::Unknown && port.type != PortType::RS232)
        readID();
}

void TavrellDevice::assignRandomId()
{
    // Made from the port's path rather than drawn: a unit that does not keep it gets the same
    // one at every detection on that port, so its settings and history stay its own.
    const std::uint32_t random = DeviceId::hidIdentifier(port.path);
    for (int pass = 0; pass < 3; ++pass) {
        try {
            unitId = random;
            writeID();
            unitId = readIDFromFeature();
            if (unitId != random)
                throw qel::DataFormatException("Invalid ID.", qel::ErrorCode::DataFormat);
        } catch (const qel::Exception &) {
            // A unit that does not keep the identifier is given it again at the next detection.
        }
    }
    unitId = random;
}

void TavrellDevice::whoIs()
{
    if (port.type != PortType::HID) {
        std::uint8_t frame[40] = {};
        int r = 0;
        try {
            r = readStreamFrame(frame, sizeof frame, false);
        } catch (const qel::Exception &) { }
        if (r > 2) {
            protocol = DeviceProtocol::Quenta;
            return;
        }
    }
    if (protocol == DeviceProtocol::Quenta)
        return;

    std::uint8_t answer[9] = {};
    int n = 0;
    try {
        writeFrameSum5(WhoIsHeader, WhoIs, 0, WhoIsAddress);
        n = receiveAnswer(answer, 8);
    } catch (const qel::Exception &) { }
    // The first byte counts even when the answer was too short: some units answer the who-is
    // with their header alone. Whether it is a unit is then for the ID block's marker (or the
    // probes) to say. An answer with more bytes than it holds is none.
    if (n <= 0)
        return;
    const int high = answer[0] >> 4;
    const int low = answer[0] & 0x0F;
    if ((high == 0xA || high == 0xC) && low != 0)
        family = low;
}

void TavrellDevice::readID()
{
    if (port.type == PortType::RS232)
        return;
    const bool onHid = port.type == PortType::HID;
    for (int attempt = 0; attempt < (onHid ? 3 : 1); ++attempt) {
        unitId = readIDFromMemory();
        if (unitId != 0) {
            if (onHid) {
                port.isSoftUsb = true;
                protocol = DeviceProtocol::Tobrel;
            }
            return;
        }
        qel::System::sleep(IdRetryMs);
    }
    if (!onHid)
        return;
    try {
        for (int attempt = 0; attempt < 3; ++attempt) {
            unitId = readIDFromFeature();
            if (unitId != 0) {
                port.isSoftUsb = false;
                protocol = DeviceProtocol::Ardeno;
                return;
            }
            qel::System::sleep(IdRetryMs);
        }
    } catch (const qel::Exception &) { }
}

std::uint32_t TavrellDevice::readIDFromMemory()
{
    if (port.type == PortType::RS232)
        return 0;
    try {
        // The ID block is read with the five-byte checksum in every framing.
        sendSum5(ReadBytes, idblock::Size, idblock::Address);
        std::uint8_t answer[idblock::Size + 1] = {};
        if (readAnswer(answer, idblock::Size) != idblock::Size || !hasMarker(answer + 5))
            return 0;
        return littleEndian(answer + 1);
    } catch (const qel::Exception &) {
        return 0;
    }
}

std::uint32_t TavrellDevice::readIDFromFeature()
{
    if (port.type != PortType::HID)
        return 0;
    std::uint8_t report[idblock::Size + 1] = {};
    if (hid.hidPort().getFeature(report, sizeof report) <= idblock::Size)
        throw qel::IOException("Error getting ID by GetFeature", qel::ErrorCode::IO);
    if (!hasMarker(report + 5))
        return 0;
    return littleEndian(report + 1);
}

void TavrellDevice::writeID()
{
    if (port.type != PortType::HID || port.isSoftUsb)
        throw qel::NotImplementedException("Method not supported in this device (writeID) "
                                               + toString(),
                                           qel::ErrorCode::NotImplemented);
    std::uint8_t report[idblock::Size + 1] = {};
    for (int k = 0; k < 4; ++k)
        report[1 + k] = std::uint8_t((unitId >> (8 * k)) & 0xFF);
    std::memcpy(report + 5, idblock::Marker, sizeof idblock::Marker);
    if (hid.hidPort().setFeature(report, sizeof report) <= idblock::Size)
        throw qel::IOException("Error writing device " + toString(), qel::ErrorCode::IO);
}

void TavrellDevice::probeProtocol()
{
    whoIs();
    if (family > 0) {
        std::uint8_t answer[2] = {};
        if (port.type != PortType::RS232) {
            try {
                sendSum3(ReadBytes, 1, ProbeAddress);
                readAnswer(answer, 1);
                if (answerHeaderValid(answer[0])) {
                    protocol = DeviceProtocol::Tobrel;
                    return;
                }
            } catch (const qel::Exception &) { }
        }
        answer[0] = 0;
        try {
            sendSum5(ReadBytes, 1, ProbeAddress);
            readAnswer(answer, 1);
            if (answerHeaderValid(answer[0])) {
                protocol = DeviceProtocol::Ardeno;
                return;
            }
        } catch (const qel::Exception &) { }
    }
    if (port.type == PortType::RS232 && m_testLines)
        statusLineTest();
}

void TavrellDevice::statusLineTest()
{
    // A status-line unit shows a line while RTS is on and none while it is off.
    m_linesTested = true;
    try {
        qel::SerialPort &line = serialPort();
        line.clearPin(qel::SerialPort::PinBreak);
        line.clearPin(qel::SerialPort::PinDtr);
        line.setPin(qel::SerialPort::PinRts, true);
        const std::uint32_t start = qel::System::tickCount();
        for (int pause = LinePollMs;; pause = std::min(2 * pause, LinePollMaxMs)) {
            if (stopRequested())
                return;
            qel::System::sleep(pause);
            if (anyLineActive())
                break;
            if (qel::System::tickCount() - start >= std::uint32_t(LineTestMs))
                return;
        }
        line.clearPin(qel::SerialPort::PinRts);
        qel::System::sleep(LinePollMs);
        const bool stillActive = anyLineActive();
        line.setPin(qel::SerialPort::PinRts, true);
        if (stillActive)
            return;
        protocol = DeviceProtocol::Halvor;
        family = 0;
    } catch (const qel::Exception &) { }
}

bool TavrellDevice::anyLineActive()
{
    try {
        for (int pin :
             { qel::SerialPort::PinCts, qel::SerialPort::PinCarrier, qel::SerialPort::PinDsr }) {
            if (serialPort().getPin(pin))
                return true;
        }
    } catch (const qel::Exception &) { }
    return false;
}

bool TavrellDevice::isDetected() const
{
    if (unitId == 0 && port.type != PortType::RS232)
        return false;
    if (family == -1)
        return false;
    return protocol != DeviceProtocol::Unknown;
}

} // namespace kestravon
