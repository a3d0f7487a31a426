#pragma once

#include <corvane/serviceoperations.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The network service's operations in process, as the service carries them out: settings kept
// per device id, agent calls for the local computer only, a posted value kept only once the
// agent stored it. The agent is simulated: every call it would get is recorded by the
// operation's name, and an operation named in failWith fails as the agent's binding fails.
// The settings it keeps are the tests' to read or prepare (under hold()).
class StandInService : public kestravon::ServiceOperations, public kestravon::ServiceSettings
{
public:
    void command(const kestravon::ServiceCall &call, const AgentCall &agent,
                 const SettingsChange &settle) override;
    void post(const kestravon::ServiceCall &call, const AgentCall &store,
              const SettingsChange &keep) override;
    void keep(const kestravon::ServiceCall &call, const SettingsChange &change) override;
    void read(const kestravon::ServiceCall &call, const SettingsRead &read) override;
    kestravon::LogEntryList log(const kestravon::ServiceCall &call, LogRead read) override;
    kestravon::DeviceConfig getDeviceConfig(int family, int model) override;
    kestravon::ComputerMap getComputerList() override;

    // The operation fails with qel::SystemException (-305) and this message.
    void failWith(const std::string &operation, const std::string &message);
    // The operation fails as the agent's binding fails when the agent gives its reason: the
    // message followed by the reason, which is also the cause, with the agent's code.
    void refuseWith(const std::string &operation, const std::string &message, int code,
                    const std::string &reason);
    // The operation succeeds again.
    void clearFailure(const std::string &operation);
    // The calls so far, one line each: "name host=H id=I" and the arguments.
    std::vector<std::string> calls() const;
    std::string lastCall() const;
    void clearCalls();

    // Held by a test that prepares or reads the records below while the server runs.
    std::unique_lock<std::mutex> hold() const { return std::unique_lock<std::mutex>(m_mutex); }

    // What the agent holds besides, for the tests to read or prepare.
    std::map<std::string, kestravon::LogEntryList> logs; // the event log by device id
    std::map<std::string, kestravon::LogEntryList> hourLogs; // the last hour by device id
    kestravon::ComputerMap computers;

private:
    // Records the call and throws when it is to fail; false for a host that is not local.
    bool agent(const kestravon::ServiceCall &call);
    void record(const std::string &line);
    void failIfAsked(const std::string &operation);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    struct Failure
    {
        std::string message;
        int code = 0; // of the reason; 0 for none
        std::string reason;
    };
    std::map<std::string, Failure> m_failures;
};
