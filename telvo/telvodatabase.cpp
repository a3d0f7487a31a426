// The engine's database: the file and its connection, its tables, the queue of its writes, and
// the rows of one unit.

#include "telvodatabase.h"
#include "unit.h"

#include "model/installdir.h"
#include "qel/exception.h"
#include "qel/file.h"
#include "qel/logger.h"
#include "qel/string.h"
#include "qel/system.h"
#include "storage/sqlexception.h"

#include <algorithm>
#include <unistd.h>

namespace kestravon {

namespace {

constexpr const char DatabaseName[] = "telvo.db";

// Why the database cannot be written, in the system's words: its folder (which also takes its
// journal files) or the file itself. Empty when both can be. SQLite alone only says that it
// cannot open the file.
std::string unwritable(const std::string &path)
{
    const std::string folder = qel::File::removeTrailingSeparator(qel::File::directory(path));
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "the folder \"" + folder + "\" cannot be written: " + qel::System::lastErrorText();
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), R_OK | W_OK) != 0)
        return "it cannot be written: " + qel::System::lastErrorText();
    return std::string();
}

// Written once while it keeps failing: a table that could not be made is tried again.
template<typename Table>
bool createTable(qel::Logger *logger, qel::FailureEpisodes &failing, Table &table,
                 std::string &failure)
{
    const std::string kind = "create " + table.tableName();
    try {
        if (!table.exists())
            table.create();
        failing.recover(kind);
        return true;
    } catch (const qel::Exception &e) {
        failure = "Error creating table <" + table.tableName() + ">: " + e.getMessage();
        if (failing.fail(kind))
            logger->error("DeviceTelvo: " + failure);
        return false;
    }
}

// Stored values the agent did not use, one line each: their members read as the defaults.
bool toldFaults(qel::Logger *logger, const std::string &prefix, const std::string &table,
                const StoredValueFaults &faults)
{
    for (const StoredValueFault &fault : faults)
        logger->fatal(prefix + "Error: <" + table + "> member <" + fault.member + "> holds "
                      + fault.held + ", which the agent cannot use: the default " + fault.normal
                      + " is used and stored.");
    return faults.empty();
}

// The device's row of a settings table, or the defaults when it has none or cannot be read;
// false when a stored value was not used.
template<typename Record, typename Table>
bool readRow(qel::Logger *logger, const std::string &prefix, Table &table, const std::string &id,
             Record &record)
{
    record.clear();
    StoredValueFaults faults;
    try {
        record.copy(table.select(id, &faults));
    } catch (const qel::Exception &e) {
        logger->fatal(prefix + "Error reading table <" + table.tableName() + ">: " + e.getMessage()
                      + "; the defaults are used.");
    }
    return toldFaults(logger, prefix, table.tableName(), faults);
}

} // namespace

TelvoDatabase::Owner::~Owner() = default;

TelvoDatabase::LogTable::LogTable(qel::SqlDataBase *db, const char *name,
                                  LogRetention::Table retention)
    : dao(db, name)
    , retention(retention)
{ }

TelvoDatabase::TelvoDatabase(Owner &owner, qel::Logger *logger)
    : m_owner(owner)
    , m_logger(logger)
    , kesCfg(&m_connection, "KESCFG")
    , notifyCfg(&m_connection, "NOTIFYCFG")
    , mailCfg(&m_connection, "MAILCFG")
    , eventApp(&m_connection, "EVENTAPP")
    , dialerCfg(&m_connection, "DIALCFG")
    , shutCfg(&m_connection, "SHUTCFG")
    , schedule(&m_connection, "SCHEDULE")
    , deviceList(&m_connection, "DEVICELIST")
    , countdown(&m_connection)
    , hourLog(&m_connection, "HISTLOGHOUR", LogRetention::Hour)
    , dayLog(&m_connection, "HISTLOGDAY", LogRetention::Day)
    , monthLog(&m_connection, "HISTLOGMONTH", LogRetention::Month)
    , eventLog(&m_connection, "EVENTLOG", LogRetention::Event)
{ }

