#pragma once

#include "telvoclientcomputer.h"

#include "qel/timer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace kestravon {

class TelvoClient;
class TelvoRestClient;

// The poll of one client: each tick reads the service's device list and each listed device's
// state, model description and the settings that readers asked for (the service's computer
// record when versionDue says so), and posts the settings changes that callers left pending.
// The owner's cache lock is held only around each access to the cache, never across a
// request.
class TelvoClientTimer : public qel::Timer
{
public:
    explicit TelvoClientTimer(TelvoClient *owner);
    ~TelvoClientTimer() override;

    // A poll, then the owner's listener.
    void onTimeout(qel::Timer *timer) override;

private:
    void poll();
    // A kind of per-device settings as the tick handles it: the cache's records, the changes
    // waiting to be posted (null for kinds posted at once), the reader's poll flag, and the
    // requests.
    template<class Record> struct Settings
    {
        const char *kind; // for log lines
        std::map<std::string, Record> TelvoClientComputer::*records;
        TelvoClientComputer::Pending TelvoClientComputer::*pending;
        bool TelvoClientComputer::*poll;
        std::function<void(const std::string &id, const Record &record)> post;
        std::function<Record(const std::string &id)> fetch;
    };

    // False when the tick must end here.
    bool readDeviceList(DeviceMap &listed);
    // Reads the device's state and countdown into the two maps, and the settings the reply
    // carries that this tick fetches (the shutdown settings where the service does not take
    // their reads as a watch of the unit); nothing when that fails.
    void readDetail(const std::string &id, DeviceMap &details, RegressiveMap &countdowns);
    // The record of this tick's detail reply, else the record's own request.
    template<class Record>
    Record fromDetail(const std::map<std::string, Record> &read, const std::string &id,
                      Record (TelvoRestClient::*request)(const std::string &, const std::string &));
    // The list with the state read for it, and the settings that came with that state, become
    // the cache's; under the cache lock.
    void takeDeviceList(const DeviceMap &listed, const DeviceMap &details,
                        const RegressiveMap &countdowns);
    template<class Record>
    void takeCarried(std::map<std::string, Record> &records,
                     const TelvoClientComputer::Pending &pending,
                     const std::map<std::string, Record> &carried);
    // The model description and the settings of one device.
    void pollDevice(const std::string &id);
    void readModel(const std::string &id);
    template<class Record> void sync(const std::string &id, const Settings<Record> &settings);
    // Posts a pending change; true when the cached record has to be fetched again.
    template<class Record>
    bool post(const std::string &id, const Settings<Record> &settings, const Record &record,
              std::uint64_t change);
    void readHostSettings();
    // Whether this tick reads the service's own record. Over a connection that stayed open the
    // same process answers, so it is read again only over a new one (a restart, another
    // server), after a failure, or once its age says a renamed host may show.
    bool versionDue() const;
    // Writes one line when the service stops answering and one when it answers again.
    void lost(const std::string &reason);
    void answered();

    static constexpr std::chrono::seconds VersionAge { 60 };

    TelvoClient *m_owner;
    bool m_lost = false; // poll thread only
    bool m_versionFailing = false; // poll thread only
    // When and over which connection the service's record was last read; poll thread only.
    bool m_versionKnown = false;
    std::uint64_t m_versionConnections = 0;
    std::chrono::steady_clock::time_point m_versionReadAt;
    // The settings of this tick's detail replies, by device id; poll thread only.
    std::map<std::string, DeviceShutCfg> m_detailShutdowns;
    std::map<std::string, DeviceEventApp> m_detailEvents;
};

} // namespace kestravon
