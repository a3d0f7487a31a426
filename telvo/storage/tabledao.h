#pragma once

#include "sqldatabase.h"

#include "qel/object.h"

#include <string>

namespace kestravon {

// What every table-access class of the monitoring database holds: the database it works on,
// which it neither owns, opens nor closes, and the name of its table.
class TableDAO : public qel::Object
{
public:
    // A null or empty table name gives the default name.
    TableDAO(qel::SqlDataBase *db, const char *table, const char *defaultName);
    TableDAO(qel::SqlDataBase *db, const std::string &table, const char *defaultName);
    ~TableDAO() override;

    // Whether the database has a user table of exactly this name (case-sensitive).
    virtual bool exists();
    virtual std::string tableName() const;

protected:
    // The database, or NullPointerException "Error: NULL database." (-200).
    qel::SqlDataBase &database() const;
    // Whether the table has a row whose id column equals the bound id.
    bool hasRow(const qel::Variant &id) const;

    qel::SqlDataBase *db;
    std::string table;
};

} // namespace kestravon
