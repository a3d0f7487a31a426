#include "standinservice.h"

#include <qel/exception.h>

namespace {

const char Local[] = "127.0.0.1";

std::string hostText(const char *host)
{
    return host && *host ? host : Local;
}

std::string idText(const char *id)
{
    return id ? id : "empty";
}

std::string target(const char *host, const char *id)
{
    return " host=" + hostText(host) + " id=" + idText(id);
}

} // namespace

void StandInService::failWith(const std::string &operation, const std::string &message)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_failures[operation] = { message, 0, std::string() };
}

void StandInService::refuseWith(const std::string &operation, const std::string &message, int code,
                                const std::string &reason)
{
    std::lock_guard<std::mutex> guard(m_mutex);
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
    Failure failure;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto found = m_failures.find(operation);
        if (found == m_failures.end())
            return;
        failure = found->second;
    }
    if (failure.reason.empty())
        throw qel::SystemException(failure.message, qel::ErrorCode::System);
    throw qel::SystemException(failure.message + " " + failure.reason, qel::ErrorCode::System,
                               qel::Exception(failure.reason, failure.code));
}

bool StandInService::agent(const std::string &operation, const char *host,
                           const std::string &details)
{
    record(operation + details);
    if (hostText(host) != Local)
        return false;
    failIfAsked(operation);
    return true;
}

template<class Record>
void StandInService::post(std::map<std::string, Record> &cache, const char *operation,
                          const char *host, const char *id, const qel::JsonObject &json)
{
    if (!agent(operation, host, target(host, id) + " json=" + json.toString()))
        return;
    Record record;
    record.fromJson(json);
    std::lock_guard<std::mutex> guard(m_mutex);
    cache[idText(id)] = record;
}

void StandInService::delDevice(const char *host, const char *id)
{
    agent("delDevice", host, target(host, id));
}

void StandInService::putDeviceUser(const char *host, const char *id, const char *userName,
                                   const char *userProd)
{
    agent("putDeviceUser", host,
          target(host, id) + " userName=" + userName + " userProd=" + userProd);
}

void StandInService::putDeviceShutdown(const char *host, const char *id)
{
    agent("putDeviceShutdown", host, target(host, id));
}

void StandInService::delDeviceShutdown(const char *host, const char *id)
{
    agent("delDeviceShutdown", host, target(host, id));
}

void StandInService::putDeviceDischarge(const char *host, const char *id, int discharge)
{
    agent("putDeviceDischarge", host, target(host, id) + " discharge=" + std::to_string(discharge));
}

void StandInService::putDeviceSetICBattery(const char *host, const char *id, int icBattery)
{
    agent("putDeviceSetICBattery", host,
          target(host, id) + " icBattery=" + std::to_string(icBattery));
}

void StandInService::putDeviceSetLineSense(const char *host, const char *id, int lineSense)
{
    agent("putDeviceSetLineSense", host,
          target(host, id) + " lineSense=" + std::to_string(lineSense));
}

void StandInService::putDeviceProgPowerLook(const char *host, const char *id, int status,
                                            int restart, long counter)
{
    agent("putDeviceProgPowerLook", host,
          target(host, id) + " status=" + std::to_string(status)
              + " restart=" + std::to_string(restart) + " counter=" + std::to_string(counter));
}

kestravon::DeviceSchedule StandInService::getDeviceSchedule(const char *, const char *id)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return schedules[idText(id)];
}

void StandInService::putDeviceSetSchedule(const char *host, const char *id, qel::JsonObject json)
{
    post(schedules, "putDeviceSetSchedule", host, id, json);
}

void StandInService::putChangeColor(const char *host, const char *id, int red, int green, int blue,
                                    bool random)
{
    agent("putChangeColor", host,
          target(host, id) + " red=" + std::to_string(red) + " green=" + std::to_string(green)
              + " blue=" + std::to_string(blue) + " random=" + (random ? "1" : "0"));
}

