#include "mqttclient.h"

#include "qel/application.h"

#include <chrono>
#include <utility>

namespace kestravon {

namespace {

constexpr int QoS = 1;
constexpr int KeepAliveSeconds = 20;
constexpr int ConnectTimeoutSeconds = 30;
constexpr int DisconnectTimeoutMs = 4000;
constexpr int DeliveryTimeoutMs = 5000;
constexpr int SubscribeTimeoutMs = 10000;
// Beyond the library's own time-outs, after which it tells the outcome itself.
constexpr int OutcomeMarginMs = 5000;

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
    if (m_client && m_connected)
        disconnectNow();
    // A client whose connection failed is connected again as it is. A new one is made before
    // the old one is freed: the library tears its process-wide state down with its last
    // client, under the feet of its own threads and of any other client being made meanwhile.
    if (!m_client || address != m_address || clientId != m_clientId) {
        MQTTAsync client = nullptr;
        const int result = MQTTAsync_create(&client, address.c_str(), clientId.c_str(),
                                            MQTTCLIENT_PERSISTENCE_NONE, nullptr);
        if (result != MQTTASYNC_SUCCESS)
            return result;
        destroy();
        m_client = client;
        m_address = address;
        m_clientId = clientId;
        const int callbacks = MQTTAsync_setCallbacks(m_client, this, &MqttClient::onConnectionLost,
                                                     &MqttClient::onMessage, nullptr);
        if (callbacks != MQTTASYNC_SUCCESS) {
            destroy();
            return callbacks;
        }
    }
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.keepAliveInterval = KeepAliveSeconds;
    options.cleansession = 1;
    options.connectTimeout = ConnectTimeoutSeconds;
    // One version: after trying 3.1.1 and then 3.1, a failed attempt stops the library's
    // background thread and the next attempt starts another. One that comes up late under load
    // outlives the stop meant for it and runs on when the last client is destroyed and the
    // library frees what that thread uses.
    options.MQTTVersion = MQTTVERSION_3_1_1;
    if (!username.empty()) {
        options.username = username.c_str();
        options.password = password.c_str();
    }
    const auto call = std::make_shared<Call>(Call { this });
    options.onSuccess = &MqttClient::onSuccess;
    options.onFailure = &MqttClient::onFailure;
    options.context = contextOf(call);
    int result = MQTTAsync_connect(m_client, &options);
    if (result != MQTTASYNC_SUCCESS) {
        finish(options.context, result);
        return result;
    }
    // The library gives up by itself after its time-out and tells so.
    result = wait(call, ConnectTimeoutSeconds * 1000 + OutcomeMarginMs, false);
    if (result == MQTTASYNC_SUCCESS)
        m_connected = true;
    return result;
}

void MqttClient::disconnect()
{
    if (m_client && m_connected)
        disconnectNow();
    destroy();
}

void MqttClient::disconnectNow()
{
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    options.timeout = DisconnectTimeoutMs;
    const auto call = std::make_shared<Call>(Call { this });
    options.onSuccess = &MqttClient::onSuccess;
    options.onFailure = &MqttClient::onFailure;
    options.context = contextOf(call);
    if (MQTTAsync_disconnect(m_client, &options) == MQTTASYNC_SUCCESS)
        wait(call, DisconnectTimeoutMs + OutcomeMarginMs, false);
    else
        finish(options.context, MQTTASYNC_FAILURE);
    m_connected = false;
}

void MqttClient::destroy()
{
    m_connected = false;
    if (m_client)
        MQTTAsync_destroy(&m_client);
    m_client = nullptr;
    m_address.clear();
    m_clientId.clear();
}

int MqttClient::publish(const std::string &topic, const std::string &payload)
{
    if (!m_client)
        return MQTTASYNC_DISCONNECTED;
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = const_cast<char *>(payload.data());
    message.payloadlen = static_cast<int>(payload.size());
    message.qos = QoS;
    message.retained = 0;
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    const auto call = std::make_shared<Call>(Call { this });
    options.onSuccess = &MqttClient::onSuccess;
    options.onFailure = &MqttClient::onFailure;
    options.context = contextOf(call);
    const int result = MQTTAsync_sendMessage(m_client, topic.c_str(), &message, &options);
    if (result != MQTTASYNC_SUCCESS) {
        finish(options.context, result);
        return result;
    }
    return wait(call, DeliveryTimeoutMs, true);
}

int MqttClient::subscribe(const std::string &topic)
{
    if (!m_client)
        return MQTTASYNC_DISCONNECTED;
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    const auto call = std::make_shared<Call>(Call { this });
    options.onSuccess = &MqttClient::onSubscribed;
    options.onFailure = &MqttClient::onFailure;
    options.context = contextOf(call);
    const int result = MQTTAsync_subscribe(m_client, topic.c_str(), QoS, &options);
    if (result != MQTTASYNC_SUCCESS) {
        finish(options.context, result);
        return result;
    }
    return wait(call, SubscribeTimeoutMs, true);
}

void *MqttClient::contextOf(const std::shared_ptr<Call> &call)
{
    return new std::shared_ptr<Call>(call);
}

void MqttClient::finish(void *context, int result)
{
    const std::unique_ptr<std::shared_ptr<Call>> held(
        static_cast<std::shared_ptr<Call> *>(context));
    Call &call = **held;
    {
        std::lock_guard<std::mutex> guard(call.client->m_mutex);
        call.done = true;
        call.result = result;
    }
    call.client->m_changed.notify_all();
}

void MqttClient::onSuccess(void *context, MQTTAsync_successData *)
{
    finish(context, MQTTASYNC_SUCCESS);
}

void MqttClient::onSubscribed(void *context, MQTTAsync_successData *response)
{
    // A broker that refuses the topic grants 0x80.
    finish(context, response && response->alt.qos == 0x80 ? MQTTASYNC_FAILURE : MQTTASYNC_SUCCESS);
}

void MqttClient::onFailure(void *context, MQTTAsync_failureData *response)
{
    const int code = response ? response->code : MQTTASYNC_FAILURE;
    finish(context, code == MQTTASYNC_SUCCESS ? MQTTASYNC_FAILURE : code);
}

int MqttClient::wait(const std::shared_ptr<Call> &call, int timeoutMs, bool whileConnected)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return call->done || (whileConnected && !m_connected); });
    if (call->done)
        return call->result;
    return whileConnected && !m_connected ? MQTTASYNC_DISCONNECTED : MQTTASYNC_FAILURE;
}

void MqttClient::onConnectionLost(void *context, char *)
{
    auto *self = static_cast<MqttClient *>(context);
    {
        std::lock_guard<std::mutex> guard(self->m_mutex);
        self->m_connected = false;
    }
    self->m_changed.notify_all();
}

int MqttClient::onMessage(void *context, char *topic, int topicLength, MQTTAsync_message *message)
{
    // The library gives a length only for topics that hold a zero byte.
    const std::string topicText
        = topicLength > 0 ? std::string(topic, std::size_t(topicLength)) : std::string(topic);
    std::string payload;
    if (message->payload && message->payloadlen > 0)
        payload.assign(static_cast<const char *>(message->payload),
                       std::size_t(message->payloadlen));
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topic);
    auto *self = static_cast<MqttClient *>(context);
    try {
        self->m_handler(topicText, payload);
    } catch (...) {
        // Nothing may unwind into the library's thread.
    }
    return 1;
}

} // namespace kestravon
