// A stand-in for the monitoring-agent library: the exports of the real one, with the same
// types, each recording its call. An agent has a timer thread while it is started.

#include "fakesupport.h"

#include "bindings/telvoexports.h"

#include "model/device.h"

#include "qel/export.h"
#include "qel/logger.h"
#include "tests/support/fakelistener.h"

#include <string>
#include <type_traits>

namespace {

// What an agent handle points to. Callers hold it as an untyped pointer, and it is valid from
// openDeviceTelvo to closeDeviceTelvo.
struct Agent
{
    // Its destructor stops and joins the thread, so deleting an agent that is still started leaves
    // no thread behind.
    fake::Worker timer;
};

// The listener of the last setTickListener.
testsupport::FakeListener listener;

// The end of a tick: the listener called as the agent's tick thread calls it.
void tickEnded()
{
    // Runs on an agent's timer thread, or on the caller's thread when it comes from fakeTick. The
    // one listener serves the agents of this library together, so a tick of any started agent
    // calls it.
    listener.call();
}

Agent *agent(const void *handle)
{
    // The cast cannot tell a live handle from a stale one, so callers first make sure of it,
    // through isLive or a result that is not negative.
    return static_cast<Agent *>(const_cast<void *>(handle));
}

} // namespace

QEL_EXPORT void *openDeviceTelvo()
{
    // Recorded before the answer is looked up, so an open that is made to fail still leaves
    // "openDeviceTelvo()" in the journal.
    fake::record(fake::line("openDeviceTelvo"));
    // Only a negative answer fails the open; a test that sets 0 still gets an agent.
    if (fake::resultOf("openDeviceTelvo", 1) < 0)
        return nullptr;
    Agent *created = new Agent;
    // Registering gives the handle its journal number; without it, later calls would take the
    // pointer for stale and answer -1.
    fake::addHandle(created);
    return created;
}

QEL_EXPORT void closeDeviceTelvo(const void *handle)
{
    // Recorded while the handle is still registered, so the line shows "#1"; after the removal it
    // would read "stale". A second close is journalled as stale and returns before the delete, and
    // a null handle returns there too.
    fake::record(fake::line("closeDeviceTelvo", handle));
    if (!fake::isLive(handle))
        return;
    // Removed before the delete, which may wait for a running tick: calls arriving meanwhile find
    // the handle stale instead of using an agent that is being destroyed.
    fake::removeHandle(handle);
    delete agent(handle); // stops its timer, as the real agent's destruction does
}

QEL_EXPORT int start(const void *handle)
{
    // A null or stale handle gives a negative result, which is what keeps the agent from being
    // touched below. An answer of 0 or more starts the timer, and starting twice leaves one
    // thread.
    const int result = fake::answer("start", handle);
    // Its ticks end every 3 s, as the real agent's do.
    if (result >= 0)
        agent(handle)->timer.start(tickEnded, 3000);
    return result;
}

QEL_EXPORT int stop(const void *handle)
{
    const int result = fake::answer("stop", handle);
    // A stop that is made to fail leaves the timer running, as a test of that failure can see from
    // fakeRunningThreads. A successful one returns only after a tick in progress has ended, so a
    // listener must not stop the agent whose tick is calling it.
    if (result >= 0)
        agent(handle)->timer.stop();
    return result;
}

QEL_EXPORT int isRunning(const void *handle)
{
    const int result = fake::answer("isRunning", handle);
    // The normal answer 1 means that the timer decides: an agent opened but not started gives 0. A
    // test can force 0 or a failure this way, but setting 1 does not make a stopped agent look
    // running.
    return result == 1 ? agent(handle)->timer.isRunning() : result;
}

QEL_EXPORT int getLogger(const void *handle, const char *name, qel::Logger **logger)
{
    const int result = fake::answer("getLogger", handle, name, logger);
    // The pointer comes from this library's own registry. On failure, or without a name, the
    // caller's pointer keeps its value.
    if (result >= 0 && name && logger)
        *logger = qel::Logger::get(name);
    return result;
}

