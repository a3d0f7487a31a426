// A stand-in for the client library that answers as its cache would for one network service:
// the units, their countdowns and shutdown settings come from a JSON file that the test writes
// and that is read again at each call, so a test can change a unit's state while a program
// that loaded this library runs. The file is named by the environment variable
// KESTRAVON_FAKE_SERVICE:
//   {"reachable": 1, "devices": {"<id>": <Device>}, "regressives": {"<id>": <Regressive>},
//    "shutdown": {"<id>": <DeviceShutCfg>}, "fail": {"<export>": <negative result>}}
// A failure keyed "<export>(<id>)" is that export's answer for one unit only.
// "reachable": 0 answers an empty computer record, as the client does after a failed poll.
// Connections and closes are appended, one line each, to the file's name + ".journal". It takes
// a poll listener as the real library does, and calls it only when the test says a poll ended
// (fakePoll, on the test's thread, through the same module the program loaded).

#include "bindings/clientexports.h"

#include "model/computer.h"
#include "model/device.h"
#include "model/deviceshutcfg.h"
#include "model/regressive.h"

#include "qel/export.h"
#include "qel/jsondocument.h"
#include "qel/jsonobject.h"
#include "qel/logger.h"
#include "tests/support/fakelistener.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <type_traits>

namespace {

std::string stateFile()
{
    const char *path = std::getenv("KESTRAVON_FAKE_SERVICE");
    return path ? path : "";
}

qel::JsonObject state()
{
    std::ifstream in(stateFile());
    std::stringstream text;
    text << in.rdbuf();
    return qel::JsonDocument().fromJson(text.str()).object();
}

void journal(const std::string &line)
{
    if (stateFile().empty())
        return;
    std::ofstream out(stateFile() + ".journal", std::ios::app);
    out << line << "\n";
}

// The test's answer for the export, or 1.
int result(const qel::JsonObject &all, const char *name)
{
    const qel::JsonObject fail = all.value("fail").toObject();
    return fail.contains(name) ? int(fail.value(name).toDouble()) : 1;
}

// The listener of the last setPollListener.
testsupport::FakeListener listener;

int handleChecked(const void *handle)
{
    return handle ? 1 : -202;
}

// An entry of a per-device part: -302 for an id the service does not list.
template<typename Record>
int entry(const char *part, const char *name, const void *handle, const char *id, Record *record)
{
    if (handleChecked(handle) < 0 || !id || !*id)
        return -202;
    const qel::JsonObject all = state();
    int answer = result(all, name);
    if (answer < 0)
        return answer;
    answer = result(all, (std::string(name) + "(" + id + ")").c_str());
    if (answer < 0)
        return answer;
    if (!all.value("devices").toObject().contains(id))
        return -302;
    if (record)
        record->fromJson(all.value(part).toObject().value(id).toObject());
    return answer;
}

} // namespace

QEL_EXPORT void *openCli()
{
    return new int(0);
}

QEL_EXPORT void closeCli(const void *handle)
{
    journal("closeCli");
    delete static_cast<const int *>(handle);
}

QEL_EXPORT int connectCli(const void *handle, const char *url)
{
    journal(std::string("connectCli ") + (url ? url : "null"));
    const int answer = result(state(), "connectCli");
    return handleChecked(handle) < 0 ? -202 : answer;
}

QEL_EXPORT int disconnectCli(const void *handle, const char *host)
{
    journal(std::string("disconnectCli ") + (host ? host : "null"));
    return handleChecked(handle);
}

QEL_EXPORT int isConnected(const void *handle, const char *)
{
    return handleChecked(handle);
}

QEL_EXPORT int getLogger(const void *handle, const char *name, qel::Logger **logger)
{
    if (handleChecked(handle) < 0 || !logger)
        return -202;
    *logger = qel::Logger::get(name ? name : "");
    return 1;
}

QEL_EXPORT int getVersion(const void *handle, const char *, const char *, kestravon::Computer *info)
{
    const qel::JsonObject all = state();
    const int answer = handleChecked(handle) < 0 ? -202 : result(all, "getVersion");
    if (answer < 0 || !info)
        return answer;
    info->clear();
    if (!all.contains("reachable") || all.value("reachable").toBool()) {
        info->hostname = "fakehost";
        info->monVersion = "8.10.0";
    }
    return answer;
}

QEL_EXPORT int getDeviceList(const void *handle, const char *, const char *,
                             kestravon::DeviceMap *devices)
{
    const qel::JsonObject all = state();
    const int answer = handleChecked(handle) < 0 ? -202 : result(all, "getDeviceList");
    if (answer < 0 || !devices)
        return answer;
    devices->clear();
    const qel::JsonObject listed = all.value("devices").toObject();
    for (const std::string &id : listed.keys())
        (*devices)[id].fromJson(listed.value(id).toObject());
    return answer;
}

QEL_EXPORT int getRegressiveCounter(const void *handle, const char *, const char *, const char *id,
                                    kestravon::Regressive *counter)
{
    return entry("regressives", "getRegressiveCounter", handle, id, counter);
}

QEL_EXPORT int devShutdownConfig(const void *handle, const char *, const char *, const char *id,
                                 kestravon::DeviceShutCfg *config)
{
    return entry("shutdown", "devShutdownConfig", handle, id, config);
}

QEL_EXPORT int setPollListener(const void *handle, kestravon::PollListener given, void *context)
{
    const int answer = result(state(), "setPollListener");
    if (handleChecked(handle) < 0 || answer < 0)
        return handleChecked(handle) < 0 ? -202 : answer;
    listener.set(given, context);
    return 1;
}

QEL_EXPORT void fakePoll()
{
    listener.call();
}

// Every export has the type its loader calls it through.
#define FAKE_SERVICE_CHECK(name, Type)                                                             \
    static_assert(std::is_same_v<decltype(&::name), kestravon::clientexport::Type##Fn>, #name);
FAKE_SERVICE_CHECK(openCli, OpenCli)
FAKE_SERVICE_CHECK(closeCli, CloseCli)
FAKE_SERVICE_CHECK(connectCli, ConnectCli)
FAKE_SERVICE_CHECK(disconnectCli, DisconnectCli)
FAKE_SERVICE_CHECK(isConnected, IsConnected)
FAKE_SERVICE_CHECK(getLogger, GetLogger)
FAKE_SERVICE_CHECK(getVersion, GetVersion)
FAKE_SERVICE_CHECK(getDeviceList, GetDeviceList)
FAKE_SERVICE_CHECK(getRegressiveCounter, GetRegressiveCounter)
FAKE_SERVICE_CHECK(devShutdownConfig, DevShutdownConfig)
FAKE_SERVICE_CHECK(setPollListener, SetPollListener)
