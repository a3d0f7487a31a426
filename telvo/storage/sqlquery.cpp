/*
 * Runs a prepared statement through Qt, taking and giving Variant values. The order is bind, exec,
 * move the cursor, then read with value. Of these steps only exec turns a Qt failure into a
 * SqlException; the cursor methods report theirs as false.
 */
#include "sqlquery.h"

#include "sqlexception.h"

#include "qel/exception.h"
#include "qel/utf8.h"

#include <QSqlError>
#include <QSqlRecord>
#include <QString>

namespace qel {

SqlQuery::SqlQuery() = default;

SqlQuery::SqlQuery(const QSqlQuery &query)
    : m_query(query)
{ }

// The Object base starts fresh, while the Qt statement is shared: moving the cursor through one
// copy moves it for the other.
SqlQuery::SqlQuery(const SqlQuery &other)
    : Object()
    , m_query(other.m_query)
{ }

SqlQuery &SqlQuery::operator=(const SqlQuery &other)
{
    m_query = other.m_query;
    return *this;
}

SqlQuery::~SqlQuery() = default;

void SqlQuery::bindValue(int position, const Variant &value)
{
    m_query.bindValue(position, value.toQVariant(), QSql::In);
}

void SqlQuery::bindValue(const char *name, const Variant &value)
{
    m_query.bindValue(qel::Utf8::toQString(name), value.toQVariant(), QSql::In);
}

void SqlQuery::bindValue(const std::string &name, const Variant &value)
{
    bindValue(name.c_str(), value);
}

int SqlQuery::exec()
{
    // toInt gives 0 when the driver's code is empty or not a number, and SqlException then belongs
    // to no specific kind.
    if (!m_query.exec())
        throw SqlException("Error executing query. " + m_query.lastError().text().toStdString(),
                           m_query.lastError().nativeErrorCode().toInt());
    // Only meaningful for statements that change rows; Qt leaves the number undefined for a
    // SELECT.
    return m_query.numRowsAffected();
}

Variant SqlQuery::value(int column) const
{
    // After exec the cursor stands before the first row, so a move such as next must succeed
    // first.
    return Variant(m_query.value(column));
}

bool SqlQuery::first()
{
    return m_query.first();
}

bool SqlQuery::last()
{
    return m_query.last();
}

bool SqlQuery::next()
{
    return m_query.next();
}

bool SqlQuery::previous()
{
    return m_query.previous();
}

bool SqlQuery::seek(int index, bool relative)
{
    // With relative set, index counts from the current row: from row 3, an index of 2 leads to row
    // 5.
    return m_query.seek(index, relative);
}

int SqlQuery::columnCount() const
{
    return m_query.record().count();
}

int SqlQuery::indexOf(const char *name) const
{
    // The record is fetched on each call, so a loop over many rows does better to look the index
    // up once beforehand.
    return m_query.record().indexOf(qel::Utf8::toQString(name));
}

int SqlQuery::indexOf(const std::string &name) const
{
    return indexOf(name.c_str());
}

Variant SqlQuery::lastInsertId() const
{
    return Variant(m_query.lastInsertId());
}

} // namespace qel
