#pragma once

#include "bindings/recordcontainers.h"

#include "model/computer.h"
#include "model/deviceconfig.h"
#include "model/devicedialcfg.h"
#include "model/deviceeventapp.h"
#include "model/devicemailcfg.h"
#include "model/deviceschedule.h"
#include "model/deviceshutcfg.h"
#include "model/kesconfig.h"
#include "model/logentry.h"
#include "model/logpage.h"
#include "model/notifyconfig.h"

#include "qel/jsonobject.h"

#include <cstdint>

namespace kestravon {

// The operations, X(Result, name, parameters), in their order. ServiceOperations declares them
// pure; a service that carries them out declares its own from here as well:
// KES_SERVICE_OPERATIONS(KES_SERVICE_OVERRIDE). host is the cache's host key; only "127.0.0.1"
// (or a null or empty host) is the local computer. Types are spelled out whole: the tests'
// stand-in is declared outside this namespace.
#define KES_SERVICE_OPERATIONS(X)                                                                  \
    /* Device commands.                                                                         */ \
    X(void, delDevice, (const char *host, const char *id))                                         \
    X(void, putDeviceUser,                                                                         \
      (const char *host, const char *id, const char *userName, const char *userProd))              \
    X(void, putDeviceShutdown, (const char *host, const char *id))                                 \
    X(void, delDeviceShutdown, (const char *host, const char *id))                                 \
    X(void, putDeviceDischarge, (const char *host, const char *id, int discharge))                 \
    X(void, putDeviceSetICBattery, (const char *host, const char *id, int icBattery))              \
    X(void, putDeviceSetLineSense, (const char *host, const char *id, int lineSense))              \
    X(void, putDeviceProgPowerLook,                                                                \
      (const char *host, const char *id, int status, int restart, long counter))                   \
    /* The on/off schedule.                                                                     */ \
    X(kestravon::DeviceSchedule, getDeviceSchedule, (const char *host, const char *id))            \
    X(void, putDeviceSetSchedule, (const char *host, const char *id, qel::JsonObject json))        \
    /* Light and recent events.                                                                 */ \
    X(void, putChangeColor,                                                                        \
      (const char *host, const char *id, int red, int green, int blue, bool random))               \
    X(void, putClearEvents, (const char *host, const char *id))                                    \
    /* The device catalogue and the known computers.                                            */ \
    X(kestravon::DeviceConfig, getDeviceConfig, (int family, int model))                           \
    X(kestravon::ComputerMap, getComputerList, ())                                                 \
    /* Event log and histories, from the agent.                                                 */ \
    X(kestravon::LogEntryList, getDeviceLog, (const char *host, const char *id))                   \
    X(kestravon::LogEntryList, getDeviceLogHour, (const char *host, const char *id))               \
    X(kestravon::LogEntryList, getDeviceLogDay, (const char *host, const char *id))                \
    X(kestravon::LogEntryList, getDeviceLogMonth, (const char *host, const char *id))              \
    /* Per-device settings; each post reads its record from json.                               */ \
    X(kestravon::DeviceMailCfg, getDeviceMailCfg, (const char *host, const char *id))              \
    X(void, postDeviceMailCfg, (const char *host, const char *id, qel::JsonObject json))           \
    X(void, putDeviceMailTest, (const char *host, const char *id))                                 \
    X(void, delDeviceMailTest, (const char *host, const char *id))                                 \
    X(kestravon::DeviceEventApp, getDeviceEventApp, (const char *host, const char *id))            \
    X(void, postDeviceEventApp, (const char *host, const char *id, qel::JsonObject json))          \
    X(kestravon::DeviceDialCfg, getDeviceDialCfg, (const char *host, const char *id))              \
    X(void, postDeviceDialCfg, (const char *host, const char *id, qel::JsonObject json))           \
    X(kestravon::DeviceShutCfg, getDeviceShutCfg, (const char *host, const char *id))              \
    X(void, postDeviceShutCfg, (const char *host, const char *id, qel::JsonObject json))           \
    /* General and notification settings.                                                       */ \
    X(kestravon::KesConfig, getKesCfg, (const char *host))                                         \
    X(void, postKesCfg, (const char *host, qel::JsonObject json))                                  \
    X(kestravon::NotifyConfig, getNotifyCfg, (const char *host))                                   \
    X(void, postNotifyCfg, (const char *host, qel::JsonObject json))

#define KES_SERVICE_PURE(Result, name, parameters) virtual Result name parameters = 0;
#define KES_SERVICE_OVERRIDE(Result, name, parameters) Result name parameters override;

// What the network service offers its web server: the operations through which the HTTP
// interface reads settings and logs and carries out changes and device commands. The service
// object implements them and hands itself to its web server, which calls them from its routes.
//
// A failure is thrown as a qel::Exception.
class ServiceOperations
{
public:
    virtual ~ServiceOperations();

    KES_SERVICE_OPERATIONS(KES_SERVICE_PURE)

    // A page of the table of that name ("EVENTLOG", "HISTLOGHOUR", "HISTLOGDAY",
    // "HISTLOGMONTH"), so that a long one is never in memory whole. Here a page of what the
    // table's getter returns whole, for services without pages of their own.
    virtual LogEntryList getDeviceLogPage(const char *host, const char *id, const char *table,
                                          const LogPage &page);

    // A number that changes whenever what getDeviceShutCfg answers may have changed, so that
    // a reply built from it can be sent again without asking; 0 here: not known, ask each time.
    virtual std::uint64_t shutdownSettingsVersion();
};

} // namespace kestravon
