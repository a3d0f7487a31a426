#pragma once

#include "telvoclientcomputer.h"
#include "telvoclienttimer.h"
#include "telvorestclient.h"

#include "bindings/telvoclientbase.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace kestravon {

// The client of one network service: a cache of what the service reports about its own
// computer, refreshed by a poll every 3000 ms, and the service's operations. Reads answer from
// the cache; mail, event-application and shutdown settings changes wait in the cache for the
// next poll to post them; commands and the other settings go out at once on the caller's
// thread. One mutex guards the cache and is never held across a request, so a service that
// hangs never holds up a reader; requests of one client never overlap on its HTTP client.
//
// Reads fail with NotFoundException (-302) for a device that the service's last device list
// did not name. While the service does not answer, the devices read as not connected and their
// countdowns as inactive, and getVersion answers an empty computer record.
class TelvoClient : public TelvoClientBase
{
public:
    static constexpr int PollInterval = 3000;

    explicit TelvoClient(int pollIntervalMs = PollInterval);
    ~TelvoClient() override;
    TelvoClient(const TelvoClient &) = delete;
    TelvoClient &operator=(const TelvoClient &) = delete;

    // Ends the request in flight, whichever thread sent it, and the poll; returns within about a
    // second even when the service accepts and never answers. No request starts afterwards.
    void stop() override;
    bool isRunning() override;
    // "telvoclient" is the client's own logger; any other name the registry's.
    qel::Logger *getLogger(const char *name) override;

    // Starts the poll of the service at url (a running client stops first); the first tick
    // comes one interval later. token: sent with every change; empty sends none.
    void connect(const Url &url) override;
    void connect(const char *url) override;
    virtual void connect(const Url &url, const std::string &token);
    Url getUrl() override;
    // Whether the poll asks for each unit's shutdown settings on their own: the network service
    // takes such reads from a shutdown service as its watch of the unit (the computers it would
    // shut down). On at first in dormex, the shutdown service, only; the other programs take the
    // settings from the unit's detail reply, which carries them: a request less a unit and poll.
    void setWatchesUnits(bool on);
    // Has listener(context) called on the poll thread as each poll ends, whatever it found, with
    // no lock of the client held; not after a poll that a stop cut short. Null removes it, once
    // a call in progress has ended; not to be called from the listener.
    void setPollListener(void (*listener)(void *context), void *context);
    // One entry, "localhost": the service's own computer.
    ComputerMap getComputerList() override;
    Computer getVersion(const char *computer) override;

    // The computer forms. The reads answer from the one cache whatever computer they name;
    // requests take it along. getDeviceConfigByModel asks the service's catalogue at once (not
    // cached), and so do the logs. The per-device settings read from the cache: a default
    // record, with no id, until the poll has read the service's copy (the first read of a kind
    // has the later polls fetch it), which carries the device's id. kestravonConfig and
    // notifyConfig answer the cached record (the defaults until the poll has read it) and never
    // fail.
    using TelvoClientBase::getDevicesCount;
    IdList getDevicesCount(const char *computer) override;
    using TelvoClientBase::getDeviceList;
    DeviceMap getDeviceList(const char *computer) override;
    using TelvoClientBase::getRegressiveCounters;
    RegressiveMap getRegressiveCounters(const char *computer) override;
    using TelvoClientBase::manualDevMailTest;
    void manualDevMailTest(const char *computer, const char *id) override;
    using TelvoClientBase::cancelDevMailTest;
    void cancelDevMailTest(const char *computer, const char *id) override;
#define KESTRAVON_COMPUTER_FORM_Forward(Result, name, parameters)                                  \
    using TelvoClientBase::name;                                                                   \
    Result name KESTRAVON_PARAMETERS((const char *computer), parameters) override;
#define KESTRAVON_COMPUTER_FORM_Own(Result, name, parameters)
#define KESTRAVON_COMPUTER_FORM_Base(Result, name, parameters)
#define KESTRAVON_COMPUTER_FORM(Type, name, Result, parameters, arguments, client)                 \
    KESTRAVON_COMPUTER_FORM_##client(Result, name, parameters)
    KESTRAVON_TELVO_OPERATIONS(KESTRAVON_COMPUTER_FORM)
#undef KESTRAVON_COMPUTER_FORM
#undef KESTRAVON_COMPUTER_FORM_Base
#undef KESTRAVON_COMPUTER_FORM_Own
#undef KESTRAVON_COMPUTER_FORM_Forward

private:
    friend class TelvoClientTimer;
    using Records = TelvoClientComputer;

    // Each listed device's view, by id.
    template<class Map, class View> Map listed(View view);
    // What read answers under the cache lock, for a listed device (after setting the poll
    // flag, when given). failure: the text of the not-found failure; null for "Device id <id>
    // not found.".
    template<class Read>
    auto readListed(const char *id, const char *failure, Read read, bool Records::*poll = nullptr);
    template<class Record>
    Record readSettings(const char *id, std::map<std::string, Record> Records::*records,
                        bool Records::*poll, const char *failure);
    template<class Record>
    void keepForPoll(const char *id, const Record &record,
                     std::map<std::string, Record> Records::*records,
                     Records::Pending Records::*pending, const char *failure);
    // Runs a request at once; its failure becomes NotFoundException (-302) with that text.
    void send(const std::string &failure, const std::function<void()> &request);
    void command(const char *id, const std::function<void(const std::string &)> &request);
    LogEntryList log(const char *computer, const char *id,
                     LogEntryList (TelvoRestClient::*request)(const std::string &,
                                                              const std::string &));

    // The listener's call at the end of a poll.
    void pollEnded();

    TelvoRestClient m_rest;
    qel::Logger *m_logger;
    const int m_interval;
    std::atomic<bool> m_running { false };
    std::atomic<bool> m_watchesUnits;
    mutable std::mutex m_mutex; // the cache; never held across a request
    TelvoClientComputer m_cache;
    std::mutex m_listenerMutex; // held while the listener runs
    void (*m_listener)(void *context) = nullptr;
    void *m_listenerContext = nullptr;
    TelvoClientTimer m_timer { this }; // last: it stops before the rest goes
};

} // namespace kestravon
