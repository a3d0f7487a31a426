#include "clientmanagerbase.h"

#include "qel/exception.h"

namespace kestravon {

ClientManagerBase::ClientManagerBase() = default;

ClientManagerBase::~ClientManagerBase() = default;

void ClientManagerBase::connect(const Url &url)
{
    const std::string text = url.toUrlString();
    connect(text.c_str());
}

void ClientManagerBase::connect(const char *url, const char *token)
{
    if (token && *token)
        throw qel::NotImplementedException("Error: not implemented.",
                                           qel::ErrorCode::NotImplemented);
    connect(url);
}

void ClientManagerBase::connect(const Url &url, const std::string &token)
{
    const std::string text = url.toUrlString();
    connect(text.c_str(), token.c_str());
}

void ClientManagerBase::start(const Url &url)
{
    connect(url);
}

void ClientManagerBase::stop()
{
    try {
        disconnect();
    } catch (...) {
        // stop is the quiet form: a missing connection or a dead library is no failure here.
    }
}

bool ClientManagerBase::isRunning()
{
    return isConnected();
}

ComputerMap ClientManagerBase::getComputerList()
{
    return getComputerList(nullptr);
}

// The short forms of a triplet: null pointers for the host and computer they lack.
#define KESTRAVON_AFTER(...) __VA_OPT__(, ) __VA_ARGS__
#define KESTRAVON_SHORT_FORMS(result, name, parameters, ...)                                       \
    result ClientManagerBase::name parameters                                                      \
    {                                                                                              \
        return name(nullptr, nullptr __VA_OPT__(, ) __VA_ARGS__);                                  \
    }                                                                                              \
    result ClientManagerBase::name(const char *host KESTRAVON_AFTER parameters)                    \
    {                                                                                              \
        return name(host, nullptr __VA_OPT__(, ) __VA_ARGS__);                                     \
    }
KESTRAVON_SHORT_FORMS(Computer, getVersion, ())
KESTRAVON_SHORT_FORMS(IdList, getDeviceCount, ())
KESTRAVON_SHORT_FORMS(DeviceMap, getDeviceList, ())
KESTRAVON_SHORT_FORMS(Device, getDevice, (const char *id), id)
KESTRAVON_SHORT_FORMS(void, deleteDevice, (const char *id), id)
KESTRAVON_SHORT_FORMS(DeviceConfig, getDeviceConfig, (const char *id), id)
KESTRAVON_SHORT_FORMS(DeviceConfig, getDeviceConfigByModel, (int family, int model), family, model)
KESTRAVON_SHORT_FORMS(RegressiveMap, getRegressiveCounterList, ())
KESTRAVON_SHORT_FORMS(Regressive, getRegressiveCounter, (const char *id), id)
KESTRAVON_SHORT_FORMS(void, changeUserDevice,
                      (const char *id, const char *userName, const char *userProd), id, userName,
                      userProd)
KESTRAVON_SHORT_FORMS(void, changeColorDevice,
                      (const char *id, int red, int green, int blue, bool random), id, red, green,
                      blue, random)
KESTRAVON_SHORT_FORMS(void, clearEventsDevice, (const char *id), id)
KESTRAVON_SHORT_FORMS(LogEntryList, deviceLog, (const char *id), id)
KESTRAVON_SHORT_FORMS(LogEntryList, deviceLogHour, (const char *id), id)
KESTRAVON_SHORT_FORMS(LogEntryList, deviceLogDay, (const char *id), id)
KESTRAVON_SHORT_FORMS(LogEntryList, deviceLogMonth, (const char *id), id)
KESTRAVON_SHORT_FORMS(DeviceMailCfg, devMailConfig, (const char *id), id)
KESTRAVON_SHORT_FORMS(void, updDevMailConfig, (const char *id, DeviceMailCfg &config), id, config)
KESTRAVON_SHORT_FORMS(void, manualDevMailTest, (const char *id), id)
KESTRAVON_SHORT_FORMS(void, cancelDevMailTest, (const char *id), id)
KESTRAVON_SHORT_FORMS(DeviceEventApp, devEventApp, (const char *id), id)
KESTRAVON_SHORT_FORMS(void, updDevEventApp, (const char *id, DeviceEventApp &events), id, events)
KESTRAVON_SHORT_FORMS(DeviceDialCfg, devDialerConfig, (const char *id), id)
KESTRAVON_SHORT_FORMS(void, updDevDialerConfig, (const char *id, DeviceDialCfg &config), id, config)
KESTRAVON_SHORT_FORMS(DeviceShutCfg, devShutdownConfig, (const char *id), id)
KESTRAVON_SHORT_FORMS(void, updDevShutdownConfig, (const char *id, DeviceShutCfg &config), id,
                      config)
KESTRAVON_SHORT_FORMS(void, manualDevShutdown, (const char *id), id)
KESTRAVON_SHORT_FORMS(void, cancelDevShutdown, (const char *id), id)
KESTRAVON_SHORT_FORMS(void, manualDevDischarge, (const char *id, int discharge), id, discharge)
KESTRAVON_SHORT_FORMS(void, deviceSetICBattery, (const char *id, int icBattery), id, icBattery)
KESTRAVON_SHORT_FORMS(void, deviceSetLineSense, (const char *id, int lineSense), id, lineSense)
KESTRAVON_SHORT_FORMS(void, deviceProgPowerLook,
                      (const char *id, int status, int restart, long counter), id, status, restart,
                      counter)
KESTRAVON_SHORT_FORMS(DeviceSchedule, devSchedule, (const char *id), id)
KESTRAVON_SHORT_FORMS(void, updDevSchedule, (const char *id, DeviceSchedule &schedule), id,
                      schedule)
KESTRAVON_SHORT_FORMS(KesConfig, kestravonConfig, ())
KESTRAVON_SHORT_FORMS(void, updKestravonConfig, (KesConfig & config), config)
KESTRAVON_SHORT_FORMS(NotifyConfig, notifyConfig, ())
KESTRAVON_SHORT_FORMS(void, updNotifyConfig, (NotifyConfig & config), config)
#undef KESTRAVON_SHORT_FORMS
#undef KESTRAVON_AFTER

} // namespace kestravon
