// A stand-in for the client library that serves the units a test sets: the exports that the
// client programs call, with the types of the real ones, and controls for the test. Every call
// that changes something on the network service is written to a journal.
//
// It takes a poll listener as the real library does, and calls it only when the test says a
// poll ended (fakePoll), on the test's thread.
//
// For a test that runs a service as a program of its own, environment variables stand in for
// the controls: FAKE_CLIENT_UNIT, the JSON form of one unit served from the start (with an
// inactive countdown unless FAKE_CLIENT_COUNTDOWN gives one), FAKE_CLIENT_SHUTDOWN and
// FAKE_CLIENT_MAIL, the JSON forms of that unit's shutdown and e-mail settings (default: the
// defaults, as not fetched yet), and
// FAKE_CLIENT_JOURNAL, a file that gets the journal's lines too.

#include "bindings/clientexports.h"

#include "model/computer.h"
#include "model/device.h"
#include "model/deviceeventapp.h"
#include "model/devicemailcfg.h"
#include "model/deviceshutcfg.h"
#include "model/notifyconfig.h"
#include "model/regressive.h"

#include "qel/export.h"
#include "qel/jsondocument.h"
#include "qel/logger.h"
#include "tests/support/fakelistener.h"

#include <cstdio>
#include <cstdlib>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The network service's computer as an answering service reports it.
kestravon::Computer served()
{
    kestravon::Computer computer;
    computer.monVersion = "8.10.0";
    computer.apiVersion = "1.1";
    computer.hostname = "nobreak-host";
    computer.ip = "192.0.2.10";
    computer.port = 4470;
    return computer;
}

struct State
{
    std::mutex mutex;
    kestravon::DeviceMap units;
    kestravon::RegressiveMap countdowns;
    std::map<std::string, kestravon::DeviceEventApp> stored;
    std::map<std::string, kestravon::DeviceMailCfg> mailConfigs;
    std::map<std::string, kestravon::DeviceShutCfg> shutConfigs;
    kestravon::NotifyConfig notify;
    kestravon::Computer computer = served();
    std::map<std::string, int> failures; // export name to its negative answer
    std::vector<std::string> journal;
    std::map<std::string, int> calls; // by export name, reads included
    std::set<const void *> handles;
    std::string connected; // the address of the connection, empty without one
};

State *seeded()
{
    auto *s = new State;
    if (const char *json = std::getenv("FAKE_CLIENT_UNIT")) {
        kestravon::Device device;
        device.fromJson(qel::JsonDocument().fromJson(json).object());
        s->units[device.id] = device;
        kestravon::Regressive &countdown = s->countdowns[device.id];
        if (const char *counter = std::getenv("FAKE_CLIENT_COUNTDOWN"))
            countdown.fromJson(qel::JsonDocument().fromJson(counter).object());
        if (const char *shutdown = std::getenv("FAKE_CLIENT_SHUTDOWN")) {
            kestravon::DeviceShutCfg &stored = s->shutConfigs[device.id];
            stored.fromJson(qel::JsonDocument().fromJson(shutdown).object());
            stored.id = device.id;
        }
        if (const char *mail = std::getenv("FAKE_CLIENT_MAIL"))
            s->mailConfigs[device.id].fromJson(qel::JsonDocument().fromJson(mail).object());
    }
    return s;
}

State &state()
{
    static State *instance = seeded(); // outlives every caller's handle
    return *instance;
}

// The listener of the last setPollListener: apart from the state, whose lock the listener's
// reads take.
testsupport::FakeListener listener;

void record(State &s, const std::string &line)
{
    s.journal.push_back(line);
    if (const char *path = std::getenv("FAKE_CLIENT_JOURNAL")) {
        if (FILE *file = std::fopen(path, "a")) {
            std::fprintf(file, "%s\n", line.c_str());
            std::fclose(file);
        }
    }
}

std::string text(const char *value)
{
    return value ? value : "<null>";
}