std::vector<TelvoDatabase::LogTable *> TelvoDatabase::logTables()
{
    return { &hourLog, &dayLog, &monthLog, &eventLog };
}

void TelvoDatabase::connect()
{
    // Each run says once what fails in it.
    m_createFailing.clear();
    m_passwordsLost = false;
    m_file.setPath(getInstallDir() + DatabaseName);
    std::string damage; // why the file is no sound database; empty when it is one
    setAsideForeignLog();
    try {
        const std::string reason = unwritable(m_file.path());
        if (!reason.empty())
            throw qel::DataException("Cannot open the database \"" + m_file.path()
                                         + "\": " + reason,
                                     qel::ErrorCode::Data);
        open(false);
        damage = DatabaseFile::consistency(m_connection);
        if (damage == "ok")
            damage.clear();
        std::replace(damage.begin(), damage.end(), '\n', ' ');
    } catch (const qel::Exception &e) {
        const auto *sql = dynamic_cast<const qel::SqlException *>(&e);
        if (!sql || !sql->isDamage()) {
            m_logger->fatal("DeviceTelvo: Error connecting <" + m_file.path()
                            + ">: " + e.getMessage());
            throw;
        }
        damage = e.getMessage();
    }
    // Put aside outside the handlers: its own failures are logged by it and thrown on.
    if (!damage.empty())
        setAsideDamaged(damage);
    try {
        // The pages this run writes into the log carry the file's new stamp.
        DatabaseFile::renewStamp(m_connection);
    } catch (const qel::Exception &) {
        // A file that takes no write now (a full disk) is stamped at the next start.
    }
    createTables();
}

void TelvoDatabase::setAsideForeignLog()
{
    std::vector<std::string> tables;
    for (const TableDAO *table :
         std::initializer_list<const TableDAO *> { &kesCfg, &notifyCfg, &mailCfg, &eventApp,
                                                   &dialerCfg, &shutCfg, &schedule, &deviceList })
        tables.push_back(table->tableName());
    const std::string reason = m_file.foreignLog(tables);
    if (reason.empty())
        return;
    const std::string log = m_file.path() + "-wal";
    try {
        const std::string aside = m_file.moveLogAside();
        m_logger->fatal("DeviceTelvo: Error: <" + log + "> does not belong to <" + m_file.path()
                        + "> (" + reason + "): moved to <" + aside
                        + ">, and the file is opened without it, with the settings it holds.");
    } catch (const qel::Exception &e) {
        m_logger->fatal("DeviceTelvo: Error: <" + log + "> does not belong to <" + m_file.path()
                        + "> (" + reason + ") and cannot be moved aside: " + e.getMessage());
        throw;
    }
}

void TelvoDatabase::setAsideDamaged(const std::string &reason)
{
    const std::string &path = m_file.path();
    close();
    std::string aside;
    try {
        aside = m_file.renameAside();
    } catch (const qel::Exception &e) {
        m_logger->fatal("DeviceTelvo: Error: <" + path + "> is damaged (" + reason
                        + ") and cannot be put aside: " + e.getMessage());
        throw;
    }
    m_logger->fatal("DeviceTelvo: Error: <" + path + "> is damaged (" + reason + "): renamed to <"
                    + aside + ">, and a new database is made. The settings, events and "
                    + "histories it held are lost: the units start with the default settings.");
    try {
        open(false);
    } catch (const qel::Exception &e) {
        m_logger->fatal("DeviceTelvo: Error connecting <" + path + ">: " + e.getMessage());
        throw;
    }
}

