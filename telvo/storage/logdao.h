#pragma once

#include "tabledao.h"

#include "model/logentry.h"
#include "model/logpage.h"

#include <map>
#include <string>
#include <vector>

namespace kestravon {

// One of the four tables of one layout, "EVENTLOG", "HISTLOGHOUR", "HISTLOGDAY" and
// "HISTLOGMONTH": one row per device, time and event code, with the device's values, status
// bits and failure bits. Times are milliseconds here and whole seconds in the tables; every
// condition on a time compares whole seconds. Rows come in ascending order of time, then event
// code. Not kept: vars.lineSense, vars.tPowerLo, vars.pPowerLo and flags.inShutdown.
//
// A null database throws NullPointerException "Error: NULL database." (-200), then a null or
// empty device id InvalidArgumentException "Error: Device ID is empty." (-202), before
// anything is prepared; failures of the database layer (-330) pass through unchanged.
class LogDAO : public TableDAO
{
public:
    // The names of the value, status-bit and failure-bit columns, in column order.
    static const std::vector<std::string> varColumns;
    static const std::vector<std::string> flagColumns;
    static const std::vector<std::string> failColumns;

    LogDAO(qel::SqlDataBase *db, const char *table = nullptr);
    LogDAO(qel::SqlDataBase *db, const std::string &table);
    ~LogDAO() override;

    // Every remaining row of an executed query.
    virtual std::vector<LogEntry> toLogEntries(qel::SqlQuery &query);
    // Runs the CREATE TABLE statement; it fails when the table exists already.
    virtual void create();
    // Every row, by device id.
    virtual std::map<std::string, std::vector<LogEntry>> selectAll();
    virtual std::vector<LogEntry> select(const char *id);
    virtual std::vector<LogEntry> select(const std::string &id);
    // The device's rows between the two times, both included; a bound of 0 or less is not
    // applied.
    virtual std::vector<LogEntry> selectRange(const char *id, long long startMs, long long endMs);
    virtual std::vector<LogEntry> selectRange(const std::string &id, long long startMs,
                                              long long endMs);
    // The page's rows of the device; a time counts by its whole second, as the table keeps it
    // (fromMs 1500 starts at second 2).
    virtual std::vector<LogEntry> selectPage(const char *id, const LogPage &page);
    // The device's last row; a default-constructed entry (event -1) when it has none.
    virtual LogEntry selectLast(const std::string &id);
    // A default-constructed entry (event -1) when there is no such row.
    virtual LogEntry selectOne(const char *id, long long dtMs, int event);
    virtual LogEntry selectOne(const std::string &id, long long dtMs, int event);
    // A missing row is no error.
    virtual void removeOne(const char *id, long long dtMs, int event);
    virtual void removeOne(const std::string &id, long long dtMs, int event);
    // The same bounds as selectRange: with neither applied every row of the device goes.
    virtual void removeRange(const char *id, long long startMs, long long endMs);
    virtual void removeRange(const std::string &id, long long startMs, long long endMs);
    // An entry whose dateTime is 0 or less is stored with the current time. A second row of
    // the same device, second and event code fails on the primary key.
    virtual void insert(const LogEntry &entry);

    // Builds the process-wide column texts once; every constructor calls it.
    static void buildColumnTexts();

private:
    void checkId(const char *id) const;
    // "SELECT <every column> FROM <table>".
    std::string selectText() const;
    // head, the device and time conditions, then tail; checked and bound.
    qel::SqlQuery prepareRange(const std::string &head, const char *id, long long startMs,
                               long long endMs, const char *tail);
};

} // namespace kestravon
