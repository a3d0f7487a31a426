#include "telvoclientbase.h"

#include "qel/exception.h"
#include "qel/logger.h"

#include <exception>

namespace kestravon {

namespace {

[[noreturn]] void refuse()
{
    throw qel::NotImplementedException("Error: not implemented.", qel::ErrorCode::NotImplemented);
}

// The list getters answer empty when the service cannot be reached; the failure still shows
// in the log, so a dead connection is visible.
void logSwallowed(const char *operation, const char *message)
{
    qel::Logger::get("telvoclient")
        ->debug(std::string("TelvoClient: ") + operation + "(): " + message);
}

template<typename Result, typename Call> Result quietly(const char *operation, Call call)
{
    try {
        return call();
    } catch (const qel::Exception &e) {
        logSwallowed(operation, e.getMessage().c_str());
    } catch (const std::exception &e) {
        logSwallowed(operation, e.what());
    } catch (...) {
        logSwallowed(operation, "unknown failure");
    }
    return Result();
}

} // namespace

TelvoClientBase::TelvoClientBase() = default;

TelvoClientBase::~TelvoClientBase() = default;

void TelvoClientBase::start()
{
    refuse();
}

DetectionConfig TelvoClientBase::getDetectionConfig()
{
    refuse();
}

IdList TelvoClientBase::getDevicesCount()
{
    return quietly<IdList>("getDevicesCount", [this] { return getDevicesCount(nullptr); });
}

DeviceMap TelvoClientBase::getDeviceList()
{
    return quietly<DeviceMap>("getDeviceList", [this] { return getDeviceList(nullptr); });
}

RegressiveMap TelvoClientBase::getRegressiveCounters()
{
    return quietly<RegressiveMap>("getRegressiveCounters",
                                  [this] { return getRegressiveCounters(nullptr); });
}

// The other inherited operations: the computer form with a null computer.
#define KESTRAVON_FORWARD(result, name, parameters, ...)                                           \
    result TelvoClientBase::name parameters                                                        \
    {                                                                                              \
        return name(nullptr __VA_OPT__(, ) __VA_ARGS__);                                           \
    }
KESTRAVON_FORWARD(Device, getDevice, (const char *id), id)
KESTRAVON_FORWARD(void, deleteDevice, (const char *id), id)
KESTRAVON_FORWARD(DeviceConfig, getDeviceConfig, (const char *id), id)
KESTRAVON_FORWARD(DeviceConfig, getDeviceConfigByModel, (int family, int model), family, model)
KESTRAVON_FORWARD(Regressive, getRegressiveCounter, (const char *id), id)
KESTRAVON_FORWARD(void, changeUserDevice,
                  (const char *id, const char *userName, const char *userProd), id, userName,
                  userProd)
KESTRAVON_FORWARD(void, changeColorDevice,
                  (const char *id, int red, int green, int blue, bool random), id, red, green, blue,
                  random)
KESTRAVON_FORWARD(void, clearEventsDevice, (const char *id), id)
KESTRAVON_FORWARD(LogEntryList, deviceLog, (const char *id), id)
KESTRAVON_FORWARD(LogEntryList, deviceLogHour, (const char *id), id)
KESTRAVON_FORWARD(LogEntryList, deviceLogDay, (const char *id), id)
KESTRAVON_FORWARD(LogEntryList, deviceLogMonth, (const char *id), id)
KESTRAVON_FORWARD(DeviceMailCfg, devMailConfig, (const char *id), id)
KESTRAVON_FORWARD(void, updDevMailConfig, (const char *id, DeviceMailCfg &config), id, config)
KESTRAVON_FORWARD(DeviceEventApp, devEventApp, (const char *id), id)
KESTRAVON_FORWARD(void, updDevEventApp, (const char *id, DeviceEventApp &events), id, events)
KESTRAVON_FORWARD(DeviceDialCfg, devDialerConfig, (const char *id), id)
KESTRAVON_FORWARD(void, updDevDialerConfig, (const char *id, DeviceDialCfg &config), id, config)
KESTRAVON_FORWARD(DeviceShutCfg, devShutdownConfig, (const char *id), id)
KESTRAVON_FORWARD(void, updDevShutdownConfig, (const char *id, DeviceShutCfg &config), id, config)
KESTRAVON_FORWARD(void, manualDevShutdown, (const char *id), id)
KESTRAVON_FORWARD(void, cancelDevShutdown, (const char *id), id)
KESTRAVON_FORWARD(void, manualDevDischarge, (const char *id, int discharge), id, discharge)
KESTRAVON_FORWARD(void, deviceSetICBattery, (const char *id, int icBattery), id, icBattery)
KESTRAVON_FORWARD(void, deviceSetLineSense, (const char *id, int lineSense), id, lineSense)
KESTRAVON_FORWARD(void, deviceProgPowerLook,
                  (const char *id, int status, int restart, long counter), id, status, restart,
                  counter)
KESTRAVON_FORWARD(DeviceSchedule, devSchedule, (const char *id), id)
KESTRAVON_FORWARD(void, updDevSchedule, (const char *id, DeviceSchedule &schedule), id, schedule)
KESTRAVON_FORWARD(KesConfig, kestravonConfig, ())
KESTRAVON_FORWARD(void, updKestravonConfig, (KesConfig & config), config)
KESTRAVON_FORWARD(NotifyConfig, notifyConfig, ())
KESTRAVON_FORWARD(void, updNotifyConfig, (NotifyConfig & config), config)
KESTRAVON_FORWARD(void, manualDevMailTest, (const char *id), id)
KESTRAVON_FORWARD(void, cancelDevMailTest, (const char *id), id)
#undef KESTRAVON_FORWARD

} // namespace kestravon
