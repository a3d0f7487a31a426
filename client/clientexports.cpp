// The exports of the client library: one client manager per handle, each export one of its
// operations. Pointers are checked first; no exception leaves an export: 1 (or the count, or
// isConnected's 1 or 0), the code of a qel::Exception, or -1. What an export fills is written
// only once the operation has returned, so a failed call leaves it as it was.

#include "multitelvoclient.h"

#include "bindings/clientexports.h"
#include "qel/exception.h"
#include "qel/export.h"

#include <type_traits>

using namespace kestravon;

namespace {

// "Invalid argument." for the exports that take only the handle and texts, "Invalid
// arguments." for the others.
void check(const char *text, std::initializer_list<const void *> pointers)
{
    // Stops at the first null in list order, so the text does not say which argument it was. The
    // throw becomes a return code in guardedExport, so check belongs inside the guarded lambda;
    // outside it, the exception would leave the export.
    for (const void *pointer : pointers) {
        if (!pointer)
            throw qel::InvalidArgumentException(text, qel::ErrorCode::InvalidArgument);
    }
}

constexpr const char One[] = "Invalid argument.";
constexpr const char Several[] = "Invalid arguments.";

// Turns the opaque handle back into the client that openCli created. The handle must already have
// passed check, because a reference made from a null pointer is undefined behaviour, and it must
// not have been given to closeCli.
MultiTelvoClient &manager(const void *handle)
{
    // openCli allocates a non-const MultiTelvoClient, so casting the const away is legal. The
    // static_cast holds only while openCli converts that exact type to void *; a base-class
    // pointer there could shift the address.
    return *static_cast<MultiTelvoClient *>(const_cast<void *>(handle));
}

// Records take the answer through their copy, containers are replaced.
template<class Target> void fill(Target *target, const Target &answer)
{
    // Chosen at compile time, so a container needs no copy method. Both parameters deduce Target,
    // so the operation must return exactly the type the caller's pointer names; a mismatch does
    // not compile.
    if constexpr (std::is_base_of_v<qel::Object, Target>)
        target->copy(answer);
    else
        *target = answer;
}

// The names appended to the caller's list (or counted without one); the list's size after.
long appended(IdList *list, const IdList &names)
{
    // A null list asks for the number alone: three names give 3 and nothing is stored.
    if (!list)
        return static_cast<long>(names.size());
    // Earlier entries stay and duplicates are not filtered, so a caller reusing a list without
    // clearing it collects the names of both calls.
    list->insert(list->end(), names.begin(), names.end());
    // The total includes what was there before: a list holding 2 ids that receives 3 more returns
    // 5, not 3.
    return static_cast<long>(list->size());
}

// Keys come out in the map's iteration order; the mapped values are ignored.
template<class Map> IdList keysOf(const Map &map)
{
    IdList keys;
    for (const auto &entry : map)
        keys.push_back(entry.first);
    return keys;
}

} // namespace

// Ownership of the new client passes to the caller, who ends it with one closeCli. The result is a
// pointer, not a code, hence a try block here instead of guardedExport.
QEL_EXPORT void *openCli()
{
    try {
        return new MultiTelvoClient();
    } catch (...) {
        // Covers a failed allocation and a throwing constructor alike; the caller learns that no
        // handle exists, not why.
        return nullptr;
    }
}

// Needs no null check, since deleting a null pointer does nothing. Afterwards the handle dangles:
// using it again or closing it twice is undefined behaviour, as check detects null and nothing
// else.
QEL_EXPORT void closeCli(const void *handle)
{
    try {
        delete static_cast<MultiTelvoClient *>(const_cast<void *>(handle));
    } catch (...) {
        // An export lets nothing out; the client is gone either way.
    }
}

// Checks the handle and no more: url goes to the manager as received, null included. The lambda
// returns nothing, so finishing without an exception is what yields 1.
QEL_EXPORT int connectCli(const void *handle, const char *url)
{
    return qel::guardedExport([&] {
        check(One, { handle });
        manager(handle).connect(url);
    });
}

QEL_EXPORT int connectCliWithToken(const void *handle, const char *url, const char *token)
{
    return qel::guardedExport([&] {
        check(One, { handle });
        manager(handle).connect(url, token);
    });
}

// host is handed on unchecked. The client object itself lives on after this call, so the handle
// remains valid and still has to be closed.
QEL_EXPORT int disconnectCli(const void *handle, const char *host)
{
    return qel::guardedExport([&] {
        check(One, { handle });
        manager(handle).disconnect(host);
    });
}

