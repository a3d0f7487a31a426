#pragma once

#include "communicationlosswatch.h"
#include "notifymessage.h"
#include "notifymessagestatus.h"

#include "bindings/libclient.h"
#include "kestravon/version.h"
#include "model/clientconfig.h"
#include "model/telvodata.h"
#include "model/url.h"
#include "service/pollticker.h"

#include "qel/failureepisodes.h"
#include "qel/loggerconfig.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qel {
class Logger;
}

namespace kestravon {

// The polling half of the tray notifier: it reads the tray's settings, connects the client
// library to the network service and, on each tick, compares every unit with its state of the
// tick before. Edges of the status and failure bits, countdowns starting and ending and a long
// loss of communication become short texts; a tick's texts of one unit form one message, and
// messages with text wait in a queue for the display. A unit that cannot be read in a tick gives
// no message then and keeps its states. The ticks run on the client library's poll thread as
// each poll ends (or on a thread of their own when the library does not tell its polls); the
// queue is shared with the display under its lock.
class Notify : public qel::Object
{
public:
    // Consecutive ticks the client library must fail to reach the network service before the
    // loss is told (its first poll comes one tick after the connect).
    static constexpr int ServiceLostTicks = 3;
    // Ticks without communication before a unit's loss is told.
    static constexpr int NoCommunicationTicks = 20;
    // The title of the program's boxes and of the notices about the network service.
    static constexpr const char ProductTitle[] = "Kestravon " KESTRAVON_VERSION;
    static constexpr const char ServiceLostText[]
        = "Sem comunicação com o serviço de monitoramento";
    static constexpr const char ServiceBackText[]
        = "Comunicação com o serviço de monitoramento restabelecida";

    Notify();
    ~Notify() override;

    Notify(const Notify &) = delete;
    Notify &operator=(const Notify &) = delete;

    // One tick: a message per known unit that could be read (with or without text), preceded
    // by one about the network service when it was lost or is back.
    virtual std::vector<NotifyMessage> onTimer();
    // Runs a tick and queues its messages that carry text; a newer message of a unit replaces
    // its queued one of the same kind, so the queue stays bounded however long the display
    // waits.
    virtual void collect();
    // The ticks begin (collect, then collected): after each of the client library's polls, or
    // every tickMs when the library does not tell its polls.
    virtual void startTicks(int tickMs);
    virtual void createLogDir();
    // The folder "log" of the installation directory, or of the user's data folder when this
    // user cannot write there (the tray runs as the desktop's user, the suite is installed by
    // root).
    virtual std::string logDir();
    // Loads the configuration library for "client.cfg", loads the client library, connects it
    // to the tray's network service and takes over the loggers. A failing step is logged and
    // its exception thrown; nothing happens when already running.
    virtual void start();
    // Disconnects the client library, waits for a running tick, unloads the library and
    // forgets every unit and queued message.
    virtual void stop();
    // Blocks until stop.
    virtual int run();
    virtual bool isRunning() const;
    virtual qel::Logger *logger() const;

    const ClientConfig &config() const { return m_config; }
    // The tray's network service: plain HTTP to "web.host" and "web.port".
    static Url serviceAddress(const TreviqueConfig &config);

protected:
    // After a tick's collect, on the tick's thread; queued: whether messages wait.
    virtual void collected(bool queued);

    std::mutex m_queueMutex; // m_queue, between the ticks and the display
    std::deque<NotifyMessage> m_queue;
    NotifyMessageStatus m_gate;

private:
    // Whether the client library's last poll reached the network service: its cached computer
    // record is emptied when a poll fails.
    bool serviceReached();
    // Tells the loss and the return of the network service; false while it is lost.
    bool watchService(bool reached, std::vector<NotifyMessage> &messages);
    NotifyMessage compare(const std::string &id, const TelvoData &data);
    // The countdown's text of the tick; notes the countdown that reached zero.
    std::string shutdownText(const std::string &id, const TelvoData &data);
    void forgetUnits();
    void configureLogger(const char *name, const std::string &file, int level, bool own);

    bool m_running = false;
    LibClient m_client;
    ClientConfig m_config;
    std::string m_serviceUrl;
    std::map<std::string, TelvoData> m_states;
    std::map<std::string, bool> m_countdownReached;
    std::map<std::string, CommunicationLossWatch> m_watches;
    qel::Logger *m_logger = nullptr;
    qel::LoggerConfig m_loggerConfig;
    std::string m_logDirectory; // with a trailing separator

    // Failures of the tick are logged once per episode: the list, and each unit's reads.
    qel::FailureEpisodes m_episodes;
    // The units told on the standard output, once they are known.
    bool m_unitsAnnounced = false;
    int m_serviceMissed = 0; // consecutive ticks without the network service
    bool m_serviceLost = false; // its loss has been told

    std::mutex m_runMutex;
    std::condition_variable m_stopped;
    PollTicker m_ticker;
};

} // namespace kestravon
