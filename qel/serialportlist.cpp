// The port lists, drawn from sysfs: every tty has a folder in class/tty, linked to its place in
// the device tree.
#include "serialportlist.h"

#include "string.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace qel {

namespace {

std::string &sysfsOverride()
{
    static std::string root;
    return root;
}

std::string readValue(const fs::path &file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return String::trim(line);
}

bool present(const fs::path &path)
{
    std::error_code error;
    return fs::exists(path, error);
}

struct Tty
{
    std::string device; // the path in /dev
    fs::path folder; // its folder in class/tty
};

std::vector<Tty> ttys()
{
    std::vector<Tty> result;
    std::error_code error;
    for (fs::directory_iterator it(fs::path(SerialPortList::sysfsRoot()) / "class" / "tty", error),
         end;
         !error && it != end; it.increment(error)) {
        result.push_back({ "/dev/" + it->path().filename().string(), it->path() });
    }
    return result;
}

// The UART driver gives every port it knows a type; 0 is a slot without a UART behind it.
bool isUart(const Tty &tty)
{
    return String::toInt(readValue(tty.folder / "type"), 0) != 0;
}

// Walks up from the tty to the nearest USB device, the first folder with both ids: for a USB
// serial converter the tty sits two levels below it, for an ACM modem below its interface.
// root is the canonical sysfs root.
bool belongsToUsbDevice(const fs::path &root, const Tty &tty, int vid, int pid)
{
    // Only ttys with a device link hang below a device; the virtual ones (consoles and the
    // like, most of the class) are passed over without resolving their paths.
    if (!present(tty.folder / "device"))
        return false;
    std::error_code error;
    fs::path folder = fs::canonical(tty.folder, error);
    if (error)
        return false;
    const std::string rootText = root.string() == "/" ? "/" : root.string() + "/";
    while (folder.string().compare(0, rootText.size(), rootText) == 0) {
        if (present(folder / "idVendor") && present(folder / "idProduct")) {
            return String::hexToInt(readValue(folder / "idVendor"), -1) == vid
                && String::hexToInt(readValue(folder / "idProduct"), -1) == pid;
        }
        folder = folder.parent_path();
    }
    return false;
}

} // namespace

void SerialPortList::setSysfsRoot(const std::string &root)
{
    sysfsOverride() = root;
}

std::string SerialPortList::sysfsRoot()
{
    if (!sysfsOverride().empty())
        return sysfsOverride();
    const char *root = std::getenv(SysfsRootVariable);
    return root && *root ? std::string(root) : std::string("/sys");
}

std::vector<std::string> SerialPortList::listPorts()
{
    return listPorts(0, 0);
}

std::vector<std::string> SerialPortList::listPorts(int vid, int pid)
{
    std::vector<std::string> ports
        = vid == 0 && pid == 0 ? listSerialCommPorts(false) : listUsbPorts(vid, pid);
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

std::vector<std::string> SerialPortList::listSerialCommPorts(bool nonStandard)
{
    std::vector<std::string> ports;
    for (const Tty &tty : ttys()) {
        const bool uart = isUart(tty);
        // Hardware ttys outside the UART driver have a device link but no type.
        const bool other = !uart && present(tty.folder / "device") && !present(tty.folder / "type");
        if (nonStandard ? other : uart)
            ports.push_back(tty.device);
    }
    if (!nonStandard) {
        const std::vector<std::string> extra = extraPorts();
        ports.insert(ports.end(), extra.begin(), extra.end());
    }
    return ports;
}

std::vector<std::string> SerialPortList::extraPorts()
{
    std::vector<std::string> ports;
    const char *extra = std::getenv(ExtraPortsVariable);
    for (const std::string &port : String::split(String::orEmpty(extra), ':')) {
        if (!port.empty())
            ports.push_back(port);
    }
    return ports;
}

std::vector<std::string> SerialPortList::listUsbPorts(int vid, int pid)
{
    std::vector<std::string> ports;
    std::error_code error;
    const fs::path root = fs::canonical(sysfsRoot(), error);
    if (error)
        return ports;
    for (const Tty &tty : ttys()) {
        if (belongsToUsbDevice(root, tty, vid, pid))
            ports.push_back(tty.device);
    }
    return ports;
}

} // namespace qel