// The common start of an export: records the call when it changes something and answers the
// failure the test set for the export ("name") or for one unit ("name(id)"), -202 for an
// unknown handle, otherwise 1.
int called(State &s, const char *name, const void *handle, const std::string &line = {},
           const char *id = nullptr)
{
    ++s.calls[name];
    if (!line.empty())
        record(s, line);
    if (s.handles.count(handle) == 0)
        return -202;
    for (const std::string &key : { std::string(name), std::string(name) + "(" + text(id) + ")" }) {
        const auto failure = s.failures.find(key);
        if (failure != s.failures.end())
            return failure->second;
    }
    return 1;
}

} // namespace

// The types of the real exports.
#define FAKE_UNITS_CHECK(Type, name)                                                               \
    static_assert(std::is_same_v<decltype(&::name), kestravon::clientexport::Type##Fn>);

QEL_EXPORT void *openCli()
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    void *handle = new char;
    s.handles.insert(handle);
    return handle;
}

QEL_EXPORT void closeCli(const void *handle)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (s.handles.erase(handle) != 0) {
        delete static_cast<const char *>(handle);
        s.connected.clear();
    }
}

QEL_EXPORT int connectCli(const void *handle, const char *url)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    const int result = called(s, "connectCli", handle, "connectCli(" + text(url) + ")");
    if (result > 0)
        s.connected = text(url);
    return result;
}

QEL_EXPORT int disconnectCli(const void *handle, const char *)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    const int result = called(s, "disconnectCli", handle, "disconnectCli()");
    if (result > 0)
        s.connected.clear();
    return result;
}

QEL_EXPORT int isConnected(const void *handle, const char *)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return called(s, "isConnected", handle) > 0 && !s.connected.empty() ? 1 : 0;
}

QEL_EXPORT int getLogger(const void *handle, const char *name, qel::Logger **logger)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    const int result = called(s, "getLogger", handle);
    if (result > 0 && name && logger)
        *logger = qel::Logger::get(name);
    return result;
}

QEL_EXPORT int getDeviceList(const void *handle, const char *, const char *,
                             kestravon::DeviceMap *devices)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    const int result = called(s, "getDeviceList", handle);
    if (result > 0)
        *devices = s.units;
    return result;
}

QEL_EXPORT int getRegressiveCounterList(const void *handle, const char *, const char *,
                                        kestravon::RegressiveMap *counters)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    const int result = called(s, "getRegressiveCounterList", handle);
    if (result > 0)
        *counters = s.countdowns;
    return result;
}

QEL_EXPORT int devEventApp(const void *handle, const char *, const char *, const char *id,
                           kestravon::DeviceEventApp *events)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    const int result = called(s, "devEventApp", handle, "devEventApp(" + text(id) + ")", id);
    if (result > 0) {
        const auto found = s.stored.find(text(id));
        *events = found == s.stored.end() ? kestravon::DeviceEventApp() : found->second;
        // As the client library answers once its poll has read the service's copy.
        events->id = text(id);
    }
    return result;
}

QEL_EXPORT int updDevEventApp(const void *handle, const char *, const char *, const char *id,
                              kestravon::DeviceEventApp *events)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    const int result = called(s, "updDevEventApp", handle, "updDevEventApp(" + text(id) + ")", id);
    if (result > 0)
        s.stored[text(id)] = *events;
    return result;
}

QEL_EXPORT int cancelDevShutdown(const void *handle, const char *, const char *, const char *id)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return called(s, "cancelDevShutdown", handle, "cancelDevShutdown(" + text(id) + ")");
}

QEL_EXPORT int clearEventsDevice(const void *handle, const char *, const char *, const char *id)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    const int result
        = called(s, "clearEventsDevice", handle, "clearEventsDevice(" + text(id) + ")");
    if (result > 0)
        s.stored.erase(text(id)); // the service clears the unit's recent events
    return result;
}

QEL_EXPORT int changeColorDevice(const void *handle, const char *, const char *, const char *id,
                                 int red, int green, int blue, bool random)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return called(s, "changeColorDevice", handle,
                  "changeColorDevice(" + text(id) + ", " + std::to_string(red) + ", "
                      + std::to_string(green) + ", " + std::to_string(blue) + ", "
                      + (random ? "true" : "false") + ")");
}

