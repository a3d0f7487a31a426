#pragma once

#include "logretention.h"
#include "logwindow.h"
#include "telvorequests.h"
#include "writequeue.h"

#include "storage/countdowndao.h"
#include "storage/databasefile.h"
#include "storage/devicelistdao.h"
#include "storage/dialercfgdao.h"
#include "storage/eventappdao.h"
#include "storage/kescfgdao.h"
#include "storage/logdao.h"
#include "storage/mailcfgdao.h"
#include "storage/notifycfgdao.h"
#include "storage/scheduledao.h"
#include "storage/shutcfgdao.h"
#include "storage/sqldatabase.h"

#include "model/device.h"
#include "model/devicedialcfg.h"
#include "model/deviceeventapp.h"
#include "model/devicemailcfg.h"
#include "model/deviceschedule.h"
#include "model/deviceshutcfg.h"
#include "model/kesconfig.h"
#include "model/notifyconfig.h"
#include "qel/failureepisodes.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qel {
class Logger;
}

namespace kestravon {

// The monitoring engine's database "telvo.db": the file opened, watched and put aside when it
// is damaged or foreign, its tables made, the queue of its writes and their flush, and the rows
// of one unit read or removed. Its connection, queue and tables belong to the engine's thread;
// only the last failure is read from any thread.
class TelvoDatabase
{
public:
    // Failures told once per episode, by the engine.
    class Owner
    {
    public:
        virtual ~Owner();
        virtual void failed(const std::string &kind, const std::string &text) = 0;
        virtual void succeeded(const std::string &kind) = 0;
    };

    // One event or history table and, by device id, its rows not yet known to be committed.
    struct LogTable
    {
        LogTable(qel::SqlDataBase *db, const char *name, LogRetention::Table retention);
        LogDAO dao;
        LogRetention::Table retention;
        std::map<std::string, LogWindow> copies;
        // Ticks since the engine last deleted the table's expired rows; the largest value, set
        // at each start, makes the first tick delete them.
        std::uint32_t ticksSincePurge = UINT32_MAX;
    };

    // What the database holds of one unit's settings.
    struct UnitRows
    {
        DeviceMailCfg mail;
        DeviceEventApp eventApp;
        DeviceDialCfg dialer;
        DeviceShutCfg shut;
        DeviceSchedule schedule;
        Device device; // its DEVICELIST row; an empty id when it has none
        // The records in which a stored value was not used: stored again with the defaults.
        std::vector<TelvoRequests::Kind> defaulted;
    };

    // How long the engine's writes wait for a lock that another connection holds, in ms.
    static constexpr int BusyTimeoutMs = 1000;

    TelvoDatabase(Owner &owner, qel::Logger *logger);

    // At start: a write-ahead log of another file is moved aside, a damaged file is put aside
    // and a new one made, and the missing tables are made. Failures are logged and thrown.
    void connect();
    // Configures and opens the connection, and creates the missing tables unless told not to.
    void open(bool withTables = true);
    void close();
    bool isOpened() const { return m_opened; }
    // A table could not be made: it is tried again.
    bool tablesMissing() const { return m_tablesMissing; }
    const std::string &path() const { return m_file.path(); }
    // Makes the tables the database lacks; one that cannot be made is tried again every tick.
    void createTables();
    // The file as the tick finds it: opened again when it was deleted or replaced while in use
    // (with the events and histories of the lost one), or when it could not be opened. True
    // when a file was opened: what the engine holds is to be written into it.
    bool watch();
    // A file found damaged while in use is put aside and a new one made.
    void replaceDamaged(const std::string &reason);

    // The general and the notification settings, or the defaults; false when a stored value
    // was not used.
    bool readGeneral(KesConfig &config);
    bool readNotify(NotifyConfig &config);
    UnitRows readUnitRows(const std::string &id);
    // The unit's rows of every table, removed by the next flush.
    void queuePurge(const std::string &id);
    // The SQL that stores the unit's DEVICELIST row.
    void writeDevice(const Device &device);

    WriteQueue &writes() { return m_writes; }
    // Writes and commits what waits; history alone only when historyDue.
    WriteQueue::Result flush(bool historyDue = true)
    {
        return m_writes.flush(m_connection, historyDue);
    }
    // The four event and history tables.
    std::vector<LogTable *> logTables();

    // The last failure to write, for an answer that has none of its own (any thread).
    void noteFailure(const std::string &failure);
    std::string lastFailure() const;
    // A stored mail password of this run could not be read for want of a usable key file.
    bool passwordsLost() const { return m_passwordsLost; }

private:
    void setAsideDamaged(const std::string &reason);
    // A write-ahead log that belongs to another file is moved aside before SQLite replays it.
    void setAsideForeignLog();

    Owner &m_owner;
    qel::Logger *m_logger;
    qel::SqlDataBase m_connection;
    bool m_opened = false;
    DatabaseFile m_file;
    // The committed rows of a file lost while in use, for the next one opened; empty: none.
    std::string m_recovered;
    bool m_tablesMissing = false;
    qel::FailureEpisodes m_createFailing; // tables that could not be made, told once
    bool m_passwordsLost = false;
    WriteQueue m_writes;
    mutable std::mutex m_failureMutex;
    std::string m_lastFailure;

public:
    // The tables, for the engine's reads and writes on its thread.
    KesCfgDAO kesCfg;
    NotifyCfgDAO notifyCfg;
    MailCfgDAO mailCfg;
    EventAppDAO eventApp;
    DialerCfgDAO dialerCfg;
    ShutCfgDAO shutCfg;
    ScheduleDAO schedule;
    DeviceListDAO deviceList;
    CountdownDAO countdown;
    LogTable hourLog;
    LogTable dayLog;
    LogTable monthLog;
    LogTable eventLog;
};

} // namespace kestravon
