/*
 * Drives an asynchronous Paho client so that a test can treat each MQTT call as blocking and then
 * look at what arrived. For a call, expect() sets the callbacks and a shared Call, the library is
 * asked, and wait() blocks until finish() reports the outcome or time runs out. Messages take
 * another path: onMessage() appends them to m_messages, which waitFor() and the methods built on
 * it search. One mutex guards outcomes and messages, and one condition variable announces both, so
 * each waiter checks its own condition again after a wake-up.
 */
#include "mqttprobe.h"

#include <atomic>
#include <chrono>
#include <memory>

namespace zephruntest {

MqttProbe::MqttProbe() = default;

MqttProbe::~MqttProbe()
{
    disconnect();
}

bool MqttProbe::connect(int port, const std::string &username, const std::string &password)
{
    // The library frees its process-wide state with its last client, also while its own threads
    // may still be running. A client that is never connected nor freed keeps that state for the
    // test program's life.
    static const MQTTAsync keeper = [] {
        MQTTAsync client = nullptr;
        MQTTAsync_create(&client, "tcp://127.0.0.1:1", "probe-keeper", MQTTCLIENT_PERSISTENCE_NONE,
                         nullptr);
        return client;
    }();
    (void)keeper;
    static std::atomic<int> probes { 0 };
    disconnect();
    const std::string address = "tcp://127.0.0.1:" + std::to_string(port);
    // Each connect takes a new number, across all probes of the process, because a broker drops an
    // older client when another connects with the same id.
    const std::string id = "probe" + std::to_string(++probes);
    if (MQTTAsync_create(&m_client, address.c_str(), id.c_str(), MQTTCLIENT_PERSISTENCE_NONE,
                         nullptr)
        != MQTTASYNC_SUCCESS) {
        m_client = nullptr;
        return false;
    }
    // Paho wants the callbacks set before connecting. The context comes back as the first argument
    // of onMessage(), which is static.
    MQTTAsync_setCallbacks(m_client, this, nullptr, &MqttProbe::onMessage, nullptr);
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.cleansession = 1;
    options.MQTTVersion = MQTTVERSION_3_1_1; // as the service, for the same reason
    if (!username.empty()) {
        options.username = username.c_str();
        options.password = password.c_str();
    }
    const auto call = expect(options);
    // Paho's own connect timeout is 30 s by default, so its failure normally arrives before this
    // wait ends. After a failure m_client stays set until disconnect() frees it.
    return wait(call, options.context, MQTTAsync_connect(m_client, &options) == MQTTASYNC_SUCCESS,
                35000);
}

bool MqttProbe::subscribe(const std::string &filter)
{
    if (!m_client)
        return false;
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    const auto call = expect(options);
    // At QoS 1, success means that the broker acknowledged the subscription, so what is published
    // after a true result can be expected here.
    return wait(call, options.context,
                MQTTAsync_subscribe(m_client, filter.c_str(), 1, &options) == MQTTASYNC_SUCCESS,
                10000);
}

bool MqttProbe::publish(const std::string &topic, const std::string &payload)
{
    if (!m_client)
        return false;
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    const auto call = expect(options);
    // Sent with QoS 1 and not retained: success comes with the broker's acknowledgement, and later
    // subscribers do not get the message.
    return wait(call, options.context,
                MQTTAsync_send(m_client, topic.c_str(), static_cast<int>(payload.size()),
                               payload.data(), 1, 0, &options)
                    == MQTTASYNC_SUCCESS,
                5000);
}

void MqttProbe::disconnect()
{
    if (!m_client)
        return;
    if (MQTTAsync_isConnected(m_client)) {
        MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
        options.timeout = 1000;
        const auto call = expect(options);
        wait(call, options.context, MQTTAsync_disconnect(m_client, &options) == MQTTASYNC_SUCCESS,
             3000);
    }
    // Frees the client whether or not the disconnect succeeded. Messages already received stay in
    // m_messages until clear().
    MQTTAsync_destroy(&m_client);
    m_client = nullptr;
}

void MqttProbe::finish(void *context, bool succeeded)
{
    // Takes over the heap-allocated shared_ptr that expect() put into the options and frees it on
    // return. Each context must therefore come here exactly once.
    const std::unique_ptr<std::shared_ptr<Call>> held(
        static_cast<std::shared_ptr<Call> *>(context));
    Call &call = **held;
    {
        // The outcome is set under the mutex that wait() holds while checking it; otherwise the
        // notification could fall between that check and the sleep, and be lost.
        std::lock_guard<std::mutex> guard(call.probe->m_mutex);
        call.done = true;
        call.succeeded = succeeded;
    }
    call.probe->m_arrived.notify_all();
}

void MqttProbe::onSuccess(void *context, MQTTAsync_successData *)
{
    finish(context, true);
}

void MqttProbe::onFailure(void *context, MQTTAsync_failureData *)
{
    finish(context, false);
}

bool MqttProbe::wait(const std::shared_ptr<Call> &call, void *context, bool started, int timeoutMs)
{
    if (!started) {
        // The library keeps no context of a call it refused.
        finish(context, false);
        return false;
    }
    // Locked only after the refusal above is dealt with: finish() takes the same mutex, which is
    // not recursive.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return call->done; });
    return call->done && call->succeeded;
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

// The condition is first checked against what has already arrived, so this may return at once. It
// runs with m_mutex held and must not call messages(), clear() or other methods that lock it.
bool MqttProbe::waitFor(const std::function<bool(const Messages &)> &condition, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return condition(m_messages); });
}

std::optional<std::string> MqttProbe::next(const std::string &topic, int timeoutMs)
{
    // An empty text is found in every payload, so only the topic decides.
    return nextHolding(topic, std::string(), timeoutMs);
}

std::optional<std::string> MqttProbe::nextHolding(const std::string &topic, const std::string &text,
                                                  int timeoutMs)
{
    // Marks where new messages begin: with 3 collected, the search starts at index 3. One that
    // arrives between this lock and the wait is still found, but one that came before the call is
    // not.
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

int MqttProbe::onMessage(void *context, char *topic, int topicLength, MQTTAsync_message *message)
{
    auto *self = static_cast<MqttProbe *>(context);
    Message received;
    // Paho passes length 0 when the topic holds no embedded zero byte and can be read as a plain C
    // string.
    received.topic = topicLength > 0 ? std::string(topic, std::size_t(topicLength)) : topic;
    received.payload.assign(static_cast<const char *>(message->payload),
                            std::size_t(message->payloadlen));
    received.retained = message->retained != 0;
    received.qos = message->qos;
    // Returning 1 tells Paho that the message was taken, which makes this callback the one to free
    // both message and topic. They are freed only after everything needed has been copied.
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topic);
    {
        std::lock_guard<std::mutex> guard(self->m_mutex);
        self->m_messages.push_back(std::move(received));
    }
    self->m_arrived.notify_all();
    return 1;
}

} // namespace zephruntest
