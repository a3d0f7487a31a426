#pragma once

// What the fake libraries share: a journal of every call with its arguments, the answers a
// test asks for, the handles they gave out, worker threads, and the records they fill. Each
// fake library links its own copy, so each has its own journal.

#include "bindings/recordcontainers.h"

// Complete types: choosing among the record overloads below compares pointer types.
#include "model/clientconfig.h"
#include "model/computer.h"
#include "model/detectionconfig.h"
#include "model/device.h"
#include "model/deviceconfig.h"
#include "model/devicedialcfg.h"
#include "model/deviceeventapp.h"
#include "model/devicemailcfg.h"
#include "model/deviceschedule.h"
#include "model/deviceshutcfg.h"
#include "model/kesconfig.h"
#include "model/logentry.h"
#include "model/notifyconfig.h"
#include "model/regressive.h"
#include "model/telvoconfig.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace qel {
class Logger;
}

namespace fake {

void record(const std::string &line);
// The answer a test set for the export, or the normal one.
int resultOf(const char *name, int normal);

// Handles: "#<n>" in the journal, numbered in the order they were given out since the last
// reset; a pointer that is not a live handle shows as "stale".
void addHandle(const void *handle);
void removeHandle(const void *handle);
bool isLive(const void *handle);

// A thread that waits until it is stopped, as a poll or timer thread does; given a tick, it
// runs it every periodMs meanwhile.
class Worker
{
public:
    Worker();
    ~Worker();
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    void start(std::function<void()> tick = {}, int periodMs = 0);
    void stop();
    bool isRunning() const;

private:
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};

// Texts of the arguments in the journal.
std::string text(const void *handle);
std::string text(const char *value);
std::string text(int value);
std::string text(long value);
template<typename T, std::enable_if_t<std::is_same_v<T, bool>, int> = 0> std::string text(T value)
{
    return value ? "true" : "false";
}
std::string text(qel::Logger **logger);

// Each record and container: its name in the journal and what a getter writes into it.
#define FAKE_RECORDS(X)                                                                            \
    X(kestravon::Device, "Device")                                                                 \
    X(kestravon::DeviceConfig, "DeviceConfig")                                                     \
    X(kestravon::DetectionConfig, "DetectionConfig")                                               \
    X(kestravon::Regressive, "Regressive")                                                         \
    X(kestravon::Computer, "Computer")                                                             \
    X(kestravon::DeviceMailCfg, "DeviceMailCfg")                                                   \
    X(kestravon::DeviceEventApp, "DeviceEventApp")                                                 \
    X(kestravon::DeviceDialCfg, "DeviceDialCfg")                                                   \
    X(kestravon::DeviceShutCfg, "DeviceShutCfg")                                                   \
    X(kestravon::DeviceSchedule, "DeviceSchedule")                                                 \
    X(kestravon::KesConfig, "KesConfig")                                                           \
    X(kestravon::NotifyConfig, "NotifyConfig")                                                     \
    X(kestravon::TelvoConfig, "TelvoConfig")                                                       \
    X(kestravon::ClientConfig, "ClientConfig")                                                     \
    X(kestravon::IdList, "IdList")                                                                 \
    X(kestravon::DeviceMap, "DeviceMap")                                                           \
    X(kestravon::RegressiveMap, "RegressiveMap")                                                   \
    X(kestravon::ComputerMap, "ComputerMap")                                                       \
    X(kestravon::LogEntryList, "LogEntryList")

#define FAKE_RECORD_DECLARE(Type, label)                                                           \
    std::string text(const Type *record);                                                          \
    void fill(Type *record);
FAKE_RECORDS(FAKE_RECORD_DECLARE)
#undef FAKE_RECORD_DECLARE

// Arguments that are not records are only read.
template<typename T> void fill(T) { }

template<typename T> void fillArgument(T value)
{
    if constexpr (std::is_pointer_v<T>) {
        if (value)
            fill(value);
    }
}

template<typename... Args> std::string line(const char *name, const Args &...args)
{
    std::string out = std::string(name) + "(";
    std::string separator;
    ((out += separator + text(args), separator = ", "), ...);
    return out + ")";
}

// The common start of a fake export: records the call and answers -202 for a null handle, -1
// for a stale one, otherwise the test's answer or 1.
template<typename... Args> int called(const char *name, const void *handle, Args... args)
{
    record(line(name, handle, args...));
    if (!handle)
        return -202;
    if (!isLive(handle))
        return -1;
    return resultOf(name, 1);
}

// The common body of a fake export: on success every record argument is filled (getters) or
// marked (updates), so the caller sees that its own record was passed.
template<typename... Args> int answer(const char *name, const void *handle, Args... args)
{
    const int result = called(name, handle, args...);
    if (result >= 0)
        (fillArgument(args), ...);
    return result;
}

} // namespace fake