QEL_EXPORT int manualDevDischarge(const void *handle, const char *, const char *, const char *id,
                                  int discharge)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return called(s, "manualDevDischarge", handle,
                  "manualDevDischarge(" + text(id) + ", " + std::to_string(discharge) + ")");
}

QEL_EXPORT int getVersion(const void *handle, const char *, const char *, kestravon::Computer *info)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    const int result = called(s, "getVersion", handle);
    if (result > 0)
        info->copy(s.computer);
    return result;
}

// A read of one unit: what the test set, default values for a listed unit without it, and the
// real library's not-found failure for a unit it does not list.
template<typename Record>
int readOne(const char *name, const void *handle, const char *id,
            const std::map<std::string, Record> State::*records, Record *record)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    const int result = called(s, name, handle, {}, id);
    if (result <= 0)
        return result;
    if (s.units.count(text(id)) == 0)
        return -302;
    const auto found = (s.*records).find(text(id));
    record->copy(found == (s.*records).end() ? Record() : found->second);
    return result;
}

QEL_EXPORT int getRegressiveCounter(const void *handle, const char *, const char *, const char *id,
                                    kestravon::Regressive *counter)
{
    return readOne("getRegressiveCounter", handle, id, &State::countdowns, counter);
}

QEL_EXPORT int devMailConfig(const void *handle, const char *, const char *, const char *id,
                             kestravon::DeviceMailCfg *config)
{
    return readOne("devMailConfig", handle, id, &State::mailConfigs, config);
}

QEL_EXPORT int devShutdownConfig(const void *handle, const char *, const char *, const char *id,
                                 kestravon::DeviceShutCfg *config)
{
    return readOne("devShutdownConfig", handle, id, &State::shutConfigs, config);
}

// As the real cache does, the settings keep showing the request until a test sets them anew
// (the next poll).
QEL_EXPORT int cancelDevMailTest(const void *handle, const char *, const char *, const char *id)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return called(s, "cancelDevMailTest", handle, "cancelDevMailTest(" + text(id) + ")", id);
}

// As the real cache does, the posted settings are what the unit reads from now on. A test's
// report shows its outcome in the journal.
QEL_EXPORT int updDevMailConfig(const void *handle, const char *, const char *, const char *id,
                                kestravon::DeviceMailCfg *config)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    std::string outcome;
    if (config->testReport)
        outcome = ", test " + config->testResult
            + (config->testText.empty() ? "" : ": " + config->testText);
    const int result
        = called(s, "updDevMailConfig", handle, "updDevMailConfig(" + text(id) + outcome + ")", id);
    if (result > 0)
        s.mailConfigs[text(id)] = *config;
    return result;
}

QEL_EXPORT int notifyConfig(const void *handle, const char *, const char *,
                            kestravon::NotifyConfig *config)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    const int result = called(s, "notifyConfig", handle);
    if (result > 0)
        config->copy(s.notify);
    return result;
}

FAKE_UNITS_CHECK(OpenCli, openCli)
FAKE_UNITS_CHECK(CloseCli, closeCli)
FAKE_UNITS_CHECK(ConnectCli, connectCli)
FAKE_UNITS_CHECK(DisconnectCli, disconnectCli)
FAKE_UNITS_CHECK(IsConnected, isConnected)
FAKE_UNITS_CHECK(GetLogger, getLogger)
FAKE_UNITS_CHECK(GetDeviceList, getDeviceList)
FAKE_UNITS_CHECK(GetRegressiveCounterList, getRegressiveCounterList)
FAKE_UNITS_CHECK(DevEventApp, devEventApp)
FAKE_UNITS_CHECK(UpdDevEventApp, updDevEventApp)
FAKE_UNITS_CHECK(CancelDevShutdown, cancelDevShutdown)
FAKE_UNITS_CHECK(ClearEventsDevice, clearEventsDevice)
FAKE_UNITS_CHECK(ChangeColorDevice, changeColorDevice)
FAKE_UNITS_CHECK(ManualDevDischarge, manualDevDischarge)
FAKE_UNITS_CHECK(GetVersion, getVersion)
FAKE_UNITS_CHECK(GetRegressiveCounter, getRegressiveCounter)
FAKE_UNITS_CHECK(DevMailConfig, devMailConfig)
FAKE_UNITS_CHECK(DevShutdownConfig, devShutdownConfig)
FAKE_UNITS_CHECK(CancelDevMailTest, cancelDevMailTest)
FAKE_UNITS_CHECK(UpdDevMailConfig, updDevMailConfig)
FAKE_UNITS_CHECK(NotifyConfig, notifyConfig)

