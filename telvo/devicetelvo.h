#pragma once

#include "countdowns.h"
#include "countdownstore.h"
#include "devicetelvotimer.h"
#include "engineclock.h"
#include "logretention.h"
#include "stopnote.h"
#include "telvodatabase.h"
#include "telvorequests.h"
#include "unit.h"
#include "writequeue.h"

#include "bindings/libconfig.h"
#include "bindings/libdevice.h"
#include "bindings/telvomanagerbase.h"

#include "model/telvoconfig.h"
#include "model/telvodata.h"

#include "qel/failureepisodes.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace qel {
class Logger;
}

namespace kestravon {

// The monitoring engine: it loads the configuration and device libraries, polls the device
// library every 3 s, turns the units' changes into events and countdowns at their first sight
// (the device library shows a change once two of its readings agree on it), runs the
// schedules, keeps the settings, events and histories in "telvo.db", and answers the
// monitoring operations.
//
// All database work runs on the timer's thread (start and stop hand theirs to it). Every
// operation that touches the engine's state holds the engine lock, the mutex of that thread; the
// tick holds it while it works on that state, and leaves what it must write in a queue that it
// writes after releasing the lock, so that a slow or locked database never holds up an
// operation. The queue, the database and its tables are the timer thread's alone. start, stop
// and destruction must not overlap each other or any operation.
//
// The engine keeps one Unit record per unit and runs the tick and the operations; the database
// (TelvoDatabase), the countdowns (Countdowns) and the event detection (EventDetector) are parts
// of their own.
class DeviceTelvo : public TelvoManagerBase, private Countdowns::Owner, private TelvoDatabase::Owner
{
public:
    DeviceTelvo();
    ~DeviceTelvo() override;

    DeviceTelvo(const DeviceTelvo &) = delete;
    DeviceTelvo &operator=(const DeviceTelvo &) = delete;

    // Loads the libraries, prepares the database, loads the devices and their settings, writes
    // the start rows and starts the tick. A failure is logged and thrown, and whatever the start
    // had begun is undone: nothing stays loaded or running.
    void start() override;
    // Writes the stop rows and commits, stops the tick and the device manager, releases the
    // libraries. Nothing while not running. Changes that could not be stored are written on
    // the log and the standard error, and left for the next start to tell; the stop then ends
    // with IOException (-320) naming them.
    void stop() override;
    bool isRunning() override;
    qel::Logger *getLogger(const char *name) override;

    // The operations; every one that names a device refuses an id it does not know (-302). A
    // change returns once the commit that stores it has succeeded; one not stored within
    // StoreWaitMs throws IOException (-320) with the reason, and is kept and stored later.
    // A command the tick then cannot carry out throws IllegalStateException (-205).
    // deviceLogPage reads a page of one of the four tables ("EVENTLOG", "HISTLOGHOUR", ...) on a
    // connection of the caller's own, without the engine lock; with the rows not yet committed,
    // and only those the retention keeps. An unknown table throws InvalidArgumentException
    // (-202).
    IdList getDevicesCount() override;
    DeviceMap getDeviceList() override;
#define KES_DEVICE_TELVO_DECLARE(Type, name, Result, parameters, arguments, client)                \
    Result name parameters override;
    KESTRAVON_TELVO_OPERATIONS(KES_DEVICE_TELVO_DECLARE)
#undef KES_DEVICE_TELVO_DECLARE

    // Called on the tick's thread after each tick, without the engine lock (setTickListener of
    // the exports); null removes it, once a call in progress has ended.
    void setTickListener(TickListener listener, void *context);

    // For tests that link the engine: the interval between ticks, and the last tick's length.
    void setTickInterval(int ms);
    std::uint64_t lastTickUs() const;

    // How long the engine's writes wait for a lock that another connection holds, in ms.
    static constexpr int BusyTimeoutMs = TelvoDatabase::BusyTimeoutMs;
    // How long a change waits for the commit that stores it before it is answered as not
    // stored (it stays pending), in ms.
    static constexpr int StoreWaitMs = 3000;

private:
    friend class DeviceTelvoTimer;

    using LogTable = TelvoDatabase::LogTable;
    using UnitRows = TelvoDatabase::UnitRows;

    // Start and stop, on the timer's thread.
    void startOnThread();
    // The stop's work; what it could not store, as told, or empty.
    std::string stopOnThread();
    // What the last stop could not store, told again.
    void tellLastStop();
    void undoStart();
    void loadTelvoConfig();
    void loadDeviceConfigs(bool force);
    void loadDeviceList();
    void loadSettings();
    void adoptUnitRows(Unit &unit, const UnitRows &rows);
    LogEntryList logPage(LogTable &table, const char *id, const LogPage &page);
    // Every row, page by page.
    LogEntryList wholeLog(LogTable &table, const char *id);
    void openEventLog();
    void writeStopEvent();

