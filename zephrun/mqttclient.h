#pragma once

#include <MQTTClient.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace kestravon {

// One connection to an MQTT broker over plain TCP through the Eclipse Paho synchronous client:
// publications and subscriptions at QoS 1, messages of the subscribed topics handed to a
// handler on the library's own thread.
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
    static void onConnectionLost(void *context, char *cause);
    static int onMessage(void *context, char *topic, int topicLength, MQTTClient_message *message);
    static void onDelivered(void *context, MQTTClient_deliveryToken token);
    void destroy();

    MessageHandler m_handler;
    MQTTClient m_client = nullptr;
    std::string m_address;
    std::string m_clientId;
    std::atomic<bool> m_connected { false };
    // Acknowledged publications, told by the library's thread. The library's own wait looks
    // only every 100 ms, which would make a pass of many units slow.
    std::mutex m_deliveryMutex;
    std::condition_variable m_delivery;
    std::set<MQTTClient_deliveryToken> m_delivered;
};

} // namespace kestravon