// Three outcomes share the int: 1 connected, 0 not connected, negative for a failure. A caller
// must compare with 1, because a null handle gives the negative InvalidArgument code, which a
// plain truth test would take for connected.
QEL_EXPORT int isConnected(const void *handle, const char *host)
{
    return qel::guardedExport([&] {
        check(One, { handle });
        return manager(handle).isConnected(host) ? 1 : 0;
    });
}

// Unlike host or url elsewhere, name is checked for null here, along with logger. The caller
// receives a bare pointer, not a copy of the logger.
QEL_EXPORT int getLogger(const void *handle, const char *name, qel::Logger **logger)
{
    return qel::guardedExport([&] {
        check(Several, { handle, name, logger });
        *logger = manager(handle).getLogger(name);
    });
}

// listener and context pass to the manager without a check, so a null in either is not refused
// here.
QEL_EXPORT int setPollListener(const void *handle, PollListener listener, void *context)
{
    return qel::guardedExport([&] {
        check(One, { handle });
        manager(handle).setPollListener(listener, context);
    });
}

// The manager's getHostCount returns the names themselves, and appended turns them into a number.
// hosts may be null, hence the check of the handle alone.
QEL_EXPORT long getHostCount(const void *handle, IdList *hosts)
{
    return qel::guardedExport([&] {
        check(One, { handle });
        return appended(hosts, manager(handle).getHostCount());
    });
}

// Fetches the whole computer map just to keep its keys, so asking for the count makes the same
// manager call as getComputerList.
QEL_EXPORT long getComputerCount(const void *handle, const char *host, IdList *computers)
{
    return qel::guardedExport([&] {
        check(One, { handle });
        return appended(computers, keysOf(manager(handle).getComputerList(host)));
    });
}

// Replaces the caller's map, so computers from an earlier call disappear, whereas getComputerCount
// adds to its list. computers must not be null, as there is no count to return instead.
QEL_EXPORT int getComputerList(const void *handle, const char *host, ComputerMap *computers)
{
    return qel::guardedExport([&] {
        check(Several, { handle, computers });
        fill(computers, manager(handle).getComputerList(host));
    });
}

QEL_EXPORT long getDeviceCount(const void *handle, const char *host, const char *computer,
                               IdList *ids)
{
    return qel::guardedExport([&] {
        check(One, { handle });
        return appended(ids, manager(handle).getDeviceCount(host, computer));
    });
}

// Looks a description up by family and model instead of device id; both numbers go to the manager
// without a range check.
QEL_EXPORT int getDeviceConfigByModel(const void *handle, const char *host, const char *computer,
                                      int family, int model, DeviceConfig *config)
{
    return qel::guardedExport([&] {
        check(Several, { handle, config });
        fill(config, manager(handle).getDeviceConfigByModel(host, computer, family, model));
    });
}

// What the host's computer answers as a whole: (handle, host, computer, out).
#define KESTRAVON_HOST_READ(name, Answer)                                                          \
    QEL_EXPORT int name(const void *handle, const char *host, const char *computer,                \
                        Answer *answer)                                                            \
    {                                                                                              \
        return qel::guardedExport([&] {                                                            \
            check(Several, { handle, answer });                                                    \
            fill(answer, manager(handle).name(host, computer));                                    \
        });                                                                                        \
    }
// Each name is both the export and the manager's method, so the two must stay spelled alike, and
// Answer must be exactly that method's return type or fill does not compile. The assertions at the
// end compare each row of KESTRAVON_CLIENT_EXPORTS with the function defined here, so a changed
// parameter stops the build instead of breaking a loader's cast at run time.
KESTRAVON_HOST_READ(getVersion, Computer)
KESTRAVON_HOST_READ(getDeviceList, DeviceMap)
KESTRAVON_HOST_READ(getRegressiveCounterList, RegressiveMap)
KESTRAVON_HOST_READ(notifyConfig, NotifyConfig)
KESTRAVON_HOST_READ(kestravonConfig, KesConfig)
#undef KESTRAVON_HOST_READ

// The host-wide settings changes: (handle, host, computer, record).
#define KESTRAVON_HOST_CHANGE(name, Record)                                                        \
    QEL_EXPORT int name(const void *handle, const char *host, const char *computer,                \
                        Record *record)                                                            \
    {                                                                                              \
        return qel::guardedExport([&] {                                                            \
            check(Several, { handle, record });                                                    \
            manager(handle).name(host, computer, *record);                                         \
        });                                                                                        \
    }
KESTRAVON_HOST_CHANGE(updNotifyConfig, NotifyConfig)
KESTRAVON_HOST_CHANGE(updKestravonConfig, KesConfig)
#undef KESTRAVON_HOST_CHANGE