    // The tick (devicetelvo_tick.cpp). Without the engine lock: the database file, the units of
    // the device library and the rows of those seen for the first time; under it: the work on
    // the engine's state; without it again: the writes; under it: what they did.
    void tick();
    std::map<std::string, UnitRows> readNewUnits(const DeviceMap &listed);
    void update(const DeviceMap *listed, std::map<std::string, UnitRows> &fresh);
    void finish(WriteQueue::Result &result);
    // Writes and commits at once; under the engine lock (start and stop).
    void flushNow();
    // What the operations left, served and written at once, between two ticks (the timer's
    // thread, without the engine lock).
    void writePass();
    // Under the engine lock: the commands and requests served, the settings queued.
    void serveAll();
    // Without the engine lock: the queue written, then what it did taken in under the lock; a
    // table found missing or a file found damaged is dealt with and the queue written again.
    // History samples alone wait for the tick that ends their batch (historyDue).
    void writeOut(bool historyDue = false);
    // Those waiting are told why nothing can be written now (the last failure).
    void tellWaiting();
    // The request left for the tick, with the caller's wait for its storing (under the engine
    // lock); awaitStored waits for it and throws IOException (-320) when it was not stored in
    // time, the change still pending.
    std::shared_ptr<WriteQueue::Answer> request(TelvoRequests::Kind kind,
                                                const std::string &id = std::string());
    void awaitStored(const std::shared_ptr<WriteQueue::Answer> &answer);
    WriteQueue::Answers takeAnswers(TelvoRequests::Kind kind, const std::string &id);
    void refuseAnswers(const std::string &id, const std::string &refusal);
    void served(const WriteQueue::Answers &answers);
    LogRetention retention() const;
    void purgeLogs();
    void expireUnits(const DeviceMap *listed);
    // Drops the unit from the engine's state (under the engine lock, any thread); the tick then
    // removes its rows (purgeUnit).
    void forgetUnit(const std::string &id);
    void purgeUnit(const std::string &id);
    void pollDevices(const DeviceMap &listed, std::map<std::string, UnitRows> &fresh);
    // A unit back within the loss bound on its port is compared with what it showed when it
    // went, not with the cleared state of its absence.
    void foundAgain(Unit &unit, const Device &device);
    // The unit of that id; null when the engine does not know it.
    Unit *findUnit(const std::string &id);
    void storeDevice(const Device &device);
    void writeHistory(LogTable &table);
    void batteryTests();
    void serveCommands();
    void serveRequests();
    bool serveOne(TelvoRequests::Kind kind, const std::string &id);
    void serve(TelvoRequests::Kind kind, const std::string &id);
    void queueStores();
    void queueRestore();
    void queueCountdownWrites();

    // Events (devicetelvo_events.cpp).
    void processDevices();
    void writeLogRows(LogTable &table, int event, bool connectedOnly);
    // The row at that time (ms), or now for 0.
    void writeDeviceEvent(const std::string &id, const Device &device, int event, long long at = 0);
    void queueRow(LogTable &table, const LogEntry &row, WriteQueue::Kind kind);

    // What the countdowns do outside the unit's record.
    void event(const Unit &unit, const Device &state, int event, long long at) override;
    void shutdown(const Unit &unit, int counter, bool manual, int standby) override;
    void progNightOff(const Unit &unit, int minutes) override;
    void progWakeUp(const Unit &unit, long delay, bool noVInput) override;
    CommandState shutdownState(const Unit &unit) override;
    void scheduleChanged(const Unit &unit) override;

    // The checks of the operations (devicetelvo_operations.cpp).
    Unit &knownDevice(const char *id);
    void readyForCommands(const std::string &id, const Device &device);

    // Failures written once per episode: the first of a run of failures of that kind, until it
    // works again.
    void failed(const std::string &kind, const std::string &text) override;
    void succeeded(const std::string &kind) override;
    // One step of the tick; a failure is logged once per episode and the tick goes on.
    void runStep(const char *name, const std::function<void()> &step);
    std::string prefix(const std::string &id) const;

    LibConfig m_libConfig;
    LibDevice m_libDevice;
    bool m_running = false;
    qel::Logger *m_logger;
    TelvoDatabase m_db;
    // The database was made anew or replaced: what the engine holds is to be written into it.
    bool m_restoreDue = false;
    // Those waiting for a request not yet served, by kind and device.
    std::map<std::pair<int, std::string>, WriteQueue::Answers> m_answers;
    // Woken whenever answers may have changed; waited on with the engine lock.
    std::condition_variable_any m_answered;
    TelvoConfig m_telvoConfig;
    // The units the engine knows, by id.
    std::map<std::string, Unit> m_units;
    KesConfig m_kesConfig;
    NotifyConfig m_notifyConfig;
    TelvoRequests m_requests;
    qel::FailureEpisodes m_failing; // kinds of failure in an episode (timer thread)
    // A unit gone for less than this keeps its countdowns and is never dropped.
    std::uint32_t m_lossBoundMs;
    CountdownStore m_countdownRows { m_db.countdown };
    EngineClock m_clock;
    StopNote m_stopNote; // what a stop could not store, for the next start
    // The rows of the switch-offs handed out, kept at once where a full disk cannot lose them
    // (a line of about 150 bytes a unit), and what that file holds.
    StopNote m_switchOffNote { std::string(), 64 * 1024 };
    std::string m_switchOffText;
    Countdowns m_countdowns;
    // Last: destroyed first, so that no tick runs while the members it uses go.
    DeviceTelvoTimer m_timer;
};

} // namespace kestravon
