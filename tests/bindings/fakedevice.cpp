// A stand-in for the device library: the exports of the real one, with the same types, each
// recording its call. A started manager has an enumerator thread. The units it lists are the
// ones a test puts there (fakeSetDevice), and any export can be made to fail (fakeSetResult).
// A unit that took a shutdown shows its timer counting down to the switch-off, as a unit does.

#include "fakesupport.h"

#include "bindings/deviceexports.h"
#include "bindings/devicemanagerbase.h"

#include "model/device.h"

#include "qel/exception.h"
#include "qel/export.h"
#include "qel/logger.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <type_traits>

namespace {

struct Manager
{
    fake::Worker enumerator;
};

Manager *manager(const void *handle)
{
    return static_cast<Manager *>(const_cast<void *>(handle));
}

struct Units
{
    std::mutex mutex;
    kestravon::DeviceMap devices;
    // When each unit that was told to switch off does so: until then it shows its timer.
    std::map<std::string, std::chrono::steady_clock::time_point> switchOffs;
};

Units &units()
{
    static Units *instance = new Units; // outlives every handle of the library
    return *instance;
}

std::atomic<int> polls { 0 };

kestravon::DeviceMap listed()
{
    Units &u = units();
    std::lock_guard<std::mutex> guard(u.mutex);
    kestravon::DeviceMap devices = u.devices;
    const auto now = std::chrono::steady_clock::now();
    for (auto timer = u.switchOffs.begin(); timer != u.switchOffs.end();) {
        if (timer->second <= now) {
            timer = u.switchOffs.erase(timer);
            continue;
        }
        const auto found = devices.find(timer->first);
        if (found != devices.end()) {
            const auto left = std::chrono::ceil<std::chrono::seconds>(timer->second - now);
            found->second.vars.shutdownTimer = static_cast<std::int32_t>(left.count());
            found->second.flags.shutdownTimerActive = true;
        }
        ++timer;
    }
    return devices;
}

void startSwitchOff(const std::string &id, int seconds)
{
    Units &u = units();
    std::lock_guard<std::mutex> guard(u.mutex);
    u.switchOffs[id] = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

} // namespace

QEL_EXPORT void *openDeviceManager()
{
    fake::record(fake::line("openDeviceManager"));
    if (fake::resultOf("openDeviceManager", 1) < 0)
        return nullptr;
    Manager *created = new Manager;
    fake::addHandle(created);
    return created;
}

QEL_EXPORT void closeDeviceManager(const void *handle)
{
    fake::record(fake::line("closeDeviceManager", handle));
    if (!fake::isLive(handle))
        return;
    fake::removeHandle(handle);
    delete manager(handle); // stops its enumerator, as the real manager's destruction does
}

QEL_EXPORT int start(const void *handle)
{
    const int result = fake::called("start", handle);
    if (result >= 0)
        manager(handle)->enumerator.start();
    return result;
}

QEL_EXPORT int stop(const void *handle)
{
    const int result = fake::called("stop", handle);
    if (result >= 0)
        manager(handle)->enumerator.stop();
    return result;
}

QEL_EXPORT int isRunning(const void *handle)
{
    const int result = fake::called("isRunning", handle);
    return result == 1 ? manager(handle)->enumerator.isRunning() : result;
}

QEL_EXPORT int getLogger(const void *handle, const char *name, qel::Logger **logger)
{
    const int result = fake::called("getLogger", handle, name, logger);
    if (result >= 0 && name && logger)
        *logger = qel::Logger::get(name);
    return result;
}

QEL_EXPORT long getDevicesCount(const void *handle, kestravon::IdList *ids)
{
    const int result = fake::called("getDevicesCount", handle, ids);
    if (result < 0)
        return result;
    kestravon::IdList found;
    for (const auto &entry : listed())
        found.push_back(entry.first);
    if (ids)
        *ids = found;
    return static_cast<long>(found.size());
}

QEL_EXPORT int getDeviceList(const void *handle, kestravon::DeviceMap *devices)
{
    ++polls;
    const int result = fake::called("getDeviceList", handle, devices);
    if (result >= 0 && devices)
        *devices = listed();
    return result;
}

QEL_EXPORT int getDevice(const void *handle, const char *id, kestravon::Device *device)
{
    const int result = fake::called("getDevice", handle, id, device);
    if (result < 0)
        return result;
    const kestravon::DeviceMap devices = listed();
    const auto found = devices.find(id ? id : "");
    if (found == devices.end())
        return qel::ErrorCode::NotFound;
    device->copy(found->second);
    return result;
}

#define FAKE_DEVICE_ANSWER(name, parameters, ...)                                                  \
    QEL_EXPORT int name parameters                                                                 \
    {                                                                                              \
        return fake::answer(#name, handle, __VA_ARGS__);                                           \
    }

FAKE_DEVICE_ANSWER(getDeviceConfig,
                   (const void *handle, const char *id, kestravon::DeviceConfig *config), id,
                   config)
FAKE_DEVICE_ANSWER(getDeviceConfigByModel,
                   (const void *handle, int family, int model, kestravon::DeviceConfig *config),
                   family, model, config)
FAKE_DEVICE_ANSWER(getDetectionConfig, (const void *handle, kestravon::DetectionConfig *config),
                   config)
FAKE_DEVICE_ANSWER(changeColor,
                   (const void *handle, const char *id, int red, int green, int blue, bool random),
                   id, red, green, blue, random)
FAKE_DEVICE_ANSWER(progNightOff, (const void *handle, const char *id, long counter), id, counter)
FAKE_DEVICE_ANSWER(progWakeUp, (const void *handle, const char *id, long counter, bool novin), id,
                   counter, novin)
FAKE_DEVICE_ANSWER(dischargeFullBattery, (const void *handle, const char *id, int mode), id, mode)
FAKE_DEVICE_ANSWER(setICBattery, (const void *handle, const char *id, int value), id, value)
FAKE_DEVICE_ANSWER(setLineSense, (const void *handle, const char *id, int value), id, value)
FAKE_DEVICE_ANSWER(progPowerLook, (const void *handle, const char *id, int on, long counter), id,
                   on, counter)
FAKE_DEVICE_ANSWER(changeAutonomy, (const void *handle, const char *id, bool expand), id, expand)
FAKE_DEVICE_ANSWER(discoveryStatus, (const void *handle, int status), status)

namespace {

// The next shutdowns of a unit that are to fail, as on a line that spoils them, by id; and the
// units whose last shutdown failed, which the unit never took.
std::mutex failingMutex;
std::map<std::string, int> failingShutdowns;
std::set<std::string> lastShutdownFailed;

} // namespace

QEL_EXPORT int shutdown(const void *handle, const char *id, int counter, bool manual, int standby)
{
    const int result = fake::answer("shutdown", handle, id, counter, manual, standby);
    std::lock_guard<std::mutex> guard(failingMutex);
    const std::string unit = id ? id : "";
    auto failing = failingShutdowns.find(unit);
    if (result < 0 || failing == failingShutdowns.end() || failing->second <= 0) {
        lastShutdownFailed.erase(unit);
        if (result >= 0)
            startSwitchOff(unit, counter);
        return result;
    }
    --failing->second;
    lastShutdownFailed.insert(unit);
    return -1;
}

// The unit's next shutdowns fail, that many of them, and the ones after go through.
QEL_EXPORT void fakeFailShutdowns(const char *id, int times)
{
    std::lock_guard<std::mutex> guard(failingMutex);
    failingShutdowns[id] = times;
}

// The unit counts down to its switch-off for that many seconds, as one told by another process.
QEL_EXPORT void fakeStartSwitchOff(const char *id, int seconds)
{
    startSwitchOff(id, seconds);
}

// Every shutdown goes through at once, but one made to fail.
QEL_EXPORT int shutdownState(const void *handle, const char *id, int *state)
{
    const int result = fake::called("shutdownState", handle, id, state);
    std::lock_guard<std::mutex> guard(failingMutex);
    const bool failed = lastShutdownFailed.count(id ? id : "") > 0;
    if (result >= 0 && state)
        *state = static_cast<int>(failed ? kestravon::CommandState::Failed
                                         : kestravon::CommandState::Done);
    return result;
}

// Every export has the type its loader calls it through.
#define FAKE_DEVICE_CHECK(Type, name, result, parameters)                                          \
    static_assert(std::is_same_v<decltype(&::name), kestravon::deviceexport::Type##Fn>, #name);
KESTRAVON_DEVICE_EXPORTS(FAKE_DEVICE_CHECK)

// The units the library lists, for the tests.

// Puts the unit into the list under its id, or replaces it there.
QEL_EXPORT void fakeSetDevice(const kestravon::Device *device)
{
    Units &u = units();
    std::lock_guard<std::mutex> guard(u.mutex);
    u.devices[device->id].copy(*device);
}

// Takes the unit out of the list; a null id empties the list.
QEL_EXPORT void fakeRemoveDevice(const char *id)
{
    Units &u = units();
    std::lock_guard<std::mutex> guard(u.mutex);
    if (id) {
        u.devices.erase(id);
    } else {
        u.devices.clear();
        u.switchOffs.clear();
    }
}

// How often the unit list was asked for: once per tick of a monitoring agent.
QEL_EXPORT int fakePollCount()
{
    return polls;
}
