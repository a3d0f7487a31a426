/*
 * Maps log entries to rows and back through three column tables, one each for values, status bits
 * and failure bits. The tables supply the names, the types and the functions that bind and read
 * each member, so their order fixes the column order of the CREATE, INSERT and SELECT texts. The
 * constructors have the shared texts built once; the methods add conditions to them and leave
 * result rows to toLogEntries, which reads by position. Times are cut from milliseconds to whole
 * seconds on the way in and multiplied back on the way out.
 */
#include "logdao.h"

#include "qel/datetime.h"
#include "qel/exception.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace kestravon {

namespace {

// One stored member of a part of the entry (values, status bits or failure bits).
template<typename Part> struct PartColumn
{
    const char *member;
    const char *sqlType;
    qel::Variant (*value)(const Part &part);
    void (*read)(Part &part, const qel::Variant &value);
};

// Whole numbers are INTEGER columns; the others, the boolean value too, REAL ones.
template<typename T> const char *varType()
{
    return std::is_same<T, std::int32_t>::value ? "INTEGER" : "REAL";
}

void readVar(float &member, const qel::Variant &value)
{
    member = value.toFloat();
}
void readVar(std::int32_t &member, const qel::Variant &value)
{
    member = value.toInt();
}
void readVar(bool &member, const qel::Variant &value)
{
    member = value.toInt() != 0;
}

// The table's rows without the members that have no column.
template<typename Part>
std::vector<PartColumn<Part>> without(std::vector<PartColumn<Part>> columns,
                                      std::initializer_list<const char *> dropped)
{
    // Order is kept for the columns that stay, which the positional reads and binds rely on; a
    // dropped name that matches no member has no effect.
    columns.erase(std::remove_if(columns.begin(), columns.end(),
                                 [&](const PartColumn<Part> &c) {
                                     return std::any_of(dropped.begin(), dropped.end(),
                                                        [&](const char *name) {
                                                            return !std::strcmp(name, c.member);
                                                        });
                                 }),
                  columns.end());
    return columns;
}

// A function-local static is built on first use, so the static name lists below can be made from
// it during start-up.
const std::vector<PartColumn<DeviceVars>> &varTable()
{
// Only member and type are used; the other arguments of each entry are ignored.
#define KES_LOG_VAR(member, type, value, precision, slot)                                          \
    { #member, varType<type>(), [](const DeviceVars &v) { return qel::Variant(v.member); },        \
      [](DeviceVars &v, const qel::Variant &x) {                                                   \
          readVar(v.member, x);                                                                    \
      } },
    static const std::vector<PartColumn<DeviceVars>> table = without<DeviceVars>(
        { KES_DEVICE_VARS(KES_LOG_VAR) }, { "lineSense", "tPowerLo", "pPowerLo" });
#undef KES_LOG_VAR
    return table;
}

#define KES_LOG_BIT(Part, member)                                                                  \
    { #member, "INTEGER", [](const Part &p) { return qel::Variant(bool(p.member)); },              \
      [](Part &p, const qel::Variant &x) {                                                         \
          p.member = x.toBool();                                                                   \
      } },

const std::vector<PartColumn<DeviceFlags>> &flagTable()
{
#define KES_LOG_FLAG(member) KES_LOG_BIT(DeviceFlags, member)
    static const std::vector<PartColumn<DeviceFlags>> table
        = without<DeviceFlags>({ KES_DEVICE_FLAGS(KES_LOG_FLAG) }, { "inShutdown" });
#undef KES_LOG_FLAG
    return table;
}

const std::vector<PartColumn<DeviceFailFlags>> &failTable()
{
#define KES_LOG_FAIL(member) KES_LOG_BIT(DeviceFailFlags, member)
    static const std::vector<PartColumn<DeviceFailFlags>> table { KES_DEVICE_FAIL_FLAGS(
        KES_LOG_FAIL) };
#undef KES_LOG_FAIL
    return table;
}

#undef KES_LOG_BIT

template<typename Part>
std::vector<std::string> columnNames(const std::vector<PartColumn<Part>> &table, const char *prefix)
{
    // The prefix keeps the parts apart: a member x found in two of them becomes, say, var_x and
    // flag_x.
    std::vector<std::string> names;
    for (const PartColumn<Part> &column : table)
        names.push_back(prefix + std::string(column.member));
    return names;
}

// The statement pieces made of the three lists, built once per process and read-only after.
struct ColumnTexts
{
    std::string varNames, flagNames, failNames;
    std::string varDefinitions, flagDefinitions, failDefinitions;
};

ColumnTexts columnTexts;
std::once_flag columnTextsBuilt;

// names and table must match item for item. Names var_a and var_b with types REAL and INTEGER
// append " var_a, var_b" to one text and " var_a REAL, var_b INTEGER" to the other.
template<typename Part>
void joinColumns(const std::vector<std::string> &names, const std::vector<PartColumn<Part>> &table,
                 std::string &namesText, std::string &definitionsText)
{
    for (std::size_t i = 0; i < names.size(); ++i) {
        namesText += std::string(i ? "," : "") + ' ' + names[i];
        definitionsText += std::string(i ? "," : "") + ' ' + names[i] + ' ' + table[i].sqlType;
    }
}

// Seconds of a time in milliseconds, truncated toward zero.
long long seconds(long long ms)
{
    // 1999 gives 1 and -999 gives 0.
    return ms / 1000;
}

} // namespace

