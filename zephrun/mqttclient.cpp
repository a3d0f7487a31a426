#include "mqttclient.h"

#include <algorithm>
#include <chrono>
#include <deque>

namespace kestravon {

namespace {

constexpr int QoS = 1;
constexpr int KeepAliveSeconds = 20;
constexpr int ConnectTimeoutSeconds = 30;
constexpr int DisconnectTimeoutMs = 4000;
constexpr unsigned long DeliveryTimeoutMs = 5000;
// What a broker grants a subscription it refuses.
constexpr int Refused = 0x80;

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

std::string MqttClient::resultText(int result)
{
    // The refusals of a broker's CONNACK, which the library has no text for.
    static constexpr const char *Refusals[]
        = { "unacceptable protocol version", "client identifier rejected", "broker unavailable",
            "bad user name or password", "not authorized" };
    if (result >= 1 && result <= 5)
        return Refusals[result - 1];
    const char *text = MQTTClient_strerror(result);
    return text ? std::string(text) : "error " + std::to_string(result);
}

int MqttClient::connect(const std::string &address, const std::string &clientId,
                        const std::string &username, const std::string &password)
{
    if (isConnected())
        MQTTClient_disconnect(m_client, DisconnectTimeoutMs);
    // A client whose connection failed is connected again as it is. A new one is made before
    // the old one is freed: the library tears its process-wide state down with its last client.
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
    }
    MQTTClient_connectOptions options = MQTTClient_connectOptions_initializer;
    options.keepAliveInterval = KeepAliveSeconds;
    options.cleansession = 1;
    options.connectTimeout = ConnectTimeoutSeconds;
    // One version: a broker that refuses it is not asked again in an older one on every tick.
    options.MQTTVersion = MQTTVERSION_3_1_1;
    // A unit's topics go out together rather than one at a time, each waited for.
    options.reliable = 0;
    if (!username.empty()) {
        options.username = username.c_str();
        options.password = password.c_str();
    }
    return MQTTClient_connect(m_client, &options);
}

void MqttClient::disconnect()
{
    if (isConnected())
        MQTTClient_disconnect(m_client, DisconnectTimeoutMs);
    destroy();
}

void MqttClient::destroy()
{
    if (m_client)
        MQTTClient_destroy(&m_client);
    m_client = nullptr;
    m_address.clear();
    m_clientId.clear();
}

bool MqttClient::isConnected() const
{
    return m_client && MQTTClient_isConnected(m_client);
}

int MqttClient::publish(const std::vector<CloudPublication> &messages)
{
    if (!isConnected())
        return MQTTCLIENT_DISCONNECTED;
    // The library waits for an acknowledgement at least 100 ms: waiting once for all of them
    // costs the service one wait of that, not one a message.
    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(DeliveryTimeoutMs);
    const auto left = [&deadline] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
        return static_cast<unsigned long>(std::max<long long>(ms, 0));
    };
    std::deque<MQTTClient_deliveryToken> waiting;
    for (const CloudPublication &publication : messages) {
        MQTTClient_message message = MQTTClient_message_initializer;
        message.payload = const_cast<char *>(publication.payload.data());
        message.payloadlen = static_cast<int>(publication.payload.size());
        message.qos = QoS;
        message.retained = 0;
        MQTTClient_deliveryToken token = 0;
        int result
            = MQTTClient_publishMessage(m_client, publication.topic.c_str(), &message, &token);
        // As many in flight as the library takes: the oldest must be acknowledged first.
        if (result == MQTTCLIENT_MAX_MESSAGES_INFLIGHT && !waiting.empty()) {
            result = MQTTClient_waitForCompletion(m_client, waiting.front(), left());
            if (result != MQTTCLIENT_SUCCESS)
                return result;
            waiting.pop_front();
            result
                = MQTTClient_publishMessage(m_client, publication.topic.c_str(), &message, &token);
        }
        if (result != MQTTCLIENT_SUCCESS)
            return result;
        waiting.push_back(token);
    }
    for (const MQTTClient_deliveryToken token : waiting) {
        const int result = MQTTClient_waitForCompletion(m_client, token, left());
        if (result != MQTTCLIENT_SUCCESS)
            return result;
    }
    return MQTTCLIENT_SUCCESS;
}

int MqttClient::subscribe(const std::string &topic)
{
    if (!isConnected())
        return MQTTCLIENT_DISCONNECTED;
    char *topics[] = { const_cast<char *>(topic.c_str()) };
    int granted[] = { QoS };
    const int result = MQTTClient_subscribeMany(m_client, 1, topics, granted);
    if (result != MQTTCLIENT_SUCCESS)
        return result;
    return granted[0] == Refused ? MQTTCLIENT_FAILURE : MQTTCLIENT_SUCCESS;
}

void MqttClient::deliver()
{
    // A read that finds some other packet (a keep-alive's answer) gives no message although
    // one may follow it: two empty reads in a row end the round.
    int empty = 0;
    for (int delivered = 0; delivered < MaxDelivered && empty < 2 && isConnected();) {
        char *topic = nullptr;
        int topicLength = 0;
        MQTTClient_message *message = nullptr;
        const int result = MQTTClient_receive(m_client, &topic, &topicLength, &message, 0);
        if (result != MQTTCLIENT_SUCCESS && result != MQTTCLIENT_TOPICNAME_TRUNCATED)
            return;
        if (!message) {
            ++empty;
            continue;
        }
        empty = 0;
        ++delivered;
        // The library gives a length only for topics that hold a zero byte.
        const std::string topicText
            = topicLength > 0 ? std::string(topic, std::size_t(topicLength)) : std::string(topic);
        std::string payload;
        if (message->payload && message->payloadlen > 0)
            payload.assign(static_cast<const char *>(message->payload),
                           std::size_t(message->payloadlen));
        MQTTClient_freeMessage(&message);
        MQTTClient_free(topic);
        try {
            m_handler(topicText, payload);
        } catch (...) {
            // A message the handler cannot take is dropped; the others are still delivered.
        }
    }
}

} // namespace kestravon
