#pragma once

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
    // A name without '/' is looked up in /dev; the port keeps the name as given.
    void open(const char *name) override;
    void close() override;
    bool isOpen() const override;
    int read(void *buf, int size) override;
    int write(const void *buf, int size) override;
    // Waits until everything written has left the line.
    void flush() override;
    // Drops what is queued in both directions.
    void purge() override;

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

    // Port lists, drawn from sysfs. Names are device paths as the kernel gives them
    // (/dev/ttyS0, /dev/ttyUSB0).
    // Standard serial ports when vid and pid are both 0, else the ports of the USB device with
    // that vendor and product id; sorted, each port once.
    static std::vector<std::string> listPorts();
    static std::vector<std::string> listPorts(int vid, int pid);
    // Standard ports (UARTs the kernel found) when nonStandard is false, else the other
    // hardware ttys (USB and the like); unsorted.
    static std::vector<std::string> listSerialCommPorts(bool nonStandard);
    // The ttys below the USB device with that vendor and product id; unsorted.
    static std::vector<std::string> listUsbPorts(int vid, int pid);

    // Test hooks: the folder that stands for /sys (empty restores it), and the environment
    // variable whose ':'-separated paths are listed as extra standard ports, so that a
    // simulator on a pseudo-terminal can stand in for a unit.
    static void setSysfsRoot(const std::string &root);
    static std::string sysfsRoot();
    static constexpr const char *ExtraPortsVariable = "KESTRAVON_EXTRA_SERIAL_PORTS";

protected:
    SerialConfig config;
    int handle = -1;

private:
    [[noreturn]] void fail(const char *prefix, int error) const;
    void checkOpen() const;
    // Logs at TRACE that the line has no modem lines, for the pin operations.
    void traceNoModemLines(const char *operation, int pin, int error) const;
};

} // namespace qel