const std::vector<std::string> LogDAO::varColumns = columnNames(varTable(), "var_");
const std::vector<std::string> LogDAO::flagColumns = columnNames(flagTable(), "flag_");
const std::vector<std::string> LogDAO::failColumns = columnNames(failTable(), "fail_");

void LogDAO::buildColumnTexts()
{
    // Concurrent constructors wait here until the texts are complete. Every reader is a method of
    // an object whose constructor came through this call, so the texts are read later without a
    // lock.
    std::call_once(columnTextsBuilt, [] {
        ColumnTexts &t = columnTexts;
        // From the tables rather than the lists, which a constructor run during another unit's
        // static initialisation could find still empty.
        joinColumns(columnNames(varTable(), "var_"), varTable(), t.varNames, t.varDefinitions);
        joinColumns(columnNames(flagTable(), "flag_"), flagTable(), t.flagNames, t.flagDefinitions);
        joinColumns(columnNames(failTable(), "fail_"), failTable(), t.failNames, t.failDefinitions);
    });
}

LogDAO::LogDAO(qel::SqlDataBase *db, const char *table)
    : TableDAO(db, table, "EVENTLOG")
{
    buildColumnTexts();
}

LogDAO::LogDAO(qel::SqlDataBase *db, const std::string &table)
    : TableDAO(db, table, "EVENTLOG")
{
    buildColumnTexts();
}

LogDAO::~LogDAO() = default;

// Expects the column order of selectText: id, dt and event at 0 to 2, then values, status bits and
// failure bits.
std::vector<LogEntry> LogDAO::toLogEntries(qel::SqlQuery &query)
{
    std::vector<LogEntry> entries;
    const auto &vars = varTable();
    const auto &flags = flagTable();
    const auto &fails = failTable();
    while (query.next()) {
        // A fresh entry for each row: members that have no column keep their default values.
        LogEntry entry;
        entry.id = query.value(0).toStdString();
        // The milliseconds are gone: an entry inserted with 1999 comes back as 1000.
        entry.dateTime = query.value(1).toLongLong() * 1000;
        entry.event = query.value(2).toInt();
        int column = 3;
        for (const auto &c : vars)
            c.read(entry.vars, query.value(column++));
        for (const auto &c : flags)
            c.read(entry.flags, query.value(column++));
        for (const auto &c : fails)
            c.read(entry.fail, query.value(column++));
        entries.push_back(entry);
    }
    return entries;
}

void LogDAO::create()
{
    qel::SqlDataBase &base = database();
    const ColumnTexts &t = columnTexts;
    // The key starts with the device id, then time and event code, the order in which the queries
    // below filter and sort.
    base.prepare("CREATE TABLE " + table + " ( id TEXT, dt INTEGER, event INTEGER,"
                 + t.varDefinitions + "," + t.flagDefinitions + "," + t.failDefinitions + ","
                 + "PRIMARY KEY (id, dt, event))")
        .exec();
}

