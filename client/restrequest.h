#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace kestravon {

// Every request the client sends to the network service's HTTP interface, in the order of its
// operations: X(constant, operation, method, path, success status, scope). The operation is
// also the name its log lines carry. "{id}", "{family}" and "{model}" in a path take the
// arguments of the call.
#define KES_REST_REQUESTS(X)                                                                       \
    X(GetApiUri, "getApiUri", "GET", "mon", 200, ServerRoot)                                       \
    X(GetComputerList, "getComputerList", "GET", "computer", 200, ApiBase)                         \
    X(GetVersion, "getVersion", "GET", "", 200, PerComputer)                                       \
    X(GetDeviceList, "getDeviceList", "GET", "device", 200, PerComputer)                           \
    X(DelDevice, "delDevice", "DELETE", "device/{id}", 204, PerComputer)                           \
    X(GetDeviceDetail, "getDeviceDetail", "GET", "device/{id}", 200, PerComputer)                  \
    X(GetDeviceConfig, "getDeviceConfig", "GET", "device/{id}/config", 200, PerComputer)           \
    X(GetModelConfig, "getDeviceConfig", "GET", "device/config/{family}/{model}", 200,             \
      PerComputer)                                                                                 \
    X(GetFamilyConfig, "getDeviceConfig", "GET", "device/config/{family}", 200, PerComputer)       \
    X(PutDeviceUser, "putDeviceUser", "PUT", "device/{id}/user", 200, PerComputer)                 \
    X(PutDeviceShutdown, "putDeviceShutdown", "PUT", "device/{id}/shutdown", 200, PerComputer)     \
    X(DelDeviceShutdown, "delDeviceShutdown", "DELETE", "device/{id}/shutdown", 204, PerComputer)  \
    X(PutDeviceDischarge, "putDeviceDischarge", "PUT", "device/{id}/discharge", 200, PerComputer)  \
    X(PutDeviceSetICBattery, "putDeviceSetICBattery", "PUT", "device/{id}/icbattery", 200,         \
      PerComputer)                                                                                 \
    X(PutDeviceSetLineSense, "putDeviceSetLineSense", "PUT", "device/{id}/linesense", 200,         \
      PerComputer)                                                                                 \
    X(PutDeviceProgPowerLook, "putDeviceProgPowerLook", "PUT", "device/{id}/powerlook", 200,       \
      PerComputer)                                                                                 \
    X(GetDeviceSchedule, "getDeviceSchedule", "GET", "device/{id}/schedule", 200, PerComputer)     \
    X(PutDeviceSetSchedule, "putDeviceSetSchedule", "PUT", "device/{id}/schedule", 200,            \
      PerComputer)                                                                                 \
    X(PutChangeColor, "putChangeColor", "PUT", "device/{id}/color", 200, PerComputer)              \
    X(GetDeviceLog, "getDeviceLog", "GET", "device/{id}/log", 200, PerComputer)                    \
    X(GetDeviceLogHour, "getDeviceLogHour", "GET", "device/{id}/histlog/hour", 200, PerComputer)   \
    X(GetDeviceLogDay, "getDeviceLogDay", "GET", "device/{id}/histlog/day", 200, PerComputer)      \
    X(GetDeviceLogMonth, "getDeviceLogMonth", "GET", "device/{id}/histlog/month", 200,             \
      PerComputer)                                                                                 \
    X(GetMailConfig, "getMailConfig", "GET", "device/{id}/mailcfg", 200, PerComputer)              \
    X(PostMailConfig, "postMailConfig", "POST", "device/{id}/mailcfg", 200, PerComputer)           \
    X(PutMailTest, "putMailTest", "PUT", "device/{id}/mailtest", 200, PerComputer)                 \
    X(DelMailTest, "delMailTest", "DELETE", "device/{id}/mailtest", 200, PerComputer)              \
    X(GetEventApp, "getEventApp", "GET", "device/{id}/eventapp", 200, PerComputer)                 \
    X(PostEventApp, "postEventApp", "POST", "device/{id}/eventapp", 200, PerComputer)              \
    X(PutClearEvents, "putClearEvents", "PUT", "device/{id}/clearevents", 200, PerComputer)        \
    X(GetDialerConfig, "getDialerConfig", "GET", "device/{id}/dialcfg", 200, PerComputer)          \
    X(PostDialerConfig, "postDialerConfig", "POST", "device/{id}/dialcfg", 200, PerComputer)       \
    X(GetShutdownConfig, "getShutdownConfig", "GET", "device/{id}/shutcfg", 200, PerComputer)      \
    X(PostShutdownConfig, "postShutdownConfig", "POST", "device/{id}/shutcfg", 200, PerComputer)   \
    X(GetKestravonConfig, "getKestravonConfig", "GET", "kescfg", 200, PerComputer)                 \
    X(PostKestravonConfig, "postKestravonConfig", "POST", "kescfg", 200, PerComputer)              \
    X(GetNotifyConfig, "getNotifyConfig", "GET", "notifycfg", 200, PerComputer)                    \
    X(PostNotifyConfig, "postNotifyConfig", "POST", "notifycfg", 200, PerComputer)

// One request of the table.
struct RestRequest
{
#define KES_REST_REQUEST_ID(constant, operation, method, path, success, scope) constant,
    enum Id : int { KES_REST_REQUESTS(KES_REST_REQUEST_ID) };
#undef KES_REST_REQUEST_ID

    enum Scope : int {
        ServerRoot, // below the server's address
        ApiBase, // below the API base
        // Below the API base, or below "computer/<computer>" there for a computer other than the
        // network service's own
        PerComputer,
    };

    Id id;
    const char *operation;
    const char *method;
    const char *path;
    int success; // the only status taken as success
    Scope scope;

    // PUT, POST and DELETE: they carry the access token.
    bool changes() const;
};

#define KES_REST_REQUEST_ONE(constant, operation, method, path, success, scope) +1
constexpr size_t RestRequestCount = 0 KES_REST_REQUESTS(KES_REST_REQUEST_ONE);
#undef KES_REST_REQUEST_ONE

// The table in its order. It has nothing to destroy, so a client's poll thread still running
// while the process exits (a program that never closed its client) reads it as before.
const std::array<RestRequest, RestRequestCount> &restRequests();
const RestRequest &restRequest(RestRequest::Id id);

} // namespace kestravon
