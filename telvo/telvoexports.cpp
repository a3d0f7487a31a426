// The exports of the monitoring agent: one creates an engine and hands it out as the handle,
// one destroys it, one tells the reason of the last failure, one has the program told of each
// tick's end, and the others are the engine's operations. Each checks its pointers
// and device id first, hands the result over into the caller's record or container, and
// answers 1, the negative code of a known failure or -1: no exception leaves an export.

#include "devicetelvo.h"

#include "bindings/telvoexports.h"
#include "qel/application.h"
#include "qel/exception.h"
#include "qel/export.h"

#include <string>
#include <type_traits>

using kestravon::DeviceTelvo;

namespace {

constexpr const char InvalidArgument[] = "Invalid argument.";
constexpr const char InvalidArguments[] = "Invalid arguments.";

void need(bool given, const char *text = InvalidArguments)
{
    if (!given)
        throw qel::InvalidArgumentException(text, qel::ErrorCode::InvalidArgument);
}

DeviceTelvo &engine(const void *handle, const char *text = InvalidArguments)
{
    need(handle != nullptr, text);
    return *static_cast<DeviceTelvo *>(const_cast<void *>(handle));
}

// Device ids are ten hexadecimal characters: nothing else reaches the engine, its tables or
// its fixed-size fields.
bool isDeviceId(const char *id)
{
    return id && kestravon::Device::isId(id);
}

DeviceTelvo &engine(const void *handle, const char *id, const void *record)
{
    need(handle && isDeviceId(id) && record);
    return engine(handle);
}

// Why the last export of this thread failed, for lastError: the code crosses as the answer,
// the reason as this text.
thread_local std::string failureText;

template<typename Body> auto exported(Body body)
{
    return qel::guardedExport(body, failureText);
}

// The engine's record or container replaces the caller's. Records are copied only once the
// checks have passed: the caller's pointer is not touched before.
template<typename T> void handOver(T *target, T result)
{
    *target = std::move(result);
}

} // namespace

QEL_EXPORT void *openDeviceTelvo()
{
    try {
        // The database driver is a Qt plugin, loaded through the application object.
        qel::ensureApplication();
        return new DeviceTelvo();
    } catch (...) {
        return nullptr;
    }
}

QEL_EXPORT void closeDeviceTelvo(const void *handle)
{
    delete static_cast<DeviceTelvo *>(const_cast<void *>(handle));
}

QEL_EXPORT int start(const void *handle)
{
    return exported([&] { engine(handle, InvalidArgument).start(); });
}

QEL_EXPORT int stop(const void *handle)
{
    return exported([&] { engine(handle, InvalidArgument).stop(); });
}

QEL_EXPORT int isRunning(const void *handle)
{
    return exported([&] { return engine(handle, InvalidArgument).isRunning() ? 1 : 0; });
}

QEL_EXPORT int getLogger(const void *handle, const char *name, qel::Logger **logger)
{
    return exported([&] {
        need(name && logger);
        *logger = engine(handle).getLogger(name);
    });
}

QEL_EXPORT long getDevicesCount(const void *handle, kestravon::IdList *ids)
{
    return exported([&] {
        DeviceTelvo &telvo = engine(handle, InvalidArgument);
        kestravon::IdList local;
        kestravon::IdList &list = ids ? *ids : local;
        for (const auto &entry : telvo.getDeviceList())
            list.push_back(entry.first);
        return static_cast<long>(list.size());
    });
}

QEL_EXPORT int getDeviceList(const void *handle, kestravon::DeviceMap *devices)
{
    return exported([&] {
        need(devices != nullptr);
        handOver(devices, engine(handle).getDeviceList());
    });
}

QEL_EXPORT int getDevice(const void *handle, const char *id, kestravon::Device *device)
{
    return exported([&] {
        // An id the engine does not list fails with -1 (the map's own failure).
        const kestravon::DeviceMap devices = engine(handle, id, device).getDeviceList();
        device->copy(devices.at(id));
    });
}

QEL_EXPORT int getDeviceConfig(const void *handle, const char *id, kestravon::DeviceConfig *config)
{
    return exported([&] {
        const kestravon::DeviceConfig result = engine(handle, id, config).getDeviceConfig(id);
        config->copy(result);
    });
}

QEL_EXPORT int getDeviceConfigByModel(const void *handle, int family, int model,
                                      kestravon::DeviceConfig *config)
{
    return exported([&] {
        need(config != nullptr);
        config->copy(engine(handle).getDeviceConfigByModel(family, model));
    });
}

QEL_EXPORT int getDetectionConfig(const void *handle, kestravon::DetectionConfig *config)
{
    return exported([&] {
        need(config != nullptr);
        config->copy(engine(handle).getDetectionConfig());
    });
}

QEL_EXPORT int getRegressiveCounters(const void *handle, kestravon::RegressiveMap *counters)
{
    return exported([&] {
        need(counters != nullptr);
        handOver(counters, engine(handle).getRegressiveCounters());
    });
}

QEL_EXPORT int getRegressiveCounter(const void *handle, const char *id,
                                    kestravon::Regressive *counter)
{
    return exported([&] {
        const kestravon::Regressive result = engine(handle, id, counter).getRegressiveCounter(id);
        counter->copy(result);
    });
}

QEL_EXPORT int changeUserDevice(const void *handle, const char *id, const char *userName,
                                const char *userProd)
{
    return exported([&] {
        need(userName && userProd);
        engine(handle, id, id).changeUserDevice(id, userName, userProd);
    });
}