std::map<std::string, std::vector<LogEntry>> LogDAO::selectAll()
{
    qel::SqlDataBase &base = database();
    // Sorting here puts each device's vector in order of time, then event code, since rows are
    // appended as they come. A device without rows gets no map entry.
    qel::SqlQuery query = base.prepare(selectText() + " ORDER BY id, dt, event");
    query.exec();
    std::map<std::string, std::vector<LogEntry>> devices;
    for (const LogEntry &entry : toLogEntries(query))
        devices[entry.id].push_back(entry);
    return devices;
}

std::vector<LogEntry> LogDAO::select(const char *id)
{
    return selectRange(id, 0, 0);
}

std::vector<LogEntry> LogDAO::select(const std::string &id)
{
    return select(id.c_str());
}

std::vector<LogEntry> LogDAO::selectRange(const char *id, long long startMs, long long endMs)
{
    qel::SqlQuery query = prepareRange(selectText(), id, startMs, endMs, " ORDER BY dt, event");
    query.exec();
    return toLogEntries(query);
}

std::vector<LogEntry> LogDAO::selectRange(const std::string &id, long long startMs, long long endMs)
{
    return selectRange(id.c_str(), startMs, endMs);
}

LogEntry LogDAO::selectLast(const std::string &id)
{
    LogEntry result;
    // Reverse order with a limit of one: of rows at seconds 9, 10 and 10 with codes 8, 3 and 7,
    // the one at 10 with code 7 is taken.
    qel::SqlQuery query
        = prepareRange(selectText(), id.c_str(), 0, 0, " ORDER BY dt DESC, event DESC LIMIT 1");
    query.exec();
    const std::vector<LogEntry> entries = toLogEntries(query);
    if (!entries.empty())
        result.copy(entries.front());
    return result;
}

LogEntry LogDAO::selectOne(const char *id, long long dtMs, int event)
{
    LogEntry result;
    qel::SqlDataBase &base = database();
    checkId(id);
    // The three conditions cover the primary key, so at most one row comes back; a time of 5999
    // finds the row stored at second 5.
    qel::SqlQuery query
        = base.prepare(selectText() + " WHERE id = :id AND dt = :dt AND event = :evt");
    query.bindValue(":id", qel::Variant(id));
    query.bindValue(":dt", qel::Variant(seconds(dtMs)));
    query.bindValue(":evt", qel::Variant(event));
    query.exec();
    const std::vector<LogEntry> entries = toLogEntries(query);
    if (!entries.empty())
        result.copy(entries.front());
    return result;
}

LogEntry LogDAO::selectOne(const std::string &id, long long dtMs, int event)
{
    return selectOne(id.c_str(), dtMs, event);
}

// Pages by position in the sort order rather than by a row offset, so rows added or removed before
// that position do not shift the next page.
std::vector<LogEntry> LogDAO::selectPage(const char *id, const LogPage &page)
{
    qel::SqlDataBase &base = database();
    checkId(id);
    // Whole seconds: the first one at or after fromMs, the last one at or before toMs.
    const long long from = page.fromMs <= 0 ? 0 : (page.fromMs + 999) / 1000;
    // A negative end becomes -1, below the lowest start of 0, so nothing matches; plain division
    // would turn -500 into 0 and let second 0 in. Unlike in selectRange, an end of 0 is applied.
    const long long to = page.toMs < 0 ? -1 : page.toMs / 1000;
    const long long afterSecond = seconds(page.afterMs);
    std::string sql = selectText() + " WHERE id = :id AND dt >= :start AND dt <= :end";
    // Continues after the row (afterMs, afterEvent). After second 5 and code 3, the rows (5, 4)
    // and (6, 0) pass and (5, 3) does not. The condition alone would also pass (4, 9); raising
    // :start to the later of from and afterSecond keeps that out.
    if (page.after)
        sql += " AND (dt > :adt OR event > :aevt)";
    qel::SqlQuery query = base.prepare(sql + " ORDER BY dt, event LIMIT :count");
    query.bindValue(":id", qel::Variant(id));
    query.bindValue(":start", qel::Variant(page.after ? std::max(from, afterSecond) : from));
    query.bindValue(":end", qel::Variant(to));
    if (page.after) {
        query.bindValue(":adt", qel::Variant(afterSecond));
        query.bindValue(":aevt", qel::Variant(page.afterEvent));
    }
    // A negative count would mean no limit in SQLite; here it gives an empty page.
    query.bindValue(":count", qel::Variant(std::max(page.count, 0)));
    query.exec();
    return toLogEntries(query);
}

