#pragma once

#include "device/memorywriter.h"
#include "device/serialhid.h"
#include "model/device.h"
#include "qel/serialport.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kestravon {

// The driver of the maker's UPS protocol for one unit on one port. Its Device part is the
// unit's record. The unit's product line (the Device's protocol) selects the framing:
//   Halvor  the modem status lines of an RS232 port; the output lines are its commands;
//   Quenta  stream frames the unit sends unasked: 55 55 header data... check1 check2;
//   Ardeno  six-byte requests, the checksum over bytes 0-4;
//   Tobrel  six-byte requests, the checksum over bytes 2-4.
// A request is header (0xA0 | family, or 0xAF for who-is), command, address high, address
// low, value, checksum; the unit answers with its header (0xA0 | family), followed for a read
// by the bytes asked for.
//
// Used by one thread, its detector's. Failures are raised; the class logs nothing. Action
// scripts write the unit's memory through it.
class TavrellDevice : public Device, public MemoryWriter
{
public:
    enum Command : std::uint8_t {
        WriteByte = 1,
        AndMask = 2,
        OrMask = 3,
        ReadBytes = 4,
        WhoIs = 0xFE,
    };

    TavrellDevice();
    explicit TavrellDevice(const PortInfo &port);
    // The same as copy.
    TavrellDevice(const TavrellDevice &other);
    TavrellDevice &operator=(const TavrellDevice &other);
    ~TavrellDevice() override;

    // The Device's dump.
    std::string toString() const override;

    // Frames. Each returns the count written; fewer than 6 bytes is a failure.
    virtual int writeFrame(std::uint8_t header, std::uint8_t command, std::uint8_t value,
                           int address, std::uint8_t checksum);
    virtual int writeFrameSum5(std::uint8_t header, std::uint8_t command, std::uint8_t value,
                               int address);
    virtual int sendSum5(std::uint8_t command, std::uint8_t value, int address);
    virtual int writeFrameSum3(std::uint8_t header, std::uint8_t command, std::uint8_t value,
                               int address);
    virtual int sendSum3(std::uint8_t command, std::uint8_t value, int address);
    // Switches output line address (0 break, 6 DTR, 7 RTS) as command 1-3 with value says.
    virtual void sendLineCommand(std::uint8_t command, std::uint8_t value, int address);
    // The header and length bytes into buffer (length + 1 bytes): length, or 0 when the header
    // is not the unit's or the port only echoed the request. An answer cut short, or followed
    // by more bytes than it holds, is a failure.
    virtual int readAnswer(std::uint8_t *buffer, int length);
    // One stream frame of size bytes; the count read (0 when none was found).
    virtual int readStreamFrame(std::uint8_t *buffer, int size, bool verify);
    // The line image: 0, lines 1-5 as 0 or 1, 0, 0; count bytes of it, at most 8.
    virtual int readLines(std::uint8_t *buffer, int count);

    // Identification (see tavrelldevice_identify.cpp).
    virtual void writeID();
    virtual void whoIs();
    virtual void readID();
    virtual std::uint32_t readIDFromMemory();
    virtual std::uint32_t readIDFromFeature();
    virtual void probeProtocol();
    virtual bool anyLineActive();

    // One command in the unit's framing: true when the answer carries the unit's header. A
    // request framing sends it up to WriteTries times while the acknowledgement is missing,
    // spoilt or another unit's; the last failure is the answer. After an acknowledgement that
    // came spoilt the byte is read back: a unit whose memory shows the write has taken it, and
    // is not sent it again (a command bit sent again may restart what it started, such as a
    // switch-off delay).
    virtual bool sendCommand(std::uint8_t command, std::uint8_t value, int address);
    // The port the unit talks through: hid on HID ports, serial on the others.
    virtual qel::SerialPort &serialPort();
    virtual const qel::SerialPort &serialPort() const;
    // Identifies the unit with these line settings: opens the port, learns the framing, the
    // family and the identifier, closes the port and builds the id text. Only a failure to
    // open leaves it. Without testLines the status-line test is left out: the lines answer
    // alike at every line speed, so one test is enough for a round of settings; linesTested
    // says whether the last detect ran it.
    virtual bool detect(const qel::SerialPort::SerialConfig &settings, bool testLines = true);
    bool linesTested() const { return m_linesTested; }
    // Opens the port with the port description's path and settings.
    virtual void open();
    virtual void close();
    virtual bool isOpen() const;

    // Memory access: byte writes and bit masks answer whether the unit acknowledged;
    // readMemory gives the count read (length; length + 5 for a stream frame), 0 for a bad
    // answer: another unit's header, or a stream frame followed by bytes that begin no frame.
    bool writeByte(int address, std::uint8_t value) override;
    bool setBits(int address, std::uint8_t mask) override;
    bool clearBits(int address, std::uint8_t mask) override;
    virtual int readMemory(int address, std::uint8_t *buffer, std::uint8_t length);
    // Whether anything came back for the last readMemory (or send of a command), good or
    // spoilt: a unit whose answers come spoilt is there, one that gives none may be gone. After
    // a detect: whether any byte came during it.
    bool heard() const { return m_heard; }

    using Device::copy;
    // Takes the unit's identity, port, settings and readings; idPc, last and the names stay.
    virtual TavrellDevice &copy(const TavrellDevice &other);
    // The verdict on the current fields.
    virtual bool isDetected() const;

    // The id text of the current fields: on RS232 ports the path hash and "00", else the
    // identifier and the family.
    std::string deviceIdText() const;
    // The hash of a port path that names RS232 units: h = (h + c) << 2 for each character c
    // taken as a signed byte. Stored databases key on it.
    static std::uint32_t pathHash(const std::string &path);
    // Checked during every blocking step of an identification: true ends it.
    void setStopCheck(std::function<bool()> check);

    // How long a stream hunt may go on at most, whatever the unit sends.
    static constexpr int StreamHuntMs = 1500;
    // How long the status-line test waits for a line.
    static constexpr int LineTestMs = 5000;
    // Sends of one write at most, and the pause before each one after the first.
    static constexpr int WriteTries = 3;
    static constexpr int RetryPauseMs = 50;
    // How long memory reads and writes of an identified unit wait for an answer that is late,
    // and how often they look.
    static constexpr int LateAnswerMs = 1000;
    static constexpr int LatePollMs = 10;

    std::uint32_t unitId = 0;
    SerialHID hid;
    qel::SerialPort serial;

private:
    bool answerHeaderValid(std::uint8_t header) const;
    // Whether the unit's memory shows what the command writes there; false when it cannot be
    // read.
    bool holdsWrite(std::uint8_t command, std::uint8_t value, int address);
    // The bytes received beyond those a frame read took.
    int bytesAfterFrame();
    // The header and up to length bytes: the count, 0 for an echo of the request; a time-out
    // or more bytes than that fail.
    int receiveAnswer(std::uint8_t *buffer, int length, bool lateToo = false);
    // readAnswer, and with lateToo an answer that begins after the time-out taken too.
    int readAnswerOf(std::uint8_t *buffer, int length, bool lateToo);
    // Waits up to LateAnswerMs for a byte; true when one came.
    bool awaitLateAnswer();
    // After a stream frame: nothing more, or the start of the next frame.
    bool streamGoesOn();
    bool stopRequested() const;
    void checkReady() const;
    void identify();
    void assignRandomId();
    void statusLineTest();

    std::uint8_t m_request[6] = {};
    bool m_heard = false;
    bool m_testLines = true; // the status-line test is this detect's to run
    bool m_linesTested = false;
    std::function<bool()> m_stopCheck;
};

} // namespace kestravon
