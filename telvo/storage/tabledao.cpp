/*
 * Gives table classes their checked database access and two lookups, for the table and for a row.
 * The pointer is stored as given and tested at each use through database(), so a null one throws
 * there and not in the constructor.
 */
#include "tabledao.h"

#include "qel/exception.h"

#include <algorithm>

namespace kestravon {

TableDAO::TableDAO(qel::SqlDataBase *db, const char *table, const char *defaultName)
    : db(db)
    , table(table && *table ? table : defaultName)
{ }

TableDAO::TableDAO(qel::SqlDataBase *db, const std::string &table, const char *defaultName)
    : TableDAO(db, table.c_str(), defaultName)
{ }

TableDAO::~TableDAO() = default;

bool TableDAO::exists()
{
    const std::vector<std::string> names = database().tables(0);
    return std::find(names.begin(), names.end(), table) != names.end();
}

std::string TableDAO::tableName() const
{
    return table;
}

qel::SqlDataBase &TableDAO::database() const
{
    if (!db)
        throw qel::NullPointerException("Error: NULL database.", qel::ErrorCode::NullPointer);
    return *db;
}

bool TableDAO::hasRow(const qel::Variant &id) const
{
    // A placeholder can stand for a value but not for a table name, so the name is joined into the
    // text and must be a valid identifier.
    qel::SqlQuery query = database().prepare("SELECT id FROM " + table + " WHERE id = :id");
    query.bindValue(":id", id);
    query.exec();
    return query.first();
}

} // namespace kestravon
