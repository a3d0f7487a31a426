#pragma once

#include "qel/failureepisodes.h"
#include "qel/hidport.h"
#include "qel/logger.h"
#include "qel/serialport.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kestravon {

// A unit that attaches as a USB HID device but speaks the serial units' byte protocol, made to
// look like a serial port. The byte stream travels in 9-byte reports:
//   output: byte 0 report id 0, bytes 1-7 data, byte 8 the data count (1-7) or 0xFF for a poll;
//   input:  byte 0 report id, bytes 1-7 data, byte 8 sequence number (high nibble) and data
//           count (low 3 bits).
// A poll is the last input report sent back with byte 8 set to 0xFF; the unit answers it with
// a report that carries a new sequence number. A report with the same sequence number as the
// one before carries nothing new.
// Of the base it uses the path and the serial settings: only the time-out matters here.
//
// Failures are logged at ERROR once: one that comes back before the unit has sent data again
// (a unit that never answers, a port that cannot be opened: at every detection attempt) is
// logged at DEBUG.
class SerialHID : public qel::SerialPort
{
public:
    SerialHID();
    // Takes the other's settings only: a copy is always closed.
    SerialHID(const SerialHID &other);
    SerialHID &operator=(const SerialHID &other);
    ~SerialHID() override;

    using qel::SerialPort::open;
    void open(const char *path) override;
    // The path stays set.
    void close() override;
    bool isOpen() const override;
    // Up to size bytes, fewer when the unit stops sending. A failed report read closes the
    // port; report failures shorten the count and are logged, never raised.
    int read(void *buf, int size) override;
    // The bytes taken from buf: those of the reports that went out.
    int write(const void *buf, int size) override;
    // Discards what the unit has pending.
    void purge() override;
    // The bytes of reports already taken that no read has used yet.
    int bytesWaiting() override;
    // HID units have no modem lines: these do nothing (getPin answers false) on an open port.
    void flush() override;
    void setPin(int pin, bool on) override;
    bool getPin(int pin) override;
    // Keeps the settings; only their time-out reaches the HID port.
    void setConfig(const SerialConfig &settings) override;

    using qel::SerialPort::copy;
    // Closes this port and takes the other's HID and serial settings.
    virtual SerialHID &copy(const SerialHID &other);
    // The HID port, for feature reports.
    virtual qel::HIDPort &hidPort();
    virtual const qel::HIDPort &hidPort() const;
    virtual qel::Logger *getLogger() const;

    static std::vector<std::string> listPorts();
    static std::vector<std::string> listPorts(int vid, int pid);
    // "[00 A3 FF]": each byte as two upper-case hexadecimal digits, one blank between.
    static std::string toHexText(const void *bytes, int count);

    static constexpr int ReportSize = 9;
    static constexpr int ReportData = 7;
    // A purge drops at most this many reports of pending data, so that a unit that never
    // stops sending cannot hold it for ever.
    static constexpr int MaxPurgedReports = 64;

private:
    using Report = unsigned char[ReportSize];

    // The sleep between unchanged reports and the wait for fresh data, in ms.
    uint32_t pollInterval() const;
    // One report in or out; false after a failure, which is logged (and a failed read closes
    // the port when closeOnReadFailure).
    bool readReport(Report &report, bool closeOnReadFailure);
    bool writeReport(const Report &report);
    // Sends the last report back as a poll, drops what the system queued, and waits for a
    // report with a new sequence number. false when none came in time or a transfer failed.
    bool poll(Report &report, int sequence, bool &failed, const char *timeoutText);
    int receive(unsigned char *out, int count, int size);
    // Checks the state and the arguments ("reading" or "writing"); false when size is 0.
    bool beginTransfer(const char *verb, const char *name, const void *buf, int size);
    void traceBytes(const char *what, const void *bytes, int count);
    void failClosed(const char *operation);
    void logFailure(const std::string &text);

    bool m_open = false;
    bool m_purged = false;
    qel::HIDPort m_hid;
    std::deque<unsigned char> m_received;
    qel::Logger *m_logger;
    qel::FailureEpisodes m_failures; // by text, logged since the unit last sent data
};

} // namespace kestravon