void TelvoDatabase::replaceDamaged(const std::string &reason)
{
    const std::string &path = m_file.path();
    std::string why = reason;
    std::replace(why.begin(), why.end(), '\n', ' ');
    close();
    // What was written and not committed waits for the new file.
    m_writes.transactionLost();
    std::string aside;
    try {
        aside = m_file.renameAside();
    } catch (const qel::Exception &e) {
        m_owner.failed("damage",
                       "DeviceTelvo: Error: <" + path + "> is damaged (" + why
                           + ") and cannot be put aside: " + e.getMessage());
        noteFailure(why);
        try {
            open();
        } catch (...) {
            close();
        }
        return;
    }
    m_logger->fatal("DeviceTelvo: Error: <" + path + "> is damaged (" + why + "): renamed to <"
                    + aside + ">, and a new database is made, into which the settings, units "
                    + "and countdowns the agent holds are written; the events and histories "
                    + "stay in <" + aside + ">.");
    try {
        open();
        m_owner.succeeded("open");
    } catch (const qel::Exception &e) {
        close();
        noteFailure(e.getMessage());
        m_owner.failed("open", "DeviceTelvo: Error connecting <" + path + ">: " + e.getMessage());
    }
}

void TelvoDatabase::open(bool withTables)
{
    qel::SqlDataBaseConfig config;
    config.driver = "QSQLITE";
    config.databaseName = m_file.path();
    // The engine's thread does not wait long: what it could not write waits for the next tick.
    config.setOption("QSQLITE_BUSY_TIMEOUT", std::to_string(BusyTimeoutMs));
    m_connection.configure(config);
    m_connection.open();
    m_file.remember();
    m_opened = true;
    if (withTables)
        createTables();
}

void TelvoDatabase::close()
{
    m_connection.close();
    m_opened = false;
}

void TelvoDatabase::createTables()
{
    bool made = true;
    std::string failure;
    const auto create = [&](auto &table) {
        made = createTable(m_logger, m_createFailing, table, failure) && made;
    };
    create(kesCfg);
    create(notifyCfg);
    create(mailCfg);
    create(eventApp);
    create(dialerCfg);
    create(shutCfg);
    create(schedule);
    create(countdown);
    create(deviceList);
    for (LogTable *table : logTables())
        create(table->dao);
    m_tablesMissing = !made;
    if (!made)
        noteFailure(failure);
}

bool TelvoDatabase::watch()
{
    if (m_opened) {
        const DatabaseFile::State state = m_file.check();
        if (state == DatabaseFile::Same && !m_tablesMissing)
            return false;
        if (state == DatabaseFile::Same) {
            // Made anew, so that the file gets the journal a full disk kept it from.
            m_writes.transactionLost();
            close();
            try {
                open();
            } catch (const qel::Exception &e) {
                close();
                m_owner.failed("open",
                               "DeviceTelvo: Error connecting <" + m_file.path()
                                   + ">: " + e.getMessage());
            }
            return false;
        }
        const std::string &path = m_file.path();
        m_logger->fatal(
            "DeviceTelvo: Error: <" + path + "> was "
            + (state == DatabaseFile::Missing ? "deleted" : "replaced by another file")
            + " while in use: it is opened again, and the settings, units, countdowns, events "
              "and histories the agent holds are written into it.");
        // What the lost file held uncommitted is written again into the new one.
        m_writes.transactionLost();
        // The events and histories are kept only in the file, which the connection still reads:
        // a copy of it gives them to the new one.
        m_recovered = m_file.copyOpened(m_connection);
        close();
        if (state == DatabaseFile::Missing)
            m_file.removeOrphanJournals();
        // A log the lost file left at the path is not the new file's.
        try {
            setAsideForeignLog();
        } catch (const qel::Exception &) {
            // Told by it; the file is opened as it is.
        }
    }
    try {
        open();
        m_owner.succeeded("open");
        if (!m_recovered.empty()) {
            std::vector<std::string> tables;
            for (LogTable *table : logTables())
                tables.push_back(table->dao.tableName());
            try {
                DatabaseFile::adoptRows(m_connection, m_recovered, tables);
            } catch (const qel::Exception &e) {
                m_logger->fatal("DeviceTelvo: Error copying the events and histories of the "
                                "lost file: "
                                + e.getMessage());
            }
            m_recovered.clear();
        }
        return true;
    } catch (const qel::Exception &e) {
        close();
        noteFailure(e.getMessage());
        m_owner.failed("open",
                       "DeviceTelvo: Error connecting <" + m_file.path() + ">: " + e.getMessage());
        return false;
    }
}

