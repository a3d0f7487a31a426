/*
 * Plays the service's operations in memory, with one mutex over the recorded calls, the failures
 * asked for and the settings. command() and post() record the call, look up a failure and then
 * change the settings; keep() looks up no failure and read() records nothing. record() and
 * failIfAsked() lock for themselves, so they run before an operation takes the lock. The mutex is
 * not recursive: a change or read passed in runs under it and must not call a method that locks it
 * again.
 */
#include "standinservice.h"

#include <qel/exception.h>

namespace {

const char Local[] = "127.0.0.1";

// Null and empty both mean the local computer. Other spellings stay as they are, so "localhost"
// does not count as local in agent().
std::string hostText(const char *host)
{
    return host && *host ? host : Local;
}

// Only log() brings a null id here, since callText() leaves the id out then; its records lie under
// the key "empty".
std::string idText(const char *id)
{
    return id ? id : "empty";
}

std::string target(const char *host, const char *id)
{
    return " host=" + hostText(host) + " id=" + idText(id);
}

// "name host=H id=I" and the arguments; a setting of the computer's names no unit.
std::string callText(const kestravon::ServiceCall &call)
{
    return call.operation.name
        + (call.id ? target(call.host, call.id) : " host=" + hostText(call.host)) + call.arguments;
}

} // namespace

void StandInService::failWith(const std::string &operation, const std::string &message)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Replaces an earlier failure of the same operation. The empty reason makes failIfAsked()
    // throw without a cause.
    m_failures[operation] = { message, 0, std::string() };
}

void StandInService::refuseWith(const std::string &operation, const std::string &message, int code,
                                const std::string &reason)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // An empty reason here would act like failWith(), and the code would be lost.
    m_failures[operation] = { message, code, reason };
}

void StandInService::clearFailure(const std::string &operation)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_failures.erase(operation);
}

std::vector<std::string> StandInService::calls() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_calls;
}

std::string StandInService::lastCall() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_calls.empty() ? std::string() : m_calls.back();
}

void StandInService::clearCalls()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_calls.clear();
}

void StandInService::record(const std::string &line)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_calls.push_back(line);
}

void StandInService::failIfAsked(const std::string &operation)
{
    // Copied under the lock, so the exception is built and thrown after it is released. The entry
    // stays, and the operation fails each time until clearFailure().
    Failure failure;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto found = m_failures.find(operation);
        if (found == m_failures.end())
            return;
        failure = found->second;
    }
    // Message "Failed" with reason "busy" and code 5 gives "Failed busy", caused by an exception
    // with "busy" and 5.
    if (failure.reason.empty())
        throw qel::SystemException(failure.message, qel::ErrorCode::System);
    throw qel::SystemException(failure.message + " " + failure.reason, qel::ErrorCode::System,
                               qel::Exception(failure.reason, failure.code));
}

bool StandInService::agent(const kestravon::ServiceCall &call)
{
    // Recorded before the host is checked, so a call for another computer leaves a line too,
    // though it cannot fail.
    record(callText(call));
    if (hostText(call.host) != Local)
        return false;
    failIfAsked(call.operation.name);
    return true;
}

void StandInService::command(const kestravon::ServiceCall &call, const AgentCall &,
                             const SettingsChange &settle)
{
    // agent() stands first so that a command without a settings change is still recorded and can
    // still fail.
    if (!agent(call) || !settle)
        return;
    std::lock_guard<std::mutex> guard(m_mutex);
    settle(*this);
}

void StandInService::post(const kestravon::ServiceCall &call, const AgentCall &,
                          const SettingsChange &keep)
{
    if (!agent(call))
        return;
    std::lock_guard<std::mutex> guard(m_mutex);
    keep(*this);
}

void StandInService::keep(const kestravon::ServiceCall &call, const SettingsChange &change)
{
    record(callText(call));
    std::lock_guard<std::mutex> guard(m_mutex);
    change(*this);
}

void StandInService::read(const kestravon::ServiceCall &call, const SettingsRead &read)
{
    // Throws before the settings are touched, so read is not called for a failing operation.
    failIfAsked(call.operation.name);
    std::lock_guard<std::mutex> guard(m_mutex);
    read(*this);
}

kestravon::LogEntryList StandInService::log(const kestravon::ServiceCall &call, LogRead read)
{
    record(callText(call));
    failIfAsked(call.operation.name);
    std::lock_guard<std::mutex> guard(m_mutex);
    // An unknown id gets an empty log, which the lookup also adds to the map.
    if (read == &kestravon::TelvoManagerBase::deviceLog)
        return logs[idText(call.id)];
    if (read == &kestravon::TelvoManagerBase::deviceLogHour)
        return hourLogs[idText(call.id)];
    return kestravon::LogEntryList();
}

kestravon::DeviceConfig StandInService::getDeviceConfig(int family, int model)
{
    record("getDeviceConfig family=" + std::to_string(family) + " model=" + std::to_string(model));
    failIfAsked("getDeviceConfig");
    kestravon::DeviceConfig config;
    config.family = family;
    config.model = model;
    config.name = "Catalogue " + std::to_string(family) + "/" + std::to_string(model);
    return config;
}

kestravon::ComputerMap StandInService::getComputerList()
{
    failIfAsked("getComputerList");
    std::lock_guard<std::mutex> guard(m_mutex);
    return computers;
}
