#include "mqttclient.h"

#include "qel/application.h"

#include <chrono>
#include <utility>

namespace kestravon {

namespace {

constexpr int QoS = 1;
constexpr int KeepAliveSeconds = 20;
constexpr int DisconnectTimeoutMs = 4000;
constexpr int DeliveryTimeoutMs = 5000;

} // namespace

MqttClient::MqttClient(MessageHandler handler)
    : m_handler(std::move(handler))
{ }

MqttClient::~MqttClient()
{
    disconnect();
}

std::string MqttClient::address(const std::string &host, unsigned int port)
{
    const bool ipv6 = host.find(':') != std::string::npos && host.front() != '[';
    return "tcp://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

int MqttClient::connect(const std::string &address, const std::string &clientId,
                        const std::string &username, const std::string &password)
{
    if (m_client && m_connected) {
        MQTTClient_disconnect(m_client, DisconnectTimeoutMs);
        m_connected = false;
    }
    // A client whose connection failed is connected again as it is. A new one is made before
    // the old one is freed: the library tears its process-wide state down with its last
    // client, under the feet of its own thread and of any other client being made meanwhile.
    if (!m_client || address != m_address || clientId != m_clientId) {
        MQTTClient client = nullptr;
        const int result = MQTTClient_create(&client, address.c_str(), clientId.c_str(),
                                             MQTTCLIENT_PERSISTENCE_NONE, nullptr);
        if (result != MQTTCLIENT_SUCCESS)
            return result;
        destroy();
        m_client = client;
        m_address = address;
        m_clientId = clientId;
        const int callbacks
            = MQTTClient_setCallbacks(m_client, this, &MqttClient::onConnectionLost,
                                      &MqttClient::onMessage, &MqttClient::onDelivered);
        if (callbacks != MQTTCLIENT_SUCCESS) {
            destroy();
            return callbacks;
        }
    }
    MQTTClient_connectOptions options = MQTTClient_connectOptions_initializer;
    options.keepAliveInterval = KeepAliveSeconds;
    options.cleansession = 1;
    // One version: after trying 3.1.1 and then 3.1, a failed attempt stops the library's
    // background thread and the next attempt starts another. One that comes up late under load
    // outlives the stop meant for it and runs on when the last client is destroyed and the
    // library frees what that thread uses.
    options.MQTTVersion = MQTTVERSION_3_1_1;
    if (!username.empty()) {
        options.username = username.c_str();
        options.password = password.c_str();
    }
    const int result = MQTTClient_connect(m_client, &options);
    if (result == MQTTCLIENT_SUCCESS)
        m_connected = true;
    return result;
}

void MqttClient::disconnect()
{
    if (m_client && m_connected)
        MQTTClient_disconnect(m_client, DisconnectTimeoutMs);
    destroy();
}

void MqttClient::destroy()
{
    m_connected = false;
    if (m_client)
        MQTTClient_destroy(&m_client);
    m_client = nullptr;
    m_address.clear();
    m_clientId.clear();
}

int MqttClient::publish(const std::string &topic, const std::string &payload)
{
    if (!m_client)
        return MQTTCLIENT_DISCONNECTED;
    MQTTClient_message message = MQTTClient_message_initializer;
    message.payload = const_cast<char *>(payload.data());
    message.payloadlen = static_cast<int>(payload.size());
    message.qos = QoS;
    message.retained = 0;
    {
        // Tokens are message ids, used again: only this publication's may count.
        std::lock_guard<std::mutex> guard(m_deliveryMutex);
        m_delivered.clear();
    }
    MQTTClient_deliveryToken token = 0;
    const int result = MQTTClient_publishMessage(m_client, topic.c_str(), &message, &token);
    if (result != MQTTCLIENT_SUCCESS)
        return result;
    std::unique_lock<std::mutex> lock(m_deliveryMutex);
    const bool delivered
        = m_delivery.wait_for(lock, std::chrono::milliseconds(DeliveryTimeoutMs),
                              [&] { return m_delivered.count(token) != 0 || !m_connected; });
    if (m_delivered.count(token) != 0)
        return MQTTCLIENT_SUCCESS;
    return delivered ? MQTTCLIENT_DISCONNECTED : MQTTCLIENT_FAILURE;
}

int MqttClient::subscribe(const std::string &topic)
{
    if (!m_client)
        return MQTTCLIENT_DISCONNECTED;
    return MQTTClient_subscribe(m_client, topic.c_str(), QoS);
}

void MqttClient::onConnectionLost(void *context, char *)
{
    auto *self = static_cast<MqttClient *>(context);
    {
        std::lock_guard<std::mutex> guard(self->m_deliveryMutex);
        self->m_connected = false;
    }
    self->m_delivery.notify_all();
}

void MqttClient::onDelivered(void *context, MQTTClient_deliveryToken token)
{
    auto *self = static_cast<MqttClient *>(context);
    {
        std::lock_guard<std::mutex> guard(self->m_deliveryMutex);
        self->m_delivered.insert(token);
    }
    self->m_delivery.notify_all();
}

int MqttClient::onMessage(void *context, char *topic, int topicLength, MQTTClient_message *message)
{
    // The library gives a length only for topics that hold a zero byte.
    const std::string topicText
        = topicLength > 0 ? std::string(topic, std::size_t(topicLength)) : std::string(topic);
    std::string payload;
    if (message->payload && message->payloadlen > 0)
        payload.assign(static_cast<const char *>(message->payload),
                       std::size_t(message->payloadlen));
    MQTTClient_freeMessage(&message);
    MQTTClient_free(topic);
    auto *self = static_cast<MqttClient *>(context);
    try {
        self->m_handler(topicText, payload);
    } catch (...) {
        // Nothing may unwind into the library's thread.
    }
    return 1;
}

} // namespace kestravon
