#pragma once

#include "bindings/recordcontainers.h"
#include "bindings/telvomanagerbase.h"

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

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>

namespace kestravon {

// The settings the network service keeps for the HTTP interface to read: of each unit by
// device id, and of its computer.
struct ServiceSettings
{
    std::map<std::string, DeviceMailCfg> mailCfgs;
    std::map<std::string, DeviceEventApp> eventApps;
    std::map<std::string, DeviceDialCfg> dialCfgs;
    std::map<std::string, DeviceShutCfg> shutCfgs;
    std::map<std::string, DeviceSchedule> schedules;
    KesConfig kesConfig;
    NotifyConfig notifyConfig;
};

// How a route names the operation it asks of the service. name is the operation's own (the
// service's log lines and its failures go by it); text begins its log line, which then names
// the computer and the unit, or the computer only; a command that republishes has the units
// read and published again once it is carried out, so that the next read shows the change.
enum LogTarget { NamesUnit, NamesHost };
enum Publish { Unpublished, Republished };
struct OperationName
{
    const char *name;
    const char *text = "";
    LogTarget target = NamesUnit;
    Publish publish = Unpublished;
    const char *logName = nullptr; // the name of its log lines, where it is not name
};

// One operation asked of the service: for a computer (the cache's host key: only "127.0.0.1",
// or a null or empty host, is the local one) and a unit (null for a setting of the computer's).
// arguments are its values after the unit as " name=value", by the agent's parameter names,
// or the posted body as " json=...": what the call carries, for its trace.
struct ServiceCall
{
    OperationName operation;
    const char *host = nullptr;
    const char *id = nullptr;
    std::string arguments {};

    const char *logName() const { return operation.logName ? operation.logName : operation.name; }
};

// What the network service offers its web server: the shapes of the operations the routes ask
// for. A route's row says which operation of the agent a shape carries out and which settings
// it reads or keeps; the service object carries out the shapes and hands itself to its web
// server, which calls them from its routes. Only the local computer is acted on in the agent.
//
// A failure is thrown as a qel::Exception.
class ServiceOperations
{
public:
    using AgentCall = std::function<void(TelvoManagerBase &agent)>;
    using SettingsChange = std::function<void(ServiceSettings &settings)>;
    using SettingsRead = std::function<void(const ServiceSettings &settings)>;
    using LogRead = LogEntryList (TelvoManagerBase::*)(const char *id);

    virtual ~ServiceOperations();

    // A device command: logged, then for the local computer carried out by call, then the
    // settings changed by settle (when given).
    virtual void command(const ServiceCall &call, const AgentCall &agent,
                         const SettingsChange &settle)
        = 0;
    // Posted settings: logged, then for the local computer stored in the agent by store and
    // kept by keep once stored; a post for another computer changes nothing here.
    virtual void post(const ServiceCall &call, const AgentCall &store, const SettingsChange &keep)
        = 0;
    // A change of the settings the service keeps and the agent does not (for any computer).
    virtual void keep(const ServiceCall &call, const SettingsChange &change) = 0;
    // A read of the settings kept: the defaults while the service does not run.
    virtual void read(const ServiceCall &call, const SettingsRead &read) = 0;
    // A log of the unit's in the agent, read whole.
    virtual LogEntryList log(const ServiceCall &call, LogRead read) = 0;
    // A page of the table of that name ("EVENTLOG", "HISTLOGHOUR", "HISTLOGDAY",
    // "HISTLOGMONTH"), so that a long one is never in memory whole. Here a page of the log
    // whole reads, for services without pages of their own.
    virtual LogEntryList logPage(const ServiceCall &call, LogRead whole, const char *table,
                                 const LogPage &page);

    // The device catalogue's entry and the known computers.
    virtual DeviceConfig getDeviceConfig(int family, int model) = 0;
    virtual ComputerMap getComputerList() = 0;

    // A number that changes whenever the settings kept may have changed, so that a reply built
    // from them can be sent again without asking; 0 here: not known, ask each time.
    virtual std::uint64_t settingsVersion();

    // The unit's record of the settings field, as read: the defaults for a unit without one.
    template<class Record>
    Record setting(const ServiceCall &call, std::map<std::string, Record> ServiceSettings::*field)
    {
        Record record;
        read(call, [&](const ServiceSettings &settings) {
            const auto &records = settings.*field;
            const auto found = records.find(call.id ? call.id : "");
            if (found != records.end())
                record = found->second;
        });
        return record;
    }
    // The computer's record of the settings field.
    template<class Record> Record setting(const ServiceCall &call, Record ServiceSettings::*field)
    {
        Record record;
        read(call, [&](const ServiceSettings &settings) { record = settings.*field; });
        return record;
    }
};

// The agent operation's arguments as its row in the agent's operation table names them, such
// as "(id, discharge)".
template<auto Operation> inline constexpr const char *agentArguments = nullptr;
#define KES_AGENT_ARGUMENTS(Type, name, Result, parameters, arguments, client)                     \
    template<> inline constexpr const char *agentArguments<&TelvoManagerBase::name> = #arguments;
KESTRAVON_TELVO_OPERATIONS(KES_AGENT_ARGUMENTS)
#undef KES_AGENT_ARGUMENTS

// " name=value" for each of values, named in order by the names of the list after its first
// one (the unit's id): "(id, red, green)" and 1, 2 give " red=1 green=2".
std::string argumentsText(const char *names, std::initializer_list<std::string> values);

inline std::string argumentText(const char *value)
{
    return value ? value : "";
}
inline std::string argumentText(bool value)
{
    return value ? "1" : "0";
}
template<class Number> std::string argumentText(Number value)
{
    return std::to_string(value);
}

} // namespace kestravon
