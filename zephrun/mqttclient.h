#pragma once

#include <MQTTAsync.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kestravon {

// One connection to an MQTT broker over plain TCP through the Eclipse Paho asynchronous client,
// used one call at a time, each waiting for its outcome: publications and subscriptions at
// QoS 1, messages of the subscribed topics handed to a handler on the library's own thread.
// Unlike the synchronous client, whose thread looks at the connection every 100 ms, the
// asynchronous one looks once a second (keeping the connection alive), so an idle service
// hardly ever wakes.
class MqttClient
{
public:
    using MessageHandler
        = std::function<void(const std::string &topic, const std::string &payload)>;

    explicit MqttClient(MessageHandler handler);
    ~MqttClient();

    MqttClient(const MqttClient &) = delete;
    MqttClient &operator=(const MqttClient &) = delete;

    // "tcp://host:port"; an IPv6 literal goes between brackets.
    static std::string address(const std::string &host, unsigned int port);

    // Replaces any previous connection: connects the client of the address and client id (an
    // empty id lets the broker choose one), made anew when either changed, over MQTT 3.1.1
    // with a clean session, a 20 s keep-alive and the account (an empty user name connects
    // anonymously).
    // 0 on success, else Paho's code.
    int connect(const std::string &address, const std::string &clientId,
                const std::string &username, const std::string &password);
    // Disconnects (waiting up to 4000 ms) and frees the client.
    void disconnect();
    // Cleared by the library when the connection is lost.
    bool isConnected() const { return m_connected; }
    // Not retained; waits up to 5000 ms for the broker's acknowledgement. 0 once delivered.
    int publish(const std::string &topic, const std::string &payload);
    int subscribe(const std::string &topic);

private:
    // One call to the library and its outcome, told by the library's thread. Each call has its
    // own, so an outcome that comes after its caller gave up waiting counts for nobody.
    struct Call
    {
        MqttClient *client;
        bool done = false;
        int result = MQTTASYNC_FAILURE;
    };
    // The context handed to the library with a call: the library keeps it until it tells the
    // outcome, once, through one of the callbacks below.
    static void *contextOf(const std::shared_ptr<Call> &call);
    static void finish(void *context, int result);
    static void onSuccess(void *context, MQTTAsync_successData *response);
    static void onSubscribed(void *context, MQTTAsync_successData *response);
    static void onFailure(void *context, MQTTAsync_failureData *response);
    // The outcome of the call within timeoutMs; a lost connection ends the wait of a call
    // made while connected.
    int wait(const std::shared_ptr<Call> &call, int timeoutMs, bool whileConnected);
    static void onConnectionLost(void *context, char *cause);
    static int onMessage(void *context, char *topic, int topicLength, MQTTAsync_message *message);
    void disconnectNow();
    void destroy();

    MessageHandler m_handler;
    MQTTAsync m_client = nullptr;
    std::string m_address;
    std::string m_clientId;
    std::atomic<bool> m_connected { false };
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

} // namespace kestravon