// What one device answers: (handle, host, computer, id, out).
#define KESTRAVON_DEVICE_READ(name, Answer)                                                        \
    QEL_EXPORT int name(const void *handle, const char *host, const char *computer,                \
                        const char *id, Answer *answer)                                            \
    {                                                                                              \
        return qel::guardedExport([&] {                                                            \
            check(Several, { handle, answer });                                                    \
            fill(answer, manager(handle).name(host, computer, id));                                \
        });                                                                                        \
    }
KESTRAVON_DEVICE_READ(getDevice, Device)
KESTRAVON_DEVICE_READ(getDeviceConfig, DeviceConfig)
KESTRAVON_DEVICE_READ(getRegressiveCounter, Regressive)
KESTRAVON_DEVICE_READ(deviceLog, LogEntryList)
KESTRAVON_DEVICE_READ(deviceLogHour, LogEntryList)
KESTRAVON_DEVICE_READ(deviceLogDay, LogEntryList)
KESTRAVON_DEVICE_READ(deviceLogMonth, LogEntryList)
KESTRAVON_DEVICE_READ(devMailConfig, DeviceMailCfg)
KESTRAVON_DEVICE_READ(devEventApp, DeviceEventApp)
KESTRAVON_DEVICE_READ(devDialerConfig, DeviceDialCfg)
KESTRAVON_DEVICE_READ(devShutdownConfig, DeviceShutCfg)
KESTRAVON_DEVICE_READ(devSchedule, DeviceSchedule)
#undef KESTRAVON_DEVICE_READ

// One device's settings changes: (handle, host, computer, id, record).
#define KESTRAVON_DEVICE_CHANGE(name, Record)                                                      \
    QEL_EXPORT int name(const void *handle, const char *host, const char *computer,                \
                        const char *id, Record *record)                                            \
    {                                                                                              \
        return qel::guardedExport([&] {                                                            \
            check(Several, { handle, record });                                                    \
            manager(handle).name(host, computer, id, *record);                                     \
        });                                                                                        \
    }
KESTRAVON_DEVICE_CHANGE(updDevMailConfig, DeviceMailCfg)
KESTRAVON_DEVICE_CHANGE(updDevEventApp, DeviceEventApp)
KESTRAVON_DEVICE_CHANGE(updDevDialerConfig, DeviceDialCfg)
KESTRAVON_DEVICE_CHANGE(updDevShutdownConfig, DeviceShutCfg)
KESTRAVON_DEVICE_CHANGE(updDevSchedule, DeviceSchedule)
#undef KESTRAVON_DEVICE_CHANGE

// The commands on one device: (handle, host, computer, id, values...).
#define KESTRAVON_COMMAND(name, parameters, arguments)                                             \
    QEL_EXPORT int name(const void *handle, const char *host, const char *computer,                \
                        KESTRAVON_PP_LIST parameters)                                              \
    {                                                                                              \
        return qel::guardedExport([&] {                                                            \
            check(Several, { handle });                                                            \
            KESTRAVON_APPLY(arguments, manager(handle).name(host, computer, values...));           \
        });                                                                                        \
    }
KESTRAVON_COMMAND(deleteDevice, (const char *id), (id))
KESTRAVON_COMMAND(changeUserDevice, (const char *id, const char *userName, const char *userProd),
                  (id, userName, userProd))
KESTRAVON_COMMAND(changeColorDevice, (const char *id, int red, int green, int blue, bool random),
                  (id, red, green, blue, random))
KESTRAVON_COMMAND(clearEventsDevice, (const char *id), (id))
KESTRAVON_COMMAND(manualDevMailTest, (const char *id), (id))
KESTRAVON_COMMAND(cancelDevMailTest, (const char *id), (id))
KESTRAVON_COMMAND(manualDevShutdown, (const char *id), (id))
KESTRAVON_COMMAND(cancelDevShutdown, (const char *id), (id))
KESTRAVON_COMMAND(manualDevDischarge, (const char *id, int discharge), (id, discharge))
KESTRAVON_COMMAND(deviceSetICBattery, (const char *id, int icBattery), (id, icBattery))
KESTRAVON_COMMAND(deviceSetLineSense, (const char *id, int lineSense), (id, lineSense))
KESTRAVON_COMMAND(deviceProgPowerLook, (const char *id, int status, int restart, long counter),
                  (id, status, restart, counter))
#undef KESTRAVON_COMMAND

// Each export has exactly the type its loader casts the looked-up address to.
#define KESTRAVON_CHECK_EXPORT(Type, name, result, parameters)                                     \
    static_assert(std::is_same_v<decltype(&::name), clientexport::Type##Fn>,                       \
                  #name " differs from its prototype");
KESTRAVON_CLIENT_EXPORTS(KESTRAVON_CHECK_EXPORT)
#undef KESTRAVON_CHECK_EXPORT