QEL_EXPORT int setPollListener(const void *handle, kestravon::PollListener given, void *context)
{
    {
        State &s = state();
        std::lock_guard<std::mutex> guard(s.mutex);
        const int result = called(s, "setPollListener", handle);
        if (result <= 0)
            return result;
    }
    listener.set(given, context);
    return 1;
}

FAKE_UNITS_CHECK(SetPollListener, setPollListener)

// Controls for the tests.

// A poll ends: the listener, if any, on the caller's thread.
QEL_EXPORT void fakePoll()
{
    listener.call();
}

QEL_EXPORT void fakeUnitsReset()
{
    {
        State &s = state();
        std::lock_guard<std::mutex> guard(s.mutex);
        s.units.clear();
        s.countdowns.clear();
        s.stored.clear();
        s.mailConfigs.clear();
        s.shutConfigs.clear();
        s.notify.clear();
        s.computer = served();
        s.failures.clear();
        s.journal.clear();
        s.calls.clear();
    }
    listener.set(nullptr, nullptr);
}

// A unit listed with that state, or no longer listed (null device).
QEL_EXPORT void fakeSetUnit(const char *id, const kestravon::Device *device)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (device)
        s.units[id] = *device;
    else
        s.units.erase(id);
}

QEL_EXPORT void fakeSetCountdown(const char *id, const kestravon::Regressive *countdown)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (countdown)
        s.countdowns[id] = *countdown;
    else
        s.countdowns.erase(id);
}

// The unit's recent-event history as the service keeps it; 0 when it keeps none.
QEL_EXPORT void fakeSetStoredEvents(const char *id, const kestravon::DeviceEventApp *events)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.stored[id] = *events;
}

QEL_EXPORT int fakeStoredEvents(const char *id, kestravon::DeviceEventApp *events)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    const auto found = s.stored.find(id);
    if (found == s.stored.end())
        return 0;
    *events = found->second;
    return 1;
}

// From now on the export ("name", or "name(id)" for one unit) answers result; 1 restores the
// normal answer.
QEL_EXPORT void fakeSetFailure(const char *name, int result)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (result > 0)
        s.failures.erase(name);
    else
        s.failures[name] = result;
}

// Hands the journal over and empties it.
QEL_EXPORT void fakeJournal(std::vector<std::string> *journal)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    journal->swap(s.journal);
    s.journal.clear();
}

QEL_EXPORT int fakeLiveHandles()
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return static_cast<int>(s.handles.size());
}

// The network service's computer as the client library serves it; an empty one stands for a
// service that does not answer.
QEL_EXPORT void fakeSetComputer(const kestravon::Computer *computer)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.computer.copy(*computer);
}

QEL_EXPORT void fakeSetMailConfig(const char *id, const kestravon::DeviceMailCfg *config)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.mailConfigs[id].copy(*config);
}

QEL_EXPORT void fakeSetShutdownConfig(const char *id, const kestravon::DeviceShutCfg *config)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (config) {
        kestravon::DeviceShutCfg &stored = s.shutConfigs[id];
        stored.copy(*config);
        stored.id = id;
    } else {
        s.shutConfigs.erase(id);
    }
}

QEL_EXPORT void fakeSetNotifyConfig(const kestravon::NotifyConfig *config)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.notify.copy(*config);
}

// How often the export was called since the reset: a test waits for the ticks through it.
QEL_EXPORT int fakeCallCount(const char *name)
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    const auto found = s.calls.find(name);
    return found == s.calls.end() ? 0 : found->second;
}