QEL_EXPORT long getDevicesCount(const void *handle, kestravon::IdList *ids)
{
    const int result = fake::answer("getDevicesCount", handle, ids);
    // Only the normal answer is replaced by a count. An answer a test set, such as 0 or -1, goes
    // back as it is, though with 0 the list has been filled.
    if (result != 1)
        return result;
    // The filling adds one id, so an empty list comes back with one entry and the result is 1; a
    // null list gives 0.
    return ids ? static_cast<long>(ids->size()) : 0;
}

QEL_EXPORT int getDeviceList(const void *handle, kestravon::DeviceMap *devices)
{
    return fake::answer("getDeviceList", handle, devices);
}

// Defines an export that only records, checks its handle and fills its records. The name serves as
// symbol, journal text and key for fakeSetResult. The parameters stand in parentheses so that
// their commas do not split the macro's arguments; one of them must be called handle, and the
// others are repeated in journal order.
#define FAKE_TELVO_ANSWER(name, parameters, ...)                                                   \
    QEL_EXPORT int name parameters                                                                 \
    {                                                                                              \
        return fake::answer(#name, handle, __VA_ARGS__);                                           \
    }

// For the first live handle this journals "getDevice(#1, 0011223344, &Device)", names the caller's
// record "fake device" and returns 1. The update exports below write their marker values into the
// passed record in the same way.
FAKE_TELVO_ANSWER(getDevice, (const void *handle, const char *id, kestravon::Device *device), id,
                  device)
FAKE_TELVO_ANSWER(deleteDevice, (const void *handle, const char *id), id)
FAKE_TELVO_ANSWER(getDeviceConfig,
                  (const void *handle, const char *id, kestravon::DeviceConfig *config), id, config)
FAKE_TELVO_ANSWER(getDeviceConfigByModel,
                  (const void *handle, int family, int model, kestravon::DeviceConfig *config),
                  family, model, config)
FAKE_TELVO_ANSWER(getDetectionConfig, (const void *handle, kestravon::DetectionConfig *config),
                  config)
FAKE_TELVO_ANSWER(getRegressiveCounters, (const void *handle, kestravon::RegressiveMap *counters),
                  counters)
FAKE_TELVO_ANSWER(getRegressiveCounter,
                  (const void *handle, const char *id, kestravon::Regressive *counter), id, counter)
FAKE_TELVO_ANSWER(changeUserDevice,
                  (const void *handle, const char *id, const char *userName, const char *userProd),
                  id, userName, userProd)
FAKE_TELVO_ANSWER(changeColorDevice,
                  (const void *handle, const char *id, int red, int green, int blue, bool random),
                  id, red, green, blue, random)
FAKE_TELVO_ANSWER(clearEventsDevice, (const void *handle, const char *id), id)
FAKE_TELVO_ANSWER(deviceLog, (const void *handle, const char *id, kestravon::LogEntryList *entries),
                  id, entries)
FAKE_TELVO_ANSWER(deviceLogHour,
                  (const void *handle, const char *id, kestravon::LogEntryList *entries), id,
                  entries)
FAKE_TELVO_ANSWER(deviceLogDay,
                  (const void *handle, const char *id, kestravon::LogEntryList *entries), id,
                  entries)
FAKE_TELVO_ANSWER(deviceLogMonth,
                  (const void *handle, const char *id, kestravon::LogEntryList *entries), id,
                  entries)
FAKE_TELVO_ANSWER(deviceLogPage,
                  (const void *handle, const char *id, const char *table,
                   const kestravon::LogPage *page, kestravon::LogEntryList *entries),
                  id, table, page, entries)
FAKE_TELVO_ANSWER(devMailConfig,
                  (const void *handle, const char *id, kestravon::DeviceMailCfg *config), id,
                  config)
FAKE_TELVO_ANSWER(updDevMailConfig,
                  (const void *handle, const char *id, kestravon::DeviceMailCfg *config), id,
                  config)
FAKE_TELVO_ANSWER(devEventApp,
                  (const void *handle, const char *id, kestravon::DeviceEventApp *events), id,
                  events)
FAKE_TELVO_ANSWER(updDevEventApp,
                  (const void *handle, const char *id, kestravon::DeviceEventApp *events), id,
                  events)
FAKE_TELVO_ANSWER(devDialerConfig,
                  (const void *handle, const char *id, kestravon::DeviceDialCfg *config), id,
                  config)
FAKE_TELVO_ANSWER(updDevDialerConfig,
                  (const void *handle, const char *id, kestravon::DeviceDialCfg *config), id,
                  config)
FAKE_TELVO_ANSWER(devShutdownConfig,
                  (const void *handle, const char *id, kestravon::DeviceShutCfg *config), id,
                  config)
FAKE_TELVO_ANSWER(updDevShutdownConfig,
                  (const void *handle, const char *id, kestravon::DeviceShutCfg *config), id,
                  config)
FAKE_TELVO_ANSWER(manualDevShutdown, (const void *handle, const char *id), id)
FAKE_TELVO_ANSWER(cancelDevShutdown, (const void *handle, const char *id), id)
FAKE_TELVO_ANSWER(manualDevDischarge, (const void *handle, const char *id, int discharge), id,
                  discharge)
FAKE_TELVO_ANSWER(deviceSetICBattery, (const void *handle, const char *id, int icBattery), id,
                  icBattery)
FAKE_TELVO_ANSWER(deviceSetLineSense, (const void *handle, const char *id, int lineSense), id,
                  lineSense)
FAKE_TELVO_ANSWER(deviceProgPowerLook,
                  (const void *handle, const char *id, int status, int restart, long counter), id,
                  status, restart, counter)
FAKE_TELVO_ANSWER(devSchedule,
                  (const void *handle, const char *id, kestravon::DeviceSchedule *schedule), id,
                  schedule)
FAKE_TELVO_ANSWER(updDevSchedule,
                  (const void *handle, const char *id, kestravon::DeviceSchedule *schedule), id,
                  schedule)
FAKE_TELVO_ANSWER(kestravonConfig, (const void *handle, kestravon::KesConfig *config), config)
FAKE_TELVO_ANSWER(updKestravonConfig, (const void *handle, kestravon::KesConfig *config), config)
FAKE_TELVO_ANSWER(notifyConfig, (const void *handle, kestravon::NotifyConfig *config), config)
FAKE_TELVO_ANSWER(updNotifyConfig, (const void *handle, kestravon::NotifyConfig *config), config)

namespace {
// Shared by the agents of this library and left alone by fakeReset, so a test that set a reason
// clears it itself.
std::string reason;
}

// The reason lastError gives; empty (the default) for an agent that gives none.
QEL_EXPORT void fakeSetReason(const char *text)
{
    // Null is taken as no reason, since a std::string cannot be assigned from a null pointer.
    reason = text ? text : "";
}

QEL_EXPORT int setTickListener(const void *handle, kestravon::TickListener given, void *context)
{
    // A fixed word stands in for the function pointer, whose address would differ between runs;
    // the line reads "setTickListener(#1, listener)".
    const int result = fake::called("setTickListener", handle, given ? "listener" : "null");
    // A failed call keeps the listener set before. The handle is not stored with it, so a later
    // call on another agent replaces it.
    if (result >= 0)
        listener.set(given, context);
    return result;
}

QEL_EXPORT void fakeTick()
{
    // Needs neither an open nor a started agent and writes nothing to the journal, so a test can
    // end a tick without waiting for the timer.
    tickEnded();
}

// Not in the journal: the loader asks after every failure.
QEL_EXPORT int lastError(const void *, std::string *text)
{
    *text = reason;
    // Success even for an empty reason or a stale handle, so the caller has to look at the text
    // itself.
    return 1;
}

// Every export has the type its loader calls it through.
#define FAKE_TELVO_CHECK(Type, name, result, parameters)                                           \
    static_assert(std::is_same_v<decltype(&::name), kestravon::telvoexport::Type##Fn>, #name);
// The expansion makes one compile-time check per listed export. Loaders find exports by name and
// cast them, so a differing signature would otherwise show only when called.
KESTRAVON_TELVO_EXPORTS(FAKE_TELVO_CHECK)
