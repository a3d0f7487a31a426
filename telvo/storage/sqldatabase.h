#pragma once

#include "sqldatabaseconfig.h"
#include "sqlquery.h"

#include "qel/object.h"

#include <QSqlDatabase>

#include <string>
#include <vector>

namespace qel {

// One connection to a database, with transactions; every failure of the toolkit becomes a
// DataException (-330, a SqlException that carries SQLite's result code) with a fixed text
// followed by the toolkit's error text.
//
// Each object registers its own connection under a name of its own, so two of them in one
// process never replace each other's connection. A connection, and every query prepared on it,
// must be used on the thread that configured it only: configure again on a new thread to move.
//
// SQLite files are created readable by their owner only and opened with the journal in WAL mode
// and a busy time-out, so that readers from outside neither block the writer nor make it fail.
// The driver's switches (QSQLITE_OPEN_READONLY, QSQLITE_OPEN_URI, QSQLITE_ENABLE_SHARED_CACHE)
// are on when their option is set to any value. A read-only connection creates no file and
// leaves the journal mode as the writer set it; it still waits out a writer's lock.
class SqlDataBase : public Object
{
public:
    // Busy time-out of an SQLite connection unless its options set QSQLITE_BUSY_TIMEOUT.
    static constexpr int DefaultBusyTimeoutMs = 5000;

    SqlDataBase();
    SqlDataBase(const SqlDataBase &) = delete;
    SqlDataBase &operator=(const SqlDataBase &) = delete;
    // Closes the connection and removes its registration.
    ~SqlDataBase() override;

    // Closes, then registers the connection anew with these settings; does not open it. An empty
    // driver throws InvalidArgumentException (-202), a driver that cannot be loaded
    // DataException (-330); both leave the previous connection as it was.
    virtual void configure(const SqlDataBaseConfig &config);
    // Does nothing when open already.
    virtual void open();
    // Never throws.
    virtual void close();
    virtual bool isOpen() const;
    virtual std::string driverName() const;
    // The settings of the last successful configure.
    virtual const SqlDataBaseConfig *config() const;
    virtual SqlQuery prepare(const char *sql);
    virtual SqlQuery prepare(const std::string &sql);
    virtual void transaction();
    virtual void commit();
    virtual void rollback();
    // 1 system tables, 2 views, 3 all kinds; any other value the user tables.
    virtual std::vector<std::string> tables(int type) const;

    // The name this object's connection is registered under.
    std::string connectionName() const;
    // The SQL drivers the toolkit can load.
    static std::vector<std::string> drivers();

private:
    void removeConnection();
    std::string lastErrorText() const;
    int lastErrorCode() const;
    void openSqlite(bool readOnly);

    QSqlDatabase m_db;
    SqlDataBaseConfig m_config;
    QString m_name;
};

} // namespace qel