bool TelvoDatabase::readGeneral(KesConfig &config)
{
    return readRow(m_logger, "DeviceTelvo: ", kesCfg, "1", config);
}

bool TelvoDatabase::readNotify(NotifyConfig &config)
{
    return readRow(m_logger, "DeviceTelvo: ", notifyCfg, "1", config);
}

TelvoDatabase::UnitRows TelvoDatabase::readUnitRows(const std::string &id)
{
    UnitRows rows;
    const std::string head = Unit::prefixOf(id);
    std::string passwordFailure;
    StoredValueFaults mailFaults;
    try {
        rows.mail.copy(mailCfg.select(id, &passwordFailure, &mailFaults));
    } catch (const qel::Exception &e) {
        m_logger->fatal(head + "Error reading table <MAILCFG>: " + e.getMessage()
                        + "; the defaults are used.");
    }
    if (!toldFaults(m_logger, head, "MAILCFG", mailFaults))
        rows.defaulted.push_back(TelvoRequests::Mail);
    // Only the password is lost: the rest of the settings read as stored.
    if (!passwordFailure.empty()) {
        m_passwordsLost = true;
        m_owner.failed("telvo.key",
                       head + "Error reading the mail password: " + passwordFailure
                           + "; the password reads as empty until it is given again.");
    }
    if (!readRow(m_logger, head, eventApp, id, rows.eventApp))
        rows.defaulted.push_back(TelvoRequests::EventApp);
    if (!readRow(m_logger, head, dialerCfg, id, rows.dialer))
        rows.defaulted.push_back(TelvoRequests::Dialer);
    if (!readRow(m_logger, head, shutCfg, id, rows.shut))
        rows.defaulted.push_back(TelvoRequests::ShutCfg);
    if (!readRow(m_logger, head, schedule, id, rows.schedule))
        rows.defaulted.push_back(TelvoRequests::Schedule);
    try {
        rows.device.copy(deviceList.select(id));
    } catch (...) {
        // No row yet: the unit is new, its record the default.
    }
    return rows;
}

void TelvoDatabase::queuePurge(const std::string &id)
{
    WriteQueue::Item purge;
    purge.kind = WriteQueue::Store;
    purge.table = "DEVICELIST";
    purge.key = "purge/" + id;
    purge.write = [this, id] {
        deviceList.remove(id);
        mailCfg.remove(id);
        eventApp.remove(id);
        dialerCfg.remove(id);
        shutCfg.remove(id);
        schedule.remove(id);
        countdown.remove(id);
        for (LogTable *table : logTables())
            table->dao.removeRange(id, 0, 0);
    };
    m_writes.add(std::move(purge));
}

void TelvoDatabase::writeDevice(const Device &device)
{
    if (!deviceList.select(device.id).id.empty()) {
        deviceList.update(device);
        return;
    }
    // The row keeps the time of the unit's first sight as its idPc, written later or not.
    Device first(device);
    first.last = qel::String::toLongLong(device.idPc, device.last);
    deviceList.insert(first);
    if (first.last != device.last)
        deviceList.update(device);
}

void TelvoDatabase::noteFailure(const std::string &failure)
{
    std::lock_guard<std::mutex> guard(m_failureMutex);
    m_lastFailure = failure;
}

std::string TelvoDatabase::lastFailure() const
{
    std::lock_guard<std::mutex> guard(m_failureMutex);
    return m_lastFailure;
}

} // namespace kestravon
