#pragma once

#include "cloudtopics.h"

#include <MQTTClient.h>

#include <functional>
#include <string>
#include <vector>

namespace kestravon {

// One connection to an MQTT broker over plain TCP through the Eclipse Paho client in its
// synchronous mode: the library has no thread of its own and works only inside the calls made
// here, all from one thread (the service's tick). Publications and subscriptions at QoS 1, each
// call waiting for the broker's acknowledgements; messages of the subscribed topics wait in the
// library until deliver hands them to the handler. An idle service so wakes only for its own
// ticks, which also keep the connection alive.
class MqttClient
{
public:
    using MessageHandler
        = std::function<void(const std::string &topic, const std::string &payload)>;

    // Messages one deliver hands over at most; the rest wait for the next.
    static constexpr int MaxDelivered = 256;

    explicit MqttClient(MessageHandler handler);
    ~MqttClient();

    MqttClient(const MqttClient &) = delete;
    MqttClient &operator=(const MqttClient &) = delete;

    // "tcp://host:port"; an IPv6 literal goes between brackets.
    static std::string address(const std::string &host, unsigned int port);
    // The words of a result of connect: the broker's refusal (1 to 5) or the library's text.
    static std::string resultText(int result);

    // Replaces any previous connection: connects the client of the address and client id (an
    // empty id lets the broker choose one), made anew when either changed, over MQTT 3.1.1
    // with a clean session, a 20 s keep-alive and the account (an empty user name connects
    // anonymously).
    // 0 on success, else Paho's code.
    int connect(const std::string &address, const std::string &clientId,
                const std::string &username, const std::string &password);
    // Disconnects (waiting up to 4000 ms) and frees the client.
    void disconnect();
    // As the library last saw the connection: a lost one shows after the next call.
    bool isConnected() const;
    // Not retained, in order, each sent without waiting for the one before; waits up to 5000 ms
    // in all for the broker's acknowledgements. 0 once all are delivered, else Paho's code of
    // the first that failed.
    int publish(const std::vector<CloudPublication> &messages);
    int subscribe(const std::string &topic);
    // Reads what the broker sent without waiting: hands the messages that arrived to the
    // handler, answers the broker's keep-alive and notices a lost connection.
    void deliver();

private:
    void destroy();

    MessageHandler m_handler;
    MQTTClient m_client = nullptr;
    std::string m_address;
    std::string m_clientId;
};

} // namespace kestravon