void StandInService::putClearEvents(const char *host, const char *id)
{
    if (!agent("putClearEvents", host, target(host, id)))
        return;
    std::lock_guard<std::mutex> guard(m_mutex);
    eventApps[idText(id)].clear();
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

kestravon::LogEntryList StandInService::getDeviceLog(const char *host, const char *id)
{
    record("getDeviceLog" + target(host, id));
    failIfAsked("getDeviceLog");
    std::lock_guard<std::mutex> guard(m_mutex);
    return logs[idText(id)];
}

kestravon::LogEntryList StandInService::getDeviceLogHour(const char *host, const char *id)
{
    record("getDeviceLogHour" + target(host, id));
    failIfAsked("getDeviceLogHour");
    std::lock_guard<std::mutex> guard(m_mutex);
    return hourLogs[idText(id)];
}

kestravon::LogEntryList StandInService::getDeviceLogDay(const char *host, const char *id)
{
    record("getDeviceLogDay" + target(host, id));
    failIfAsked("getDeviceLogDay");
    return kestravon::LogEntryList();
}

kestravon::LogEntryList StandInService::getDeviceLogMonth(const char *host, const char *id)
{
    record("getDeviceLogMonth" + target(host, id));
    failIfAsked("getDeviceLogMonth");
    return kestravon::LogEntryList();
}

kestravon::DeviceMailCfg StandInService::getDeviceMailCfg(const char *, const char *id)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return mailCfgs[idText(id)];
}

void StandInService::postDeviceMailCfg(const char *host, const char *id, qel::JsonObject json)
{
    post(mailCfgs, "postDeviceMailCfg", host, id, json);
}

void StandInService::putDeviceMailTest(const char *host, const char *id)
{
    record("putDeviceMailTest" + target(host, id));
    std::lock_guard<std::mutex> guard(m_mutex);
    mailCfgs[idText(id)].test = 1;
}

void StandInService::delDeviceMailTest(const char *host, const char *id)
{
    record("delDeviceMailTest" + target(host, id));
    std::lock_guard<std::mutex> guard(m_mutex);
    mailCfgs[idText(id)].test = 0;
}

kestravon::DeviceEventApp StandInService::getDeviceEventApp(const char *, const char *id)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return eventApps[idText(id)];
}

void StandInService::postDeviceEventApp(const char *host, const char *id, qel::JsonObject json)
{
    post(eventApps, "postDeviceEventApp", host, id, json);
}

kestravon::DeviceDialCfg StandInService::getDeviceDialCfg(const char *, const char *id)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return dialCfgs[idText(id)];
}

void StandInService::postDeviceDialCfg(const char *host, const char *id, qel::JsonObject json)
{
    post(dialCfgs, "postDeviceDialCfg", host, id, json);
}

kestravon::DeviceShutCfg StandInService::getDeviceShutCfg(const char *, const char *id)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return shutCfgs[idText(id)];
}

void StandInService::postDeviceShutCfg(const char *host, const char *id, qel::JsonObject json)
{
    post(shutCfgs, "postDeviceShutCfg", host, id, json);
}

kestravon::KesConfig StandInService::getKesCfg(const char *)
{
    failIfAsked("getKesCfg");
    std::lock_guard<std::mutex> guard(m_mutex);
    return kesConfig;
}

void StandInService::postKesCfg(const char *host, qel::JsonObject json)
{
    if (!agent("postKesCfg", host, " host=" + hostText(host) + " json=" + json.toString()))
        return;
    std::lock_guard<std::mutex> guard(m_mutex);
    kesConfig.fromJson(json);
}

kestravon::NotifyConfig StandInService::getNotifyCfg(const char *)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return notifyConfig;
}

void StandInService::postNotifyCfg(const char *host, qel::JsonObject json)
{
    if (!agent("postNotifyCfg", host, " host=" + hostText(host) + " json=" + json.toString()))
        return;
    std::lock_guard<std::mutex> guard(m_mutex);
    notifyConfig.fromJson(json);
}