void LogDAO::removeOne(const char *id, long long dtMs, int event)
{
    qel::SqlDataBase &base = database();
    checkId(id);
    qel::SqlQuery query
        = base.prepare("DELETE FROM " + table + " WHERE id = :id AND dt = :dt AND event = :evt");
    query.bindValue(":id", qel::Variant(id));
    query.bindValue(":dt", qel::Variant(seconds(dtMs)));
    query.bindValue(":evt", qel::Variant(event));
    query.exec();
}

void LogDAO::removeOne(const std::string &id, long long dtMs, int event)
{
    removeOne(id.c_str(), dtMs, event);
}

void LogDAO::removeRange(const char *id, long long startMs, long long endMs)
{
    prepareRange("DELETE FROM " + table, id, startMs, endMs, "").exec();
}

void LogDAO::removeRange(const std::string &id, long long startMs, long long endMs)
{
    removeRange(id.c_str(), startMs, endMs);
}

void LogDAO::insert(const LogEntry &entry)
{
    qel::SqlDataBase &base = database();
    if (entry.id.empty())
        checkId(nullptr);
    const ColumnTexts &t = columnTexts;
    const auto &vars = varTable();
    const auto &flags = flagTable();
    const auto &fails = failTable();
    // The 3 stands for id, dt and event; one placeholder is made for each column, so the count
    // follows the tables.
    const std::size_t count = 3 + vars.size() + flags.size() + fails.size();
    std::string holders;
    for (std::size_t i = 0; i < count; ++i)
        holders += i ? ", ?" : "?";
    qel::SqlQuery query
        = base.prepare("INSERT INTO " + table + " (id, dt, event, " + t.varNames + ", "
                       + t.flagNames + ", " + t.failNames + ") VALUES (" + holders + ")");
    // The entry itself is not changed, so the caller does not learn the time put in for a missing
    // one. A time from 1 to 999 counts as given and is stored as second 0.
    const long long ms = entry.dateTime > 0 ? entry.dateTime : qel::DateTime::now();
    int position = 0;
    // The placeholders are positional: this order must be that of the column list in the
    // statement.
    query.bindValue(position++, qel::Variant(entry.id));
    query.bindValue(position++, qel::Variant(seconds(ms)));
    query.bindValue(position++, qel::Variant(entry.event));
    for (const auto &c : vars)
        query.bindValue(position++, c.value(entry.vars));
    for (const auto &c : flags)
        query.bindValue(position++, c.value(entry.flags));
    for (const auto &c : fails)
        query.bindValue(position++, c.value(entry.fail));
    query.exec();
}

void LogDAO::checkId(const char *id) const
{
    if (!id || !*id)
        throw qel::InvalidArgumentException("Error: Device ID is empty.",
                                            qel::ErrorCode::InvalidArgument);
}

std::string LogDAO::selectText() const
{
    const ColumnTexts &t = columnTexts;
    return "SELECT id, dt, event, " + t.varNames + ", " + t.flagNames + ", " + t.failNames
        + " FROM " + table;
}

// A bound enters the text and is bound under the same test, so no name is bound that the statement
// lacks.
qel::SqlQuery LogDAO::prepareRange(const std::string &head, const char *id, long long startMs,
                                   long long endMs, const char *tail)
{
    qel::SqlDataBase &base = database();
    checkId(id);
    std::string sql = head + " WHERE id = :id";
    if (startMs > 0)
        sql += " AND dt >= :start";
    if (endMs > 0)
        sql += " AND dt <= :end";
    qel::SqlQuery query = base.prepare(sql + tail);
    query.bindValue(":id", qel::Variant(id));
    // Both bounds are cut down: a start of 1500 includes the row at second 1, while selectPage
    // would begin at second 2. An end of 500 is still applied, as second 0.
    if (startMs > 0)
        query.bindValue(":start", qel::Variant(seconds(startMs)));
    if (endMs > 0)
        query.bindValue(":end", qel::Variant(seconds(endMs)));
    return query;
}

} // namespace kestravon
