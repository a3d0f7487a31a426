#include "libtelvo.h"

#include "exportcall.h"
#include "telvoexports.h"

#include "qel/exception.h"
#include "qel/logger.h"

namespace kestravon {

namespace {

constexpr const char LibraryName[] = "libtelvo";

} // namespace

LibTelvo::LibTelvo() = default;

LibTelvo::~LibTelvo()
{
    LibTelvo::unload();
}

template<typename Result, typename Fn, typename... Args>
Result LibTelvo::call(const char *name, Args &&...args)
{
    // The agent says why a call failed (a unit in stand-by, shutdown switched off): the reason
    // goes into the exception's message and cause.
    return exportcall::explainedCall<Result, Fn>(
        m_library, m_handle, LibraryName, name, name,
        [this] {
            return exportcall::failureText<telvoexport::LastErrorFn>(m_library, m_handle,
                                                                     telvoexport::lastError);
        },
        args...);
}

// The operations that report failures: the export of the operation's name, through its type.
#define KESTRAVON_CALL(result, name, Type, parameters, ...)                                        \
    result LibTelvo::name parameters                                                               \
    {                                                                                              \
        return call<result, telvoexport::Type##Fn>(telvoexport::name __VA_OPT__(, ) __VA_ARGS__);  \
    }
KESTRAVON_CALL(void, start, Start, ())
KESTRAVON_CALL(Device, getDevice, GetDevice, (const char *id), id)
KESTRAVON_CALL(void, deleteDevice, DeleteDevice, (const char *id), id)
KESTRAVON_CALL(DeviceConfig, getDeviceConfig, GetDeviceConfig, (const char *id), id)
KESTRAVON_CALL(DeviceConfig, getDeviceConfigByModel, GetDeviceConfigByModel,
               (int family, int model), family, model)
KESTRAVON_CALL(DetectionConfig, getDetectionConfig, GetDetectionConfig, ())
KESTRAVON_CALL(RegressiveMap, getRegressiveCounters, GetRegressiveCounters, ())
KESTRAVON_CALL(Regressive, getRegressiveCounter, GetRegressiveCounter, (const char *id), id)
KESTRAVON_CALL(void, changeUserDevice, ChangeUserDevice,
               (const char *id, const char *userName, const char *userProd), id, userName, userProd)
KESTRAVON_CALL(void, changeColorDevice, ChangeColorDevice,
               (const char *id, int red, int green, int blue, bool random), id, red, green, blue,
               random)
KESTRAVON_CALL(void, clearEventsDevice, ClearEventsDevice, (const char *id), id)
KESTRAVON_CALL(LogEntryList, deviceLog, DeviceLog, (const char *id), id)
KESTRAVON_CALL(LogEntryList, deviceLogHour, DeviceLogHour, (const char *id), id)
KESTRAVON_CALL(LogEntryList, deviceLogDay, DeviceLogDay, (const char *id), id)
KESTRAVON_CALL(LogEntryList, deviceLogMonth, DeviceLogMonth, (const char *id), id)
KESTRAVON_CALL(LogEntryList, deviceLogPage, DeviceLogPage,
               (const char *id, const char *table, const LogPage &page), id, table, page)
KESTRAVON_CALL(DeviceMailCfg, devMailConfig, DevMailConfig, (const char *id), id)
KESTRAVON_CALL(void, updDevMailConfig, UpdDevMailConfig, (const char *id, DeviceMailCfg &config),
               id, config)
KESTRAVON_CALL(DeviceEventApp, devEventApp, DevEventApp, (const char *id), id)
KESTRAVON_CALL(void, updDevEventApp, UpdDevEventApp, (const char *id, DeviceEventApp &events), id,
               events)
KESTRAVON_CALL(DeviceDialCfg, devDialerConfig, DevDialerConfig, (const char *id), id)
KESTRAVON_CALL(void, updDevDialerConfig, UpdDevDialerConfig,
               (const char *id, DeviceDialCfg &config), id, config)
KESTRAVON_CALL(DeviceShutCfg, devShutdownConfig, DevShutdownConfig, (const char *id), id)
KESTRAVON_CALL(void, updDevShutdownConfig, UpdDevShutdownConfig,
               (const char *id, DeviceShutCfg &config), id, config)
KESTRAVON_CALL(void, manualDevShutdown, ManualDevShutdown, (const char *id), id)
KESTRAVON_CALL(void, cancelDevShutdown, CancelDevShutdown, (const char *id), id)
KESTRAVON_CALL(void, manualDevDischarge, ManualDevDischarge, (const char *id, int discharge), id,
               discharge)
KESTRAVON_CALL(void, deviceSetICBattery, DeviceSetICBattery, (const char *id, int icBattery), id,
               icBattery)
KESTRAVON_CALL(void, deviceSetLineSense, DeviceSetLineSense, (const char *id, int lineSense), id,
               lineSense)
KESTRAVON_CALL(void, deviceProgPowerLook, DeviceProgPowerLook,
               (const char *id, int status, int restart, long counter), id, status, restart,
               counter)
KESTRAVON_CALL(DeviceSchedule, devSchedule, DevSchedule, (const char *id), id)
KESTRAVON_CALL(void, updDevSchedule, UpdDevSchedule, (const char *id, DeviceSchedule &schedule), id,
               schedule)
KESTRAVON_CALL(KesConfig, kestravonConfig, KestravonConfig, ())
KESTRAVON_CALL(void, updKestravonConfig, UpdKestravonConfig, (KesConfig & config), config)
KESTRAVON_CALL(NotifyConfig, notifyConfig, NotifyConfig, ())
KESTRAVON_CALL(void, updNotifyConfig, UpdNotifyConfig, (NotifyConfig & config), config)
#undef KESTRAVON_CALL

void LibTelvo::stop()
{
    exportcall::quietCall<telvoexport::StopFn>(m_library, m_handle, telvoexport::stop);
}

bool LibTelvo::isRunning()
{
    return exportcall::quietCall<telvoexport::IsRunningFn>(m_library, m_handle,
                                                           telvoexport::isRunning)
        > 0;
}

qel::Logger *LibTelvo::getLogger(const char *name)
{
    return exportcall::getLogger<telvoexport::GetLoggerFn>(m_library, m_handle,
                                                           telvoexport::getLogger, name);
}

IdList LibTelvo::getDevicesCount()
{
    return exportcall::quietList<IdList, telvoexport::GetDevicesCountFn>(
        m_library, m_handle, telvoexport::getDevicesCount);
}

DeviceMap LibTelvo::getDeviceList()
{
    return exportcall::quietList<DeviceMap, telvoexport::GetDeviceListFn>(
        m_library, m_handle, telvoexport::getDeviceList);
}

int LibTelvo::openDeviceTelvo()
{
    if (!m_library.isLoaded())
        return -1;
    m_handle = exportcall::bind<telvoexport::OpenDeviceTelvoFn>(m_library,
                                                                telvoexport::openDeviceTelvo)();
    return m_handle ? 1 : -1;
}

void LibTelvo::closeDeviceTelvo()
{
    exportcall::quietCall<telvoexport::CloseDeviceTelvoFn>(m_library, m_handle,
                                                           telvoexport::closeDeviceTelvo);
    m_handle = nullptr;
}

void LibTelvo::load(const char *file)
{
    const std::string path = exportcall::libraryPath(file);
    if (isLoaded())
        LibTelvo::unload();
    exportcall::loadAndOpen(
        m_library, path, [this] { return openDeviceTelvo() > 0; }, "Error opening DeviceTelvo.");
}

void LibTelvo::load(const std::string &file)
{
    load(file.c_str());
}

void LibTelvo::unload()
{
    // Each step on its own: a failing stop must not leave the agent's threads running in a
    // released library.
    exportcall::releaseEach([this] { stop(); }, [this] { closeDeviceTelvo(); },
                            [this] { m_library.unload(); });
    m_handle = nullptr;
}

bool LibTelvo::isLoaded() const
{
    return m_library.isLoaded();
}

} // namespace kestravon
