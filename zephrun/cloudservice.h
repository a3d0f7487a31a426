#pragma once

#include "cloudcommand.h"
#include "mqttclient.h"

#include "model/device.h"
#include "model/deviceeventapp.h"
#include "qel/failureepisodes.h"
#include "service/clientservice.h"
#include "service/pollticker.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace kestravon {

// The publishing service: every other tick it publishes the state of every unit that the
// network service knows to an MQTT broker, for a mobile application; on the ticks between it
// stores the units' recent-event histories back on the network service and carries out the
// commands that the application published, where the broker connection has an account (or
// commands.enable says so). The broker password goes only to a broker of this computer whose
// port root or the broker's account of the settings holds, and only such a broker's commands are
// taken (BrokerCheck). It reaches the network service only through
// the client library, and the broker through MqttClient.
//
// Threads: the service shell's (start, stop) and the ticks' (the client library's poll thread as
// each poll ends, or the ticker's own: every tick, every client-library call and every broker
// call; the commands that arrived are handed over at the start of a tick).
class CloudService : public ClientService
{
public:
    // The tick interval is a parameter for the tests only.
    explicit CloudService(int tickMs = 3000);
    ~CloudService() override;

    // Reads "client.cfg" through the configuration library, loads the client library and
    // connects it to the network service, takes over its loggers and connects to the broker
    // (a failed connection is tried again by the ticks). Throws qel::Exception when a library
    // or the connection fails, after logging it.
    void start() override;
    // Waits for a running tick, leaves the broker and unloads the client library.
    void stop() override;
    virtual bool isRunning() const;
    // One tick: on the client library's poll thread as each poll ends, or on the ticker's own.
    virtual void onTimer();

private:
    // What the service keeps of one unit.
    struct Unit
    {
        Device current;
        // The last reading in which the unit was connected; the events are the edges between it
        // and the current reading.
        Device previous;
        // Set by the first connected reading, which adds no events: the history already holds
        // what happened before.
        bool hasPrevious = false;
        DeviceEventApp history;
        bool historyLoaded = false;
        // The history changed since it was last stored.
        bool changed = false;
    };

    // Connects with the client id of the start, at the start and on every reconnect: brokers
    // that refuse an empty id (allow_zero_length_clientid false) would refuse a reconnect
    // without it for good.
    int connectBroker();
    void publishingPass();
    void publishUnit(const std::string &id, Unit &unit, const Regressive *countdown);
    void storingPass();
    void commandPass();
    void carryOut(const CloudCommand &command);
    void addEvent(Unit &unit, const std::string &id, int code);
    void onMessage(const std::string &topic, const std::string &payload);
    // Tells the first failure of an episode of what: text alone on the console, after prefix
    // at FATAL in the log.
    void failOnce(const std::string &what, const std::string &prefix, const std::string &text);
    // "host:port" of the broker, and why a connection to it failed, in words with the settings
    // to look at.
    std::string brokerText() const;
    std::string brokerFailure(int result) const;

    const int m_tickMs;
    bool m_running = false;
    PollTicker m_ticker;
    std::map<std::string, Unit> m_units; // by device id, in id order
    qel::FailureEpisodes m_episodes;
    unsigned int m_tickCount = 0;
    // Keys whose command topics are subscribed on the current broker connection.
    std::vector<std::string> m_subscribed;
    bool m_mqttEnabled = false;
    // The application's commands are carried out: the broker knows who publishes them (an
    // account), or the settings say so.
    bool m_commandsTaken = false;
    // ... and the current broker connection may bring them: another computer's broker, or one
    // of this computer whose port a trusted account holds (BrokerCheck).
    bool m_commandsTrusted = false;
    // Why the last connection was not tried; empty when it was.
    std::string m_brokerRefusal;
    std::string m_brokerAddress;
    std::string m_clientId;
    const std::int64_t m_created;

    std::map<std::string, std::string> m_keys; // topic key by device id
    std::deque<CloudCommand> m_commands;
    unsigned int m_dropped = 0; // commands refused because the queue was full
    MqttClient m_mqtt;
};

} // namespace kestravon