QEL_EXPORT int changeColorDevice(const void *handle, const char *id, int red, int green, int blue,
                                 bool random)
{
    return exported(
        [&] { engine(handle, id, id).changeColorDevice(id, red, green, blue, random); });
}

// The operations that name a device and nothing else.
#define KES_DEVICE_COMMAND(name)                                                                   \
    QEL_EXPORT int name(const void *handle, const char *id)                                        \
    {                                                                                              \
        return exported([&] { engine(handle, id, id).name(id); });                                 \
    }
KES_DEVICE_COMMAND(deleteDevice)
KES_DEVICE_COMMAND(clearEventsDevice)
KES_DEVICE_COMMAND(manualDevShutdown)
KES_DEVICE_COMMAND(cancelDevShutdown)
#undef KES_DEVICE_COMMAND

// The operations that name a device and pass one number to it.
#define KES_DEVICE_SETTING(name)                                                                   \
    QEL_EXPORT int name(const void *handle, const char *id, int value)                             \
    {                                                                                              \
        return exported([&] { engine(handle, id, id).name(id, value); });                          \
    }
KES_DEVICE_SETTING(manualDevDischarge)
KES_DEVICE_SETTING(deviceSetICBattery)
KES_DEVICE_SETTING(deviceSetLineSense)
#undef KES_DEVICE_SETTING

QEL_EXPORT int deviceProgPowerLook(const void *handle, const char *id, int status, int restart,
                                   long counter)
{
    return exported(
        [&] { engine(handle, id, id).deviceProgPowerLook(id, status, restart, counter); });
}

// A device's log copies, replacing the caller's list.
#define KES_DEVICE_LOG(name)                                                                       \
    QEL_EXPORT int name(const void *handle, const char *id, kestravon::LogEntryList *entries)      \
    {                                                                                              \
        return exported([&] { handOver(entries, engine(handle, id, entries).name(id)); });         \
    }
KES_DEVICE_LOG(deviceLog)
KES_DEVICE_LOG(deviceLogHour)
KES_DEVICE_LOG(deviceLogDay)
KES_DEVICE_LOG(deviceLogMonth)
#undef KES_DEVICE_LOG

QEL_EXPORT int deviceLogPage(const void *handle, const char *id, const char *table,
                             const kestravon::LogPage *page, kestravon::LogEntryList *entries)
{
    return exported([&] {
        need(page != nullptr && table != nullptr);
        handOver(entries, engine(handle, id, entries).deviceLogPage(id, table, *page));
    });
}

// A device's settings record: read into the caller's record, or replaced by it.
#define KES_DEVICE_RECORD(Record, get, update)                                                     \
    QEL_EXPORT int get(const void *handle, const char *id, kestravon::Record *record)              \
    {                                                                                              \
        return exported([&] {                                                                      \
            const kestravon::Record result = engine(handle, id, record).get(id);                   \
            record->copy(result);                                                                  \
        });                                                                                        \
    }                                                                                              \
    QEL_EXPORT int update(const void *handle, const char *id, kestravon::Record *record)           \
    {                                                                                              \
        return exported([&] { engine(handle, id, record).update(id, *record); });                  \
    }
KES_DEVICE_RECORD(DeviceMailCfg, devMailConfig, updDevMailConfig)
KES_DEVICE_RECORD(DeviceEventApp, devEventApp, updDevEventApp)
KES_DEVICE_RECORD(DeviceDialCfg, devDialerConfig, updDevDialerConfig)
KES_DEVICE_RECORD(DeviceShutCfg, devShutdownConfig, updDevShutdownConfig)
KES_DEVICE_RECORD(DeviceSchedule, devSchedule, updDevSchedule)
#undef KES_DEVICE_RECORD

// The general and notification settings.
#define KES_GENERAL_RECORD(Record, get, update)                                                    \
    QEL_EXPORT int get(const void *handle, kestravon::Record *record)                              \
    {                                                                                              \
        return exported([&] {                                                                      \
            need(record != nullptr);                                                               \
            record->copy(engine(handle).get());                                                    \
        });                                                                                        \
    }                                                                                              \
    QEL_EXPORT int update(const void *handle, kestravon::Record *record)                           \
    {                                                                                              \
        return exported([&] {                                                                      \
            need(record != nullptr);                                                               \
            engine(handle).update(*record);                                                        \
        });                                                                                        \
    }
KES_GENERAL_RECORD(KesConfig, kestravonConfig, updKestravonConfig)
KES_GENERAL_RECORD(NotifyConfig, notifyConfig, updNotifyConfig)
#undef KES_GENERAL_RECORD

QEL_EXPORT int setTickListener(const void *handle, kestravon::TickListener listener, void *context)
{
    return exported([&] { engine(handle, InvalidArgument).setTickListener(listener, context); });
}

QEL_EXPORT int lastError(const void *, std::string *text)
{
    if (!text)
        return qel::ErrorCode::InvalidArgument;
    *text = failureText;
    return 1;
}

// Every export has the type its loader calls it through.
#define KES_TELVO_CHECK(Type, name, result, parameters)                                            \
    static_assert(std::is_same_v<decltype(&::name), kestravon::telvoexport::Type##Fn>, #name);
KESTRAVON_TELVO_EXPORTS(KES_TELVO_CHECK)
#undef KES_TELVO_CHECK
