/*
 * Links the network service with an MQTT broker from a single ticker. Even ticks read the units,
 * derive their events and publish them; odd ticks store changed histories and carry out queued
 * commands. Incoming messages are only parsed and queued, so calls to the service stay within the
 * passes. Before each connection the holder of the broker's port is judged, which decides whether
 * the password is sent and whether commands are heeded. Failures are grouped into episodes by key,
 * so that a lasting one does not fill the log.
 */
#include "cloudservice.h"

#include "brokercheck.h"
#include "cloudevents.h"
#include "cloudtopics.h"

#include "qel/datetime.h"
#include "qel/exception.h"
#include "qel/logger.h"
#include "qel/net/net.h"

#include <algorithm>
#include <optional>

namespace kestravon {

namespace {

const std::string StartPrefix = "CloudService: <start> ";
const std::string TickPrefix = "CloudService: <onTimer> ";
const std::string StopPrefix = "CloudService: <stop> ";

// Commands waiting for the next command tick; more are refused until it has run.
constexpr std::size_t MaxQueuedCommands = 16;

// Keys of the failure episodes.
const std::string BrokerFailure = "broker";
const std::string DevicesFailure = "devices";
const std::string CommandsFailure = "commands";
const std::string CommandsBrokerFailure = "commands broker";
// Each unit has its own episode, such as "history 0011223344", so one unit's failure does not hide
// another's.
std::string historyFailure(const std::string &id)
{
    return "history " + id;
}
// Kept apart from the history key: reading a history again must not end the episode of a failed
// store.
std::string storeFailure(const std::string &id)
{
    return "store " + id;
}

} // namespace

// The callbacks capture this object, but the ticker and the connection are set going only by
// start().
CloudService::CloudService(int tickMs)
    : ClientService("zephrun",
                    [](const ClientConfig &config) {
                        return Settings { config.zephrun.webHost, config.zephrun.webPort,
                                          config.zephrun.webToken, config.logger.zephrunFilename,
                                          config.logger.zephrunLevel };
                    })
    , m_tickMs(tickMs)
    , m_ticker([this] { onTimer(); })
    , m_created(qel::DateTime::now())
    , m_mqtt([this](const std::string &topic, const std::string &payload) {
        onMessage(topic, payload);
    })
{ }

// The qualified name makes plain that no override is called here. Stopping comes first because the
// ticker's callback uses members that are about to be destroyed.
CloudService::~CloudService()
{
    CloudService::stop();
}

bool CloudService::isRunning() const
{
    return m_running;
}

void CloudService::start()
{
    if (m_running)
        return;
    startClient(StartPrefix);

    const ZephrunMqttConfig &mqtt = m_config.zephrun.mqtt;
    // When this is false the ticks still watch the service, but nothing is read, published or
    // stored.
    m_mqttEnabled = mqtt.enable && !mqtt.brokerHost.empty();
    if (mqtt.enable && mqtt.brokerHost.empty())
        tellFailure(StartPrefix,
                    "No MQTT broker host set: publishing is off. [zephrun.mqtt] "
                    "mqtt.brokerHost in client.cfg");
    else if (!mqtt.enable)
        announce("publishing is off ([zephrun.mqtt] mqtt.enable in client.cfg)");
    else
        announce("the MQTT broker at " + brokerText()
                 + " ([zephrun.mqtt] mqtt.brokerHost and "
                   "mqtt.brokerPort in client.cfg)");
    m_brokerAddress = MqttClient::address(mqtt.brokerHost, mqtt.brokerPort);
    // Whoever may publish on an anonymous broker, every program of this computer included,
    // could otherwise start a battery test or cancel a shutdown.
    m_commandsTaken = !mqtt.username.empty() || mqtt.commandsEnable;
    // This is only the settings' half of the decision; connectBroker() adds who holds the port and
    // keeps the result in m_commandsTrusted.
    if (m_mqttEnabled && !m_commandsTaken)
        m_logger->warning(StartPrefix
                          + "Commands from the broker are ignored: it is reached anonymously, so "
                            "anyone who may publish there could send them. Give the broker "
                            "account (mqtt.username), whose access control keeps the command "
                            "topics to trusted publishers, or set commands.enable=1.");
    // The low 32 bits are written as a signed number, so 0xFFFFFFFE gives "kestravon_-2". The id
    // stays the same for this object's life: when it reconnects, the broker drops an old session
    // still open under that id.
    m_clientId = "kestravon_"
        + std::to_string(
                     static_cast<std::int32_t>(static_cast<std::uint32_t>(m_created & 0xffffffff)));
    // A failed connection is tried again, and reported, by the ticks.
    if (m_mqttEnabled)
        connectBroker();
    // Counting from zero makes the first counted tick odd, so publishing begins with the second.
    m_tickCount = 0;
    m_ticker.start(m_client, m_tickMs);
    // Set last: until then connectBroker() logs its message with the prefix of start.
    m_running = true;
}

void CloudService::stop()
{
    if (!m_running)
        return;
    abortClient();
    // The ticker stops before the connection is closed and the units are cleared, since a tick
    // works on both.
    m_ticker.stop(m_client);
    m_mqtt.disconnect();
    m_subscribed.clear();
    m_commandsTrusted = false;
    stopClient();
    // After a restart each history is read afresh, and no event is derived from a reading taken
    // before the stop.
    m_units.clear();
    m_commands.clear();
    m_dropped = 0;
    // A failure that persists after a restart is told again.
    m_episodes.clear();
    m_logger->trace(StopPrefix + "Client disconnected");
    m_running = false;
}

// Returns 0 once connected. Trust and refusal text are reset first, so that nothing from an
// earlier attempt survives a failed one. The port is judged anew each time, because its holder may
// have changed since.
int CloudService::connectBroker()
{
    const ZephrunMqttConfig &mqtt = m_config.zephrun.mqtt;
    m_brokerRefusal.clear();
    m_commandsTrusted = false;
    const BrokerCheck::Verdict verdict
        = BrokerCheck::check(mqtt.brokerHost, mqtt.brokerPort, mqtt.brokerAccount);
    // Applies only when there is a password to protect; without one the connection may go ahead to
    // an untrusted holder, for publishing alone.
    if (!mqtt.username.empty() && !mqtt.password.empty() && !verdict.trusted) {
        // A vacant port is no refusal: the text stays empty, and onTimer() reports an ordinary
        // connection failure.
        if (!verdict.vacant)
            m_brokerRefusal = "The broker password is not sent to " + verdict.why;
        return MQTTCLIENT_FAILURE;
    }
    if (verdict.vacant)
        return MQTTCLIENT_FAILURE;
    // Another computer's broker is judged by its account rules alone; on this one whoever holds
    // the port could send the commands.
    m_commandsTrusted = m_commandsTaken && (verdict.trusted || verdict.remote);
    // Trust is settled before connecting, so that messages arriving early on the new connection
    // are already judged by this verdict.
    const int result = m_mqtt.connect(m_brokerAddress, m_clientId, mqtt.username, mqtt.password);
    if (result != 0)
        return result;
    m_subscribed.clear(); // a clean session: every command topic is subscribed again
    // Reached, for example, with an anonymous broker on this computer and commands enabled, when
    // an untrusted account holds the port: units are published, but commands are dropped.
    if (m_commandsTaken && !m_commandsTrusted)
        failOnce(CommandsBrokerFailure, m_running ? TickPrefix : StartPrefix,
                 "Commands from the broker are ignored: " + verdict.why);
    else
        m_episodes.recover(CommandsBrokerFailure);
    return result;
}

void CloudService::failOnce(const std::string &what, const std::string &prefix,
                            const std::string &text)
{
    // Calls cut short by a stop are expected to fail; they are not logged and do not open an
    // episode.
    if (isStopping())
        return;
    if (m_episodes.fail(what))
        tellFailure(prefix, text);
}

std::string CloudService::brokerText() const
{
    const ZephrunMqttConfig &mqtt = m_config.zephrun.mqtt;
    return mqtt.brokerHost + ":" + std::to_string(mqtt.brokerPort);
}

std::string CloudService::brokerFailure(int result) const
{
    const ZephrunMqttConfig &mqtt = m_config.zephrun.mqtt;
    const std::string settings = " [zephrun.mqtt] mqtt.brokerHost and mqtt.brokerPort in "
                                 "client.cfg";
    // Results 1 to 5 are the broker's own answers to a connection request. 4 and 5 concern the
    // login, so only they point to the user name and password settings.
    if (result >= 1 && result <= 5)
        return "the MQTT broker at " + brokerText()
            + " refused the connection: " + MqttClient::resultText(result)
            + (result >= 4 ? " ([zephrun.mqtt] mqtt.username in client.cfg, mqtt.password in "
                             "client.secrets)"
                           : std::string());
    // The library tells a connection that could not be made as a plain failure.
    const std::string cause
        = qel::Net::connectFailure(mqtt.brokerHost, static_cast<int>(mqtt.brokerPort), 2000);
    if (!cause.empty())
        return cause + " at " + brokerText() + ": is the MQTT broker running?" + settings;
    return "the MQTT broker at " + brokerText() + ": " + MqttClient::resultText(result) + ":"
        + settings;
}

void CloudService::onTimer()
{
    watchService(TickPrefix);
    if (!m_mqttEnabled)
        return;
    // The commands that came since the last tick, and a connection lost meanwhile.
    m_mqtt.deliver();
    // Asked after deliver(), which may be what notices that the connection is lost.
    if (!m_mqtt.isConnected()) {
        const int result = connectBroker();
        if (result != 0) {
            // failOnce() would also keep quiet, but its text is built before the call, and
            // brokerFailure() would then probe the network on every tick of a long outage.
            if (!isStopping() && !m_episodes.isFailing(BrokerFailure))
                failOnce(BrokerFailure, TickPrefix,
                         m_brokerRefusal.empty()
                             ? "Error while reconnecting mqtt: " + brokerFailure(result)
                             : m_brokerRefusal);
            // The tick is not counted, so after an outage the alternation goes on where it
            // stopped.
            return;
        }
        // Announced only if a failure had been recorded; an ordinary connection passes without a
        // message.
        if (m_episodes.recover(BrokerFailure)) {
            announce("the MQTT broker at " + brokerText() + " takes the connection again");
            m_logger->trace(TickPrefix + "Reconnected to mqtt.");
        }
    }
    ++m_tickCount;
    // With a tick of 1000 ms, each kind of pass comes every 2000 ms.
    if (m_tickCount % 2 == 0) {
        publishingPass();
    } else {
        storingPass();
        commandPass();
    }
}

void CloudService::publishingPass()
{
    DeviceMap devices;
    RegressiveMap countdowns;
    // Both lists are read before any unit is touched, so a failure of either leaves the units as
    // they were.
    try {
        devices = m_client.getDeviceList();
        countdowns = m_client.getRegressiveCounterList();
    } catch (const qel::Exception &) {
        failOnce(DevicesFailure, TickPrefix, "Failed reading devices");
        return;
    }
    m_episodes.recover(DevicesFailure);
    announceUnits(devices);
    // Leaves before units are marked as unconnected, so an empty answer does not make all of them
    // look gone.
    if (devices.empty() || countdowns.empty())
        return;
    // A unit that the network service no longer lists is not shown as live.
    for (auto &[id, unit] : m_units) {
        // The unit is kept and still published, now as unconnected, with its last values.
        if (devices.count(id) == 0)
            unit.current.flags.connected = false;
    }
    for (const auto &[id, device] : devices)
        m_units[id].current = device;
    for (auto &[id, unit] : m_units) {
        const auto countdown = countdowns.find(id);
        // A unit without a countdown entry is passed on as null, not as a countdown of zero.
        publishUnit(id, unit, countdown == countdowns.end() ? nullptr : &countdown->second);
    }
}

// Runs in a fixed order: subscribe, load the history, add events, publish. Leaving at the history
// step also skips publishing, so an incomplete history does not go out.
void CloudService::publishUnit(const std::string &id, Unit &unit, const Regressive *countdown)
{
    const std::string key = CloudTopics::topicKey(id, unit.current);
    // Recorded before subscribing, since onMessage() finds the unit through this map. The key
    // depends on the reading too; if it changes, commands under the old one are no longer
    // recognised.
    m_keys[id] = key;
    if (m_commandsTrusted
        && std::find(m_subscribed.begin(), m_subscribed.end(), key) == m_subscribed.end()) {
        bool subscribed = true;
        // subscribe() stands before the && so that the remaining topics are still tried after one
        // has failed.
        for (const std::string &topic : CloudTopics::commandTopics(key))
            subscribed = m_mqtt.subscribe(topic) == 0 && subscribed;
        // A key whose topics were not all taken is tried again on the next pass.
        if (subscribed)
            m_subscribed.push_back(key);
    }
    // The history is read once and then kept here, where events are added; reading it again could
    // lose those not yet stored.
    if (!unit.historyLoaded) {
        try {
            const DeviceEventApp history = m_client.devEventApp(id.c_str());
            m_episodes.recover(historyFailure(id));
            // Until its poll has read the service's copy the client library answers a default
            // record, which names no unit: events added to that would be stored over the
            // history the service holds. The unit waits for the next pass.
            if (history.id != id)
                return;
            unit.history = history;
            unit.historyLoaded = true;
        } catch (const qel::Exception &e) {
            failOnce(historyFailure(id), TickPrefix,
                     "Error getting device events: " + e.getMessage());
            return;
        }
    }
    if (unit.current.flags.connected) {
        // The first connected reading only sets the basis for comparison, so states that already
        // existed at the start are not told as new events.
        if (unit.hasPrevious) {
            for (int code : CloudEvents::codes(unit.previous, unit.current))
                addEvent(unit, id, code);
        }
        // Updated only while connected, so the first reading after a gap is compared with the last
        // one before it: a unit that went to battery meanwhile still gives code 10.
        unit.previous = unit.current;
        unit.hasPrevious = true;
    }
    // Topics not delivered wait for the next pass.
    m_mqtt.publish(CloudTopics::publications(key, unit.current, unit.history, countdown));
}

// Puts the event in front and lets the oldest drop out. With three pairs A, B, C, a new event X
// would leave X, A, B.
void CloudService::addEvent(Unit &unit, const std::string &id, int code)
{
    DeviceEventApp &history = unit.history;
#define ZEPHRUN_EVENT_DATE(n) &history.dateEvent##n,
#define ZEPHRUN_EVENT_CODE(n) &history.idEvent##n,
    // The record has numbered fields instead of an array; these pointers let a loop walk over them
    // in the order of the pair list.
    std::uint32_t *dates[] = { KES_DEVICE_EVENT_PAIRS(ZEPHRUN_EVENT_DATE) };
    std::uint32_t *codes[] = { KES_DEVICE_EVENT_PAIRS(ZEPHRUN_EVENT_CODE) };
#undef ZEPHRUN_EVENT_DATE
#undef ZEPHRUN_EVENT_CODE
    // Goes from the end to the front, so that each pair is copied before it is overwritten; the
    // other way round would fill the whole history with the first pair.
    for (std::size_t pair = std::size(dates) - 1; pair > 0; --pair) {
        *dates[pair] = *dates[pair - 1];
        *codes[pair] = *codes[pair - 1];
    }
    *dates[0] = static_cast<std::uint32_t>(qel::DateTime::now() / 1000);
    *codes[0] = static_cast<std::uint32_t>(code);
    history.id = id;
    // Marks the history for storingPass(), which writes it on a later odd tick.
    unit.changed = true;
}

void CloudService::storingPass()
{
    for (auto &[id, unit] : m_units) {
        if (!unit.changed)
            continue;
        // The try block is inside the loop, so one unit's failure does not keep the others from
        // being stored. Its changed mark stays set, and the next odd tick tries again.
        try {
            // The service call gets a copy, so the history kept here is not the object handed
            // over.
            DeviceEventApp events(unit.history);
            m_client.updDevEventApp(id.c_str(), events);
            unit.changed = false; // only once it is stored
            m_episodes.recover(storeFailure(id));
        } catch (const qel::Exception &e) {
            failOnce(storeFailure(id), TickPrefix + " ", "Updating events: " + e.getMessage());
        }
    }
}

void CloudService::commandPass()
{
    std::deque<CloudCommand> commands;
    unsigned int dropped = 0;
    // Both are taken over at once and left empty, so the full 16 places are free again and each
    // command is carried out at most once.
    commands.swap(m_commands);
    std::swap(dropped, m_dropped);
    // If 20 commands arrive between two passes, 16 run and 4 are reported as refused. Refusals in
    // the passes right after that are not logged again until a pass without any has ended the
    // episode.
    if (dropped > 0)
        failOnce(CommandsFailure, TickPrefix,
                 "Commands refused, too many waiting: " + std::to_string(dropped));
    else
        m_episodes.recover(CommandsFailure);
    for (const CloudCommand &command : commands)
        carryOut(command);
}

// A command that fails is logged and not tried again: carrying it out late could surprise whoever
// sent it. Each failure is logged, with no episode, and the commands after it still run.
void CloudService::carryOut(const CloudCommand &command)
{
    const char *id = command.deviceId.c_str();
    const char *failure = "";
    try {
        switch (command.kind) {
        case CloudCommand::Kind::CancelShutdown:
            // Set before the call, so that the handler below can tell which action threw.
            failure = " Cancel Shutdown: ";
            m_client.cancelDevShutdown(id);
            break;
        case CloudCommand::Kind::SetColor:
            failure = " Setting Color: ";
            m_client.changeColorDevice(id, command.red, command.green, command.blue,
                                       command.random);
            break;
        case CloudCommand::Kind::ClearEvents: {
            failure = " Cleaning Events: ";
            m_client.clearEventsDevice(id);
            const auto unit = m_units.find(command.deviceId);
            // The copy kept here has to be emptied too, or the next event would store the old
            // entries again. This happens only after the service's call succeeded; a unit not
            // known here needs nothing more.
            if (unit != m_units.end()) {
                unit->second.history.clear();
                // Set again because the record is stored and published as this unit's.
                unit->second.history.id = command.deviceId;
            }
            break;
        }
        case CloudCommand::Kind::Discharge:
            failure = " Battery Test: ";
            m_client.manualDevDischarge(id, command.discharge);
            break;
        }
        m_logger->trace(TickPrefix + "Command carried out: " + command.toString());
    } catch (const qel::Exception &e) {
        m_logger->fatal(TickPrefix + failure + e.getMessage());
    }
}

// Only queues: commandPass() does the work. The queue and the key map have no lock here, so this
// must not run alongside a tick.
void CloudService::onMessage(const std::string &topic, const std::string &payload)
{
    if (!m_commandsTrusted)
        return;
    // The keys are filled in by publishing passes, so a command for a unit not yet handled there
    // is ignored.
    std::optional<CloudCommand> command = CloudCommand::parse(topic, payload, m_keys);
    if (!command)
        return;
    // The newest commands are refused, not the oldest, and counted for the report of the next
    // command pass.
    if (m_commands.size() >= MaxQueuedCommands) {
        ++m_dropped;
        return;
    }
    m_commands.push_back(std::move(*command));
}

} // namespace kestravon
