#pragma once

#include "object.h"

#include <string>
#include <vector>

namespace qel {

// The serial ports present, drawn from sysfs; nothing is opened. Names are device paths as the
// kernel gives them (/dev/ttyS0, /dev/ttyUSB0).
class SerialPortList : public Object
{
public:
    // Standard serial ports when vid and pid are both 0, else the ports of the USB device with
    // that vendor and product id; sorted, each port once.
    static std::vector<std::string> listPorts();
    static std::vector<std::string> listPorts(int vid, int pid);
    // Standard ports (UARTs the kernel found) when nonStandard is false, else the other
    // hardware ttys (USB and the like); unsorted.
    static std::vector<std::string> listSerialCommPorts(bool nonStandard);
    // The ttys below the USB device with that vendor and product id; unsorted.
    static std::vector<std::string> listUsbPorts(int vid, int pid);

    // Test hooks: the folder that stands for /sys (empty restores it; the environment variable
    // below sets it for a library whose copy of this class a test cannot reach), and the
    // environment variable whose ':'-separated paths are listed as extra standard ports, so
    // that a simulator on a pseudo-terminal can stand in for a unit.
    static void setSysfsRoot(const std::string &root);
    static std::string sysfsRoot();
    // The paths of the variable below, listed among the standard ports.
    static std::vector<std::string> extraPorts();
    static constexpr const char *SysfsRootVariable = "KESTRAVON_SYSFS_ROOT";
    static constexpr const char *ExtraPortsVariable = "KESTRAVON_EXTRA_SERIAL_PORTS";
};

} // namespace qel
