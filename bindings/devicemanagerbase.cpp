/*
 * Lets callers that hold a std::string reach the device operations that derived classes implement
 * for C strings. Each text form makes one virtual call to its namesake and keeps no state, so
 * results and failures come straight from the derived class.
 */
#include "devicemanagerbase.h"

namespace kestravon {

DeviceManagerBase::DeviceManagerBase() = default;

DeviceManagerBase::~DeviceManagerBase() = default;

qel::Logger *DeviceManagerBase::getLogger(const std::string &name)
{
    // c_str() gives a const char *, an exact match for the pure virtual form, so this does not
    // call itself. The pointer holds only while the caller's string lives unchanged.
    return getLogger(name.c_str());
}

Device DeviceManagerBase::getDevice(const std::string &id)
{
    return getDevice(id.c_str());
}

DeviceConfig DeviceManagerBase::getDeviceConfig(const std::string &id)
{
    return getDeviceConfig(id.c_str());
}

void DeviceManagerBase::shutdown(const std::string &id, int counter, bool manual, int standby)
{
    shutdown(id.c_str(), counter, manual, standby);
}

void DeviceManagerBase::changeColor(const std::string &id, int red, int green, int blue,
                                    bool random)
{
    changeColor(id.c_str(), red, green, blue, random);
}

void DeviceManagerBase::progNightOff(const std::string &id, long counter)
{
    progNightOff(id.c_str(), counter);
}

void DeviceManagerBase::progWakeUp(const std::string &id, long counter, bool novin)
{
    progWakeUp(id.c_str(), counter, novin);
}

void DeviceManagerBase::dischargeFullBattery(const std::string &id, int mode)
{
    dischargeFullBattery(id.c_str(), mode);
}

void DeviceManagerBase::changeAutonomy(const std::string &id, bool expand)
{
    changeAutonomy(id.c_str(), expand);
}

void DeviceManagerBase::progPowerLook(const std::string &id, int on, long counter)
{
    progPowerLook(id.c_str(), on, counter);
}

} // namespace kestravon
