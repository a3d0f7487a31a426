#pragma once

#include "filedescriptor.h"
#include "port.h"
#include "serialconfig.h"

#include <string>
#include <vector>

namespace qel {

// A serial line on a tty: exclusive open, raw line settings, a read that ends when the line has
// been silent for the time-out, write, flush, purge and the modem-control lines.
// One thread at a time uses a port.
class SerialPort : public Port
{
public:
    using SerialConfig = qel::SerialConfig;

    // Pin numbers of setPin, clearPin and getPin.
    enum Pin : int {
        PinBreak = 0,
        PinNone = 1,
        PinCts = 2,
        PinDsr = 3,
        PinRing = 4,
        PinCarrier = 5,
        PinDtr = 6,
        PinRts = 7,
    };

    SerialPort();
    // Takes only the other port's settings: a copy is always closed.
    SerialPort(const SerialPort &other);
    SerialPort &operator=(const SerialPort &other);
    ~SerialPort() override;

    using Port::open;
    // A name without '/' is looked up in /dev; the port keeps the name as given. Only a
    // character device is opened.
    void open(const char *name) override;
    void close() override;
    bool isOpen() const override;
    // A hang-up or read error after some bytes returns those; the next read reports it.
    int read(void *buf, int size) override;
    int write(const void *buf, int size) override;
    // Waits until everything written has left the line.
    void flush() override;
    // Drops what is queued in both directions.
    void purge() override;
    // The count of received bytes no read has taken yet; 0 while no line is open.
    virtual int bytesWaiting();

    // Closes this port and takes the other's settings.
    virtual SerialPort &copy(const SerialPort &other);
    virtual void open(const char *name, const SerialConfig &config);
    virtual void open(const std::string &name, const SerialConfig &config);
    virtual void setConfig(const SerialConfig &config);
    // A change made here reaches the line at the next setConfig, or at the next open.
    virtual SerialConfig &getConfig();
    const SerialConfig &getConfig() const;
    virtual void setPin(int pin, bool on);
    virtual void clearPin(int pin);
    virtual bool getPin(int pin);

    std::string toString() const override;

    // The port lists of SerialPortList, under the port's own name.
    static std::vector<std::string> listPorts();
    static std::vector<std::string> listPorts(int vid, int pid);
    static std::vector<std::string> listSerialCommPorts(bool nonStandard);
    static std::vector<std::string> listUsbPorts(int vid, int pid);

protected:
    // The tty's file descriptor; -1 while closed.
    int descriptor() const;

private:
    [[noreturn]] void fail(const char *prefix, int error) const;
    void checkOpen() const;
    // Logs at TRACE that the line has no modem lines, for the pin operations.
    void traceNoModemLines(const char *operation, int pin, int error) const;

    SerialConfig m_config;
    FileDescriptor m_handle;
    // A read failure that came after bytes: the call returned them, the next one fails.
    int m_pendingError = 0;
};

} // namespace qel
