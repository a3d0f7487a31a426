#include "libclient.h"

#include "clientexports.h"
#include "exportcall.h"

#include "qel/logger.h"

namespace kestravon {

namespace {

constexpr const char LibraryName[] = "libclient";

} // namespace

LibClient::LibClient() = default;

LibClient::~LibClient()
{
    LibClient::unload();
}

template<typename Result, typename Fn, typename... Args>
Result LibClient::call(const char *name, const char *operation, Args &&...args)
{
    return exportcall::call<Result, Fn>(m_library, m_handle, LibraryName, name, operation, args...);
}

bool LibClient::isOpen() const
{
    return m_library.isLoaded() && m_handle;
}

void LibClient::connect(const char *url)
{
    call<void, clientexport::ConnectCliFn>(clientexport::connectCli, "connect", url);
}

void LibClient::connect(const char *url, const char *token)
{
    // No token: the plain connect, which every client library has.
    if (!token || !*token) {
        connect(url);
        return;
    }
    call<void, clientexport::ConnectCliWithTokenFn>(clientexport::connectCliWithToken, "connect",
                                                    url, token);
}

void LibClient::disconnect()
{
    disconnect(nullptr);
}

void LibClient::disconnect(const char *host)
{
    call<void, clientexport::DisconnectCliFn>(clientexport::disconnectCli, "disconnect", host);
}

bool LibClient::isConnected()
{
    return isConnected(nullptr);
}

bool LibClient::isConnected(const char *host)
{
    if (!isOpen())
        return false;
    const auto isConnectedExport
        = exportcall::bind<clientexport::IsConnectedFn>(m_library, clientexport::isConnected);
    return isConnectedExport(m_handle, host) > 0;
}

IdList LibClient::getHostCount()
{
    return call<IdList, clientexport::GetHostCountFn>(clientexport::getHostCount,
                                                      clientexport::getHostCount);
}

qel::Logger *LibClient::getLogger(const char *name)
{
    return exportcall::getLogger<clientexport::GetLoggerFn>(m_library, m_handle,
                                                            clientexport::getLogger, name);
}

ComputerMap LibClient::getComputerList(const char *host)
{
    return call<ComputerMap, clientexport::GetComputerListFn>(clientexport::getComputerList,
                                                              clientexport::getComputerList, host);
}

// The full forms: the export of the operation's name, through its type.
#define KESTRAVON_AFTER(...) __VA_OPT__(, ) __VA_ARGS__
#define KESTRAVON_CALL(result, name, Type, parameters, ...)                                        \
    result LibClient::name(const char *host, const char *computer KESTRAVON_AFTER parameters)      \
    {                                                                                              \
        return call<result, clientexport::Type##Fn>(clientexport::name, clientexport::name, host,  \
                                                    computer __VA_OPT__(, ) __VA_ARGS__);          \
    }
KESTRAVON_CALL(Computer, getVersion, GetVersion, ())
KESTRAVON_CALL(IdList, getDeviceCount, GetDeviceCount, ())
KESTRAVON_CALL(DeviceMap, getDeviceList, GetDeviceList, ())
KESTRAVON_CALL(Device, getDevice, GetDevice, (const char *id), id)
KESTRAVON_CALL(void, deleteDevice, DeleteDevice, (const char *id), id)
KESTRAVON_CALL(DeviceConfig, getDeviceConfig, GetDeviceConfig, (const char *id), id)
KESTRAVON_CALL(DeviceConfig, getDeviceConfigByModel, GetDeviceConfigByModel,
               (int family, int model), family, model)
KESTRAVON_CALL(RegressiveMap, getRegressiveCounterList, GetRegressiveCounterList, ())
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
KESTRAVON_CALL(DeviceMailCfg, devMailConfig, DevMailConfig, (const char *id), id)
KESTRAVON_CALL(void, updDevMailConfig, UpdDevMailConfig, (const char *id, DeviceMailCfg &config),
               id, config)
KESTRAVON_CALL(void, manualDevMailTest, ManualDevMailTest, (const char *id), id)
KESTRAVON_CALL(void, cancelDevMailTest, CancelDevMailTest, (const char *id), id)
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
#undef KESTRAVON_AFTER

IdList LibClient::getComputerCount()
{
    return getComputerCount(nullptr);
}

IdList LibClient::getComputerCount(const char *host)
{
    return call<IdList, clientexport::GetComputerCountFn>(clientexport::getComputerCount,
                                                          clientexport::getComputerCount, host);
}

void *LibClient::openCli()
{
    if (!m_library.isLoaded())
        return nullptr;
    return exportcall::bind<clientexport::OpenCliFn>(m_library, clientexport::openCli)();
}

void LibClient::closeCli(const void *handle)
{
    if (m_library.isLoaded() && handle)
        exportcall::bind<clientexport::CloseCliFn>(m_library, clientexport::closeCli)(handle);
}

void LibClient::load(const char *file)
{
    const std::string path = exportcall::libraryPath(file);
    if (isLoaded())
        LibClient::unload();
    m_library.load(path);
    try {
        m_handle = openCli();
    } catch (...) {
        // A library without its open export is of no use: do not keep it.
        m_library.unload();
        throw;
    }
}

void LibClient::load(const std::string &file)
{
    load(file.c_str());
}

void LibClient::unload()
{
    // Each step on its own: a failing disconnect (no connection, say) must not leave the
    // client object and its poll threads running in a released library.
    exportcall::releaseEach([this] { disconnect(); }, [this] { closeCli(m_handle); },
                            [this] { m_library.unload(); });
    m_handle = nullptr;
}

bool LibClient::isLoaded() const
{
    return m_library.isLoaded();
}

} // namespace kestravon
