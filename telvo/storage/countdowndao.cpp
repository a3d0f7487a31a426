#include "countdowndao.h"

#include "qel/exception.h"

namespace kestravon {

CountdownDAO::CountdownDAO(qel::SqlDataBase *db, const char *table)
    : TableDAO(db, table, "COUNTDOWN")
{ }

CountdownDAO::~CountdownDAO() = default;

void CountdownDAO::create()
{
    database()
        .prepare("CREATE TABLE " + table
                 + " (id TEXT NOT NULL, cause INTEGER NOT NULL, deadline INTEGER, duration "
                   "INTEGER, zero INTEGER, PRIMARY KEY (id, cause))")
        .exec();
}

std::vector<CountdownDAO::Row> CountdownDAO::selectAll()
{
    qel::SqlQuery query = database().prepare("SELECT id, cause, deadline, duration, zero FROM "
                                             + table + " ORDER BY id, cause");
    query.exec();
    std::vector<Row> rows;
    while (query.next()) {
        Row row;
        row.id = query.value(0).toStdString();
        row.cause = query.value(1).toInt();
        row.deadline = query.value(2).toLongLong();
        row.duration = query.value(3).toLongLong();
        row.zero = query.value(4).toLongLong();
        rows.push_back(row);
    }
    return rows;
}

void CountdownDAO::store(const Row &row)
{
    qel::SqlDataBase &base = database();
    checkId(row.id);
    qel::SqlQuery query = base.prepare("INSERT OR REPLACE INTO " + table
                                       + " (id, cause, deadline, duration, zero) VALUES (:id, "
                                         ":cause, :deadline, :duration, :zero)");
    query.bindValue(":id", qel::Variant(row.id));
    query.bindValue(":cause", qel::Variant(row.cause));
    query.bindValue(":deadline", qel::Variant(row.deadline));
    query.bindValue(":duration", qel::Variant(row.duration));
    query.bindValue(":zero", qel::Variant(row.zero));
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
