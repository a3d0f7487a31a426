/*
 * Keeps countdown rows in one SQL table whose columns are spelled out once, in a macro list. The
 * list expands into the Columns array, from which the CREATE, ALTER, SELECT and INSERT texts are
 * built, and again into the reads of selectAll and the binds of store, so names and positions
 * agree. exists() also completes an older table, so it has to run before selectAll or store use
 * one; create() is for when it returns false.
 */
#include "countdowndao.h"

#include "qel/exception.h"

#include <set>

namespace kestravon {

namespace {

// The columns in their order: name, type in a new table, type of the column added to an older
// table (null: a first column), the member, and how it is read.
#define KES_COUNTDOWN_COLUMNS(X)                                                                   \
    X(id, "TEXT NOT NULL", nullptr, id, toStdString)                                               \
    X(cause, "INTEGER NOT NULL", nullptr, cause, toInt)                                            \
    X(deadline, "INTEGER", nullptr, deadline, toLongLong)                                          \
    X(duration, "INTEGER", nullptr, duration, toLongLong)                                          \
    X(zero, "INTEGER", nullptr, zero, toLongLong)                                                  \
    X(boot, "TEXT", "TEXT DEFAULT ''", boot, toStdString)                                          \
    X(bootStart, "INTEGER", "INTEGER DEFAULT 0", bootStart, toLongLong)                            \
    X(bootZero, "INTEGER", "INTEGER DEFAULT 0", bootZero, toLongLong)                              \
    X(switchOff, "INTEGER", "INTEGER DEFAULT 0", switchOff, toLongLong)                            \
    X(shown, "INTEGER", "INTEGER DEFAULT 1", shown, toBool)                                        \
    X(cancelled, "INTEGER", "INTEGER DEFAULT 0", cancelled, toBool)

struct Column
{
    const char *name;
    const char *type;
    // Rows already in the table take the DEFAULT given here: an older row reads shown as true and
    // cancelled as false.
    const char *added;
};

const Column Columns[] = {
#define KES_COUNTDOWN_COLUMN(name, type, added, member, read) { #name, type, added },
    KES_COUNTDOWN_COLUMNS(KES_COUNTDOWN_COLUMN)
#undef KES_COUNTDOWN_COLUMN
};

// The prefix goes ahead of each name: "" gives "id, cause, ..." and ":" gives ":id, :cause, ...",
// the placeholders that store binds by name.
std::string columnList(const char *before)
{
    std::string list;
    for (const Column &column : Columns)
        list += (list.empty() ? "" : ", ") + std::string(before) + column.name;
    return list;
}

} // namespace

CountdownDAO::CountdownDAO(qel::SqlDataBase *db, const char *table)
    : TableDAO(db, table, "COUNTDOWN")
{ }

CountdownDAO::~CountdownDAO() = default;

bool CountdownDAO::exists()
{
    if (!TableDAO::exists())
        return false;
    std::set<std::string> present;
    qel::SqlQuery info = database().prepare("PRAGMA table_info(" + table + ")");
    info.exec();
    const int name = info.indexOf("name");
    while (info.next())
        present.insert(info.value(name).toStdString());
    // A table of an older release: the countdowns it holds go on, with the columns it lacks
    // empty (their wall-clock times decide).
    for (const Column &column : Columns) {
        // Each column is checked by itself, since adding one that is present fails; a pass that
        // broke off halfway is completed by the next call.
        if (column.added && !present.count(column.name))
            database()
                .prepare("ALTER TABLE " + table + " ADD COLUMN " + column.name + ' ' + column.added)
                .exec();
    }
    return true;
}

void CountdownDAO::create()
{
    std::string columns;
    for (const Column &column : Columns)
        columns += std::string(column.name) + ' ' + column.type + ", ";
    // This key is what INSERT OR REPLACE in store conflicts on. Without it, storing a countdown
    // again would add a second row.
    database()
        .prepare("CREATE TABLE " + table + " (" + columns + "PRIMARY KEY (id, cause))")
        .exec();
}

std::vector<CountdownDAO::Row> CountdownDAO::selectAll()
{
    qel::SqlQuery query
        = database().prepare("SELECT " + columnList("") + " FROM " + table + " ORDER BY id, cause");
    query.exec();
    std::vector<Row> rows;
    while (query.next()) {
        Row row;
        int index = 0;
// Expands to one read per column; index advances in the order in which columnList wrote the names,
// so the two must come from the same list.
#define KES_COUNTDOWN_READ(name, type, added, member, read)                                        \
    row.member = query.value(index++).read();
        KES_COUNTDOWN_COLUMNS(KES_COUNTDOWN_READ)
#undef KES_COUNTDOWN_READ
        rows.push_back(row);
    }
    return rows;
}

void CountdownDAO::store(const Row &row)
{
    // Fetched before the id is checked, so a null database is reported first even when the id is
    // empty too.
    qel::SqlDataBase &base = database();
    checkId(row.id);
    // Replacing drops the old row whole, so every column is bound from the row given: a member
    // left at its default overwrites what was stored.
    qel::SqlQuery query = base.prepare("INSERT OR REPLACE INTO " + table + " (" + columnList("")
                                       + ") VALUES (" + columnList(":") + ")");
#define KES_COUNTDOWN_BIND(name, type, added, member, read)                                        \
    query.bindValue(":" #name, qel::Variant(row.member));
    KES_COUNTDOWN_COLUMNS(KES_COUNTDOWN_BIND)
#undef KES_COUNTDOWN_BIND
    query.exec();
}

void CountdownDAO::remove(const std::string &id, int cause)
{
    qel::SqlDataBase &base = database();
    checkId(id);
    qel::SqlQuery query
        = base.prepare("DELETE FROM " + table + " WHERE id = :id AND cause = :cause");
    query.bindValue(":id", qel::Variant(id));
    query.bindValue(":cause", qel::Variant(cause));
    query.exec();
}

void CountdownDAO::remove(const std::string &id)
{
    qel::SqlDataBase &base = database();
    checkId(id);
    qel::SqlQuery query = base.prepare("DELETE FROM " + table + " WHERE id = :id");
    query.bindValue(":id", qel::Variant(id));
    query.exec();
}

void CountdownDAO::checkId(const std::string &id) const
{
    if (id.empty())
        throw qel::InvalidArgumentException("Error: Device ID is empty.",
                                            qel::ErrorCode::InvalidArgument);
}

} // namespace kestravon
