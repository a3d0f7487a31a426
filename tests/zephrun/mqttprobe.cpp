#include "mqttprobe.h"

#include <atomic>
#include <chrono>

namespace zephruntest {

MqttProbe::MqttProbe() = default;

MqttProbe::~MqttProbe()
{
    disconnect();
}

bool MqttProbe::connect(int port, const std::string &username, const std::string &password)
{
    // The library frees its process-wide state with its last client, also while its own thread
    // may still be running (a crash of that thread after the last probe was freed, seen under
    // load). A client that is never connected nor freed keeps that state for the test
    // program's life.
    static const MQTTClient keeper = [] {
        MQTTClient client = nullptr;
        MQTTClient_create(&client, "tcp://127.0.0.1:1", "probe-keeper", MQTTCLIENT_PERSISTENCE_NONE,
                          nullptr);
        return client;
    }();
    (void)keeper;
    static std::atomic<int> probes { 0 };
    disconnect();
    const std::string address = "tcp://127.0.0.1:" + std::to_string(port);
    const std::string id = "probe" + std::to_string(++probes);
    if (MQTTClient_create(&m_client, address.c_str(), id.c_str(), MQTTCLIENT_PERSISTENCE_NONE,
                          nullptr)
        != MQTTCLIENT_SUCCESS) {
        m_client = nullptr;
        return false;
    }
    MQTTClient_setCallbacks(m_client, this, nullptr, &MqttProbe::onMessage, nullptr);
    MQTTClient_connectOptions options = MQTTClient_connectOptions_initializer;
    options.cleansession = 1;
    options.MQTTVersion = MQTTVERSION_3_1_1; // as the service, for the same reason
    if (!username.empty()) {
        options.username = username.c_str();
        options.password = password.c_str();
    }
    return MQTTClient_connect(m_client, &options) == MQTTCLIENT_SUCCESS;
}

bool MqttProbe::subscribe(const std::string &filter)
{
    return m_client && MQTTClient_subscribe(m_client, filter.c_str(), 1) == MQTTCLIENT_SUCCESS;
}

bool MqttProbe::publish(const std::string &topic, const std::string &payload)
{
    if (!m_client)
        return false;
    MQTTClient_deliveryToken token = 0;
    if (MQTTClient_publish(m_client, topic.c_str(), static_cast<int>(payload.size()),
                           payload.data(), 1, 0, &token)
        != MQTTCLIENT_SUCCESS)
        return false;
    return MQTTClient_waitForCompletion(m_client, token, 5000) == MQTTCLIENT_SUCCESS;
}

void MqttProbe::disconnect()
{
    if (!m_client)
        return;
    // A lost connection is only destroyed: disconnecting would stop the library's background
    // thread, which the service in this process may be waiting on for its own connection.
    if (MQTTClient_isConnected(m_client))
        MQTTClient_disconnect(m_client, 1000);
    MQTTClient_destroy(&m_client);
    m_client = nullptr;
}

MqttProbe::Messages MqttProbe::messages()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_messages;
}

void MqttProbe::clear()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_messages.clear();
}

bool MqttProbe::waitFor(const std::function<bool(const Messages &)> &condition, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return condition(m_messages); });
}

std::optional<std::string> MqttProbe::next(const std::string &topic, int timeoutMs)
{
    return nextHolding(topic, std::string(), timeoutMs);
}

std::optional<std::string> MqttProbe::nextHolding(const std::string &topic, const std::string &text,
                                                  int timeoutMs)
{
    std::size_t from = 0;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        from = m_messages.size();
    }
    std::optional<std::string> payload;
    waitFor(
        [&](const Messages &messages) {
            for (std::size_t i = from; i < messages.size(); ++i) {
                if (messages[i].topic == topic
                    && messages[i].payload.find(text) != std::string::npos) {
                    payload = messages[i].payload;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return payload;
}

int MqttProbe::onMessage(void *context, char *topic, int topicLength, MQTTClient_message *message)
{
    auto *self = static_cast<MqttProbe *>(context);
    Message received;
    received.topic = topicLength > 0 ? std::string(topic, std::size_t(topicLength)) : topic;
    received.payload.assign(static_cast<const char *>(message->payload),
                            std::size_t(message->payloadlen));
    received.retained = message->retained != 0;
    received.qos = message->qos;
    MQTTClient_freeMessage(&message);
    MQTTClient_free(topic);
    {
        std::lock_guard<std::mutex> guard(self->m_mutex);
        self->m_messages.push_back(std::move(received));
    }
    self->m_arrived.notify_all();
    return 1;
}

} // namespace zephruntest
