#pragma once

#include <MQTTAsync.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zephruntest {

// The mobile application's side of the broker, written straight on Paho's asynchronous client
// (the service uses the synchronous one in this process, which must not run the background
// thread that library starts for a client with callbacks): it collects what it receives (with
// the retained flag) and publishes commands.
class MqttProbe
{
public:
    struct Message
    {
        std::string topic;
        std::string payload;
        bool retained = false;
        int qos = 0;
    };
    using Messages = std::vector<Message>;

    MqttProbe();
    ~MqttProbe();

    MqttProbe(const MqttProbe &) = delete;
    MqttProbe &operator=(const MqttProbe &) = delete;

    // Client ids begin with "probe", so the broker's log tells them apart.
    bool connect(int port, const std::string &username = std::string(),
                 const std::string &password = std::string());
    bool subscribe(const std::string &filter);
    bool publish(const std::string &topic, const std::string &payload);
    void disconnect();

    Messages messages();
    void clear();
    // Waits until the messages received so far satisfy the condition; false after timeoutMs.
    bool waitFor(const std::function<bool(const Messages &)> &condition, int timeoutMs = 10000);
    // The payload of the first message on the topic from now on; none after timeoutMs.
    std::optional<std::string> next(const std::string &topic, int timeoutMs = 10000);
    // The same, of the first message whose payload holds the text.
    std::optional<std::string> nextHolding(const std::string &topic, const std::string &text,
                                           int timeoutMs = 10000);

private:
    // One call's outcome, told by the library's thread; shared, so that an outcome coming after
    // the wait gave up lands in no freed memory.
    struct Call
    {
        MqttProbe *probe;
        bool done = false;
        bool succeeded = false;
    };
    // A call of this probe, whose outcome the options tell to it.
    template<class Options> std::shared_ptr<Call> expect(Options &options)
    {
        const auto call = std::make_shared<Call>(Call { this });
        options.onSuccess = &MqttProbe::onSuccess;
        options.onFailure = &MqttProbe::onFailure;
        options.context = new std::shared_ptr<Call>(call);
        return call;
    }
    static void finish(void *context, bool succeeded);
    static void onSuccess(void *context, MQTTAsync_successData *response);
    static void onFailure(void *context, MQTTAsync_failureData *response);
    // Whether the library took the call (started) and told its success within timeoutMs.
    bool wait(const std::shared_ptr<Call> &call, void *context, bool started, int timeoutMs);
    static int onMessage(void *context, char *topic, int topicLength, MQTTAsync_message *message);

    MQTTAsync m_client = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    Messages m_messages;
};

} // namespace zephruntest
